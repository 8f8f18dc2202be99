#!/usr/bin/env bash
# Runs every test. Test areas that need a real peer put a script in scripts/peers.d/ which
# starts it and exports what the tests need to reach it; it is stopped when the run ends.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c" || true; done' EXIT
if compgen -G "$here/peers.d/*.sh" >/dev/null; then
  for p in "$here"/peers.d/*.sh; do
    # shellcheck disable=SC1090
    source "$p"
  done
fi
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 300
