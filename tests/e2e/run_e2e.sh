#!/usr/bin/env bash
# Starts the end-to-end test program (e2e_tests.exe) under Wine; it sets up and checks every case
# itself. Here only what Linux alone does: a display (--display xvfb, for Inno Setup's windows),
# and the small volume (a tmpfs) on the product folder for the case that runs last.
#   run_e2e.sh --wine wine10|wine8 [--display xvfb] --tests EXE --work DIR -- TEST_PROGRAM_OPTIONS...
# wine10: the Debian 13 root's Wine in WINEPREFIX; wine8: Debian 12's own, in a prefix under DIR.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/lib/wine32.sh"

while [[ $# -gt 0 && $1 != -- ]]; do
  case $1 in
    --wine) wine=$2 ;;
    --tests) tests=$2 ;;
    --work) work=$2 ;;
    --display) display=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
shift
: "${wine:?}" "${tests:?}" "${work:?}"
mkdir -p "$work"
options=(--work "$work" "$@")

if [[ $wine == wine8 ]]; then
  export WINEPREFIX="$work/prefix"
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  wine_prefix wine8 "$WINEPREFIX"
  /usr/lib/wine/wine64 "$tests" "${options[@]}" </dev/null
  exit
fi

: "${WINEPREFIX:?}"
# The cases learn how Wine's 32-bit loader is placed (wine32_loader_state: native, or under QEMU,
# where some Windows programs cannot run), so that a row that cannot run names the reason.
LORNAVESK_WINE_LOADER=$(wine32_loader_state)
export LORNAVESK_WINE_LOADER WINE32_PASS_ENV="LORNAVESK_WINE_LOADER ${WINE32_PASS_ENV:-}"
# The prefix's server, stopped, or started to stay for the rest of the run with Wine's services
# (started by a warm-up program), none of them holding our output.
server() {
  wine32_exec wineserver "$@" </dev/null >/dev/null 2>&1 || true
  [[ $1 == -k ]] || wine32_exec wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}
# A display of this run's own: an Xvfb server on a free display number, stopped by its process ID
# when the run ends. The prefix's server (and with it Wine's desktop on that display) is stopped
# first, and started again without the display for the tests that follow.
if [[ ${display:-} == xvfb ]]; then
  rm -f "$work/display"
  Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  trap 'server -k; kill "$xvfb"; unset DISPLAY; server -p' EXIT
  for _ in {1..100}; do
    { read -r number <"$work/display"; } 2>/dev/null && break
    sleep 0.1
  done
  [[ ${number:-} =~ ^[0-9]+$ ]] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
  export DISPLAY=":$number" WINE32_PASS_ENV="DISPLAY ${WINE32_PASS_ENV:-}"
fi
[[ " $* " == *" --case "* ]] && { wine32_exec wine "$tests" "${options[@]}" </dev/null; exit; }
status=0
wine32_exec wine "$tests" "${options[@]}" --except full_product_volume </dev/null || status=$?

product="$WINEPREFIX/drive_c/Program Files (x86)/Kelvo_Lornavesk"
mkdir -p "$product"
# The Wine server and every Wine process must see the volume: they start after the mount.
server -k
if mount -t tmpfs -o size=8m lornavesk-small "$product" 2>"$work/mount.err"; then
  server -p
  wine32_exec wine "$tests" "${options[@]}" --case full_product_volume --small-volume \
    </dev/null || status=$?
  server -k
  umount "$product"
else
  echo "cannot mount a small volume on the product folder: $(cat "$work/mount.err")"
  wine32_exec wine "$tests" "${options[@]}" --case full_product_volume </dev/null || status=$?
fi
server -p
exit "$status"
