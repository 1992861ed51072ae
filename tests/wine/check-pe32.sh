#!/usr/bin/env bash
# Each argument must be a 32-bit (PE32, i386) Windows image. A header dump that fails fails.
set -u
status=0
for image in "$@"; do
  if ! header=$(i686-w64-mingw32-objdump -f "$image" 2>&1); then
    echo "FAIL: cannot read $image: $header"
    status=1
    continue
  fi
  format=$(sed -n 's/.*file format //p' <<<"$header")
  arch=$(sed -n 's/^architecture: \([^,]*\).*/\1/p' <<<"$header")
  if [ "$format" = "pei-i386" ] && [ "$arch" = "i386" ]; then
    echo "ok: $image ($format, $arch)"
  else
    echo "FAIL: $image is '$format' '$arch', expected pei-i386 i386"
    status=1
  fi
done
[ $# -gt 0 ] || { echo "FAIL: no image given"; status=1; }
exit $status
