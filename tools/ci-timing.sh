#!/usr/bin/env bash
# Times what CI runs, tree by tree, on a fresh clone pinned to two cores.
#   tools/ci-timing.sh [COMMIT] [WORKDIR]
# Prints the wall and CPU (user + system) seconds of each tree's build and test run, the whole
# run, and the twenty slowest tests. CORES (default 0,1) and JOBS (default 2) can be overridden;
# TREES (default all five: "host asan fuzz win64 win32") times only the trees named.
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
commit="${1:-HEAD}"
work="${2:-$(mktemp -d /tmp/orbcam-ci-timing.XXXXXX)}"
cores="${CORES:-0,1}"
jobs="${JOBS:-2}"
read -ra trees <<<"${TREES:-host asan fuzz win64 win32}"

rm -rf "$work/clone"
mkdir -p "$work"
git clone -q "$src" "$work/clone" || exit 1
git -C "$work/clone" checkout -q "$commit" || exit 1
cd "$work/clone" || exit 1
log="$work/log"
: > "$work/times"
mkdir -p "$log"

# step NAME COMMAND...: runs COMMAND pinned to the cores and records wall, user and system time.
step() {
  local name="$1"; shift
  local start end rc
  start=$(date +%s.%N)
  /usr/bin/time -f "%U %S" -o "$work/time.$name" taskset -c "$cores" "$@" > "$log/$name.log" 2>&1
  rc=$?
  end=$(date +%s.%N)
  read -r user sys < <(tail -n1 "$work/time.$name")
  printf '%s %.0f %.0f %s\n' "$name" "$(echo "$end - $start" | bc)" "$(echo "$user + $sys" | bc)" "$rc" \
    >> "$work/times"
  return $rc
}

total_start=$(date +%s)
failed=0
step deps make deps JOBS="$jobs" || failed=1
for t in "${trees[@]}"; do
  step "build-$t" make "$t" JOBS="$jobs" || failed=1
done
for t in "${trees[@]}"; do
  # The tree's test target where the Makefile has one (it knows each tree's parallelism).
  if make -n "test-$t" >/dev/null 2>&1; then
    step "test-$t" make --no-print-directory "test-$t" JOBS="$jobs" || failed=1
  else
    step "test-$t" bash -c "cd build/$t && ctest --output-on-failure -j$jobs" || failed=1
  fi
done
total=$(( $(date +%s) - total_start ))

echo "commit $(git rev-parse --short HEAD), cores $cores, JOBS=$jobs, $(nproc --all) cores on the machine"
echo
printf '%-14s %8s %8s %s\n' step wall_s cpu_s rc
awk '{ printf "%-14s %8d %8d %s\n", $1, $2, $3, $4; w += $2; c += $3 }
     END { printf "%-14s %8d %8d\n", "sum", w, c }' "$work/times"
echo "whole run: ${total} s wall"
echo
echo "twenty slowest tests (seconds, tree):"
for t in "${trees[@]}"; do
  grep -hE 'Test +#[0-9]+: .* sec' "$log/test-$t.log" 2>/dev/null |
    awk -v tree="$t" '{ for (i = 1; i <= NF; i++) { if ($i ~ /^#[0-9]+:$/) name = $(i + 1); if ($i == "sec") s = $(i - 1) }
                        result = ($0 ~ /\*\*\*/) ? "not passed" : ""; print s, tree, name, result }'
done | sort -rn | head -20 | awk '{ printf "%8.1f  %-6s %s %s %s\n", $1, $2, $3, $4, $5 }'
echo
echo "logs: $log"
exit $failed
