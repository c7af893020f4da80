#!/usr/bin/env bash
# The held-file cases on a Wine with the classic disposition only: Debian 12's own Wine 8 with
# the x86_64 build, in a prefix of its own that this script makes and removes.
#   classic.sh --work DIR RUN_SH_OPTIONS...
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[[ ${1:-} == --work ]] || { echo "usage: classic.sh --work DIR OPTIONS..." >&2; exit 2; }
work=$2
shift 2
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  chmod -R u+w "$WINEPREFIX" 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
cleanup
mkdir -p "$work"
wineboot -i >/dev/null 2>&1
wineserver -w
"$here/run.sh" --wine /usr/lib/wine/wine64 --work "$work/e2e" "$@" \
  --case held_files_let_go_after_1500_ms --case held_files_never_let_go
