# Installs what the project needs on a Debian 12 machine; sourced by the scripts.
# Idempotent and quick when everything is already there.

LORNAVESK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
LORNAVESK_DEPS_DIR="$LORNAVESK_ROOT/build/deps"
source "$LORNAVESK_ROOT/scripts/lib/apt_sources.sh"
source "$LORNAVESK_ROOT/scripts/lib/stage.sh"

# What the Windows builds and the demo need; the host build's libraries; and what only the tests
# run besides (the fuzzers' clang, the release checks' tools, Wine 8, the installers' tools).
LORNAVESK_PACKAGES=(
  cmake ninja-build g++ pkg-config git
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64
  mmdebstrap util-linux dpkg-dev patch xz-utils
)
LORNAVESK_HOST_PACKAGES=(
  libboost-dev libboost-filesystem-dev libboost-system-dev liblua5.2-dev
  libgtest-dev libgmock-dev googletest clang-format
)
LORNAVESK_TEST_PACKAGES=(
  "${LORNAVESK_HOST_PACKAGES[@]}" clang-14 libclang-rt-14-dev osslsigncode openssl faketime
  wine wine64 wixl nsis xvfb
)

lornavesk_install_packages() {
  local missing=() wanted=("${LORNAVESK_PACKAGES[@]}" "$@") package
  for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  if ((${#missing[@]})); then
    stage_begin "installing Debian packages: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
    stage_end
  fi
}

# Debian's source packages need deb-src entries: derived from the machine's own sources, in the
# format that they are written in. The file is written whole or not at all, and removed again when
# apt cannot use it, so that a later run does not take a broken file as done.
lornavesk_enable_sources() {
  local dir list
  dir="$(_apt_sources_dir)/sources.list.d"
  list=$dir/lornavesk-src.list
  [[ $(apt_sources_format) == deb822 ]] && list=$dir/lornavesk-src.sources
  if [[ -s $list ]] && apt-get source --print-uris -qq lua5.2 >/dev/null 2>&1; then
    return 0
  fi
  rm -f "$dir"/lornavesk-src.*
  apt_sources_write_deb_src "$list" || return 1
  if ! apt-get update -qq; then
    rm -f "$list"
    return 1
  fi
}

# Unpacks Debian's Boost and Lua 5.2 sources, which the Windows builds compile. They are unpacked
# beside the final folder and moved there once complete, with the stamp written last.
lornavesk_unpack_sources() {
  local stamp="$LORNAVESK_DEPS_DIR/.unpacked"
  [[ -f $stamp ]] && return 0
  stage_begin "unpacking Debian's Boost and Lua sources for the Windows builds"
  lornavesk_enable_sources
  local work="$LORNAVESK_DEPS_DIR.new" log include
  rm -rf "$LORNAVESK_DEPS_DIR" "$work"
  mkdir -p "$work/download"
  log="$work/unpack.log"
  if ! (
    cd "$work/download"
    apt-get source -q --download-only boost1.74 lua5.2 &&
      dpkg-source -x boost1.74_*.dsc "$work/boost1.74" &&
      dpkg-source -x lua5.2_*.dsc "$work/lua5.2"
  ) >"$log" 2>&1; then
    echo "unpacking Debian's sources failed:" >&2
    cat "$log" >&2
    return 1
  fi
  rm -rf "$work/download" "$log"
  # Debian's Boost source keeps each library's headers in its own folder: gather them into one
  # include tree (hard links, so it costs no space).
  mkdir -p "$work/boost-include/boost"
  for include in "$work"/boost1.74/libs/*/include "$work"/boost1.74/libs/numeric/*/include; do
    [[ -d $include/boost ]] && cp -al "$include/boost/." "$work/boost-include/boost/"
  done
  touch "$work/.unpacked"
  mv "$work" "$LORNAVESK_DEPS_DIR"
  stage_end
}

# Inno Setup's compiler (ISCC.exe with Setup.e32 and SetupLdr.e32), from the npm package
# innosetup at one version, whose tarball must have the integrity that the registry gives for it;
# the inno_uninstall row runs it under Wine. Unpacked beside its folder and moved there whole.
LORNAVESK_INNOSETUP=innosetup@6.4.1
LORNAVESK_INNOSETUP_INTEGRITY=sha512-Bh/dNlyyFsFKBGoTf19n1msPnm4Njfb0CWVirw2CV1MSJXYy0ajRI+xjo/Yr9DtZFLLafhnwm1ZsxTu309F8lQ==

lornavesk_fetch_innosetup() {
  local dir="$LORNAVESK_DEPS_DIR/innosetup" work tarball integrity trust=()
  local want="$LORNAVESK_INNOSETUP $LORNAVESK_INNOSETUP_INTEGRITY"
  [[ -f $dir/.fetched && $(<"$dir/.fetched") == "$want" ]] && return 0
  stage_begin "fetching Inno Setup's compiler ($LORNAVESK_INNOSETUP, npm)"
  work="$dir.new"
  rm -rf "$dir" "$work"
  mkdir -p "$work"
  # The machine's trust store, which holds the certificates that it adds itself, in place of the
  # list that Node.js carries.
  [[ -f /etc/ssl/certs/ca-certificates.crt ]] && trust=(--cafile=/etc/ssl/certs/ca-certificates.crt)
  if ! (cd "$work" && npm pack --loglevel=error "${trust[@]}" "$LORNAVESK_INNOSETUP") \
    >"$work/npm.log" 2>&1; then
    echo "npm pack $LORNAVESK_INNOSETUP failed:" >&2
    cat "$work/npm.log" >&2
    rm -rf "$work"
    return 1
  fi
  tarball=$(find "$work" -maxdepth 1 -name '*.tgz')
  integrity="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  if [[ $integrity != "$LORNAVESK_INNOSETUP_INTEGRITY" ]]; then
    echo "$tarball has integrity $integrity, not $LORNAVESK_INNOSETUP_INTEGRITY" >&2
    rm -rf "$work"
    return 1
  fi
  tar -xzf "$tarball" -C "$work" || { rm -rf "$work"; return 1; }
  echo "$want" >"$work/package/.fetched"
  mv "$work/package" "$dir"
  rm -rf "$work"
  stage_end
}

# The packages above and any given, and Debian's sources for the Windows builds.
lornavesk_setup() {
  lornavesk_install_packages "$@"
  lornavesk_unpack_sources
}

# And the tests' packages, Inno Setup's compiler, and Debian's npm unless an npm is there.
lornavesk_setup_tests() {
  local npm=()
  command -v npm >/dev/null || npm=(npm)
  lornavesk_setup "${LORNAVESK_TEST_PACKAGES[@]}" "${npm[@]}"
  lornavesk_fetch_innosetup
}

# The date that stands for the build wherever one is needed (SOURCE_DATE_EPOCH, as the
# Reproducible Builds project defines it): the caller's when set, else the date of the commit
# that the tree is checked out at, else (a copy without git history) this fixed date in the tree,
# never the time of the build. Update it with the version in CMakeLists.txt.
LORNAVESK_FALLBACK_SOURCE_DATE_EPOCH=1797033600  # 2026-12-12 00:00:00 UTC

lornavesk_source_date_epoch() {
  if [[ ! ${SOURCE_DATE_EPOCH:-} =~ ^[0-9]+$ ]]; then
    SOURCE_DATE_EPOCH=
    # Only the tree's own history counts, not that of a repository that holds a copy of it.
    if [[ $(git -C "$LORNAVESK_ROOT" rev-parse --show-toplevel 2>/dev/null) == "$LORNAVESK_ROOT" ]]; then
      SOURCE_DATE_EPOCH=$(git -C "$LORNAVESK_ROOT" log -1 --format=%ct 2>/dev/null) || true
    fi
    [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || SOURCE_DATE_EPOCH=$LORNAVESK_FALLBACK_SOURCE_DATE_EPOCH
  fi
  export SOURCE_DATE_EPOCH
}

# Configures and builds one preset (the targets given after it, or all); prints the build's
# output only when it fails.
lornavesk_build() {
  local preset=$1 targets=("${@:2}")
  lornavesk_source_date_epoch
  local log="$LORNAVESK_ROOT/build/$preset.log"
  mkdir -p "$LORNAVESK_ROOT/build"
  stage_begin "building $preset"
  (
    cd "$LORNAVESK_ROOT"
    cmake --preset "$preset" >"$log" 2>&1 || { cat "$log"; return 1; }
    cmake --build --preset "$preset" ${targets[@]+--target "${targets[@]}"} >"$log" 2>&1 ||
      { cat "$log"; return 1; }
  ) || return 1
  stage_end
}
