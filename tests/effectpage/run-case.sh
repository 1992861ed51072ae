#!/usr/bin/env bash
# run-case.sh <cases file> <case function>: one Wine test of the page in its own prefix and
# display (the set-up of tests/wine), with the page and its doubles under C:\test.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../wine/winetest.sh"
source "$here/pagetest.sh"
source "$1"
# A case that is not there would otherwise pass without a check.
declare -F "$2" >/dev/null || { echo "FAIL: no case $2 in $1"; exit 1; }
start_machine
install_page
"$2"
n=$(failures)
if [ "$n" -ne 0 ]; then echo "$2: $n failure(s)"; exit 1; fi
echo "$2: passed"
