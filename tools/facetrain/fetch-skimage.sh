#!/bin/sh
# Unpacks the pictures of Debian's python3-skimage package into $1 (nothing is installed).
# Usage: fetch-skimage.sh <directory>; leaves <directory>/data pointing at the data folder.
set -e
dir="$1"
mkdir -p "$dir"
cd "$dir"
if [ ! -f data/lfw_subset.npy ]; then
  rm -f python3-skimage_*.deb
  apt-get download python3-skimage=0.19.3-8 >/dev/null 2>&1 || apt-get download python3-skimage
  dpkg-deb -x python3-skimage_*.deb root
  ln -sfn root/usr/lib/python3/dist-packages/skimage/data data
fi
test -f data/lfw_subset.npy
