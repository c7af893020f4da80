#!/usr/bin/env bash
# The program started by a real uninstaller, built here by Debian's tools:
#   uninstaller.sh msi  --wine LOADER --program EXE --library DLL --work DIR
#   uninstaller.sh nsis --wine LOADER --program EXE --library DLL --work DIR
# msi: a per-machine package built by wixl, installed and removed by msiexec (/qn); its uninstall
# runs the program as a deferred, non-impersonating custom action. nsis: an installer built by
# makensis, whose silent uninstaller (/S _?=<folder>) runs the program with ExecWait.
# /CHECK runs before the uninstall (exit 1, the toolbar's targets present) and after it (exit 0).
# Exits 77 (skipped) where Wine cannot place NSIS's 32-bit stub: under QEMU user emulation.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
kind=$1
shift
while (($#)); do
  case $1 in
    --wine) WINE=$2 ;;
    --program) program=$(realpath "$2") ;;
    --library) library=$(realpath "$2") ;;
    --work) work=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
: "${WINE:?}" "${program:?}" "${library:?}" "${work:?}"
rm -rf "$work"
mkdir -p "$work/source"
if [[ $kind == msi ]]; then
  # Debian 12's own Wine 8, in a prefix of its own.
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
: "${WINEPREFIX:?}"
cp "$program" "$work/source/lornavesk_cleanup.exe"
cp "$library" "$work/source/toolbar_uninstall.dll"
e2e_paths
e2e_install "$program" "$library"
rm -rf "$PRODUCT"  # the package makes the product folder
exit_file="$DRIVE_C/framework_exit_code.txt"
rm -f "$exit_file" "$DRIVE_C/uninstall_run.log"
arguments='/LOG="C:\uninstall_run.log"'

failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAIL: $what"; failed=1; fi
}
run() {  # run OUTPUT PROGRAM ARGS...: RUN_EXIT is the exit code
  local output=$1
  shift
  set +e
  (cd "$DRIVE_C" && "$WINE" "$@") >"$output" 2>"$output.err"
  RUN_EXIT=$?
  set -e
}
# check_lines FILE STATE: the three toolbar lines of a /CHECK output say STATE, five lines in all.
check_lines() {
  [[ $(tr -d '\r' <"$1" | wc -l) == 5 ]] &&
    [[ $(tr -d '\r' <"$1" | grep -cE "^(Firefox extension folder|Chrome key) .*: $2\$") == 3 ]]
}

case $kind in
  msi)
    package="$DRIVE_C/lornavesk.msi"
    (cd "$work/source" && wixl -a x64 -D "Arguments=$arguments" -o "$package" \
      "$here/packages/product.wxs") 2>"$work/wixl.err"
    run "$work/install.out" msiexec /i 'C:\lornavesk.msi' /qn
    check "msiexec installed the package (exit $RUN_EXIT)" test "$RUN_EXIT" = 0
    ;;
  nsis)
    package="$DRIVE_C/lornavesk_package.exe"
    makensis -V2 -DSOURCE="$work/source" -DOUTFILE="$package" -DARGUMENTS="$arguments" \
      -DEXIT_CODE_FILE='C:\framework_exit_code.txt' "$here/packages/product.nsi" >"$work/makensis.out"
    run "$work/install.out" 'C:\lornavesk_package.exe' /S
    if ((RUN_EXIT != 0)) && grep -qE 'c0000018|failed to create main module' "$work/install.out.err" &&
      compgen -G '/proc/sys/fs/binfmt_misc/lornavesk-i386-*' >/dev/null; then
      echo "SKIPPED nsis_uninstall: Wine under QEMU cannot place NSIS's fixed-base stub"
      exit 77
    fi
    check "the NSIS installer ran (exit $RUN_EXIT)" test "$RUN_EXIT" = 0
    ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
check "the program and the library are installed" \
  test -f "$PRODUCT/lornavesk_cleanup.exe" -a -f "$PRODUCT/toolbar_uninstall.dll"

run "$work/check_before.out" 'C:\Program Files (x86)\Kelvo_Lornavesk\lornavesk_cleanup.exe' /CHECK
check "/CHECK before exits 1 (exit $RUN_EXIT)" test "$RUN_EXIT" = 1
check "/CHECK before says the toolbar's targets are present" check_lines "$work/check_before.out" present

case $kind in
  msi)
    # The custom action's exit code decides: with /CHECK (1, targets left) msiexec stops the
    # uninstall and the files stay.
    run "$work/uninstall_refused.out" msiexec /x 'C:\lornavesk.msi' /qn CLEANUPARGS=/CHECK
    check "msiexec failed the uninstall on exit code 1 (exit $RUN_EXIT)" test "$RUN_EXIT" != 0
    check "the files stayed" test -f "$PRODUCT/lornavesk_cleanup.exe"
    check "the check ran no library" test ! -e "$PRODUCT/toolbar_uninstall.log"
    run "$work/uninstall.out" msiexec /x 'C:\lornavesk.msi' /qn
    ;;
  nsis)
    # "_?=" takes the rest of the command line as it stands, spaces and all, and no quotes:
    # given in pieces, Wine joins them with spaces and quotes none.
    run "$work/uninstall.out" 'C:\Program Files (x86)\Kelvo_Lornavesk\uninstall.exe' /S \
      '_?=C:\Program' Files '(x86)\Kelvo_Lornavesk'
    check "ExecWait saw exit code 0" test "$(cat "$exit_file" 2>/dev/null)" = 0
    ;;
esac
# msiexec fails the uninstall when a checked custom action's exit code is not 0.
check "the uninstaller ended with 0 (exit $RUN_EXIT)" test "$RUN_EXIT" = 0
check "the program ended with 0 (its log)" \
  grep -q 'exit code 0' "$DRIVE_C/uninstall_run.log"
check "the library ran" grep -q '^called' "$PRODUCT/toolbar_uninstall.log"
check "the Firefox extension is gone" test ! -e "$EXTENSION"
check "the other profile's copy stays" test -e "$OTHER_PROFILE/extensions/$FIREFOX_ID/install.rdf"
check "the machine-wide Chrome key is gone" eval '! e2e_reg_exists "$MACHINE_KEY"'
check "the user's Chrome key is gone" eval '! e2e_reg_exists "$USER_KEY"'
check "the uninstaller deleted the program and the library" \
  test ! -e "$PRODUCT/lornavesk_cleanup.exe" -a ! -e "$PRODUCT/toolbar_uninstall.dll"

run "$work/check_after.out" 'C:\cleanup\lornavesk_cleanup.exe' /CHECK
check "/CHECK after exits 0 (exit $RUN_EXIT)" test "$RUN_EXIT" = 0
check "/CHECK after says the toolbar's targets are absent" check_lines "$work/check_after.out" absent
if ((failed)); then
  for file in "$work"/*.out "$work"/*.err "$DRIVE_C/uninstall_run.log"; do
    [[ -s $file ]] && { echo "--- $file"; tr -d '\r' <"$file" | head -40; }
  done
  exit 1
fi
echo "passed ${kind}_uninstall"
