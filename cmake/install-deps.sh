#!/usr/bin/env bash
# Installs the Debian packages the builds and tests use, skipping those already present.
set -euo pipefail
pkgs=(cmake g++ make mingw-w64 libz-mingw-w64-dev zlib1g-dev libjpeg62-turbo-dev
      libturbojpeg0-dev libyuv-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev clang
      libclang-rt-14-dev wine wine64 xvfb xauth)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
