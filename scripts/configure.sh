#!/usr/bin/env bash
# Configures a preset's build tree: scripts/configure.sh <preset> [cmake args].
# A tree that an earlier version configured with another generator (the
# presets use Ninja) is configured afresh instead of failing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
preset=$1
shift
cache="build/$preset/CMakeCache.txt"
fresh=()
if [ -f "$cache" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$cache"; then
  fresh=(--fresh)
fi
exec cmake --preset "$preset" "${fresh[@]}" "$@"
