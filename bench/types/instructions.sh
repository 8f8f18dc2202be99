#!/usr/bin/env bash
# Instructions per operation of the record engine and its peers, counted by callgrind (the
# machines offer no hardware counters): bench_types --instructions dumps each operation's counts
# after running it a number of rounds, and each dump's total is divided by them.
#   bash bench/types/instructions.sh BUILD_DIR [ROUNDS]
set -euo pipefail
build=${1:?usage: instructions.sh BUILD_DIR [ROUNDS]}
rounds=${2:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" "$build/bench/types/bench_types" --instructions "$rounds" \
  >/dev/null 2>"$out/log" || { cat "$out/log" >&2; exit 1; }
for f in "$out"/cg.*.*; do
  trigger=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [ -n "$trigger" ] || continue
  total=$(sed -n 's/^summary: //p' "$f" | head -1)
  set -- $trigger
  printf '%-36s %14.0f instructions\n' "$1" "$(echo "$total / $2" | bc -l)"
done | sort
