#!/usr/bin/env bash
# Configures, builds and runs every suite: the dev build, the same tests under
# ASan/UBSan, and the concurrency-labelled tests under TSan (the steps of the
# workflow presets dev, asan and tsan, with the retry rule below); the C++
# files the branch changes are checked with clang-format and clang-tidy. The local
# service's tests run once, after the dev build; the page's own tests run when
# the page exists. The page and the local service are linted and their
# formatting checked before their tests.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=${JOBS:-$(nproc)}

eval "$(scripts/test-env.sh start)" || { echo "test environment failed to start"; exit 1; }
trap 'scripts/test-env.sh stop >/dev/null 2>&1' EXIT

# Each test gets its own HOME and XDG folders, under the build tree.
failed=()

# The names of the tests that failed in the last run of the preset.
last_failed() {
  local log="build/$1/Testing/Temporary/LastTestsFailed.log"
  [ -f "$log" ] && cut -d: -f2- "$log"
}

# Runs the preset's tests. A recording of a null sink can lose a period on a
# busy machine, so the tests labelled `recording` (and only those) that fail
# run again, up to `retries` times, each named; any other failure counts at
# once. A flaky test elsewhere is a fault to find, not to retry.
run_tests() {
  local preset=$1 retries=$2
  ctest --preset "$preset" -j "$jobs" --no-tests=error && return 0
  [ "$retries" -gt 0 ] || return 1
  local -A recording=()
  local name
  while IFS= read -r name; do
    recording[$name]=1
  done < <(ctest --preset "$preset" -N -L recording | sed -n 's/^ *Test *#[0-9]*: //p')
  local -a again=()
  mapfile -t again < <(last_failed "$preset")
  for name in "${again[@]}"; do
    if [ -z "${recording[$name]:-}" ]; then
      echo "=== $preset: not run again (not a recording test): $name"
      return 1
    fi
  done
  local attempt
  for ((attempt = 1; attempt <= retries; attempt++)); do
    for name in "${again[@]}"; do
      echo "=== $preset: RETRY $attempt of $retries (recording test): $name"
    done
    ctest --preset "$preset" -j "$jobs" --rerun-failed && return 0
    mapfile -t again < <(last_failed "$preset")
  done
  return 1
}

run_suite() {
  local preset=$1 retries=$2
  echo "=== $preset: configure and build"
  scripts/configure.sh "$preset" >/dev/null || { failed+=("$preset (configure)"); return; }
  cmake --build --preset "$preset" -j "$jobs" || { failed+=("$preset (build)"); return; }
  echo "=== $preset: tests"
  run_tests "$preset" "$retries" || failed+=("$preset (tests)")
}

# The sanitizer suites never run a test again: an intermittent failure there
# is a race or a memory fault.
run_suite dev 2

# The C++ files this branch changes: formatting and clang-tidy (the dev tree's
# compile commands). Module includes are checked by the dev suite's test
# module_includes.
echo "=== changed files: clang-format and clang-tidy"
python3 scripts/lint-changed.py build/dev "$jobs" || failed+=("lint")

# The local service's suite runs once (not per sanitizer); its console test
# drives the dev build's velmora-console.
if [ -f tools/local-service/package.json ]; then
  echo "=== local service: lint and format check"
  (cd tools/local-service && npm run --silent lint && npm run --silent format:check) || failed+=("local service (lint)")
  echo "=== local service: tests"
  (cd tools/local-service && npm test --silent) || failed+=("local service")
fi

run_suite asan 0
run_suite tsan 0

if [ -f web/package.json ]; then
  # ESLint (type-aware, React hooks), the import rules of
  # .dependency-cruiser.cjs (no cycle, layers one way, no test fake in the
  # program) and Prettier's check.
  echo "=== page: lint, import rules and format check"
  (cd web && npm run --silent lint && npm run --silent format:check) || failed+=("page (lint)")
  echo "=== page: type check and unit tests"
  (cd web && npm run --silent typecheck && npm test --silent) || failed+=("page")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
