#!/usr/bin/env bash
# End-to-end runs of the real program in a Wine prefix: each case installs the toolbar, runs
# the program and checks what changed on the prefix's drive and in its registry.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"

selected=()
while (($#)); do
  case $1 in
    --wine) WINE=$(realpath "$2") ;;
    --program) program=$2 ;;
    --library) library=$2 ;;
    --work) work=$2 ;;
    --bits) bits=$2 ;;
    --launcher) LAUNCHER=$(realpath "$2") ;;
    --marker) marker=$2 ;;
    --standin) standin=$2 ;;
    --other-entry) other_entry=$2 ;;
    --other-machine) other_machine=$2 ;;
    --case) selected+=("$2") ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
: "${WINEPREFIX:?}" "${WINE:?}" "${program:?}" "${library:?}" "${work:?}" "${bits:?}" "${LAUNCHER:?}"
: "${marker:?}"
# Only the case of libraries that rundll32 cannot call needs these.
standin=${standin:-} other_entry=${other_entry:-} other_machine=${other_machine:-}
mkdir -p "$work"
e2e_paths

passed=0 failed=0 skipped=0 case_failed=0 case_skipped=0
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
  case_failed=0 case_skipped=0
  "case_$name"
  if ((case_skipped && !case_failed)); then
    echo "SKIPPED $name"
    skipped=$((skipped + 1))
  elif ((case_failed)); then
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

# --- Hostile machines: each has a canary outside the targets that must survive ---------------

CANARY="$DRIVE_C/users/Public/canary.txt"
plant_canary() {
  mkdir -p "$(dirname "$CANARY")"
  echo "years of work" >"$CANARY"
}
canary_safe() { grep -qx "years of work" "$CANARY"; }
ended_quietly() {
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "nothing printed" test ! -s "$PROGRAM_DIR/../run.out"
  check "canary kept" canary_safe
}

case_read_only_files_at_every_depth() {
  e2e_install "$program" "$library"
  plant_canary
  e2e_wine cmd /c attrib +r "$(e2e_winpath "$EXTENSION")\\*" /s >/dev/null
  e2e_run_program
  ended_quietly
  check "extension folder removed" missing "$EXTENSION"
}

case_locked_file_stays_with_its_folders_and_the_rest_goes() {
  e2e_install "$program" "$library"
  plant_canary
  local held="$EXTENSION/chrome/content/overlay.js"
  e2e_run_program --hold "$(e2e_winpath "$held")"
  ended_quietly
  check "the held file kept" present "$held"
  check "every folder above it kept" present "$EXTENSION/chrome/content"
  check "the rest removed" missing "$EXTENSION/defaults"
  check "the rest removed" missing "$EXTENSION/chrome/content/deep"
  check "Chrome step still ran" no_key "$USER_KEY"
}

case_tree_past_max_path() {
  e2e_install "$program" "$library"
  plant_canary
  local deep="$EXTENSION" level
  for level in 1 2 3 4 5 6 7 8; do
    deep+="/folder-with-a-rather-long-name-$level"
    mkdir -p "$deep"
    echo x >"$deep/file-$level.txt"
  done
  check "the tree's deepest path passes 260 units" test "${#deep}" -gt 300
  e2e_run_program
  ended_quietly
  check "extension folder removed" missing "$EXTENSION"
}

case_non_ascii_names() {
  e2e_install "$program" "$library"
  plant_canary
  mkdir -p "$EXTENSION/Jérôme/程序"
  echo x >"$EXTENSION/Jérôme/程序/ｆｉｌｅ；.txt"
  e2e_run_program
  ended_quietly
  check "extension folder removed" missing "$EXTENSION"
}

# Installs a Firefox profile with the extension under another "AppData" (a Unix path on C:).
install_firefox_at() {
  local firefox="$1/Mozilla/Firefox"
  mkdir -p "$firefox/Profiles/abcd1234.default/extensions/$FIREFOX_ID/sub"
  cp "$FIREFOX/profiles.ini" "$firefox/profiles.ini"
  echo x >"$firefox/Profiles/abcd1234.default/extensions/$FIREFOX_ID/sub/x.js"
  echo keep >"$firefox/Profiles/abcd1234.default/prefs.js"
}

case_app_data_with_non_ascii_characters() {
  e2e_install "$program" "$library"
  plant_canary
  local app_data="$DRIVE_C/users/Jérôme Ærø 程序/AppData/Roaming"
  install_firefox_at "$app_data"
  e2e_run_program --set AppData "$(e2e_winpath "$app_data")"
  ended_quietly
  check "that profile's extension removed" \
    missing "$app_data/Mozilla/Firefox/Profiles/abcd1234.default/extensions/$FIREFOX_ID"
  check "that profile's other files kept" \
    present "$app_data/Mozilla/Firefox/Profiles/abcd1234.default/prefs.js"
  check "the usual profile untouched" present "$EXTENSION"
}

case_app_data_longer_than_2048_units() {
  e2e_install "$program" "$library"
  plant_canary
  local app_data="$DRIVE_C/long" i
  for i in $(seq 1 12); do app_data+="/$(printf 'a%.0s' $(seq 1 180))"; done
  check "AppData passes 2048 units" test "${#app_data}" -gt 2048
  # Windows reads no profiles.ini past 260 units: the extension is looked for in the Firefox
  # folder itself.
  mkdir -p "$app_data/Mozilla/Firefox/extensions/$FIREFOX_ID/sub"
  echo x >"$app_data/Mozilla/Firefox/extensions/$FIREFOX_ID/sub/x.js"
  echo keep >"$app_data/Mozilla/Firefox/keep.txt"
  e2e_run_program --set AppData "$(e2e_winpath "$app_data")"
  ended_quietly
  check "the extension folder under the long AppData removed" \
    missing "$app_data/Mozilla/Firefox/extensions/$FIREFOX_ID"
  check "its neighbour kept" present "$app_data/Mozilla/Firefox/keep.txt"
  rm -rf "$DRIVE_C/long"
}

case_app_data_empty_or_missing() {
  local how
  for how in "--set AppData ''" "--unset AppData"; do
    e2e_install "$program" "$library"
    plant_canary
    # Without "AppData" the Firefox folder is \Mozilla\Firefox\ on the current drive.
    install_firefox_at "$DRIVE_C"
    eval "e2e_run_program $how"
    ended_quietly
    check "($how) the drive root's extension removed" \
      missing "$DRIVE_C/Mozilla/Firefox/Profiles/abcd1234.default/extensions/$FIREFOX_ID"
    check "($how) the user's profile untouched" present "$EXTENSION"
    check "($how) Chrome step ran" no_key "$USER_KEY"
    rm -rf "$DRIVE_C/Mozilla"
  done
}

# Rewrites profiles.ini (printf format and arguments) and runs; the extension folder is then
# kept or removed as the second argument says.
profiles_ini_case() {
  local expect=$1
  shift
  e2e_install "$program" "$library"
  plant_canary
  mkdir -p "$DRIVE_C/users/root/Documents/extensions"
  echo keep >"$DRIVE_C/users/root/Documents/extensions/keep.txt"
  "$@"
  e2e_run_program
  ended_quietly
  check "documents kept" present "$DRIVE_C/users/root/Documents/extensions/keep.txt"
  check "other profile's copy kept" present "$OTHER_PROFILE/extensions/$FIREFOX_ID/install.rdf"
  if [[ $expect == removed ]]; then
    check "extension folder removed" missing "$EXTENSION"
  else
    check "extension folder kept" present "$EXTENSION"
  fi
}
write_ini() { printf "$@" >"$FIREFOX/profiles.ini"; }
case_profiles_ini_missing() { profiles_ini_case kept rm -f "$FIREFOX/profiles.ini"; }
case_profiles_ini_empty() { profiles_ini_case kept write_ini ''; }
case_profiles_ini_absolute_path() {
  profiles_ini_case kept write_ini '[Profile0]\r\nIsRelative=0\r\nPath=%s\r\n' \
    "$(e2e_winpath "$PROFILE")"
}
case_profiles_ini_parent_references() {
  profiles_ini_case kept write_ini '[Profile0]\r\nPath=../../../../../Documents\r\n'
}
case_profiles_ini_300_character_value() {
  profiles_ini_case kept write_ini '[Profile0]\r\nPath=Profiles/%s\r\n' "$(printf 'p%.0s' $(seq 1 300))"
}
case_profiles_ini_in_utf16() {
  utf16() {
    printf '\xff\xfe' >"$FIREFOX/profiles.ini"
    printf '[Profile0]\r\nPath=Profiles/abcd1234.default\r\n' | iconv -f UTF-8 -t UTF-16LE \
      >>"$FIREFOX/profiles.ini"
  }
  profiles_ini_case removed utf16
}

case_library_missing_beside_the_program() {
  e2e_install "$program" "$library"
  plant_canary
  rm "$PROGRAM_DIR/toolbar_uninstall.dll"
  e2e_run_program
  ended_quietly
  check "nothing staged" missing "$PRODUCT/toolbar_uninstall.dll"
  check "extension folder removed" missing "$EXTENSION"
  check "user Chrome key removed" no_key "$USER_KEY"
}

case_rundll32_missing() {
  e2e_install "$program" "$library"
  plant_canary
  local folder=system32
  ((bits == 32)) && folder=syswow64
  local host="$DRIVE_C/windows/$folder/rundll32.exe"
  mv "$host" "$host.away"
  e2e_run_program
  mv "$host.away" "$host"
  ended_quietly
  check "library staged" present "$PRODUCT/toolbar_uninstall.dll"
  check "library not run" missing "$PRODUCT/toolbar_uninstall.log"
  check "extension folder removed" missing "$EXTENSION"
  check "user Chrome key removed" no_key "$USER_KEY"
}

case_chrome_key_in_one_hive_only() {
  e2e_install "$program" "$library"
  plant_canary
  e2e_wine reg delete "$MACHINE_KEY" /f >/dev/null
  e2e_run_program
  ended_quietly
  check "user Chrome key removed" no_key "$USER_KEY"
  check "other machine key kept" e2e_reg_exists "${MACHINE_KEY%"$CHROME_ID"}otherid"
}

case_chrome_keys_absent() {
  e2e_install "$program" "$library"
  plant_canary
  e2e_wine reg delete "$MACHINE_KEY" /f >/dev/null
  e2e_wine reg delete "$USER_KEY" /f >/dev/null
  e2e_run_program
  ended_quietly
  check "other user key kept" e2e_reg_exists "${USER_KEY%"$CHROME_ID"}otherid"
}

# An error of the existence test (here a device path as "AppData") crosses the program's own code
# to the one handler at the top: exit code 1, nothing printed, no step after it.
case_existence_test_error_ends_quietly_with_one() {
  e2e_install "$program" "$library"
  plant_canary
  e2e_run_program --set AppData '\\.\PhysicalDrive0'
  check "exit code 1 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 1
  check "nothing printed" test ! -s "$PROGRAM_DIR/../run.out"
  check "canary kept" canary_safe
  check "the library run came before it" log_has '^done'
  check "the Chrome step did not run" e2e_reg_exists "$USER_KEY"
  check "the usual profile untouched" present "$EXTENSION"
}

# Libraries that system code loads on demand, planted beside the program as markers that record
# their loading. The program runs from a folder that the user can write: none may be loaded, and
# the run still does all its work.
PLANTED=(shcore.dll shell32.dll shlwapi.dll version.dll uxtheme.dll userenv.dll profapi.dll
  propsys.dll dwmapi.dll comctl32.dll ole32.dll windows.storage.dll cryptbase.dll sspicli.dll
  wldp.dll dbghelp.dll msvcp_win.dll)
case_planted_libraries_are_not_loaded() {
  e2e_install "$program" "$library"
  plant_canary
  local name
  for name in "${PLANTED[@]}"; do cp "$marker" "$PROGRAM_DIR/$name"; done
  e2e_run_program
  ended_quietly
  for name in "${PLANTED[@]}"; do
    check "$name beside the program not loaded" missing "$PROGRAM_DIR/$name.loaded"
  done
  check "library staged" same "$library" "$PRODUCT/toolbar_uninstall.dll"
  check "library run to its end" log_has '^done'
  check "extension folder removed" missing "$EXTENSION"
  check "machine Chrome key removed" no_key "$MACHINE_KEY"
  check "user Chrome key removed" no_key "$USER_KEY"
}

# A racing process swaps the extension's sub-folders for links to a canary folder outside it, and
# back, over and over, while the program runs: whenever the walk lists a folder, opens it or
# deletes in it, some of its sub-folders may have been swapped. The canary stays whole; the run
# ends quietly, whether or not the walk could remove the whole tree.
race_swaps() {  # race_swaps CANARY_FOLDER FOLDER...
  local canary=$1 folder
  shift
  while :; do
    for folder in "$@"; do
      if [[ -L $folder ]]; then
        rm -f "$folder" && mv -T "$folder.away" "$folder" 2>/dev/null || true
      elif [[ -d $folder ]]; then
        mv -T "$folder" "$folder.away" 2>/dev/null && ln -s "$canary" "$folder" || true
      fi
    done
  done
}
case_racing_swaps_leave_the_canary_folder_whole() {
  local round
  for round in 1 2 3; do
    e2e_install "$program" "$library"
    plant_canary
    local canary="$DRIVE_C/users/Public/canary-folder" i j folders=()
    rm -rf "$canary"
    mkdir -p "$canary/inner"
    for i in $(seq 1 20); do echo "keep $i" >"$canary/file$i.txt"; done
    echo "keep inner" >"$canary/inner/inner.txt"
    local before
    before=$(cd "$canary" && find . -type f -exec md5sum {} + | sort)
    for i in $(seq 1 150); do
      mkdir -p "$EXTENSION/race/folder$i/nested"
      for j in 1 2 3; do echo x >"$EXTENSION/race/folder$i/f$j.js"; done
      echo x >"$EXTENSION/race/folder$i/nested/n.js"
      folders+=("$EXTENSION/race/folder$i")
    done
    race_swaps "$canary" "${folders[@]}" &
    local racer=$!
    e2e_run_program
    kill "$racer" 2>/dev/null || true  # it may have stopped on a folder that the walk removed
    wait "$racer" 2>/dev/null || true
    ended_quietly
    check "(round $round) the canary folder whole" \
      test "$(cd "$canary" && find . -type f -exec md5sum {} + | sort)" == "$before"
    rm -rf "$canary" "$EXTENSION"
  done
}

# --- The staged library: whole or absent, and run only when rundll32 can run it ---------------

# The Wine server of the prefix: stopped, or started to stay for the rest of the run (as the
# prefix's set-up does, holding none of our output).
wine_server() {
  if [[ $(basename "$WINE") == wine32-run ]]; then
    (source "$here/../../scripts/lib/wine32.sh" && wine32_exec wineserver "$@") \
      </dev/null >/dev/null 2>&1 || true
  fi
}

# Nothing but the staged library (when given) in the product folder: no temporary file left.
product_holds_only() {
  local names
  names=$(cd "$PRODUCT" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
  [[ $names == "$* " || ( -z $names && $# -eq 0 ) ]]
}

browsers_cleaned() {
  check "extension folder removed" missing "$EXTENSION"
  check "machine Chrome key removed" no_key "$MACHINE_KEY"
  check "user Chrome key removed" no_key "$USER_KEY"
}

# The product folder on a small volume of its own that the library does not fit on: the copy
# fails part-way, and nothing is left under the staged name or the temporary one. A later run
# with room stages the library whole and runs it.
case_full_product_volume() {
  e2e_install "$program" "$library"
  rm -f "$PRODUCT"/*
  local size=$(($(stat -c %s "$library") / 4))
  if ! mount -t tmpfs -o "size=$size" lornavesk-full "$PRODUCT" 2>"$work/mount.err"; then
    echo "  cannot mount a small volume on the product folder: $(cat "$work/mount.err")"
    case_skipped=1
    return
  fi
  # The Wine server and every Wine process must see the volume: start them after the mount.
  wine_server -k
  e2e_run_program
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "nothing under the staged name, no temporary file left" product_holds_only
  check "library not run" missing "$PRODUCT/toolbar_uninstall.log"
  browsers_cleaned

  mount -o remount,size=16m "$PRODUCT"
  e2e_run_program
  check "later run: exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "later run: library staged whole" same "$library" "$PRODUCT/toolbar_uninstall.dll"
  check "later run: library run" log_has '^done'
  check "later run: nothing else in the product folder" \
    product_holds_only toolbar_uninstall.dll toolbar_uninstall.log

  wine_server -k
  umount "$PRODUCT"
  wine_server -p
}

# rundll32.exe replaced by a stand-in that records each start. A library that it could not call
# is never handed to it; the good one, in the same run, is, so that the others cannot pass for
# want of a working stand-in.
case_only_a_runnable_library_is_handed_to_rundll32() {
  if [[ -z $standin || -z $other_entry || -z $other_machine ]]; then
    echo "  FAIL: --standin, --other-entry and --other-machine are needed"
    case_failed=1
    return
  fi
  local folder=system32
  ((bits == 32)) && folder=syswow64
  local host="$DRIVE_C/windows/$folder/rundll32.exe"
  local starts="$host.starts" kind
  mv "$host" "$host.real"
  cp "$standin" "$host"
  # Wine prefers its own rundll32 to a file in the system folder unless told otherwise.
  export WINE32_PASS_ENV=WINEDLLOVERRIDES WINEDLLOVERRIDES='mscoree,mshtml=;rundll32.exe=n'
  for kind in good missing text no_entry other_machine; do
    e2e_install "$program" "$library"
    rm -f "$starts"
    case $kind in
      missing) rm "$PROGRAM_DIR/toolbar_uninstall.dll" ;;
      text) echo "not a library" >"$PRODUCT/toolbar_uninstall.dll" ;;
      no_entry) cp "$other_entry" "$PROGRAM_DIR/toolbar_uninstall.dll" ;;
      other_machine) cp "$other_machine" "$PROGRAM_DIR/toolbar_uninstall.dll" ;;
    esac
    e2e_run_program
    check "($kind) exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
    check "($kind) nothing printed" test ! -s "$PROGRAM_DIR/../run.out"
    if [[ $kind == good ]]; then
      check "(good) the stand-in started once on the staged library" \
        test "$(grep -c 'Kelvo_Lornavesk\\\\toolbar_uninstall.dll",DLLOnUninstallEraseAll' \
          "$starts" 2>/dev/null)" == 1
    else
      check "($kind) the stand-in never started" missing "$starts"
    fi
    check "($kind) extension folder removed" missing "$EXTENSION"
    check "($kind) user Chrome key removed" no_key "$USER_KEY"
  done
  unset WINE32_PASS_ENV WINEDLLOVERRIDES
  rm -f "$starts"
  mv -f "$host.real" "$host"
}

# Two runs started at once: both end with 0, and between them they do all the work.
case_two_runs_at_once_stage_and_run() {
  e2e_install "$program" "$library"
  echo 1000 >"$PRODUCT/toolbar_uninstall.delay"
  local exe="$PROGRAM_DIR/lornavesk_cleanup.exe" first second first_exit=0 second_exit=0
  (cd "$DRIVE_C" && "$WINE" "$exe") >"$work/first.out" 2>/dev/null &
  first=$!
  (cd "$DRIVE_C" && "$WINE" "$exe") >"$work/second.out" 2>/dev/null &
  second=$!
  wait "$first" || first_exit=$?
  wait "$second" || second_exit=$?
  check "first run: exit code 0 (got $first_exit)" test "$first_exit" -eq 0
  check "second run: exit code 0 (got $second_exit)" test "$second_exit" -eq 0
  check "nothing printed" test ! -s "$work/first.out" -a ! -s "$work/second.out"
  check "library staged whole" same "$library" "$PRODUCT/toolbar_uninstall.dll"
  check "no temporary file left" product_holds_only toolbar.crx toolbar_uninstall.delay \
    toolbar_uninstall.dll toolbar_uninstall.log
  check "library run to its end" log_has '^done'
  browsers_cleaned
}

# The Unix processes started under `parent` whose command line names `what`.
descendants_named() {
  local parent=$1 what=$2 pid
  for pid in $(ps -o pid= --ppid "$parent"); do
    grep -qa "$what" "/proc/$pid/cmdline" 2>/dev/null && echo "$pid"
    descendants_named "$pid" "$what"
  done
}

# A run killed while the library runs; the next run does everything.
case_killed_run_then_a_full_one() {
  e2e_install "$program" "$library"
  echo 4000 >"$PRODUCT/toolbar_uninstall.delay"
  local runner i killed=0
  (cd "$DRIVE_C" && "$WINE" "$PROGRAM_DIR/lornavesk_cleanup.exe") >/dev/null 2>&1 &
  runner=$!
  for i in $(seq 1 200); do
    log_has '^called' && break
    sleep 0.1
  done
  if log_has '^called'; then
    for i in $(descendants_named "$runner" lornavesk_cleanup.exe); do
      ! grep -qa rundll32 "/proc/$i/cmdline" && kill -KILL "$i" 2>/dev/null && killed=1
    done
  fi
  wait "$runner" 2>/dev/null || true
  check "the run was killed while the library ran" test "$killed" -eq 1
  check "the killed run left the extension" present "$EXTENSION"
  check "the killed run left the user Chrome key" e2e_reg_exists "$USER_KEY"
  # Let the orphaned library run end before the next run.
  for i in $(seq 1 100); do
    log_has '^done' && break
    sleep 0.1
  done
  echo 0 >"$PRODUCT/toolbar_uninstall.delay"
  e2e_run_program
  check "full run: exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "full run: the staged library kept" same "$library" "$PRODUCT/toolbar_uninstall.dll"
  check "full run: the library called again" test "$(grep -c '^called' \
    "$PRODUCT/toolbar_uninstall.log")" -eq 2
  browsers_cleaned
}

# The opt-in log and the usage.
log_line() {  # log_line PATTERN FILE: a line of the log after its milliseconds, ended by CR LF
  local bom=$'\xef\xbb\xbf'
  LC_ALL=C grep -qaE "^($bom)? *[0-9]+ ms  $1"$'\r$' "$2"
}
every_target_gone() {
  check "extension folder removed" missing "$EXTENSION"
  check "machine Chrome key removed" no_key "$MACHINE_KEY"
  check "user Chrome key removed" no_key "$USER_KEY"
  check "library called" log_has '^called'
}

case_log_to_a_named_file() {
  e2e_install "$program" "$library"
  echo 700 >"$PRODUCT/toolbar_uninstall.delay"
  local log="$DRIVE_C/run.log"
  rm -f "$log"
  e2e_run_program -- '/LOG="C:\run.log"'
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "nothing printed" test ! -s "$PROGRAM_DIR/../run.out"
  every_target_gone
  check "log starts with the UTF-8 byte-order mark" \
    test "$(head -c 3 "$log" | od -An -tx1 | tr -d ' ')" == efbbbf
  check "log names the version and the program" \
    log_line 'lornavesk_cleanup [0-9.]+, C:.cleanup.lornavesk_cleanup.exe' "$log"
  check "log has the product folder" log_line 'product folder: found, .*Kelvo_Lornavesk.' "$log"
  check "log has the staging" \
    log_line 'staging: copied C:.cleanup.toolbar_uninstall.dll to .*Kelvo_Lornavesk..toolbar_uninstall.dll' \
    "$log"
  check "log has the command line" log_line 'starting: .*rundll32.exe ".*",DLLOnUninstallEraseAll' "$log"
  local waited
  waited=$(sed -n 's/.*it ended after \([0-9]*\) ms, exit code 0\r$/\1/p' "$log")
  check "log has the wait of at least 700 ms and the exit code (waited '${waited}')" \
    test "${waited:-0}" -ge 700
  check "log has profiles.ini" log_line 'profiles.ini: .*profiles.ini' "$log"
  check "log has Profile0's Path" log_line "Profile0's Path: \"Profiles/abcd1234.default\"" "$log"
  check "log has the removal" log_line 'removal: gone, [0-9]+ files and [0-9]+ folders in [0-9]+ ms' "$log"
  check "log has both Chrome keys" test "$(grep -c ': deleted.$' "$log")" -eq 2
  check "log has the summary" log_line 'summary: every target is gone' "$log"
  check "log ends on the exit code" test "$(tail -n 1 "$log" | tr -d '\r' | sed 's/^ *[0-9]* ms  //')" == 'exit code 0'
  local times
  times=$(LC_ALL=C sed 's/^\(\xef\xbb\xbf\)\? *\([0-9]*\) ms.*/\2/' "$log")
  check "milliseconds never go back" test "$times" == "$(sort -n <<<"$times")"
  rm -f "$log"
}

case_log_alone_in_the_temporary_folder() {
  e2e_install "$program" "$library"
  local temp=$TEMP_UNIX
  rm -f "$temp"/lornavesk_cleanup-*.log
  e2e_run_program -- /Log
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  every_target_gone
  local found=("$temp"/lornavesk_cleanup-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]-1.log)
  check "one new log in $temp" test "${#found[@]}" -eq 1 -a -f "${found[0]}"
  check "the log says every target is gone" log_line 'summary: every target is gone' "${found[0]}"
  rm -f "$temp"/lornavesk_cleanup-*.log
}

case_unwritable_log_path() {
  e2e_install "$program" "$library"
  e2e_run_program -- '/LOG=C:\missing folder\run.log'
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "nothing printed" test ! -s "$PROGRAM_DIR/../run.out"
  check "no folder made for the log" missing "$DRIVE_C/missing folder"
  every_target_gone
}

case_no_switch_no_new_file() {
  e2e_install "$program" "$library"
  local marker="$PROGRAM_DIR/../before.marker"
  touch "$marker"
  sleep 1
  e2e_run_program
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  every_target_gone
  # The library's own record and the staged copy are the run's; Wine writes its registry files.
  local new
  new=$(find "$WINEPREFIX" -type f -newer "$marker" ! -name '*.reg' ! -path "$PRODUCT/*" \
    ! -path "$DRIVE_C/run.out" | sort)
  check "no new file in the prefix (${new:-none})" test -z "$new"
  rm -f "$marker"
}

case_usage() {
  e2e_install "$program" "$library"
  e2e_run_program -- '/?'
  check "exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "usage printed" grep -q '/LOG="file"' "$PROGRAM_DIR/../run.out"
  check "nothing staged" missing "$PRODUCT/toolbar_uninstall.dll"
  intact_browsers
}

cases=(no_product_folder stages_and_runs_everything staged_copy_is_kept keys_with_sub_keys_stay
  read_only_files_at_every_depth locked_file_stays_with_its_folders_and_the_rest_goes tree_past_max_path non_ascii_names
  app_data_with_non_ascii_characters app_data_longer_than_2048_units app_data_empty_or_missing
  profiles_ini_missing profiles_ini_empty profiles_ini_absolute_path
  profiles_ini_parent_references profiles_ini_300_character_value profiles_ini_in_utf16
  library_missing_beside_the_program rundll32_missing chrome_key_in_one_hive_only
  chrome_keys_absent existence_test_error_ends_quietly_with_one planted_libraries_are_not_loaded
  racing_swaps_leave_the_canary_folder_whole)
cases+=(full_product_volume only_a_runnable_library_is_handed_to_rundll32
  two_runs_at_once_stage_and_run killed_run_then_a_full_one)
cases+=(log_to_a_named_file log_alone_in_the_temporary_folder unwritable_log_path
  no_switch_no_new_file usage)
# Files of the extension held open by another program that shares delete: with only the classic
# disposition their deletion stays pending until it lets go, and keeps their folders meanwhile.
extension_files() { find "$EXTENSION" -type f | sort; }
hold_every_file() {  # the launcher's options that hold each file of the extension, sharing delete
  local file
  HOLD=()
  while read -r file; do HOLD+=(--hold-shared "$(e2e_winpath "$file")"); done < <(extension_files)
}
case_held_files_let_go_after_1500_ms() {
  e2e_install "$program" "$library"
  plant_canary
  hold_every_file
  e2e_run_program "${HOLD[@]}" --release-after 1500
  ended_quietly
  check "extension folder removed" missing "$EXTENSION"
  check "user Chrome key removed" no_key "$USER_KEY"
}

case_held_files_never_let_go() {
  e2e_install "$program" "$library"
  plant_canary
  e2e_run_program
  local usual=$RUN_MS
  e2e_install "$program" "$library"
  local held=("$EXTENSION/chrome/content/overlay.js" "$EXTENSION/defaults/preferences/prefs.js")
  e2e_run_program --hold-shared "$(e2e_winpath "${held[0]}")" \
    --hold-shared "$(e2e_winpath "${held[1]}")"
  ended_quietly
  check "at most 5 s longer than usual (${RUN_MS} ms against ${usual} ms)" \
    test $((RUN_MS - usual)) -le 5000
  # Only the held files and the folders that hold them may stay (a system with the POSIX
  # disposition removes even those).
  local entry allowed
  allowed=$(for file in "${held[@]}"; do
    while [[ $file != "$PROFILE/extensions" ]]; do echo "$file"; file=$(dirname "$file"); done
  done | sort -u)
  if [[ -e $EXTENSION ]]; then
    while read -r entry; do
      check "only held files and their folders left: $entry" grep -qxF "$entry" <<<"$allowed"
    done < <(find "$EXTENSION")
  fi
  check "user Chrome key removed" no_key "$USER_KEY"
}

big_tree() {  # 100 folders of 100 files in the extension folder
  local i
  for i in $(seq 1 100); do
    mkdir -p "$EXTENSION/big/f$i"
    (cd "$EXTENSION/big/f$i" && touch $(seq -f 'file%g.js' 1 100))
  done
}
case_killed_run_is_finished_by_the_next() {
  e2e_install "$program" "$library"
  plant_canary
  big_tree
  local program_path="$PROGRAM_DIR/lornavesk_cleanup.exe" pid count waited=0
  (cd "$DRIVE_C" && exec "$WINE" "$program_path") >/dev/null 2>&1 &
  pid=$!
  while count=$(find "$EXTENSION/big" -type f 2>/dev/null | wc -l); ((count > 5000 && waited < 600)); do
    sleep 0.05
    waited=$((waited + 1))
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  check "killed half-way ($count files of 10000 left)" test "$count" -gt 0
  e2e_run_program
  ended_quietly
  check "extension folder removed by the next run" missing "$EXTENSION"
}

case_two_runs_at_once_remove_the_tree() {
  e2e_install "$program" "$library"
  plant_canary
  big_tree
  local program_path="$PROGRAM_DIR/lornavesk_cleanup.exe" first second
  (cd "$DRIVE_C" && exec "$WINE" "$program_path") >/dev/null 2>&1 &
  first=$!
  (cd "$DRIVE_C" && exec "$WINE" "$program_path") >/dev/null 2>&1 &
  second=$!
  wait "$first" && RUN_EXIT=0 || RUN_EXIT=$?
  check "first run exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  wait "$second" && RUN_EXIT=0 || RUN_EXIT=$?
  check "second run exit code 0 (got $RUN_EXIT)" test "$RUN_EXIT" -eq 0
  check "canary kept" canary_safe
  check "extension folder removed" missing "$EXTENSION"
  [[ -e $EXTENSION ]] && echo "left: $(find "$EXTENSION" -type f | wc -l) files, $(find "$EXTENSION" -type d | wc -l) folders" >&2
  check "user Chrome key removed" no_key "$USER_KEY"
  check "machine Chrome key removed" no_key "$MACHINE_KEY"
}

cases+=(held_files_let_go_after_1500_ms held_files_never_let_go killed_run_is_finished_by_the_next
  two_runs_at_once_remove_the_tree)
((${#selected[@]})) || selected=("${cases[@]}")
for name in "${selected[@]}"; do
  run_case "$name"
done
echo "end-to-end: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
