# Sourced by the other scripts (. scripts/lib.sh): how many jobs they run at
# once by default, and their --help.
#
# Parallel jobs: as many as the cores, but no more than the memory available
# now allows (MemAvailable in /proc/meminfo, so other work on the machine
# counts), at least one. JOBS, when set, is taken as it is.
#
#   tessera_jobs build        compile jobs of a normal build
#   tessera_jobs sanitize     compile jobs of a sanitizer or fuzzing build
#   tessera_jobs test         test processes ctest runs at once
#   tessera_jobs test-sanitize
#   tessera_build_jobs DIR    compile jobs for the build in DIR, by its cache
#
# What one job may take, from the heaviest ones measured (RelWithDebInfo, the
# scripts' build type, GCC 12): a unit needs up to 0.77 GB of compiler memory
# in a normal build and 1.05 GB under the sanitizers (a hand-written test; the
# generated units at most 0.90 GB), a link about 0.17 GB. The compile budgets leave about half
# again as much for links beside them and for compilers that need more. Test
# processes mostly take 10-20 MB (about 120 MB under the sanitizers, 200 MB
# for one in ten); two release tests of long chains take 0.43 GB (1.3 and
# 2.1 GB under the sanitizers), so a test budget far under their peak still
# holds when they happen to run beside the others.

# Megabytes of memory one job of a kind is given.
tessera_job_mb() {
  case "$1" in
    build) echo 1200 ;;
    sanitize) echo 1600 ;;
    test) echo 150 ;;
    test-sanitize) echo 400 ;;
    *) echo "lib.sh: unknown kind of job '$1' (build, sanitize, test, test-sanitize)" >&2; return 2 ;;
  esac
}

# JOBS is checked once, when a script starts, before it does anything.
case "${JOBS:-}" in
  *[!0-9]* | 0 | 0[0-9]*) echo "JOBS must be a positive number of jobs, not '$JOBS'" >&2; exit 2 ;;
esac

tessera_jobs() {
  if [ -n "${JOBS:-}" ]; then
    echo "$JOBS"
    return 0
  fi
  local per_job cores available_kb jobs
  per_job="$(tessera_job_mb "$1")" || return
  cores="$(nproc)"
  available_kb="$(awk '$1 == "MemAvailable:" { print $2; exit }' /proc/meminfo 2>/dev/null || true)"
  jobs="$cores"
  if [ -n "$available_kb" ]; then
    jobs=$((available_kb / 1024 / per_job))
    [ "$jobs" -le "$cores" ] || jobs="$cores"
    [ "$jobs" -ge 1 ] || jobs=1
  fi
  echo "$jobs"
}

# Compile jobs for the build directory DIR: the sanitizer budget when its
# cache builds with the sanitizers (or for fuzzing), the normal one otherwise
# (and for a directory not configured yet).
tessera_build_jobs() {
  if grep -Eqs '^TESSERA_(SANITIZE|FUZZ):BOOL=(ON|TRUE|1|YES)$' "$1/CMakeCache.txt"; then
    tessera_jobs sanitize
  else
    tessera_jobs build
  fi
}

# A line "  WHAT: still running (Ns)" on standard error every 30 seconds, from
# a background process, until tessera_stop_ticker: a step whose output goes to
# a log (apt, a configure) still shows, by the clock, that it is running. One
# ticker at a time; a script that starts one stops it on exit
# (trap tessera_stop_ticker EXIT).
tessera_start_ticker() {
  local what="$1" started="$SECONDS"
  tessera_stop_ticker
  (
    nap=""
    trap '[ -z "$nap" ] || kill "$nap" 2>/dev/null; exit 0' TERM
    while :; do
      sleep 30 &
      nap=$!
      wait "$nap" || true
      echo "  $what: still running ($((SECONDS - started))s)" >&2
    done
  ) &
  tessera_ticker=$!
}

tessera_stop_ticker() {
  [ -n "${tessera_ticker:-}" ] || return 0
  kill "$tessera_ticker" 2>/dev/null || true
  wait "$tessera_ticker" 2>/dev/null || true
  tessera_ticker=""
}

# Prints the comment block at the top of the script named SCRIPT (after its
# #! line) as its help, then how it chooses its parallel jobs. The scripts
# call it from the top of the tree.
tessera_help() {
  awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "scripts/$(basename "$1")"
  cat <<'EOF'

Parallel jobs: by default as many as the cores, but no more than the memory
available now allows (MemAvailable in /proc/meminfo): 1.2 GB per compile job,
1.6 GB in the sanitizer and fuzzing builds (the heaviest units take up
to 0.8 GB and 1.05 GB of compiler memory). JOBS=n sets the number
yourself.
EOF
}
