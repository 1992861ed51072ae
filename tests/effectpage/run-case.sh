#!/usr/bin/env bash
# run-case.sh <cases file> <case function>: one Wine test of the page in its own prefix and
# display (the set-up of tests/wine), with the page and its doubles under C:\test.
set -uo pipefail
case $0 in */*) here=${0%/*} ;; *) here=. ;; esac
source "$here/../wine/winetest.sh"
source "$here/pagetest.sh"
source "$1"
# A case that is not there would otherwise pass without a check.
declare -F "$2" >/dev/null || { echo "FAIL: no case $2 in $1"; exit 1; }
start_machine
install_page
"$2"
count_failures; n=$FAILURES
if [ "$n" -ne 0 ]; then echo "$2: $n failure(s)"; exit 1; fi
echo "$2: passed"
