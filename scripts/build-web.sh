#!/usr/bin/env bash
# Builds the page into <out dir> for embedding into the program; run by the
# CMake build. [settings file]: lines NAME=value (the page's Vite variables,
# written by the CMake build from its cache variables, which take their
# defaults from the environment). Fails clearly when the page's npm packages
# are not installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: build-web.sh <out dir> [stamp file] [settings file]}
stamp=${2:-}
settings=${3:-}
if [ ! -d "$here/web/node_modules" ]; then
  echo "build-web: web/node_modules is missing; run scripts/install-deps.sh (or make deps) first" >&2
  exit 1
fi
if [ -n "$settings" ]; then
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in VITE_*=*) ;; *) continue ;; esac
    export "${line%%=*}=${line#*=}"
  done <"$settings"
fi
cd "$here/web"
npx --no-install tsc --noEmit
npx --no-install vite build --logLevel warn --outDir "$out" --emptyOutDir
[ -z "$stamp" ] || touch "$stamp"
