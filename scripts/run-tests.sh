#!/usr/bin/env bash
# Runs every test. Test areas that need a real peer put a script in scripts/peers.d/ which
# starts it and exports what the tests need to reach it; it is stopped when the run ends.
#   scripts/run-tests.sh [build] [windows build]
# With a Windows build folder the Windows tests run after the Linux ones, under Wine, against
# the same peers (TEVRA_WINDOWS=off skips them).
set -euo pipefail
build=${1:-build}
windows_build=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
cleanup=()
trap 'for c in "${cleanup[@]}"; do eval "$c" || true; done' EXIT
if compgen -G "$here/peers.d/*.sh" >/dev/null; then
  for p in "$here"/peers.d/*.sh; do
    # shellcheck disable=SC1090
    source "$p"
  done
fi
linux_failed=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 300) || linux_failed=1
if [ -n "$windows_build" ] && [ "${TEVRA_WINDOWS:-on}" != off ]; then
  bash "$here/run-windows-tests.sh" "$windows_build"
fi
exit $linux_failed
