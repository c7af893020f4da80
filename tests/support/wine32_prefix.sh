#!/usr/bin/env bash
# Makes a fresh prefix for the Wine of the Debian 13 root (setup), or stops its server (cleanup).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/wine32.sh"
action=$1 prefix=$2
export WINEPREFIX=$prefix
[[ $action == cleanup ]] || wine32_setup
wine32_exec wineserver -k </dev/null >/dev/null 2>&1 || true
[[ $action == cleanup ]] && exit 0
rm -rf "$prefix"
wine_prefix wine10 "$prefix"
