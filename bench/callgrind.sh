#!/usr/bin/env bash
# Instructions per operation of each benchmark case, counted by callgrind.
# Unlike the timings, these do not move with the load of a shared machine, so
# they are the figures to compare when the timings are too noisy to judge a
# 20 % target.
#
#   bench/callgrind.sh BUILD_DIR/bench/tessera_bench [REGEX]
#   OPS=5000 bench/callgrind.sh build-release/bench/tessera_bench 'decode_'
#
# Prints one line per case (instructions per operation) and, for every case
# with a hand-written baseline, the ratio of the two. Keep the callgrind
# output files with KEEP=dir (one <case>.out per case, for callgrind_annotate).
set -euo pipefail

bin="${1:?usage: bench/callgrind.sh path/to/tessera_bench [regex]}"
pattern="${2:-.}"
ops="${OPS:-2000}"
registration_ops="${REGISTRATION_OPS:-10}"
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

declare -A per_op
mapfile -t cases < <("$bin" --list-cases | grep -E -- "$pattern" || true)
[ "${#cases[@]}" -gt 0 ] || { echo "no case matches $pattern" >&2; exit 2; }

for name in "${cases[@]}"; do
  n="$ops"
  [[ "$name" == registration/* ]] && n="$registration_ops"
  out="$work/$(echo "$name" | tr '/' '_').out"
  valgrind --tool=callgrind --toggle-collect='*runOperation*' --callgrind-out-file="$out" \
    "$bin" --run-case="$name" --ops="$n" >/dev/null 2>"$work/valgrind.log" ||
    { cat "$work/valgrind.log" >&2; exit 1; }
  total="$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ && !done { gsub(",", "", $1); print $1; done = 1 }')"
  per_op["$name"]="$(awk -v t="$total" -v n="$n" 'BEGIN { printf "%.0f", t / n }')"
  printf "%-40s %12s instructions/op\n" "$name" "${per_op[$name]}"
  if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP" && cp "$out" "$KEEP/"; fi
done

echo
printf "%-34s %12s %12s %8s\n" "case" "tessera" "baseline" "ratio"
for name in "${cases[@]}"; do
  [[ "$name" == */tessera ]] || continue
  base="${name%/tessera}/baseline"
  [ -n "${per_op[$base]:-}" ] || continue
  awk -v c="${name%/tessera}" -v t="${per_op[$name]}" -v b="${per_op[$base]}" \
    'BEGIN { printf "%-34s %12d %12d %7.2fx\n", c, t, b, t / b }'
done
