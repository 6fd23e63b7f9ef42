#!/usr/bin/env bash
# Runs every benchmark of a build (default build/release): each executable in
# its bench/ folder, one after the other, and fails when one fails.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build/release}
[ -d "$build/bench" ] || { echo "no benchmarks in $build (build the release preset first)"; exit 1; }

status=0
while IFS= read -r bench; do
  echo "=== $(basename "$bench")"
  "$bench" || { echo "FAILED: $bench"; status=1; }
done < <(find "$build/bench" -maxdepth 2 -type f -executable -name '*_bench' | sort)
exit $status
