#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs them side by side, each for a bounded time:
#   parse       the checked byte entry point (fuzz_parse)
#   host_json   the host's JSON entry, BSONObj.fromJson and toJson (fuzz_host_json)
#   script      scripts composed over the host's bindings, each in a fresh
#               sandboxed host state (fuzz_script)
#
#   scripts/fuzz.sh [seconds]     run each target that long (default 120); non-zero exit on a finding
#   scripts/fuzz.sh --help        this text
#
# Environment:
#   FUZZ_TARGETS     the targets to run (default "parse host_json script")
#   FUZZ_BUILD_DIR   build directory (default build-fuzzer)
#   FUZZ_WORKERS     fuzzing processes per target (default 1), run side by side
#                    over one corpus for the same time; each stops at its first finding
#   FUZZ_OPTIONS     extra libFuzzer options, e.g. "-len_control=0" to try long inputs at once
#   BSON_CORPUS      the BSON corpus folder for seeds (default ../shared/bson-corpus);
#                    without it the seeds are reduced (said in the summary), and
#                    under CI (CI set) that fails, as the corpus tests do
#   JOBS             parallel compile jobs (default: from the cores and the memory, below)
#
# The corpus a target grows is kept in $FUZZ_BUILD_DIR/fuzz/<target>/corpus
# (fuzz_parse's in $FUZZ_BUILD_DIR/fuzz/corpus), so later runs continue from
# it; a finding is written to the target's findings/ folder beside it and can
# be replayed with: $FUZZ_BUILD_DIR/fuzz/fuzz_<target> FILE
# Every finding ends in a line "*** FINDING: <target>: ..." from this script.
# While the targets run, a line every 30 s gives each one's inputs run and
# findings so far.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

seconds="${1:-120}"
case "$seconds" in
  -h | --help) tessera_help "$0"; exit 0 ;;
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds] (scripts/fuzz.sh --help)" >&2; exit 2 ;;
esac
build="${FUZZ_BUILD_DIR:-build-fuzzer}"
workers="${FUZZ_WORKERS:-1}"
case "$workers" in
  ''|*[!0-9]*|0) echo "FUZZ_WORKERS must be a positive number, not '$workers'" >&2; exit 2 ;;
esac
bson_corpus="${BSON_CORPUS:-../shared/bson-corpus}"
targets="${FUZZ_TARGETS:-parse host_json script}"

build_targets=()
for target in $targets; do
  case "$target" in
    parse) build_targets+=(fuzz_parse make_seeds) ;;
    host_json) build_targets+=(fuzz_host_json) ;;
    # tessera_host of the same build replays a finding's script under the sanitizers.
    script) build_targets+=(fuzz_script tessera_host) ;;
    *) echo "fuzz.sh: unknown target $target (parse, host_json, script)" >&2; exit 2 ;;
  esac
done

# The seeds of parse and host_json come from the BSON corpus.
corpus_note=""
if [ ! -d "$bson_corpus" ] && [[ " $targets " =~ " parse " || " $targets " =~ " host_json " ]]; then
  corpus_note="no BSON corpus at $bson_corpus: parse and host_json fuzzed from reduced seeds (the records' own documents, fuzz/json_seeds.py's own JSON texts)"
  if [ -n "${CI:-}" ]; then
    echo "fuzz.sh: $corpus_note; under CI the corpus must be there (BSON_CORPUS)" >&2
    exit 1
  fi
fi

scripts/setup.sh --deps --for fuzz,host
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSERA_FUZZ=ON -DTESSERA_SANITIZE=ON -DTESSERA_TESTS=OFF -DTESSERA_BENCH=OFF -DTESSERA_HOST=ON
build_jobs="$(tessera_jobs sanitize)"
cmake --build "$build" -j"$build_jobs" --target "${build_targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# The kind of finding an artifact libFuzzer wrote is, from its name.
finding_kind() {
  case "$(basename "$1")" in
    crash-*) echo "a crash, sanitizer report or harness oracle" ;;
    leak-*) echo "a memory leak" ;;
    timeout-*) echo "a timeout (hang)" ;;
    oom-*) echo "out of memory" ;;
    *) echo "an input libFuzzer kept" ;;
  esac
}

# run_target NAME BINARY WORK_DIR MAX_LEN [DICT]: fuzzes one target over
# WORK_DIR/corpus (and WORK_DIR/seeds when there) with $workers processes side
# by side, each for $seconds, their output in WORK_DIR/worker-N.log; writes
# its summary line to WORK_DIR/summary. libFuzzer checks -max_total_time only
# after its first pass over the corpus and the seeds (which alone can take
# longer than a short run), so each process is also sent SIGTERM at its time:
# libFuzzer then prints its final statistics and exits, which is the normal
# end of the run. One that is still there 10 s later is killed, and that is a
# finding.
run_target() {
  local name="$1" binary="$2" work="$3" max_len="$4" dict="${5:-}"
  local options=(
    -max_total_time="$seconds"
    -max_len="$max_len"
    -rss_limit_mb=2048
    -malloc_limit_mb=2048
    -timeout=10
    -artifact_prefix="$work/findings/"
    -print_final_stats=1
  )
  [ -z "$dict" ] || options+=(-dict="$dict")
  # shellcheck disable=SC2206
  options+=(${FUZZ_OPTIONS:-})
  local dirs=("$work/corpus")
  [ ! -d "$work/seeds" ] || dirs+=("$work/seeds")
  local start pids=() i
  start="$(date +%s)"
  for ((i = 1; i <= workers; i++)); do
    # The workers find what the others add to the corpus (libFuzzer reloads it).
    timeout -s TERM -k 10 "$seconds" "$binary" "${options[@]}" "${dirs[@]}" >"$work/worker-$i.log" 2>&1 &
    pids+=($!)
  done
  local failed=0 status unfinished=0
  for ((i = 1; i <= workers; i++)); do
    status=0
    wait "${pids[$((i - 1))]}" || status=$?
    # 124: stopped by SIGTERM at its time, libFuzzer's graceful end.
    if [ "$status" -eq 124 ] && grep -q 'libFuzzer: run interrupted; exiting' "$work/worker-$i.log"; then
      status=0
    fi
    if [ "$status" -ne 0 ]; then
      failed=1
      echo "--- $name: worker $i ended with exit status $status; the end of $work/worker-$i.log:"
      tail -n 60 "$work/worker-$i.log"
      if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
        echo "*** FINDING: $name: worker $i did not end at its ${seconds}s and was killed"
      fi
    fi
    grep -q 'INITED' "$work/worker-$i.log" || unfinished=$((unfinished + 1))
  done
  local elapsed=$(($(date +%s) - start))
  local artifact reported=0
  for artifact in "$work/findings/"*; do
    [ -e "$artifact" ] || continue
    grep -qxF "$(basename "$artifact")" "$work/findings.before" && continue
    case "$(basename "$artifact")" in slow-unit-*) continue ;; esac
    echo "*** FINDING: $name: $(finding_kind "$artifact"): $artifact (replay: $binary $artifact)"
    reported=1
  done
  if [ "$failed" -ne 0 ] && [ "$reported" -eq 0 ]; then
    echo "*** FINDING: $name: a worker failed without writing an input (its log above)"
  fi
  local execs
  execs="$(grep -ho 'stat::number_of_executed_units: [0-9]*' "$work"/worker-*.log | awk '{ n += $2 } END { print n + 0 }')"
  if [ "$failed" -ne 0 ]; then
    echo "$name: FINDING after ${elapsed}s with $workers worker(s); inputs in $work/findings/" >"$work/summary"
    return 1
  fi
  local note=""
  [ "$unfinished" -eq 0 ] || note="; $unfinished worker(s) stopped before their first pass over the corpus and seeds ended"
  echo "$name: no finding in ${elapsed}s with $workers worker(s) (${seconds}s asked), $execs inputs run$note" >"$work/summary"
}

# new_findings WORK: how many inputs libFuzzer wrote into WORK/findings/
# since this run began (the names in WORK/findings.before were there
# before; slow units are no findings).
new_findings() {
  local work="$1" artifact n=0
  for artifact in "$work/findings/"*; do
    [ -e "$artifact" ] || continue
    case "$(basename "$artifact")" in slow-unit-*) continue ;; esac
    grep -qxF "$(basename "$artifact")" "$work/findings.before" && continue
    n=$((n + 1))
  done
  echo "$n"
}

# progress ELAPSED: one line of every target's progress so far: the inputs
# its workers have run by libFuzzer's latest status lines (it writes one at
# each new input kept and at every power of two, so more may have run),
# whether a worker is still on its first pass over the corpus and
# seeds, and the findings written so far.
progress() {
  local line="fuzz.sh: ${1}s of ${seconds}s:" target work log count runs first findings
  for target in $targets; do
    work="${work_of[$target]}"
    runs=0
    first=""
    for log in "$work"/worker-*.log; do
      [ -f "$log" ] || continue
      count="$(tail -c 65536 "$log" | grep -aoE '^#[0-9]+' | tail -n 1 | tr -d '#' || true)"
      runs=$((runs + ${count:-0}))
      grep -aqm1 'INITED' "$log" || first=" (first pass)"
    done
    findings="$(new_findings "$work")"
    line+=" $target at least $runs inputs run$first, $findings finding(s);"
  done
  echo "${line%;}"
}

# Seeds first, then every target side by side, each for the full time.
declare -A work_of
for target in $targets; do
  case "$target" in
    parse)
      work="$build/fuzz"
      rm -rf "$work/seeds"
      mkdir -p "$work/corpus" "$work/findings"
      "$work/make_seeds" "$bson_corpus" "$work/seeds" "$work/fuzz.dict"
      ;;
    host_json)
      work="$build/fuzz/host_json"
      rm -rf "$work/seeds"
      mkdir -p "$work/corpus" "$work/findings"
      python3 fuzz/json_seeds.py "$bson_corpus" "$work/seeds"
      ;;
    script)
      # Each byte is a choice of the script's composer: no seeds, no dictionary.
      work="$build/fuzz/script"
      mkdir -p "$work/corpus" "$work/findings"
      ;;
  esac
  rm -f "$work"/worker-*.log "$work/summary"
  ls "$work/findings/" >"$work/findings.before"
  work_of[$target]="$work"
done

pids=()
for target in $targets; do
  work="${work_of[$target]}"
  echo "fuzzing $target for ${seconds}s with $workers worker(s); output in $work/worker-*.log"
  case "$target" in
    parse) run_target parse "$work/fuzz_parse" "$work" 65536 "$work/fuzz.dict" & ;;
    host_json) run_target host_json "$build/fuzz/fuzz_host_json" "$work" 65536 fuzz/json.dict & ;;
    # Every input of the script fuzzer runs the host's whole setup, the same
    # thousands of features each time: the entropic schedule's bookkeeping of
    # them is not worth its cost, so it is off for this target.
    script) FUZZ_OPTIONS="-entropic=0 -len_control=0 ${FUZZ_OPTIONS:-}" run_target script "$build/fuzz/fuzz_script" "$work" 2048 & ;;
  esac
  pids+=($!)
done
# A line of progress every 30 s while the targets run; it stops when this
# script does (stopped below, or gone without stopping it).
(
  nap=""
  trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
  started="$SECONDS"
  while :; do
    sleep 30 &
    nap=$!
    wait "$nap" || true
    kill -0 "$$" 2>/dev/null || exit 0
    progress "$((SECONDS - started))"
  done
) &
reporter=$!
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
kill "$reporter" 2>/dev/null || true
wait "$reporter" 2>/dev/null || true

echo "fuzz summary:"
for target in $targets; do
  if [ -f "${work_of[$target]}/summary" ]; then
    echo "  $(cat "${work_of[$target]}/summary")"
  else
    echo "  $target: ended without a summary"
    status=1
  fi
done
[ -z "$corpus_note" ] || echo "  $corpus_note"
exit "$status"
