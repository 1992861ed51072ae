#!/usr/bin/env bash
# The page module exports the four entry points of an in-process COM server by their names.
set -u
image=$1
exports=$(i686-w64-mingw32-objdump -p "$image" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p')
status=0
for name in DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer; do
  if grep -qE "\] $name\$" <<<"$exports"; then echo "ok: $name"; else echo "FAIL: $name not exported"; status=1; fi
done
i686-w64-mingw32-objdump -p "$image" | grep -qx $'\tDLL' || { echo "FAIL: not a DLL"; status=1; }
exit $status
