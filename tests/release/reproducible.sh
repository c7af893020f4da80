#!/usr/bin/env bash
# Builds the program and the test uninstall library of one preset twice, from two clones of the
# tree's commit, and checks that the two builds give the same bytes:
#   reproducible.sh --preset PRESET --work DIR
#
# The two builds differ in everything that a build may not depend on:
# - folder: the clones sit at different depths under differently named folders;
# - clock: the second build runs under libfaketime, its clock 1,000 days and 7 hours ahead, so
#   every program of the build (CMake, Ninja, the compiler, the linker, ar, windres) reads
#   another date and time of day; file times shift with it;
# - time zone, locale and umask, and the host name where a UTS namespace can be had (as root);
# - the sources' file times: the second clone's files are dated 2001.
# Both take SOURCE_DATE_EPOCH as the project's scripts set it: the commit's date. (GNU ld would
# write it as the PE time stamp without --no-insert-timestamp; check_pe.sh checks that it is 0.)
#
# Debian's Boost and Lua sources are the tree's own build/deps (each clone links to it), not
# unpacked again. The clones hold the commit, not uncommitted changes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

preset='' work=''
while (($#)); do
  case $1 in
    --preset) preset=$2 ;;
    --work) work=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
: "${preset:?--preset is needed}" "${work:?--work is needed}"
outputs=(bin/lornavesk_cleanup.exe bin/toolbar_uninstall.dll)

if ! commit=$(git -C "$root" rev-parse --verify -q HEAD); then
  echo "SKIP: $root has no git history to clone"
  exit 77
fi
[[ -f $root/build/deps/.unpacked ]] || { echo "FAIL: no unpacked sources in $root/build/deps"; exit 1; }
command -v faketime >/dev/null || { echo "FAIL: faketime is missing (scripts/lib/setup.sh installs it)"; exit 1; }
[[ -n $(git -C "$root" status --porcelain --untracked-files=no) ]] &&
  echo "note: uncommitted changes are not part of this check; it builds commit $commit"

rm -rf "$work"
first="$work/one/lornavesk"
second="$work/second-clone/of-the-tree/src"
started=$SECONDS

clone() {  # clone DIR
  git clone -q --no-checkout "$root" "$1"
  git -C "$1" -c advice.detachedHead=false checkout -q --detach "$commit"
  mkdir -p "$1/build"
  ln -s "$root/build/deps" "$1/build/deps"
}

# build DIR [COMMAND PREFIX...]: configures the preset and builds the two outputs, the way that
# the project's scripts build (SOURCE_DATE_EPOCH from the clone's commit).
build() {
  local dir=$1
  shift
  (
    cd "$dir"
    unset SOURCE_DATE_EPOCH
    source scripts/lib/setup.sh
    lornavesk_source_date_epoch
    "$@" bash -c 'cmake --preset "$1" && cmake --build --preset "$1" --target lornavesk_cleanup toolbar_uninstall' \
      build "$preset" >"$dir/build/$preset.log" 2>&1 || { cat "$dir/build/$preset.log"; exit 1; }
  )
}

clone "$first"
echo "first build:  $first, TZ=UTC, LC_ALL=C, umask 022, the machine's clock"
(umask 022 && TZ=UTC LC_ALL=C build "$first")

clone "$second"
find "$second" -path "$second/build/deps" -prune -o -exec touch -h -d '2001-02-03 04:05:06' {} +
host=()
if unshare --uts true 2>/dev/null; then
  host=(unshare --uts sh -c 'hostname another-build-machine && exec "$@"' sh)
fi
shifted=("${host[@]}" faketime -f '+24007h')
# What the second build's programs see, checked: another clock (and host name).
seen=$(TZ=Pacific/Kiritimati "${shifted[@]}" sh -c 'date "+%F %T %Z"; hostname')
(($(date -d "$(head -1 <<<"$seen")" +%s) > $(date +%s) + 999 * 86400)) ||
  { echo "FAIL: the second build's clock is not shifted: $seen"; exit 1; }
echo "second build: $second, TZ=Pacific/Kiritimati, LC_ALL=C.UTF-8, umask 077," \
  "clock $(head -1 <<<"$seen"), host name $(tail -1 <<<"$seen")"
(umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 build "$second" "${shifted[@]}")

failed=0
for output in "${outputs[@]}"; do
  a="$first/build/$preset/$output" b="$second/build/$preset/$output"
  if cmp -s "$a" "$b"; then
    echo "same bytes:   $output ($(stat -c %s "$a") bytes, sha256 $(sha256sum "$a" | cut -c1-16)...)"
  else
    failed=1
    echo "FAIL: $output differs between the two builds ($(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes differ; sizes $(stat -c %s "$a") and $(stat -c %s "$b"))"
    cmp -l "$a" "$b" 2>/dev/null | head -5 | awk '{printf "  offset 0x%x: %s %s (octal)\n", $1 - 1, $2, $3}'
  fi
  for dir in "$root" "$first" "$second"; do
    if grep -qaF "$dir" "$a" "$b"; then
      failed=1
      echo "FAIL: $output holds the absolute path $dir"
    fi
  done
done
echo "two builds in $((SECONDS - started)) s"
((failed == 0)) || exit 1
rm -rf "$work"
