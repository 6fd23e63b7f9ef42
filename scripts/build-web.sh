#!/usr/bin/env bash
# Builds the page into <out dir> for embedding into the program; run by the
# CMake build. Fails clearly when the page's npm packages are not installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: build-web.sh <out dir> [stamp file]}
stamp=${2:-}
if [ ! -d "$here/web/node_modules" ]; then
  echo "build-web: web/node_modules is missing; run scripts/install-deps.sh (or make deps) first" >&2
  exit 1
fi
cd "$here/web"
npx --no-install tsc --noEmit
npx --no-install vite build --logLevel warn --outDir "$out" --emptyOutDir
[ -z "$stamp" ] || touch "$stamp"
