#!/usr/bin/env bash
# Instructions per replay of 30 s of audio (300 frames of 100 ms) to the loopback peer, the
# peer's reading included, counted by callgrind (the machines offer no hardware counters):
# bench_transcription --instructions replays the ring a number of rounds between a reset of the
# counts and a dump, whose total is divided by them. With --functions, the heaviest functions too.
#   bash bench/transcription/instructions.sh BUILD_DIR [ROUNDS] [--functions]
set -euo pipefail
build=${1:?usage: instructions.sh BUILD_DIR [ROUNDS] [--functions]}
rounds=${2:-5}
functions=${3:-}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" \
  "$build/bench/transcription/bench_transcription" --instructions "$rounds" >/dev/null 2>"$out/log" ||
  { cat "$out/log" >&2; exit 1; }
for f in "$out"/cg.*.*; do
  trigger=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  [ -n "$trigger" ] || continue
  total=$(sed -n "s/^totals: //p" "$f" | head -1)
  set -- $trigger
  printf '%-12s %14.0f instructions\n' "$1" "$(echo "$total / $2" | bc -l)"
  if [ "$functions" = --functions ]; then callgrind_annotate "$f" 2>/dev/null | sed -n '1,60p'; fi
done
