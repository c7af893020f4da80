# The toolbar "installed" in a Wine prefix, and the checks of what a run left behind.
# Sourced by tests/e2e/run.sh and scripts/demo. Needs WINE (the loader to run programs with)
# and WINEPREFIX.

CHROME_ID=nkeolgbhcfapidmjhonbgkdlaepfcmoi
FIREFOX_ID='{9b27e4d1-6c3a-4f58-a0d9-2e71c5b8f604}'
MACHINE_KEY="HKLM\\Software\\Wow6432Node\\Google\\Chrome\\Extensions\\$CHROME_ID"
MACHINE_KEY_64="HKLM\\Software\\Google\\Chrome\\Extensions\\$CHROME_ID"
USER_KEY="HKCU\\Software\\Google\\Chrome\\Extensions\\$CHROME_ID"

e2e_wine() { "$WINE" "$@" 2>/dev/null | tr -d '\r'; }

# Windows paths of the prefix, as Unix paths.
e2e_paths() {
  DRIVE_C="$WINEPREFIX/drive_c"
  local appdata
  appdata=$(e2e_wine cmd /c echo %APPDATA%)
  APPDATA_UNIX="$DRIVE_C/${appdata#C:\\}"
  APPDATA_UNIX=${APPDATA_UNIX//\\//}
  local temp
  temp=$(e2e_wine cmd /c echo %TEMP%)
  TEMP_UNIX="$DRIVE_C/${temp#C:\\}"
  TEMP_UNIX=${TEMP_UNIX//\\//}
  PRODUCT="$DRIVE_C/Program Files (x86)/Kelvo_Lornavesk"
  PROGRAM_DIR="$DRIVE_C/cleanup"
  FIREFOX="$APPDATA_UNIX/Mozilla/Firefox"
  PROFILE="$FIREFOX/Profiles/abcd1234.default"
  OTHER_PROFILE="$FIREFOX/Profiles/zzzz9999.work"
  EXTENSION="$PROFILE/extensions/$FIREFOX_ID"
}

# The Windows path of a Unix path on drive C:.
e2e_winpath() {
  local path=${1#"$DRIVE_C/"}
  echo "C:\\${path//\//\\}"
}

# Puts the toolbar on the machine: the program with the uninstall library beside it, the
# product folder, a Firefox profile with the extension, the Chrome keys in both hives.
e2e_install() {
  local program=$1 library=$2
  rm -rf "$PRODUCT" "$PROGRAM_DIR" "$FIREFOX"
  mkdir -p "$PROGRAM_DIR" "$PRODUCT"
  cp "$program" "$PROGRAM_DIR/lornavesk_cleanup.exe"
  cp "$library" "$PROGRAM_DIR/toolbar_uninstall.dll"
  echo toolbar >"$PRODUCT/toolbar.crx"

  mkdir -p "$FIREFOX"
  printf '%s\r\n' '[General]' 'StartWithLastProfile=1' '' \
    '[Profile1]' 'Name=work' 'IsRelative=1' 'Path=Profiles/zzzz9999.work' 'Default=1' '' \
    '[Profile0]' 'Name=default' 'IsRelative=1' 'Path=Profiles/abcd1234.default' \
    >"$FIREFOX/profiles.ini"
  mkdir -p "$PROFILE/extensions" "$OTHER_PROFILE/extensions/$FIREFOX_ID"
  echo 'user_pref("a", 1);' >"$PROFILE/prefs.js"
  echo other >"$PROFILE/extensions/other@example.org.xpi"
  echo keep >"$OTHER_PROFILE/extensions/$FIREFOX_ID/install.rdf"
  mkdir -p "$EXTENSION/chrome/content/deep/er" "$EXTENSION/defaults/preferences"
  echo rdf >"$EXTENSION/install.rdf"
  echo manifest >"$EXTENSION/chrome.manifest"
  echo js >"$EXTENSION/chrome/content/overlay.js"
  echo js >"$EXTENSION/chrome/content/deep/er/nested.js"
  echo js >"$EXTENSION/defaults/preferences/prefs.js"
  e2e_wine cmd /c attrib +r "$(e2e_winpath "$EXTENSION/chrome.manifest")" >/dev/null
  e2e_wine cmd /c attrib +r "$(e2e_winpath "$EXTENSION/chrome/content/deep/er/nested.js")" >/dev/null

  local reg="$PROGRAM_DIR/../toolbar.reg"
  local key
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    for key in "HKEY_LOCAL_MACHINE\\Software\\Wow6432Node" "HKEY_CURRENT_USER\\Software"; do
      printf '[-%s\\Google]\r\n\r\n' "$key"
      printf '[%s\\Google\\Chrome\\Extensions\\%s]\r\n"path"="C:\\\\toolbar.crx"\r\n"version"="3.1"\r\n\r\n' \
        "$key" "$CHROME_ID"
      printf '[%s\\Google\\Chrome\\Extensions\\otherid]\r\n"version"="1.0"\r\n\r\n' "$key"
    done
  } >"$reg"
  e2e_wine reg import 'C:\toolbar.reg' >/dev/null
  # The same key in the 64-bit view, which is not the toolbar's: it must stay.
  e2e_wine reg delete "${MACHINE_KEY_64%"\Extensions\$CHROME_ID"}" /reg:64 /f >/dev/null || true
  e2e_wine reg add "$MACHINE_KEY_64" /v version /d 9.9 /reg:64 /f >/dev/null
  rm -f "$reg"
}

e2e_reg_exists() { "$WINE" reg query "$@" >/dev/null 2>&1; }

# Runs the program and sets RUN_EXIT and RUN_MS. With arguments, the program is started through
# the test launcher (LAUNCHER): the ones before "--" are the launcher's (e2e_run_program --set
# AppData VALUE ...), the ones after it the program's (e2e_run_program -- /LOG).
e2e_run_program() {
  local start end program="$PROGRAM_DIR/lornavesk_cleanup.exe"
  local options=() arguments=()
  while (($#)) && [[ $1 != -- ]]; do
    options+=("$1")
    shift
  done
  (($#)) && shift && arguments=("$@")
  local command=("$program")
  ((${#options[@]} + ${#arguments[@]})) &&
    command=("$LAUNCHER" "${options[@]}" -- "$(e2e_winpath "$program")" "${arguments[@]}")
  start=$(date +%s%N)
  set +e
  # Started from C:\, as an uninstaller would start it: C: is the current drive.
  (cd "$DRIVE_C" && "$WINE" "${command[@]}") >"$PROGRAM_DIR/../run.out" 2>/dev/null
  RUN_EXIT=$?
  set -e
  end=$(date +%s%N)
  RUN_MS=$(((end - start) / 1000000))
}
