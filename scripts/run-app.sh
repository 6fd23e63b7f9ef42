#!/usr/bin/env bash
# Starts the program from a build folder, with the local service beside it:
# the service listens on 127.0.0.1:8787 (the page's default API address in
# development builds) and keeps its data under the user's data directory.
# Stopping the program stops the service. VELMORA_LOCAL_SERVICE=0 skips it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-build/dev}
if [ ! -x "$build/src/velmora" ]; then
  echo "velmora: the program is not built yet in $build" >&2
  exit 1
fi

if [ "${VELMORA_LOCAL_SERVICE:-1}" = 0 ]; then
  exec "$build/src/velmora"
fi

port=${VELMORA_SERVICE_PORT:-8787}
state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/com.velmoraapp"
mkdir -p "$state_dir"
service_log="$state_dir/local-service.log"
echo "run: starting the local service on 127.0.0.1:$port (log: $service_log; the first start makes the demo catalogue's audio)"
coproc SERVICE { exec "$here/scripts/local-service.sh" --port "$port" 2>>"$service_log"; }
service_pid=$SERVICE_PID
stop_service() {
  kill -TERM "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
}
trap stop_service EXIT

if ! read -r -t 600 ready <&"${SERVICE[0]}" || [[ "$ready" != "listening on "* ]]; then
  echo "run: the local service did not start; the end of its log:" >&2
  tail -n 20 "$service_log" >&2
  exit 1
fi
echo "run: local service $ready; sign in as demo@velmora.test / velmora-demo"

"$build/src/velmora"
