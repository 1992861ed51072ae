#!/usr/bin/env bash
# Each argument must be a 32-bit (PE32, i386) Windows image.
set -u
status=0
for image in "$@"; do
  format=$(i686-w64-mingw32-objdump -f "$image" 2>&1 | sed -n 's/.*file format //p')
  arch=$(i686-w64-mingw32-objdump -f "$image" 2>&1 | sed -n 's/^architecture: \([^,]*\).*/\1/p')
  if [ "$format" = "pei-i386" ] && [ "$arch" = "i386" ]; then
    echo "ok: $image ($format, $arch)"
  else
    echo "FAIL: $image is '$format' '$arch', expected pei-i386 i386"
    status=1
  fi
done
exit $status
