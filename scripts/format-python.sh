#!/usr/bin/env bash
# Formats every tracked Python file (tests/, bench/, scripts/) with black, in
# the layout pyproject.toml sets. With --check it changes nothing and fails
# when a file would change; then flake8 (.flake8) lints the same files.
#
#   scripts/format-python.sh           format
#   scripts/format-python.sh --check   check the layout and lint
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
for tool in black flake8; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh"; exit 1; }
done
mapfile -t files < <(git ls-files '*.py')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = "--check" ]; then
  black --quiet --check --diff "${files[@]}"
  flake8 "${files[@]}"
else
  black --quiet "${files[@]}"
fi
