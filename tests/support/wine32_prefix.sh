#!/usr/bin/env bash
# Makes a fresh prefix for the Wine of the Debian 13 root (setup), or stops its server (cleanup).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine32.sh"
action=$1 prefix=$2
export WINEPREFIX=$prefix
case $action in
  setup)
    wine32_setup
    wine32_exec wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    wine32_prepare_prefix "$prefix" </dev/null
    # One server for the whole run; it must not hold CTest's output pipes open.
    wine32_exec wineserver -p </dev/null >/dev/null 2>&1
    # A warm-up program starts Wine's services now, with no pipe of CTest's to hold open.
    wine32_exec wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  cleanup)
    wine32_exec wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
