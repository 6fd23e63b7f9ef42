#!/usr/bin/env bash
# Starts the local service (tools/local-service), building it first when its
# sources changed. Options: [--port N] [--data-dir DIR] [--media-dir DIR] [--test-controls].
# Prints "listening on http://127.0.0.1:<port>" when ready; stops on SIGTERM.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
service="$here/tools/local-service"

if [ ! -f "$service/node_modules/.velmora-lock-stamp" ] ||
  ! cmp -s "$service/node_modules/.velmora-lock-stamp" "$service/package-lock.json"; then
  "$here/scripts/install-deps.sh" >&2
fi

bundle="$service/dist/main.js"
if [ ! -f "$bundle" ] ||
  [ -n "$(find "$service/src" "$service/build.mjs" "$service/package-lock.json" \
    "$here/web/src/shared/records.ts" -newer "$bundle" -print -quit)" ]; then
  (cd "$service" && node build.mjs) >&2
fi

exec node --enable-source-maps "$bundle" "$@"
