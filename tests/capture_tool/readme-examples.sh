#!/usr/bin/env bash
# readme-examples.sh SOURCE_DIR TREE SCRATCH: the README's capture-tool examples as a new user
# meets them after `make demo`.
#  1. Every file an example takes from build/host is made by a target that `make demo` builds
#     (its build command, from a dry run of the Makefile).
#  2. Every example runs in TREE (build/host stands for it), with at most two frames, and exits
#     0 having captured frames, and written pictures where it names --out (redirected to SCRATCH).
set -uo pipefail
src=$1 tree=$2 scratch=$3
fail=0
complain() { echo "$*"; fail=1; }

# The examples: command lines of the README's code blocks, continuation lines joined.
examples=()
in_block=0 line=""
while IFS= read -r text; do
  if [[ $text == '```'* ]]; then in_block=$((1 - in_block)); continue; fi
  [ "$in_block" -eq 1 ] || continue
  if [ -n "$line" ]; then line+=" ${text#"${text%%[![:space:]]*}"}"
  elif [[ $text == build/host/apps/capture/orbcam-capture* ]]; then line=$text
  else continue; fi
  if [[ $line == *'\' ]]; then line=${line%'\'}; continue; fi
  examples+=("$line")
  line=""
done <"$src/README.md"
[ ${#examples[@]} -gt 0 ] || complain "the README shows no capture-tool example"

# What `make demo` builds, and which of those targets makes each file of build/host.
demo_build=$(make -s -n -C "$src" demo BUILD="$scratch/dry-run" JOBS=1 | grep -- '--build .* --target ')
read -ra demo_targets <<<"${demo_build##*--target }"
made_by() {
  case "$1" in
    apps/capture/orbcam-capture) echo orbcam-capture ;;
    skimage/*) echo skimage_data ;;
    *) echo "" ;;
  esac
}

n=0
for example in "${examples[@]}"; do
  n=$((n + 1))
  read -ra words <<<"$example"
  args=() out="" frames=0
  for ((i = 0; i < ${#words[@]}; i++)); do
    word=${words[$i]}
    if [[ $word == build/host/* ]]; then
      file=${word#build/host/}
      target=$(made_by "$file")
      if [ -z "$target" ]; then
        complain "example $n: no known target makes build/host/$file"
      elif [[ " ${demo_targets[*]} " != *" $target "* ]]; then
        complain "example $n: build/host/$file is made by $target, which make demo does not build (it builds: ${demo_targets[*]})"
      fi
      word=$tree/$file
    fi
    case "$word" in
      --frames) frames=$(( ${words[$((i + 1))]} < 2 ? ${words[$((i + 1))]} : 2 )); args+=(--frames "$frames"); i=$((i + 1)); continue ;;
      --every) args+=(--every 1); i=$((i + 1)); continue ;;
      --out) out=$scratch/example-$n; args+=(--out "$out"); i=$((i + 1)); continue ;;
    esac
    args+=("$word")
  done
  # A request sent at frame K stays inside the shortened run.
  for ((i = 0; i < ${#args[@]}; i++)); do
    if [ "${args[$i]}" = --properties-at-frame ] && [ "${args[$((i + 1))]}" -ge "$frames" ]; then
      args[$((i + 1))]=$((frames - 1))
    fi
  done
  rm -rf "$out"
  output=$("${args[0]}" "${args[@]:1}" 2>&1 </dev/null)
  status=$?
  if [ "$status" -ne 0 ]; then
    complain "example $n exits $status: $example"$'\n'"$output"
  elif ! grep -Eq "^captured [1-9][0-9]* frames" <<<"$output"; then
    complain "example $n captured no frame: $example"$'\n'"$output"
  elif [ -n "$out" ] && ! compgen -G "$out/frame-*.png" >/dev/null; then
    complain "example $n wrote no picture to $out: $example"$'\n'"$output"
  else
    echo "example $n: ${args[*]}: passed"
  fi
done
rm -rf "$scratch"
exit "$fail"
