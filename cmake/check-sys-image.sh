#!/usr/bin/env bash
# Checks that a driver image is PE32+, has the native subsystem and imports only kernel modules.
# With the link map and the archive of the driver's objects: no driver object brings static
# constructors (no runtime runs them in the kernel), and every driver object has code or data
# in the image (nothing of the driver is dropped for want of a caller).
set -euo pipefail
img=$1
map=${2:-}
objects=${3:-}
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
[ -n "$map" ] || exit 0
[ -s "$map" ] || { echo "$map: no link map"; exit 1; }
[ -s "$objects" ] || { echo "$objects: no archive of the driver's objects"; exit 1; }

# Input sections of the memory map as "section size file", one per line (ld wraps a long
# section name onto a line of its own); the discarded sections listed before it are left out.
sections=$(awk '
  /^Linker script and memory map/ { on = 1; next }
  !on { next }
  /^ \.[^ ]+$/ { held = $1; next }
  held != "" && /^ +0x[0-9a-f]+ +0x[0-9a-f]+ / { print held, $2, $3; held = ""; next }
  { held = "" }
  /^ \.[^ ]+ +0x[0-9a-f]+ +0x[0-9a-f]+ / { print $1, $3, $4 }
' "$map")
# Driver objects with code of their own (a non-empty .text section).
driver_objects=$(x86_64-w64-mingw32-objdump -h "$objects" | awk '
  /^In archive/ { next }
  / file format / { name = $1; sub(/:$/, "", name); next }
  $2 == ".text" && $3 !~ /^0+$/ { print name }' | sort -u)
[ -n "$driver_objects" ] || { echo "$objects: holds no code"; exit 1; }

# Input files of the driver read "objects.a(name.cpp.obj)" in the map.
member() { sed -n 's/.*orbcam\.dir\/objects\.a(\(.*\))$/\1/p'; }
ctors=$(awk '$1 ~ /^\.(ctors|dtors|init_array|fini_array)/ && $2 != "0x0" { print $3 }' <<<"$sections" | member | sort -u)
if [ -n "$ctors" ]; then
  echo "$img: static constructors from:"; echo "$ctors"; exit 1
fi
kept=$(awk '$1 == ".text" && $2 != "0x0" { print $3 }' <<<"$sections" | member | sort -u)
missing=$(comm -23 <(echo "$driver_objects") <(echo "$kept"))
if [ -n "$missing" ]; then
  echo "$img: the code of these objects is not in the image:"; echo "$missing"; exit 1
fi
echo "$img: no static constructors; the code of all $(echo "$driver_objects" | wc -l) driver objects is in the image"
