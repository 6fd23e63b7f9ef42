#!/usr/bin/env bash
# The environment the tests run in: a private PulseAudio server with two null
# sinks at 48 kHz, a private D-Bus session bus and an X server (Xvfb).
#
#   eval "$(scripts/test-env.sh)"       start (or reuse) and export its variables
#   scripts/test-env.sh stop            end exactly the processes it started
#
# Works as root and as a normal user, on a machine without a sound card. State
# lives in $VELMORA_TEST_ENV_DIR (default: .test-env in the checkout), so two
# checkouts on one machine each get their own servers.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${VELMORA_TEST_ENV_DIR:-$here/.test-env}
pids_file=$dir/pids
env_file=$dir/env

log() { echo "test-env: $*" >&2; }

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }

stop_all() {
  [ -f "$pids_file" ] || { log "nothing to stop"; return 0; }
  while read -r name pid; do
    if alive "$pid"; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do alive "$pid" || break; sleep 0.1; done
      alive "$pid" && kill -9 "$pid" 2>/dev/null || true
      log "stopped $name ($pid)"
    fi
  done < "$pids_file"
  rm -f "$pids_file" "$env_file"
}

pid_of() { [ -f "$pids_file" ] && awk -v n="$1" '$1 == n { print $2 }' "$pids_file" | tail -n 1; }

record() { echo "$1 $2" >> "$pids_file"; }

pulse_up() {
  PULSE_SERVER="unix:$dir/pulse/native" pactl info >/dev/null 2>&1
}

start_pulse() {
  mkdir -p "$dir/pulse/runtime" "$dir/pulse/state" "$dir/pulse/home/.config/pulse"
  # The daemon reads its settings from its (private) home. Shared memory is off (audio is
  # copied over the socket): with it, PulseAudio 16 aborts now and then on a client's block
  # ("memblock.c: Assertion 'pa_atomic_load(&b->pool->stat.n_imported) > 0' failed"), which
  # takes every later sound test of the run down with it.
  cat > "$dir/pulse/home/.config/pulse/daemon.conf" <<CONF
default-sample-rate = 48000
alternate-sample-rate = 48000
default-sample-format = float32le
exit-idle-time = -1
flat-volumes = no
CONF
  cat > "$dir/pulse/default.pa" <<CONF
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/pulse/native
load-module module-null-sink sink_name=velmora_stereo rate=48000 channels=2 channel_map=front-left,front-right sink_properties="device.description='Velmora Stereo'"
load-module module-null-sink sink_name=velmora_quad rate=48000 channels=4 channel_map=front-left,front-right,rear-left,rear-right sink_properties="device.description='Velmora Quad'"
set-default-sink velmora_stereo
CONF
  rm -f "$dir/pulse/native"
  # Off the session bus: it would hold the sound server's D-Bus name there,
  # and a test's own server that finds the name taken refuses to start.
  DBUS_SESSION_BUS_ADDRESS=disabled: HOME="$dir/pulse/home" XDG_CONFIG_HOME="$dir/pulse/home/.config" PULSE_RUNTIME_PATH="$dir/pulse/runtime" PULSE_STATE_PATH="$dir/pulse/state" \
    pulseaudio -n -F "$dir/pulse/default.pa" -p /usr/lib/pulse-*/modules \
      --daemonize=yes --system=false --use-pid-file=yes --exit-idle-time=-1 --disallow-exit \
      --disallow-module-loading=no --disable-shm=yes --log-target=file:"$dir/pulse/log" \
      2>>"$dir/pulse/log" || true
  for _ in $(seq 1 100); do pulse_up && break; sleep 0.1; done
  pulse_up || { log "PulseAudio did not start; see $dir/pulse/log"; exit 1; }
  record pulseaudio "$(cat "$dir/pulse/runtime/pid")"
  # An idle null sink stalls its clients for up to 2 s: keep a reader on each monitor.
  local sink channels
  for sink in velmora_stereo:2 velmora_quad:4; do
    channels=${sink#*:}; sink=${sink%:*}
    PULSE_SERVER="unix:$dir/pulse/native" setsid parec --latency-msec=10 --format=float32le \
      --rate=48000 --channels="$channels" -d "$sink.monitor" >/dev/null 2>&1 &
    record "parec-$sink" $!
  done
  log "PulseAudio up on unix:$dir/pulse/native"
}

start_dbus() {
  local out
  out=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
  echo "$out" | sed -n 1p > "$dir/dbus-address"
  record dbus-daemon "$(echo "$out" | sed -n 2p)"
  log "D-Bus session bus up"
}

start_xvfb() {
  local fifo=$dir/xvfb-display
  rm -f "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
  record Xvfb $!
  for _ in $(seq 1 100); do [ -s "$fifo" ] && break; sleep 0.1; done
  [ -s "$fifo" ] || { log "Xvfb did not start; see $dir/xvfb.log"; exit 1; }
  log "Xvfb up on :$(cat "$fifo")"
}

start_all() {
  mkdir -p "$dir"
  if ! alive "$(pid_of pulseaudio)" || ! pulse_up; then
    start_pulse
  fi
  if ! alive "$(pid_of dbus-daemon)"; then
    start_dbus
  fi
  if ! alive "$(pid_of Xvfb)"; then
    start_xvfb
  fi
  mkdir -p "$dir/runtime" && chmod 700 "$dir/runtime"
  cat > "$env_file" <<ENV
export PULSE_SERVER=unix:$dir/pulse/native
export DBUS_SESSION_BUS_ADDRESS=$(cat "$dir/dbus-address")
export DISPLAY=:$(cat "$dir/xvfb-display")
export XDG_RUNTIME_DIR=$dir/runtime
export VELMORA_TEST_ENV_DIR=$dir
ENV
  cat "$env_file"
}

case "${1:-start}" in
  start) start_all ;;
  stop) stop_all ;;
  env) cat "$env_file" ;;
  *) echo "usage: $0 [start|stop|env]" >&2; exit 2 ;;
esac
