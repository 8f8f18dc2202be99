# shellcheck shell=bash
# Sourced by scripts/run-tests.sh before ctest: starts a real Directus content back end (SQLite)
# on 127.0.0.1 for the tests labelled "integration" and exports what they need to reach it:
#   TEVRA_DIRECTUS_URL            http://127.0.0.1:<port> (Directus serves at the root, no "/api")
#   TEVRA_DIRECTUS_ADMIN_TOKEN    static token of the administrator
#   TEVRA_DIRECTUS_TOKEN          static token of a physician (own items and files only)
#   TEVRA_DIRECTUS_TOKEN2         static token of a second physician
#   TEVRA_DIRECTUS_USER_ID, TEVRA_DIRECTUS_USER2_ID
#   TEVRA_DIRECTUS_FLOW_ECHO, _FLOW_LIMIT, _FLOW_ERRORS, _FLOW_THROWS   webhook flow identifiers
# The server runs on a free port with a fresh database for this run and is stopped when the run
# ends (through the caller's `cleanup` array).
#
# The npm install (about 2-3 min the first time: two native modules are compiled) goes to a cache
# folder outside the work tree and is reused while its version and package list are unchanged.
# Settings: TEVRA_DIRECTUS=off skips the server (integration tests then skip themselves);
# TEVRA_PEERS_CACHE moves the cache folder; TEVRA_DIRECTUS_WAIT_SECS bounds the start (90).
# On CI (CI set) a server that cannot be started fails the run instead of being skipped.

tevra_directus_version=11.3.5   # the last Directus whose engines accept Node 20
tevra_directus_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

tevra_directus_log() { printf '[directus] %s\n' "$*" >&2; }

# Installs the pinned Directus into $1 unless an install of the same package list is there.
tevra_directus_install() {
  local app=$1
  local manifest
  manifest=$(cat <<JSON
{
  "name": "tevra-directus-peer",
  "private": true,
  "version": "0.0.0",
  "type": "module",
  "dependencies": { "directus": "$tevra_directus_version" },
  "allowScripts": {
    "sqlite3": true, "isolated-vm": true, "argon2": true, "sharp": true, "esbuild": true,
    "oracledb": false, "vue-demi": false
  }
}
JSON
)
  mkdir -p "$app" || return 1
  if [ -f "$app/.installed" ] && [ "$(cat "$app/package.json" 2>/dev/null)" = "$manifest" ] &&
     (cd "$app" && node -e "require('sqlite3'); require('isolated-vm')" 2>/dev/null); then
    return 0
  fi
  rm -f "$app/.installed"
  # The exact pin matters: a caret range would pull a Directus that needs Node 22.
  printf '%s\n' "$manifest" > "$app/package.json" || return 1
  # node-gyp builds sqlite3 and isolated-vm with the headers shipped with Node (their prebuilt
  # downloads are not reachable).
  local prefix
  prefix=$(dirname "$(dirname "$(command -v node)")")
  tevra_directus_log "npm install directus@$tevra_directus_version into $app (first time: 2-3 min)"
  local t0=$SECONDS
  if ! (cd "$app" && npm_config_nodedir="$prefix" npm install --no-audit --no-fund \
          --no-update-notifier --foreground-scripts --loglevel=warn >"$app/npm-install.log" 2>&1); then
    tail -30 "$app/npm-install.log" >&2
    tevra_directus_log "npm install failed (log: $app/npm-install.log)"
    return 1
  fi
  if ! (cd "$app" && node -e "require('sqlite3'); require('isolated-vm'); require('argon2'); require('sharp')"); then
    tevra_directus_log "a native module of Directus does not load (log: $app/npm-install.log)"
    return 1
  fi
  touch "$app/.installed"
  tevra_directus_log "installed in $((SECONDS - t0)) s"
}
