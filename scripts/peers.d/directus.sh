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

# Stops the server started by tevra_directus_up and removes its data folder.
tevra_directus_stop() {
  local pid=$1 data=$2
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    local i
    for i in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
  fi
  rm -rf "$data"
}

tevra_directus_up() {
  if [ "${TEVRA_DIRECTUS:-on}" = off ]; then
    tevra_directus_log "TEVRA_DIRECTUS=off: no server, the integration tests skip"
    return 0
  fi
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    tevra_directus_log "node and npm are needed for the Directus test server"
    return 1
  fi
  local major
  major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$major" -lt 18 ] || [ "$major" -gt 21 ]; then
    tevra_directus_log "Directus $tevra_directus_version needs Node 18 to 21, found $major"
    return 1
  fi

  local cache=${TEVRA_PEERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tevra-peers}
  local app=$cache/directus-$tevra_directus_version
  mkdir -p "$cache" || return 1
  # Several work trees may run their tests at once: one install at a time.
  ( flock -w 900 9 || exit 1; tevra_directus_install "$app" ) 9>"$cache/directus.lock" || return 1

  local data port
  data=$(mktemp -d "${TMPDIR:-/tmp}/tevra-directus.XXXXXX") || return 1
  port=$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})") || return 1
  local url="http://127.0.0.1:$port"
  local cli="$app/node_modules/@directus/api/dist/cli/run.js"   # not .bin/directus: it asks the registry for updates
  mkdir -p "$data/extensions" "$data/uploads"
  # Fresh random secrets per run; the folder is the owner's only (mktemp -d).
  # Directus refuses the "example.test" domain for the administrator's address.
  cat >"$data/directus.env" <<ENV
KEY=$(node -p "require('crypto').randomBytes(16).toString('hex')")
SECRET=$(node -p "require('crypto').randomBytes(32).toString('hex')")
ADMIN_EMAIL=admin@example.com
ADMIN_PASSWORD=$(node -p "require('crypto').randomBytes(12).toString('hex')")
DB_CLIENT=sqlite3
DB_FILENAME=$data/directus.db
HOST=127.0.0.1
PORT=$port
PUBLIC_URL=$url
TELEMETRY=false
SERVE_APP=false
EXTENSIONS_PATH=$data/extensions
EXTENSIONS_AUTO_RELOAD=false
STORAGE_LOCATIONS=local
STORAGE_LOCAL_ROOT=$data/uploads
WEBSOCKETS_ENABLED=false
CACHE_ENABLED=false
RATE_LIMITER_ENABLED=false
EMAIL_TRANSPORT=sendmail
EMAIL_VERIFY_SETUP=false
IMPORT_IP_DENY_LIST=0.0.0.0/32,169.254.169.254
LOG_LEVEL=warn
LOG_STYLE=raw
ENV
  chmod 600 "$data/directus.env"

  local t0=$SECONDS
  if ! (set -a; . "$data/directus.env"; cd "$app" && timeout 180 node "$cli" bootstrap) >"$data/bootstrap.log" 2>&1; then
    tail -20 "$data/bootstrap.log" >&2
    tevra_directus_log "bootstrap failed"
    rm -rf "$data"
    return 1
  fi
  # The working folder holds a package.json, which Directus looks for beside its extensions.
  (set -a; . "$data/directus.env"; cd "$app" && exec node "$cli" start) >"$data/server.log" 2>&1 </dev/null &
  local pid=$!
  cleanup+=("tevra_directus_stop $pid '$data'")

  local deadline=$((SECONDS + ${TEVRA_DIRECTUS_WAIT_SECS:-90}))
  until curl -fsS -m 2 -o /dev/null "$url/server/health" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then
      tail -20 "$data/server.log" >&2
      tevra_directus_log "the server ended during start-up"
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      tail -20 "$data/server.log" >&2
      tevra_directus_log "not healthy after ${TEVRA_DIRECTUS_WAIT_SECS:-90} s"
      return 1
    fi
    sleep 0.2
  done

  if ! (set -a; . "$data/directus.env"; DX_URL=$url DX_OUT="$data/seed.env" \
          timeout 180 node "$tevra_directus_here/directus-seed.mjs") >"$data/seed.log" 2>&1; then
    tail -20 "$data/seed.log" >&2
    tevra_directus_log "seeding failed"
    return 1
  fi
  set -a
  # shellcheck disable=SC1091
  . "$data/seed.env"
  set +a
  tevra_directus_log "ready at $url in $((SECONDS - t0)) s"
}

if ! tevra_directus_up; then
  if [ -n "${CI:-}" ]; then
    tevra_directus_log "the Directus test server could not be started"
    return 1
  fi
  tevra_directus_log "no Directus test server: the integration tests skip"
fi
