#!/usr/bin/env bash
# Initialises the Wine prefix that every Wine test copies (wineboot once per test run).
set -euo pipefail
here=$(dirname "$0")
source "$here/winetest.sh"
template=$1
rm -rf "$template"
export WINEPREFIX=$template
WINE_LIMIT=280 run_wine wineboot -i
"$WINESERVER" -w
test -f "$template/system.reg"
echo "prefix template ready: $template"
