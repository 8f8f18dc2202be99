#!/usr/bin/env bash
# Runs a Windows program of the build under Wine: CMake's crossing emulator (CTest, test
# discovery, the build-time generators) and `make windows-run`.
#   scripts/wine-run.sh program.exe [arguments...]
# One prefix serves every run (TEVRA_WINEPREFIX, default ~/.cache/tevra-wine): made once, with
# Windows 10 as the version and the crash dialog off, so that a crash ends the program instead of
# starting a debugger that waits. The display is TEVRA_WINE_DISPLAY (scripts/run-windows-tests.sh
# starts one Xvfb per run); console programs need none.
set -euo pipefail
export WINEPREFIX=${TEVRA_WINEPREFIX:-$HOME/.cache/tevra-wine}
export WINEDEBUG=-all
export WINEARCH=win64
# Wine's own dialogs (the Mono and Gecko installers) never appear: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml=;${WINEDLLOVERRIDES:-}"
if [ -n "${TEVRA_WINE_DISPLAY:-}" ]; then export DISPLAY=$TEVRA_WINE_DISPLAY; else unset DISPLAY; fi

if [ ! -f "$WINEPREFIX/.tevra-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  # Test discovery starts several programs at once: one makes the prefix, the others wait for it.
  flock -w 120 9
  if [ ! -f "$WINEPREFIX/.tevra-ready" ]; then
    rm -rf "$WINEPREFIX"
    timeout 120 wine wineboot -i >/dev/null 2>&1
    timeout 60 wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
    timeout 60 wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    timeout 60 wineserver -w
    touch "$WINEPREFIX/.tevra-ready"
  fi
  exec 9>&-
fi
exec wine "$@"
