#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian's archive and npm.
# Idempotent: when everything is present it touches no network and takes seconds.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

debian_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format clang-tidy
  # native libraries
  libpulse-dev libmpg123-dev libvorbis-dev libsndfile1-dev libsoxr-dev
  libcurl4-openssl-dev libasio-dev nlohmann-json3-dev libspdlog-dev libssl-dev
  libsodium-dev libgtk-3-dev libwebkit2gtk-4.1-dev libsdbus-c++-dev libsystemd-dev
  libbrotli-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  # test tools: sound server, fixtures, buses, display, web driver, media keys
  pulseaudio pulseaudio-utils sox libsox-fmt-all lame flac vorbis-tools
  # benchmarks: the plain player the live cost is compared with, and a bare
  # web view the window's drawing cost is compared with
  mpg123 python3-gi gir1.2-webkit2-4.1
  dbus dbus-x11 xvfb xauth webkit2gtk-driver playerctl minisign imagemagick
  procps psmisc python3 curl ca-certificates openssl
  # the load check (scripts/stress-tests.sh)
  stress-ng
  # lint and format of the Python under tests/ and bench/
  flake8 black
  # the page's toolchain
  nodejs npm
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for pkg in "${debian_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

# npm is satisfied by the machine's own Node.js install when it has one.
if command -v npm >/dev/null 2>&1 && command -v node >/dev/null 2>&1; then
  filtered=()
  for pkg in "${missing[@]}"; do
    case "$pkg" in nodejs|npm) ;; *) filtered+=("$pkg") ;; esac
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "install-deps: Debian packages present"
fi

# The npm packages of the page and of the local service, from their lock
# files, each only when its lock changed since the last install.
for dir in web tools/local-service; do
  lock="$here/$dir/package-lock.json"
  [ -f "$lock" ] || continue
  stamp="$here/$dir/node_modules/.velmora-lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$stamp" "$lock"; then
    echo "install-deps: installing the npm packages of $dir"
    (cd "$here/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  else
    echo "install-deps: npm packages of $dir present"
  fi
done
