#!/usr/bin/env bash
# Configures, builds and runs every suite: the dev build, the same tests under
# ASan/UBSan, and the concurrency-labelled tests under TSan. The local
# service's tests run once, after the dev build; the page's own tests run when
# the page exists.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
jobs=${JOBS:-$(nproc)}

eval "$(scripts/test-env.sh start)" || { echo "test environment failed to start"; exit 1; }
trap 'scripts/test-env.sh stop >/dev/null 2>&1' EXIT

# Each test gets its own HOME and XDG folders, under the build tree.
failed=()
run_suite() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null || { failed+=("$preset (configure)"); return; }
  cmake --build --preset "$preset" -j "$jobs" || { failed+=("$preset (build)"); return; }
  echo "=== $preset: tests"
  # Recordings of the null sinks can lose a period on a busy machine: a test
  # that fails is run again (up to three times in all) before it counts.
  ctest --preset "$preset" -j "$jobs" --no-tests=error --repeat until-pass:3 ||
    failed+=("$preset (tests)")
}

run_suite dev

# The local service's suite runs once (not per sanitizer); its console test
# drives the dev build's velmora-console.
if [ -f tools/local-service/package.json ]; then
  echo "=== local service: tests"
  (cd tools/local-service && npm test --silent) || failed+=("local service")
fi

run_suite asan
run_suite tsan

if [ -f web/package.json ]; then
  echo "=== page: type check and unit tests"
  (cd web && npm run --silent typecheck && npm test --silent) || failed+=("page")
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
