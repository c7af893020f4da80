#!/usr/bin/env bash
# Makes a fresh Wine prefix for one test run (setup), or stops its server (cleanup).
set -euo pipefail
action=$1 prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
  setup)
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    # The server must not hold CTest's output pipes open: it outlives this script.
    wineboot -i </dev/null >/dev/null 2>&1
    wineserver -w
    # Keep one server up for the whole run, so that each test does not pay its start.
    wineserver -p </dev/null >/dev/null 2>&1
    # A warm-up program starts Wine's services now, with no pipe of CTest's to hold open.
    /usr/lib/wine/wine64 cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  cleanup)
    wineserver -k 2>/dev/null || true
    ;;
esac
