# The notices that go with every copy of the program: the project's LICENSE and the notices of
# what the program is linked with (THIRD-PARTY-NOTICES.txt), checked against the licences of
# Debian's Boost and Lua sources that the build compiles. Sourced; defines functions only.
#
#   lornavesk_check_notices DIR DEPS
#     DIR holds LICENSE and THIRD-PARTY-NOTICES.txt (the tree, or a release); DEPS is the folder
#     of Debian's unpacked sources (build/deps). Names each notice that is missing on standard
#     error and returns 1; returns 0 when every one is there.

# A file's text with every run of white space made one space: line breaks do not count.
_notices_flat() {
  tr -s '[:space:]' ' ' <"$1"
}

lornavesk_check_notices() {
  local dir=$1 deps=$2 notices text missing=()
  local boost_license="$deps/boost1.74/LICENSE_1_0.txt"
  local lua_copyright="$deps/lua5.2/debian/copyright" lua_header="$deps/lua5.2/src/lua.h"
  for text in "$boost_license" "$lua_copyright" "$lua_header"; do
    [[ -r $text ]] || { echo "notices: cannot read $text" >&2; return 1; }
  done
  [[ -s $dir/LICENSE ]] || missing+=("LICENSE")
  if [[ -s $dir/THIRD-PARTY-NOTICES.txt ]]; then
    notices=$(_notices_flat "$dir/THIRD-PARTY-NOTICES.txt")
    [[ $notices == *"$(_notices_flat "$boost_license")"* ]] ||
      missing+=("Boost's licence (BSL-1.0, as boost1.74/LICENSE_1_0.txt gives it)")
    # Lua's copyright line as its header states it, and the Expat licence of Debian's copyright
    # file (indented by two, "." for an empty line).
    text=$(grep -o 'Copyright (C) [0-9-]* Lua\.org, PUC-Rio\.' "$lua_header" | head -1)
    [[ -n $text && $notices == *"$text"* ]] || missing+=("Lua's copyright line ($text)")
    text=$(sed -n '/^License: Expat/,/^[^ ]/{/^ /{s/^ *//;/^\.$/d;p}}' "$lua_copyright" |
      tr -s '[:space:]' ' ')
    [[ -n ${text// /} && $notices == *"$text"* ]] ||
      missing+=("Lua's licence (Expat, as lua5.2/debian/copyright gives it)")
  else
    missing+=("THIRD-PARTY-NOTICES.txt")
  fi
  ((${#missing[@]} == 0)) && return 0
  local name
  for name in "${missing[@]}"; do
    echo "notices: missing in $dir: $name" >&2
  done
  return 1
}
