#!/usr/bin/env bash
# Checks that a driver image is PE32+, has the native subsystem and imports only kernel modules.
set -euo pipefail
img=$1
dump=$(x86_64-w64-mingw32-objdump -p "$img")
grep -q "^Magic[[:space:]]*020b" <<<"$dump" || { echo "$img: not PE32+"; exit 1; }
grep -q "^Subsystem[[:space:]]*00000001" <<<"$dump" || { echo "$img: subsystem is not native"; exit 1; }
dlls=$(grep "DLL Name:" <<<"$dump" | awk '{print tolower($3)}' | sort -u)
for d in $dlls; do
  case "$d" in
    ntoskrnl.exe|hal.dll|usbd.sys|stream.sys) ;;
    *) echo "$img: imports from $d"; exit 1 ;;
  esac
done
echo "$img: PE32+ native image importing: $(echo $dlls)"
