#!/usr/bin/env bash
# Builds, for 64-bit Windows, static libraries of the dependencies Debian packages no Windows build
# of: OpenSSL, curl, ICU, libarchive, libpng, oneTBB, hidapi, libdeflate, and GoogleTest/GoogleMock. Each one
# comes from Debian's own source package at the version the Linux build uses, so both builds run
# the same library code. Built once into a folder outside the tree and reused: a library is built
# again only when its version, its recipe below or a library it is built on changes.
#
#   TEVRA_WINDOWS_DEPS       install prefix (include/, lib/, lib/pkgconfig/, lib/cmake/)
#                            default: $HOME/.cache/tevra-windows-deps
#   TEVRA_WINDOWS_DEPS_WORK  downloads, sources, builds and logs
#                            default: $HOME/.cache/tevra-windows-deps-work
#   TEVRA_WINDOWS_DEPS_JOBS  compile jobs per library build (default: a third of the cores, 1..4)
#
# Runs without a terminal and never prompts; on a failure it prints the end of that library's log
# and exits non-zero.
set -euo pipefail

PREFIX=${TEVRA_WINDOWS_DEPS:-$HOME/.cache/tevra-windows-deps}
WORK=${TEVRA_WINDOWS_DEPS_WORK:-$HOME/.cache/tevra-windows-deps-work}
HOST=x86_64-w64-mingw32
SYSROOT=/usr/$HOST
CC_W=$HOST-gcc-posix
CXX_W=$HOST-g++-posix
# Three build chains run side by side; each gets a share of the cores, never more than four.
JOBS=${TEVRA_WINDOWS_DEPS_JOBS:-$(( ($(nproc) + 2) / 3 ))}
(( JOBS < 1 )) && JOBS=1
(( JOBS > 4 )) && JOBS=4

LOGS=$WORK/logs
STAMPS=$PREFIX/stamps
APTDIR=$WORK/apt
TOOLCHAIN=$WORK/mingw-toolchain.cmake
export LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive

say() { printf 'windows-deps: %s\n' "$*"; }
die() { printf 'windows-deps: error: %s\n' "$*" >&2; exit 1; }

# ---------------------------------------------------------------------------------------------
# What the libraries are. key -> Debian source package, and the installed package whose version
# the Linux build uses.
declare -A SRC_PKG=(
  [openssl]=openssl [curl]=curl [icu]=icu [libarchive]=libarchive [libpng]=libpng1.6
  [tbb]=onetbb [hidapi]=hidapi [libdeflate]=libdeflate
)
declare -A LINUX_PKG=(
  [openssl]=libssl-dev [curl]=libcurl4-openssl-dev [icu]=libicu-dev [libarchive]=libarchive-dev
  [libpng]=libpng-dev [tbb]=libtbb-dev [hidapi]=libhidapi-dev [libdeflate]=libdeflate-dev [gtest]=googletest
)
# What each library is built on, beside the compilers (a change there rebuilds it too).
declare -A BUILT_ON=([curl]=openssl)
declare -A USES_ZLIB=([libarchive]=1 [libpng]=1)
# The build chains, run in parallel; the libraries of one chain are built in order.
CHAINS=("openssl curl" "icu" "tbb libarchive libpng hidapi libdeflate gtest")

# ---------------------------------------------------------------------------------------------
# Tools. Installed only when missing, so a machine that has them is not touched.
ensure_tools() {
  local pkgs=(
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    libz-mingw-w64-dev build-essential cmake ninja-build make perl python3 pkg-config
    xz-utils patch googletest ca-certificates
  )
  local missing=() p
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  (( ${#missing[@]} == 0 )) && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "missing packages (${missing[*]}) and not root"
    sudo=(sudo -n)
  fi
  say "installing ${missing[*]}"
  mkdir -p "$LOGS"
  if ! { "${sudo[@]}" apt-get update -qq && \
         "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
         </dev/null >"$LOGS/apt-install.log" 2>&1; then
    tail -n 30 "$LOGS/apt-install.log" >&2
    die "could not install ${missing[*]}"
  fi
}

installed_version() {  # source version of an installed package, empty when not installed
  dpkg-query -W -f='${db:Status-Abbrev} ${source:Version}\n' "$1" 2>/dev/null |
    awk '$1 == "ii" { print $2 }'
}

write_toolchain() {
  mkdir -p "$WORK"
  cat >"$TOOLCHAIN.new" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC_W)
set(CMAKE_CXX_COMPILER $CXX_W)
set(CMAKE_RC_COMPILER $HOST-windres)
# Only the target's own files are ever found: no Linux library can slip into a Windows build.
set(CMAKE_FIND_ROOT_PATH $SYSROOT $PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
  if cmp -s "$TOOLCHAIN.new" "$TOOLCHAIN"; then rm -f "$TOOLCHAIN.new"; else mv "$TOOLCHAIN.new" "$TOOLCHAIN"; fi
}

# ---------------------------------------------------------------------------------------------
# Debian sources through a private apt configuration: the machine's own `deb` entries turned into
# `deb-src` ones, with lists and cache of their own, so the machine's package lists stay as they
# are and no lock of the system's apt is taken.
APT_OPTS=(
  -o "Dir::Etc::SourceList=$APTDIR/sources.list" -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$APTDIR/lists" -o "Dir::Cache=$APTDIR/cache"
  -o "Acquire::Languages=none" -o "APT::Sandbox::User=root"
)

private_sources() {
  local f n=0
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    # deb822 stanzas to one-line entries. A key given inline in Signed-By goes to a file of its own.
    awk -v keyfile="$APTDIR/inline-key-$n" '
      function flush(   i, j, u, s, opts) {
        if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && tolower(enabled) != "no" && uris != "") {
          opts = ""
          if (signed != "") {
            if (signed ~ /BEGIN PGP/) {
              k++; kf = keyfile "-" k ".asc"
              gsub(/\n\.\n/, "\n\n", signed); sub(/^\n/, "", signed)
              printf "%s\n", signed > kf; close(kf); signed = kf
            }
            opts = opts " signed-by=" signed
          }
          if (trusted != "") opts = opts " trusted=" trusted
          if (opts != "") opts = "[" substr(opts, 2) "] "
          nu = split(uris, U, /[[:space:]]+/); ns = split(suites, S, /[[:space:]]+/)
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
            if (U[i] != "" && S[j] != "") print "deb-src " opts U[i] " " S[j] " " comps
        }
        types = uris = suites = comps = signed = trusted = enabled = ""; field = ""
      }
      /^#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      /^[[:space:]]/ {
        if (field == "signed-by") { line = $0; sub(/^[[:space:]]+/, "", line); signed = signed "\n" line }
        next
      }
      {
        field = tolower(substr($0, 1, index($0, ":") - 1)); v = substr($0, index($0, ":") + 1)
        gsub(/^[[:space:]]+|[[:space:]]+$/, "", v)
        if (field == "types") types = v; else if (field == "uris") uris = v
        else if (field == "suites") suites = v; else if (field == "components") comps = v
        else if (field == "signed-by") signed = v; else if (field == "trusted") trusted = v
        else if (field == "enabled") enabled = v
      }
      END { flush() }
    ' "$f"
  done
}

APT_READY=0
prepare_apt() {
  (( APT_READY )) && return 0
  mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$LOGS"
  private_sources >"$APTDIR/sources.list.new"
  mv "$APTDIR/sources.list.new" "$APTDIR/sources.list"
  [ -s "$APTDIR/sources.list" ] || die "no deb entry in the machine's apt sources to take sources from"
  say "reading Debian's source lists (private apt lists in $APTDIR)"
  # A third-party repository without sources makes this fail; what counts is whether the packages
  # are found afterwards.
  if ! apt-get "${APT_OPTS[@]}" update </dev/null >"$LOGS/apt-update.log" 2>&1; then
    say "note: some source lists could not be read (see $LOGS/apt-update.log)"
  fi
  APT_READY=1
}

upstream_of() { local v=${1#*:}; printf '%s\n' "${v%-*}"; }

sort_versions_desc() {  # Debian version order, newest first
  local -a vs=() out=()
  local v i inserted
  mapfile -t vs
  for v in "${vs[@]}"; do
    inserted=0
    for i in "${!out[@]}"; do
      if dpkg --compare-versions "$v" gt "${out[$i]}"; then
        out=("${out[@]:0:$i}" "$v" "${out[@]:$i}"); inserted=1; break
      fi
    done
    (( inserted )) || out+=("$v")
  done
  (( ${#out[@]} )) && printf '%s\n' "${out[@]}"
  return 0
}

# Version apt would install for a binary package on this machine: what a freshly set up Linux
# build gets.
candidate_source_version() {
  local bin=$1 cand src
  cand=$(apt-cache policy "$bin" 2>/dev/null | awk '/Candidate:/ { print $2; exit }')
  [ -n "$cand" ] && [ "$cand" != "(none)" ] || return 0
  src=$(apt-cache show "$bin=$cand" 2>/dev/null | awk '/^Source:/ { print $3; exit }' | tr -d '()')
  printf '%s\n' "${src:-$cand}"
}

# Downloads a source package version into its own folder: 0 when complete, 1 when only the
# upstream tarball came, 2 when not even that.
download_source() {
  local pkg=$1 ver=$2 dir=$WORK/downloads/$1/$2
  [ -f "$dir/.complete" ] && return 0
  mkdir -p "$dir"
  if (cd "$dir" && apt-get "${APT_OPTS[@]}" source --download-only "$pkg=$ver") \
       </dev/null >>"$LOGS/fetch-$pkg.log" 2>&1; then
    touch "$dir/.complete"; return 0
  fi
  compgen -G "$dir/*.orig.tar.*[!c]" >/dev/null && return 1
  return 2
}

# Picks and fetches the source of a library, then unpacks it into $WORK/src/<lib>; writes the
# version taken to $WORK/src/<lib>.version. Prefers, in order: the installed version; another
# Debian revision of the same upstream version (complete before tarball-only); the version apt
# would install now; the newest one the archive has.
fetch_source() {
  local lib=$1 pkg=${SRC_PKG[$1]} want=$2 bin=${LINUX_PKG[$1]}
  prepare_apt
  local -a avail=() first=() rest=()
  mapfile -t avail < <(apt-cache "${APT_OPTS[@]}" showsrc "$pkg" 2>/dev/null |
    awk -v p="$pkg" '/^Package:/ { cur = $2 } /^Version:/ && cur == p { print $2 }' | sort -u |
    sort_versions_desc)
  (( ${#avail[@]} )) || die "$lib: no source package $pkg in the archive (see $LOGS/apt-update.log)"
  local v cand
  cand=$(candidate_source_version "$bin")
  for v in "${avail[@]}"; do [ "$v" = "$want" ] && first+=("$v"); done
  for v in "${avail[@]}"; do
    [ "$v" != "$want" ] && [ -n "$want" ] && [ "$(upstream_of "$v")" = "$(upstream_of "$want")" ] && first+=("$v")
  done
  for v in "${avail[@]}"; do [ "$v" = "$cand" ] && ! [[ " ${first[*]} " == *" $v "* ]] && rest+=("$v"); done
  for v in "${avail[@]}"; do [[ " ${first[*]} ${rest[*]} " == *" $v "* ]] || rest+=("$v"); done

  local got="" got_complete=0 partial="" rc
  for v in "${first[@]}"; do
    rc=0; download_source "$pkg" "$v" || rc=$?
    if (( rc == 0 )); then got=$v; got_complete=1; break; fi
    if (( rc == 1 )) && [ -z "$partial" ]; then partial=$v; fi
  done
  if [ -z "$got" ] && [ -n "$partial" ]; then got=$partial; fi
  if [ -z "$got" ]; then
    for v in "${rest[@]}"; do
      rc=0; download_source "$pkg" "$v" || rc=$?
      if (( rc == 0 )); then got=$v; got_complete=1; break; fi
      if (( rc == 1 )); then got=$v; break; fi
    done
  fi
  [ -n "$got" ] || die "$lib: no source of $pkg could be downloaded (see $LOGS/fetch-$pkg.log)"

  local why=""
  if [ -z "$want" ]; then why="$bin is not installed; took the archive's $got"
  elif [[ " ${avail[*]} " != *" $want "* ]]; then
    why="$want (installed $bin) is no longer in the archive; took $got"
  elif [ "$got" != "$want" ]; then
    why="$want (installed $bin) does not download whole; took $got, which does"
  fi
  if (( ! got_complete )); then
    why="${why:+$why; }$pkg $got: only its upstream tarball downloads, built without Debian's patches"
  fi
  [ -n "$why" ] && say "note: $lib: $why"

  unpack_source "$lib" "$WORK/downloads/$pkg/$got" "$got_complete" "$LOGS/fetch-$pkg.log"
  printf '%s\n' "$got" >"$WORK/src/$lib.version"
}

# The upstream tarball, with Debian's patches on it when the whole source package came.
unpack_source() {
  local lib=$1 dir=$2 complete=$3 log=$4 src=$WORK/src/$1 orig debtar
  orig=$(compgen -G "$dir/*.orig.tar.*[!c]" | head -n 1)
  debtar=$(compgen -G "$dir/*.debian.tar.*" | head -n 1 || true)
  rm -rf "$src"; mkdir -p "$src"
  tar -xf "$orig" -C "$src" --strip-components=1
  if (( complete )) && [ -n "$debtar" ]; then
    tar -xf "$debtar" -C "$src"
    if [ -f "$src/debian/patches/series" ]; then
      local name opt
      while read -r name opt; do
        [ -n "$name" ] && [ "${name:0:1}" != "#" ] || continue
        patch -d "$src" --batch --forward "${opt:--p1}" -i "debian/patches/$name" >>"$log" 2>&1 ||
          die "$lib: Debian patch $name does not apply (see $log)"
      done <"$src/debian/patches/series"
    fi
  fi
  # Patched autotools inputs would otherwise look newer than the generated files and make would
  # try to run autoconf/automake again.
  find "$src" -exec touch -h -d '@1700000000' {} +
}

# ---------------------------------------------------------------------------------------------
# The recipes. Each runs in a process of its own with S (sources), B (build folder) and the prefix
# set, its output going to the library's log. Their text is part of the stamp: editing one
# rebuilds that library.

autotools_env() {
  export CC=$CC_W CXX=$CXX_W AR=$HOST-ar RANLIB=$HOST-ranlib RC=$HOST-windres
  export CFLAGS="-O2" CXXFLAGS="-O2"
  export PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_PATH=""
}

build_openssl() {
  cd "$B"
  # CC is prefixed with the cross prefix: x86_64-w64-mingw32-gcc-posix.
  perl "$S/Configure" mingw64 --cross-compile-prefix="$HOST-" CC=gcc-posix CXX=g++-posix \
    no-shared no-tests --prefix="$PREFIX" --libdir=lib
  # The library reads its configuration file and loads engines and providers from the folders
  # compiled into it. Left to follow the install prefix they would be a path like
  # C:\root\.cache\... on the user's machine, which any user may create and fill; OpenSSL's own
  # Windows defaults are folders only an administrator can write.
  local dirs=(
    "OPENSSLDIR=C:/Program Files/Common Files/SSL"
    "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
    "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules"
  )
  make -j"$JOBS" build_libs "${dirs[@]}"
  make install_dev "${dirs[@]}"
}

build_curl() {
  cd "$B"
  autotools_env
  # Without the prefix's folders in the flags, configure does not detect a static OpenSSL.
  # UNICODE: the file names curl is given (an upload's file) are UTF-8, and a Unicode build opens
  # them by their UTF-16 name; otherwise they would be read in the ANSI code page.
  export CPPFLAGS="-I$PREFIX/include -DUNICODE -D_UNICODE" LDFLAGS="-L$PREFIX/lib" LIBS="-lws2_32 -lcrypt32 -lbcrypt"
  "$S/configure" --host="$HOST" --prefix="$PREFIX" --disable-shared --enable-static \
    --with-openssl="$PREFIX" --without-zlib --without-brotli --without-zstd --without-libpsl \
    --without-libidn2 --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-libssh2 \
    --without-libssh --without-librtmp --without-libgsasl --disable-ldap --disable-ldaps \
    --disable-manual --without-ca-bundle --without-ca-path --without-ca-fallback
  make -C lib -j"$JOBS"
  make -C lib install
  make -C include install
  make install-pkgconfigDATA install-binSCRIPTS
}

build_icu() {
  # The cross build runs ICU's own tools on this machine to package the data library. Of the
  # native build only those tools are made (icupkg, pkgdata and the libraries they link); the
  # data comes packaged in the sources (data/in/icudt*.dat), so no data is built natively.
  mkdir -p "$B/native" "$B/cross"
  cd "$B/native"
  CC=gcc CXX=g++ CFLAGS=-O2 CXXFLAGS=-O2 "$S/source/runConfigureICU" Linux \
    --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex
  make lib bin config/icucross.mk config/icucross.inc
  local d
  for d in stubdata common i18n tools/toolutil tools/icupkg tools/pkgdata; do
    make -C "$d" -j"$JOBS"
  done

  cd "$B/cross"
  autotools_env
  "$S/source/configure" --host="$HOST" --with-cross-build="$B/native" --prefix="$PREFIX" \
    --enable-static --disable-shared --disable-tests --disable-samples --disable-tools \
    --disable-extras --disable-layoutex
  # The data is linked in, and this packaging compiles no data folder into the library: ICU reads
  # data files only where ICU_DATA points, as on Linux.
  make -j"$JOBS"
  make install
  # Installed for a DLL build's layout, the data library lands in bin/ as sicudt.a and a stub takes
  # its name in lib/; without the real one every lookup of data (collation, locales) fails.
  mv -f "$PREFIX/bin/sicudt.a" "$PREFIX/lib/libsicudt.a"
  # ICU's pkg-config files name the libraries without the "s" of static Windows builds.
  local l
  for l in uc in io dt; do ln -sf "libsicu$l.a" "$PREFIX/lib/libicu$l.a"; done
  # A static ICU on Windows needs U_STATIC_IMPLEMENTATION, or its headers declare every function
  # as imported from a DLL.
  local pc
  for pc in "$PREFIX"/lib/pkgconfig/icu-*.pc; do
    grep -q U_STATIC_IMPLEMENTATION "$pc" || sed -i -E 's/^(Cflags:.*)$/\1 -DU_STATIC_IMPLEMENTATION/' "$pc"
  done
}

build_libarchive() {
  cd "$B"
  autotools_env
  # gzip + tar is all the program reads: zlib only, no other compression or crypto library.
  "$S/configure" --host="$HOST" --prefix="$PREFIX" --disable-shared --enable-static \
    --disable-bsdtar --disable-bsdcpio --disable-bsdcat --disable-acl --disable-xattr \
    --with-zlib --without-bz2lib --without-libb2 --without-iconv --without-lz4 --without-zstd \
    --without-lzma --without-lzo2 --without-mbedtls --without-nettle --without-openssl \
    --without-xml2 --without-expat
  make -j"$JOBS" libarchive.la
  make install-libLTLIBRARIES install-includeHEADERS install-pkgconfigDATA
  rm -f "$PREFIX/lib/libarchive.la"
  # A static libarchive on Windows needs LIBARCHIVE_STATIC (its headers otherwise import from a DLL).
  sed -i -E '/^Cflags:/ { /LIBARCHIVE_STATIC/! s/$/ -DLIBARCHIVE_STATIC/ }' "$PREFIX/lib/pkgconfig/libarchive.pc"
}

build_libpng() {
  cd "$B"
  autotools_env
  "$S/configure" --host="$HOST" --prefix="$PREFIX" --disable-shared --enable-static
  make -j"$JOBS" libpng16.la
  make install-libLTLIBRARIES install-pkgincludeHEADERS install-nodist_pkgincludeHEADERS \
    install-pkgconfigDATA install-header-links install-library-links install-libpng-pc
  rm -f "$PREFIX"/lib/libpng*.la
}

cmake_build() {  # source folder, then options
  local src=$1; shift
  cmake -S "$src" -B "$B" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$B" -j "$JOBS"
  cmake --install "$B"
}

build_tbb() {
  # Plain archives, not LTO objects: the Windows build links them with its own flags. The malloc
  # proxy only makes sense as a DLL that replaces the system allocator.
  cmake_build "$S" -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBB_ENABLE_IPO=OFF \
    -DTBBMALLOC_PROXY_BUILD=OFF -DTBB_DISABLE_HWLOC_AUTOMATIC_SEARCH=ON
  # The exported targets of a static TBB link Threads::Threads, which its package file never
  # finds: find_package(TBB) would fail in every project that has not found Threads itself.
  local cfg=$PREFIX/lib/cmake/TBB/TBBConfig.cmake
  grep -q 'find_dependency(Threads)' "$cfg" ||
    sed -i '1i include(CMakeFindDependencyMacro)\nfind_dependency(Threads)' "$cfg"
}

build_hidapi() {
  # On Windows hidapi has one back end (windows/hid.c); it loads hid.dll and cfgmgr32.dll itself.
  cmake_build "$S" -DHIDAPI_BUILD_HIDTEST=OFF -DHIDAPI_WITH_TESTS=OFF
}

build_libdeflate() {
  # A handful of C files and no configuration step: compiled straight into a static library,
  # with the x86 processor-feature code only.
  cd "$B"
  local f
  for f in "$S"/lib/*.c "$S"/lib/x86/*.c; do
    "$CC_W" -O2 -I"$S" -c "$f" -o "$(basename "${f%.c}").o"
  done
  "$HOST-ar" rcs libdeflate.a ./*.o
  install -m 644 libdeflate.a "$PREFIX/lib/libdeflate.a"
  install -m 644 "$S/libdeflate.h" "$PREFIX/include/libdeflate.h"
  local version
  version=$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[[:space:]]*"\(.*\)"/\1/p' "$S/libdeflate.h")
  cat >"$PREFIX/lib/pkgconfig/libdeflate.pc" <<EOF
prefix=$PREFIX
Name: libdeflate
Description: DEFLATE, zlib and gzip compression and decompression
Version: ${version:-0}
Libs: -L\${prefix}/lib -ldeflate
Cflags: -I\${prefix}/include
EOF
}

build_gtest() {
  cmake_build /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

# ---------------------------------------------------------------------------------------------
# Stamps: one per library, holding the version built and a key over everything that went into it.

common_key() {
  {
    $CC_W -dumpfullversion; $CXX_W -dumpmachine
    dpkg-query -W -f='${Version}\n' mingw-w64-x86-64-dev 2>/dev/null || true
    declare -f autotools_env cmake_build unpack_source
    cat "$TOOLCHAIN"
    printf '%s\n' "$PREFIX"
  } | sha256sum | cut -d' ' -f1
}

declare -A WANT KEY
compute_keys() {
  local common lib dep
  common=$(common_key)
  for lib in openssl curl icu libarchive libpng tbb hidapi libdeflate gtest; do
    WANT[$lib]=$(installed_version "${LINUX_PKG[$lib]}")
  done
  [ -n "${WANT[gtest]}" ] || die "googletest is not installed (/usr/src/googletest)"
  for lib in openssl icu libarchive libpng tbb hidapi libdeflate gtest curl; do
    dep=""
    [ -n "${BUILT_ON[$lib]:-}" ] && dep=${KEY[${BUILT_ON[$lib]}]}
    [ -n "${USES_ZLIB[$lib]:-}" ] && dep="$dep zlib=$(installed_version libz-mingw-w64-dev)"
    KEY[$lib]=$( { printf '%s\n' "$common" "${WANT[$lib]}" "$dep"; declare -f "build_$lib"; } |
      sha256sum | cut -d' ' -f1)
  done
}

stamp_key() { [ -f "$STAMPS/$1" ] && sed -n 's/^key=//p' "$STAMPS/$1" || true; }

# Builds one library (its source already unpacked) with its log and timing; 0 when built.
build_one() {
  local lib=$1 log=$LOGS/$1.log ver
  ver=$(cat "$WORK/src/$lib.version" 2>/dev/null || echo "${WANT[$lib]}")
  rm -f "$STAMPS/$lib"
  rm -rf "$WORK/build/$lib"; mkdir -p "$WORK/build/$lib"
  say "building $lib $ver (log: $log)"
  local t0=$SECONDS
  # A process of its own: errexit holds in the recipe whatever context this is called from.
  if ! S=$WORK/src/$lib B=$WORK/build/$lib "$BASH" "$SELF" --recipe "$lib" >"$log" 2>&1 </dev/null; then
    printf '\nwindows-deps: %s failed; the end of %s:\n' "$lib" "$log" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  local cpu
  cpu=$(awk '{
      n = split($0, t, /[ms ]+/); s = 0
      for (i = 1; i + 1 <= n; i += 2) s += t[i] * 60 + t[i + 1]
      tot += s } END { printf "%.0f", tot }' "$LOGS/$lib.times")
  mkdir -p "$STAMPS"
  printf 'library=%s\nversion=%s\nlinux=%s\nkey=%s\n' "$lib" "$ver" "${WANT[$lib]}" "${KEY[$lib]}" >"$STAMPS/$lib"
  rm -rf "$WORK/build/$lib" "$WORK/src/$lib" "$PREFIX/share/man"
  say "built $lib $ver: $((SECONDS - t0)) s, $cpu CPU-s"
}

run_chain() {
  local lib
  for lib in "$@"; do
    [[ " ${TODO[*]} " == *" $lib "* ]] || continue
    build_one "$lib" || return 1
  done
}

# ---------------------------------------------------------------------------------------------
main() {
  ensure_tools
  mkdir -p "$WORK" "$LOGS" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  # One run at a time on a work folder and prefix: a second one waits for the first, then finds
  # its work done.
  exec 9>"$WORK/lock"
  if ! flock -n 9; then
    say "waiting for another run using $WORK"
    flock 9
  fi
  write_toolchain
  compute_keys

  TODO=()
  local lib
  for lib in openssl curl icu libarchive libpng tbb hidapi libdeflate gtest; do
    [ "$(stamp_key "$lib")" = "${KEY[$lib]}" ] || TODO+=("$lib")
  done
  if (( ${#TODO[@]} == 0 )); then
    say "all up to date in $PREFIX"
    return 0
  fi
  say "to build: ${TODO[*]} ($JOBS jobs each)"
  # Windows' zlib is Debian's package; its pkg-config file beside the others lets libpng's (which
  # requires zlib) resolve from this folder alone.
  cp "$SYSROOT/lib/pkgconfig/zlib.pc" "$PREFIX/lib/pkgconfig/zlib.pc"

  # Sources first, one after the other (quick), so that the builds only compile.
  for lib in "${TODO[@]}"; do
    [ "$lib" = gtest ] && continue
    fetch_source "$lib" "${WANT[$lib]}"
  done

  local t0=$SECONDS chain pids=() failed=0 pid
  for chain in "${CHAINS[@]}"; do
    # shellcheck disable=SC2086
    run_chain $chain &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  (( failed )) && die "some libraries failed to build (logs in $LOGS)"
  say "done in $((SECONDS - t0)) s; installed in $PREFIX"
}

SELF=$(readlink -f "${BASH_SOURCE[0]}")
if [ "${1:-}" = --recipe ]; then
  [ -n "${2:-}" ] && declare -F "build_$2" >/dev/null || die "no recipe ${2:-}"
  "build_$2"
  times >"$LOGS/$2.times"
  exit 0
fi
main "$@"
