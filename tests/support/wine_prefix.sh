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
    wineboot -i >/dev/null 2>&1
    wineserver -w
    # Keep one server up for the whole run, so that each test does not pay its start.
    wineserver -p
    ;;
  cleanup)
    wineserver -k 2>/dev/null || true
    ;;
esac
