#!/usr/bin/env bash
# The notices that go with every copy of the program: the tree's pass the check of
# scripts/lib/notices.sh; each one taken out makes it fail and name what is missing; and
# scripts/release, run in a copy of the tree whose notices lack Lua's, stops before it builds
# anything and leaves no release. Needs Debian's sources in build/deps (exit 77, skipped, when
# they are not unpacked).
#   notices.sh --work DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
work=
while (($#)); do
  case $1 in
    --work) work=$2; shift 2 ;;
    *) echo "usage: notices.sh --work DIR" >&2; exit 2 ;;
  esac
done
[[ -n $work ]] || { echo "usage: notices.sh --work DIR" >&2; exit 2; }
deps=$top/build/deps
[[ -f $deps/.unpacked ]] || { echo "SKIPPED: Debian's sources are not unpacked in $deps"; exit 77; }
source "$top/scripts/lib/notices.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work"
mkdir -p "$work"

lornavesk_check_notices "$top" "$deps" 2>"$work/tree.err" ||
  fail "the tree's notices: $(cat "$work/tree.err")"

# Each row: a name, what the error must name, and the change to a copy of the tree's notices.
n=THIRD-PARTY-NOTICES.txt
cases=(
  "no_license|LICENSE|rm LICENSE"
  "no_notices_file|$n|rm $n"
  "boost_licence_cut|Boost's licence|sed -i '/^Boost Software License/d' $n"
  "boost_disclaimer_cut|Boost's licence|sed -i '/TITLE AND NON-INFRINGEMENT/d' $n"
  "lua_copyright_cut|Lua's copyright line|sed -i '/Lua.org, PUC-Rio/d' $n"
  "lua_condition_cut|Lua's licence|sed -i '/above copyright notice and this permission/d' $n"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name expected change <<<"$row"
  copy=$work/$name
  mkdir -p "$copy"
  cp "$top/LICENSE" "$top/THIRD-PARTY-NOTICES.txt" "$copy/"
  (cd "$copy" && eval "$change")
  if lornavesk_check_notices "$copy" "$deps" 2>"$copy.err"; then
    fail "$name: the check passed"
  elif ! grep -qF "$expected" "$copy.err"; then
    fail "$name: the error does not name $expected: $(cat "$copy.err")"
  else
    echo "passed $name"
  fi
done

# scripts/release itself, in a copy of the tree that lacks Lua's copyright line.
tree=$work/release_tree
mkdir -p "$tree/build"
cp -a "$top/scripts" "$top/LICENSE" "$top/THIRD-PARTY-NOTICES.txt" "$tree/"
sed -i '/Lua.org, PUC-Rio/d' "$tree/THIRD-PARTY-NOTICES.txt"
ln -s "$deps" "$tree/build/deps"
if "$tree/scripts/release" >"$work/release.log" 2>&1; then
  fail "scripts/release made a release without Lua's notice"
elif ! grep -q "a notice is missing" "$work/release.log"; then
  fail "scripts/release failed for another reason: $(cat "$work/release.log")"
elif [[ -e $tree/build/release || -e $tree/build/windows-i686 ]]; then
  fail "scripts/release built or left something: $(ls "$tree/build")"
else
  echo "passed release_without_a_notice"
fi

((failures == 0)) || exit 1
