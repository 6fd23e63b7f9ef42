#!/usr/bin/env bash
# The load check: builds the dev and asan presets, then runs their tests while
# a CPU load of about twice the core count (stress-ng) runs beside them, and
# reports every test that failed. No test is run again: a test that fails
# only on a busy machine decides by a fixed time limit or races, and is a fault
# to mend. Run before an issue is resolved; not part of CI (it takes long).
#
#   scripts/stress-tests.sh                 both presets, 2 x nproc workers
#   STRESS_WORKERS=8 JOBS=4 scripts/stress-tests.sh asan
#   STRESS_CTEST_ARGS="-R Startup" scripts/stress-tests.sh dev   only some tests
#
# The load always stops with the script: on success, failure, Ctrl-C, or
# when the script itself is killed.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here" || exit 1
jobs=${JOBS:-$(nproc)}
workers=${STRESS_WORKERS:-$(($(nproc) * 2))}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(dev asan)

command -v stress-ng >/dev/null || { echo "stress-ng is missing: scripts/install-deps.sh"; exit 1; }

load_pid=""
watchdog_pid=""

# stress-ng runs as the leader of its own process group: the group (the
# parent and its workers) is ended as one.
stop_load() {
  if [ -n "$load_pid" ]; then
    kill -TERM -- "-$load_pid" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$load_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$load_pid" 2>/dev/null
    wait "$load_pid" 2>/dev/null
    load_pid=""
  fi
  if [ -n "$watchdog_pid" ]; then
    kill "$watchdog_pid" 2>/dev/null
    wait "$watchdog_pid" 2>/dev/null
    watchdog_pid=""
  fi
}

cleanup() {
  stop_load
  scripts/test-env.sh stop >/dev/null 2>&1
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

start_load() {
  setsid stress-ng --cpu "$workers" --quiet &
  load_pid=$!
  # Should this script die without running its trap (SIGKILL), the watchdog
  # ends the load once the script is gone.
  local script_pid=$$
  (
    trap - EXIT INT TERM HUP
    while kill -0 "$script_pid" 2>/dev/null; do sleep 2; done
    kill -KILL -- "-$load_pid" 2>/dev/null
  ) &
  watchdog_pid=$!
  echo "=== load: stress-ng --cpu $workers (process group $load_pid)"
}

eval "$(scripts/test-env.sh start)" || { echo "test environment failed to start"; exit 1; }

# Builds first, without load: the load is there for the tests.
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  scripts/configure.sh "$preset" >/dev/null || { echo "FAILED: $preset (configure)"; exit 1; }
  cmake --build --preset "$preset" -j "$jobs" || { echo "FAILED: $preset (build)"; exit 1; }
done

start_load
summary=()
failures=()
started=$SECONDS
for preset in "${presets[@]}"; do
  echo "=== $preset: tests under load"
  log="build/$preset/stress-tests.log"
  from=$SECONDS
  # shellcheck disable=SC2086 # the extra arguments split as words
  ctest --preset "$preset" -j "$jobs" --no-tests=error ${STRESS_CTEST_ARGS:-} 2>&1 | tee "$log"
  took=$((SECONDS - from))
  ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -1)
  failed_log="build/$preset/Testing/Temporary/LastTestsFailed.log"
  count=0
  if grep -q "100% tests passed" "$log"; then
    :
  elif [ -s "$failed_log" ]; then
    while IFS= read -r name; do
      failures+=("$preset: $name")
      count=$((count + 1))
    done < <(cut -d: -f2- "$failed_log")
  else
    failures+=("$preset: (ctest did not finish; see $log)")
    count=1
  fi
  # The machine's load as the preset's run ends: the script's own load and
  # whatever else ran beside it.
  summary+=("$preset: ${ran:-?} tests, $count failed, ${took}s, load average $(cut -d' ' -f1-3 /proc/loadavg)")
done
stop_load

echo
echo "=== stress summary $(date -u '+%Y-%m-%d %H:%M UTC') (stress-ng --cpu $workers, ctest -j $jobs, $((SECONDS - started))s under load)"
printf '  %s\n' "${summary[@]}"
if [ ${#failures[@]} -gt 0 ]; then
  echo "FAILED under load:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "all tests passed under load"
