#!/usr/bin/env bash
# Starts the program from a build folder.
set -euo pipefail
build=${1:-build/dev}
if [ -x "$build/src/velmora" ]; then
  exec "$build/src/velmora"
fi
echo "velmora: the program is not built yet in $build" >&2
exit 1
