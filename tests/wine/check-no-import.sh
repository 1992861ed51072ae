#!/usr/bin/env bash
# check-no-import.sh <dll name> <image>: the image does not import the DLL. A dump that fails
# (no image, not an image) fails the check.
set -u
dump=$(i686-w64-mingw32-objdump -p "$2" 2>&1) || { echo "FAIL: cannot read $2: $dump"; exit 1; }
grep -q 'DLL Name:' <<<"$dump" || { echo "FAIL: $2 lists no imports"; exit 1; }
if grep -qi "DLL Name: $1\$" <<<"$dump"; then echo "FAIL: $2 imports $1"; exit 1; fi
echo "ok: $2 does not import $1"
