#!/usr/bin/env bash
# Builds the libFuzzer target (not part of the CMake build or of CI).
#   bash fuzz/build.sh && ./build-fuzz/read_text_fuzz -max_total_time=60 build-fuzz/corpus
# Needs clang 16 or later (libstdc++ 12's std::expected wants C++20 conditionally trivial
# special members, which clang 16 has without announcing them in __cpp_concepts):
#   apt-get install clang-16 libclang-rt-16-dev
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${root}/build-fuzz"
cxx="${CXX:-clang++-16}"
if ! command -v "${cxx}" >/dev/null; then
  echo "fuzz/build.sh: ${cxx} not found (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi
mkdir -p "${out}/corpus"
"${cxx}" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L \
  -I"${root}/src" -I"${root}" \
  "${root}/fuzz/read_text_fuzz.cpp" \
  "${root}"/src/types/json/*.cpp "${root}/src/types/transcription_messages.cpp" \
  "${root}/src/types/transcription_records.cpp" \
  -o "${out}/read_text_fuzz"
echo "${out}/read_text_fuzz"
