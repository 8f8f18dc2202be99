#!/usr/bin/env bash
# Runs the Windows build's tests under Wine (called by scripts/run-tests.sh after the Linux ones,
# with the peers they started still up: the Windows programs reach them over loopback).
#   scripts/run-windows-tests.sh [build-windows]
# One prefix (scripts/wine-run.sh makes it once), one wineserver kept up for the whole run and
# one virtual display per run; all three end with the run.
set -euo pipefail
build=${1:-build-windows}
here=$(cd "$(dirname "$0")" && pwd)
export TEVRA_WINEPREFIX=${TEVRA_WINEPREFIX:-$HOME/.cache/tevra-wine}
export WINEPREFIX=$TEVRA_WINEPREFIX WINEDEBUG=-all WINEARCH=win64

stop=()
trap 'for c in "${stop[@]}"; do eval "$c" || true; done' EXIT

# The display: Xvfb picks a free number and writes it to the descriptor.
exec {display_fd}< <(Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r -t 10 -u "$display_fd" word xvfb_pid || { echo "run-windows-tests: Xvfb did not start" >&2; exit 1; }
[ "$word" = pid ] || { echo "run-windows-tests: Xvfb did not start" >&2; exit 1; }
stop+=("kill $xvfb_pid")
read -r -t 10 -u "$display_fd" display || { echo "run-windows-tests: Xvfb gave no display" >&2; exit 1; }
export TEVRA_WINE_DISPLAY=:$display

# The prefix, made now if it is not there, then one server for every program of the run.
"$here/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
# A server left by the build (or by a run that was killed) goes first.
timeout 10 wineserver -w || wineserver -k || true
wineserver -p
stop+=("timeout 30 wineserver -k")
# Wine's own processes (services, the desktop's explorer) start with the server's first program
# and live as long as the server: started by a test, they would inherit its output pipe and
# CTest would wait for that pipe to close until the test's time limit. A first program of our
# own starts them, on /dev/null.
"$here/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

# The thousand-fault dictation test runs its thousand on Linux; under Wine it runs many times
# slower (a thousand went past its 300 s limit), and a hundred keep it within that limit.
export TEVRA_FAULT_COUNT=${TEVRA_FAULT_COUNT:-100}

cd "$build"
# A case that fails is run once more: under Wine a program now and then stays after its last
# line when many start at once (a Linux run has no such retry).
ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2
