#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again: it asks apt
# nothing when all of them are already there.
#   scripts/install-deps.sh                 the Linux build's packages (and scripts/packages.d/)
#   scripts/install-deps.sh LIST...         the packages of those lists only, one a line
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
read_lists() {
  while read -r p; do [ -n "$p" ] && [ "${p:0:1}" != "#" ] && packages+=("$p"); done < <(cat "$@")
}
if [ $# -gt 0 ]; then
  packages=()
  read_lists "$@"
else
packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libarchive-dev libbrotli-dev
  libicu-dev libtbb-dev libhidapi-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  minisign
)
# Extra packages an area needs can be listed one per line in scripts/packages.d/*.txt.
if compgen -G "$here/packages.d/*.txt" >/dev/null; then
  read_lists "$here"/packages.d/*.txt
fi
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
