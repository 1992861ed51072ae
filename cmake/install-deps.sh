#!/usr/bin/env bash
# Installs the Debian packages a build uses, skipping those already present.
# Usage: install-deps.sh [SET...]; SET is one of
#   host     the Linux build: driver, stand-ins, simulated camera, tests, tools, benchmarks
#            (what `make demo`, `make host`, `make asan` and `make bench` configure)
#   fuzz     the host packages and clang with its fuzzer runtime
#   windows  the mingw-w64 cross builds and Wine with Xvfb for their tests
#   all      every set (the default: what `make test` needs)
#   --list   prints the packages of the sets given instead of installing them
set -euo pipefail
host=(cmake g++ make pkgconf zlib1g-dev libjpeg62-turbo-dev libturbojpeg0-dev libyuv-dev libpng-dev
      libgtest-dev libgmock-dev libbenchmark-dev)
fuzz=("${host[@]}" clang libclang-rt-14-dev)
windows=(cmake make mingw-w64 libz-mingw-w64-dev wine wine64 xvfb xauth)

list=0
sets=()
for arg in "$@"; do
  if [ "$arg" = "--list" ]; then list=1; else sets+=("$arg"); fi
done
[ ${#sets[@]} -eq 0 ] && sets=(all)
pkgs=()
for set in "${sets[@]}"; do
  case "$set" in
    host) pkgs+=("${host[@]}") ;;
    fuzz) pkgs+=("${fuzz[@]}") ;;
    windows) pkgs+=("${windows[@]}") ;;
    all) pkgs+=("${fuzz[@]}" "${windows[@]}") ;;
    *) echo "install-deps.sh: unknown package set '$set' (host, fuzz, windows or all)" >&2; exit 2 ;;
  esac
done
# Each package once, in the order first named.
declare -A seen=()
unique=()
for p in "${pkgs[@]}"; do
  [ -n "${seen[$p]:-}" ] && continue
  seen[$p]=1
  unique+=("$p")
done
if [ "$list" -eq 1 ]; then
  printf '%s\n' "${unique[@]}"
  exit 0
fi
missing=()
for p in "${unique[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
