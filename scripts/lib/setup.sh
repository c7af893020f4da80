# Installs what the project needs on a Debian 12 machine; sourced by the scripts.
# Idempotent and quick when everything is already there.

LORNAVESK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
LORNAVESK_DEPS_DIR="$LORNAVESK_ROOT/build/deps"

LORNAVESK_PACKAGES=(
  cmake ninja-build g++ pkg-config git
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64
  libboost-dev libboost-filesystem-dev libboost-system-dev liblua5.2-dev
  libgtest-dev libgmock-dev googletest
  mmdebstrap util-linux
  dpkg-dev xz-utils clang-format
  clang-14 libclang-rt-14-dev
)

lornavesk_install_packages() {
  local missing=()
  local package
  for package in "${LORNAVESK_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
      missing+=("$package")
  done
  if ((${#missing[@]})); then
    echo "installing Debian packages: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
}

# Debian's source packages need deb-src entries: derived from the machine's own sources file.
lornavesk_enable_sources() {
  local list=/etc/apt/sources.list.d/lornavesk-src.sources
  [[ -f $list ]] && return 0
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$list"
  apt-get update -qq
}

# Unpacks Debian's Boost and Lua 5.2 sources, which the Windows builds compile.
lornavesk_unpack_sources() {
  local stamp="$LORNAVESK_DEPS_DIR/.unpacked"
  [[ -f $stamp ]] && return 0
  echo "unpacking Debian's Boost and Lua sources for the Windows builds"
  lornavesk_enable_sources
  rm -rf "$LORNAVESK_DEPS_DIR"
  mkdir -p "$LORNAVESK_DEPS_DIR/download"
  (
    cd "$LORNAVESK_DEPS_DIR/download"
    apt-get source -qq --download-only boost1.74 lua5.2 >/dev/null 2>&1
    dpkg-source -x boost1.74_*.dsc "$LORNAVESK_DEPS_DIR/boost1.74" >/dev/null 2>&1
    dpkg-source -x lua5.2_*.dsc "$LORNAVESK_DEPS_DIR/lua5.2" >/dev/null 2>&1
  )
  rm -rf "$LORNAVESK_DEPS_DIR/download" "$LORNAVESK_DEPS_DIR"/*.orig.tar.*
  # Debian's Boost source keeps each library's headers in its own folder: gather them into one
  # include tree (hard links, so it costs no space).
  mkdir -p "$LORNAVESK_DEPS_DIR/boost-include/boost"
  local include
  for include in "$LORNAVESK_DEPS_DIR"/boost1.74/libs/*/include \
    "$LORNAVESK_DEPS_DIR"/boost1.74/libs/numeric/*/include; do
    [[ -d $include/boost ]] && cp -al "$include/boost/." "$LORNAVESK_DEPS_DIR/boost-include/boost/"
  done
  touch "$stamp"
}

lornavesk_setup() {
  lornavesk_install_packages "$@"
  lornavesk_unpack_sources
}

# Configures and builds one preset; prints the build's output only when it fails.
lornavesk_build() {
  local preset=$1
  local log="$LORNAVESK_ROOT/build/$preset.log"
  mkdir -p "$LORNAVESK_ROOT/build"
  (
    cd "$LORNAVESK_ROOT"
    cmake --preset "$preset" >"$log" 2>&1 || { cat "$log"; return 1; }
    cmake --build --preset "$preset" >"$log" 2>&1 || { cat "$log"; return 1; }
  )
}
