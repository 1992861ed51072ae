#!/usr/bin/env bash
# Initialises the Wine prefix that every Wine test copies (wineboot once per test run).
set -euo pipefail
here=$(dirname "$0")
source "$here/winetest.sh"
template=$1
rm -rf "$template"
export WINEPREFIX=$template
WINE_LIMIT=280 run_wine wineboot -i
# What every session of every case would start or set up for nothing, as no program here uses
# it: the desktop menu builder (disabled by WINEDLLOVERRIDES, yet its start is tried and fails),
# the event log service (its own svchost) and the X input method (nothing types; opening it
# costs every program with a window).
printf '%s\r\n' 'REGEDIT4' '' \
  '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\RunServices]' \
  '"winemenubuilder"=-' '' \
  '[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Eventlog]' \
  '"Start"=dword:00000003' '' \
  '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' \
  '"UseXIM"="N"' >"$template/drive_c/trim.reg"
WINE_LIMIT=120 run_wine regedit /S 'C:\trim.reg'
rm "$template/drive_c/trim.reg"
"$WINESERVER" -w
test -f "$template/system.reg"
if grep -q 'winemenubuilder.exe -a -r' "$template/system.reg" ||
   ! grep -q '^"UseXIM"="N"' "$template/user.reg"; then
  echo "the template's registry was not trimmed"; exit 1
fi
echo "prefix template ready: $template"
