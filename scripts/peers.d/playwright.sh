# shellcheck shell=bash
# Sourced by scripts/run-tests.sh before ctest: makes headless Chromium drivable by the
# real-browser test of the health-record bridge, and exports what it needs:
#   TEVRA_CHROMIUM           the browser (Debian's chromium; no browser is downloaded)
#   TEVRA_PLAYWRIGHT_CORE    a folder whose node_modules holds playwright-core
# playwright-core is installed once into a cache folder outside the work tree and reused while
# its version is unchanged. Settings: TEVRA_BROWSER=off skips it (the test then skips itself);
# TEVRA_PEERS_CACHE moves the cache folder.
# On CI (CI set) a browser that cannot be made ready fails the run instead of being skipped.

tevra_playwright_version=1.66.0

tevra_playwright_log() { printf '[playwright] %s\n' "$*" >&2; }

tevra_playwright_install() {
  local app=$1
  local manifest
  manifest=$(cat <<JSON
{
  "name": "tevra-browser-peer",
  "private": true,
  "version": "0.0.0",
  "dependencies": { "playwright-core": "$tevra_playwright_version" }
}
JSON
)
  mkdir -p "$app" || return 1
  if [ -f "$app/.installed" ] && [ "$(cat "$app/package.json" 2>/dev/null)" = "$manifest" ] &&
     (cd "$app" && node -e "require('playwright-core')" 2>/dev/null); then
    return 0
  fi
  rm -f "$app/.installed"
  printf '%s\n' "$manifest" > "$app/package.json" || return 1
  tevra_playwright_log "npm install playwright-core@$tevra_playwright_version into $app"
  # No browser download: the test passes Debian's chromium as the executable.
  if ! (cd "$app" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm install --no-audit --no-fund --no-update-notifier \
          --loglevel=warn >"$app/npm-install.log" 2>&1); then
    tail -20 "$app/npm-install.log" >&2
    tevra_playwright_log "npm install failed (log: $app/npm-install.log)"
    return 1
  fi
  touch "$app/.installed"
}

tevra_playwright_up() {
  if [ "${TEVRA_BROWSER:-on}" = off ]; then
    tevra_playwright_log "TEVRA_BROWSER=off: the real-browser test skips"
    return 0
  fi
  local browser
  browser=$(command -v chromium) || { tevra_playwright_log "chromium is not installed"; return 1; }
  command -v node >/dev/null && command -v npm >/dev/null || { tevra_playwright_log "node and npm are needed"; return 1; }
  local cache=${TEVRA_PEERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tevra-peers}
  local app=$cache/playwright-core-$tevra_playwright_version
  mkdir -p "$cache" || return 1
  ( flock -w 300 9 || exit 1; tevra_playwright_install "$app" ) 9>"$cache/playwright.lock" || return 1
  export TEVRA_CHROMIUM=$browser
  export TEVRA_PLAYWRIGHT_CORE=$app/node_modules/playwright-core
  tevra_playwright_log "ready: $TEVRA_CHROMIUM with playwright-core $tevra_playwright_version"
}

if ! tevra_playwright_up; then
  if [ -n "${CI:-}" ]; then
    tevra_playwright_log "headless Chromium could not be made ready"
    return 1
  fi
  tevra_playwright_log "no headless Chromium: the real-browser test skips"
fi
