#!/usr/bin/env bash
# Builds the libFuzzer targets (not part of the main build; CI runs fuzz/syntax_check.cmake) into build-fuzz/:
#   bash fuzz/build.sh
#   ./build-fuzz/read_text_fuzz -max_total_time=60 build-fuzz/corpus-text
#   ./build-fuzz/command_bridge_fuzz -max_total_time=60 -detect_leaks=0 build-fuzz/corpus-bridge
# Needs clang 16 or later (clang-16 and libclang-rt-16-dev, installed by `make deps`); see fuzz/CMakeLists.txt.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${root}/build-fuzz"
cc="${CC:-clang-16}"
cxx="${CXX:-clang++-16}"
if ! command -v "${cxx}" >/dev/null; then
  echo "fuzz/build.sh: ${cxx} not found (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi
mkdir -p "${out}/corpus-text" "${out}/corpus-bridge"
# The build runs its own generators, instrumented too: their leaks at exit are not our findings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
CC="${cc}" CXX="${cxx}" cmake -S "${root}/fuzz" -B "${out}" -G Ninja
cmake --build "${out}" -j "${JOBS:-2}" --target read_text_fuzz command_bridge_fuzz
echo "${out}/read_text_fuzz ${out}/command_bridge_fuzz"
