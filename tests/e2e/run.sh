#!/usr/bin/env bash
# End-to-end runs of the real program in a Wine prefix: each case installs the toolbar, runs
# the program and checks what changed on the prefix's drive and in its registry.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

while (($#)); do
  case $1 in
    --wine) WINE=$2 ;;
    --program) program=$2 ;;
    --library) library=$2 ;;
    --work) work=$2 ;;
    --bits) bits=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
: "${WINEPREFIX:?}" "${WINE:?}" "${program:?}" "${library:?}" "${work:?}" "${bits:?}"
mkdir -p "$work"
e2e_paths

passed=0 failed=0 case_failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then :; else
    echo "  FAIL: $what"
    case_failed=1
  fi
}
missing() { [[ ! -e $1 ]]; }
present() { [[ -e $1 ]]; }
same() { cmp -s "$1" "$2"; }
no_key() { ! e2e_reg_exists "$@"; }
log_has() { grep -q "$1" "$PRODUCT/toolbar_uninstall.log" 2>/dev/null; }
run_case() {
  local name=$1
  case_failed=0
  "case_$name"
  if ((case_failed)); then
    echo "FAILED $name"
    failed=$((failed + 1))
  else
    echo "passed $name"
    passed=$((passed + 1))
  fi
}

intact_browsers() {
  check "extension folder kept" present "$EXTENSION/chrome/content/deep/er/nested.js"
  check "machine Chrome key kept" e2e_reg_exists "$MACHINE_KEY"
  check "user Chrome key kept" e2e_reg_exists "$USER_KEY"
}

case_no_product_folder() {
  e2e_install "$program" "$library"
  rm -rf "$PRODUCT"
  e2e_run_program
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "product folder not created" missing "$PRODUCT"
  check "nothing printed" test ! -s "$PROGRAM_DIR/../run.out"
  intact_browsers
}

case_stages_and_runs_everything() {
  e2e_install "$program" "$library"
  echo 1500 >"$PRODUCT/toolbar_uninstall.delay"
  e2e_run_program
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "nothing printed" test ! -s "$PROGRAM_DIR/../run.out"
  check "library staged" same "$library" "$PRODUCT/toolbar_uninstall.dll"
  check "library called" log_has '^called'
  check "library run to its end before the program ended" log_has '^done'
  check "library run as a $bits-bit process" log_has "^bits=$bits\b"
  local host='system32'
  ((bits == 32)) && host='syswow64'  # the 32-bit host of 64-bit Windows
  check "library run by the $host rundll32.exe" log_has "^host=C:.windows.$host.rundll32.exe"
  check "program waited for the library (${RUN_MS} ms)" test "$RUN_MS" -ge 1500
  check "rundll32 got the quoted doubled-backslash path" \
    grep -qF 'Kelvo_Lornavesk\\toolbar_uninstall.dll",DLLOnUninstallEraseAll' \
    "$PRODUCT/toolbar_uninstall.log"
  check "extension folder removed" missing "$EXTENSION"
  check "profile's other files kept" present "$PROFILE/prefs.js"
  check "other extension kept" present "$PROFILE/extensions/other@example.org.xpi"
  check "other profile's copy kept" present "$OTHER_PROFILE/extensions/$FIREFOX_ID/install.rdf"
  check "machine Chrome key removed (32-bit view)" no_key "$MACHINE_KEY"
  check "machine Chrome key removed (as seen with /reg:32)" no_key "$MACHINE_KEY_64" /reg:32
  check "user Chrome key removed" no_key "$USER_KEY"
  check "other machine key kept" e2e_reg_exists "${MACHINE_KEY%"$CHROME_ID"}otherid"
  check "other user key kept" e2e_reg_exists "${USER_KEY%"$CHROME_ID"}otherid"
  check "the 64-bit view's own key kept" e2e_reg_exists "$MACHINE_KEY_64" /reg:64
}

case_staged_copy_is_kept() {
  e2e_install "$program" "$library"
  echo "older library" >"$PRODUCT/toolbar_uninstall.dll"
  e2e_run_program
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "staged copy untouched" grep -qx "older library" "$PRODUCT/toolbar_uninstall.dll"
  check "extension folder removed" missing "$EXTENSION"
  check "user Chrome key removed" no_key "$USER_KEY"
}

case_keys_with_sub_keys_stay() {
  e2e_install "$program" "$library"
  e2e_wine reg add "$MACHINE_KEY\\sub" /f >/dev/null
  e2e_wine reg add "$USER_KEY\\sub" /f >/dev/null
  e2e_run_program
  check "machine key with a sub-key kept" e2e_reg_exists "$MACHINE_KEY" /v version
  check "user key with a sub-key kept" e2e_reg_exists "$USER_KEY" /v version
}

for name in no_product_folder stages_and_runs_everything staged_copy_is_kept \
  keys_with_sub_keys_stay; do
  run_case "$name"
done
echo "end-to-end: $passed passed, $failed failed"
((failed == 0))
