#!/usr/bin/env bash
# Test peers: a private PulseAudio daemon with null sinks, and an Xvfb server.
#   source scripts/services.sh; services_start DIR; ...; services_stop
# services_start exports PULSE_SERVER, PULSE_RUNTIME_PATH and DISPLAY. The daemon has:
#   sink "out" (default): what programs play; its monitor "out.monitor" is what was heard
#   sink "micfeed": what a test plays to be recorded; source "mic" (default) is its monitor
services_start() {
  local dir=$1
  mkdir -p "$dir/run"
  chmod 700 "$dir/run"
  export PULSE_RUNTIME_PATH="$dir/run"
  export PULSE_SERVER="unix:$dir/run/native"
  export PULSE_STATE_PATH="$dir/state"
  cat > "$dir/test.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
load-module module-null-sink sink_name=out sink_properties=device.description=out
load-module module-null-sink sink_name=micfeed sink_properties=device.description=micfeed
load-module module-remap-source master=micfeed.monitor source_name=mic source_properties=device.description=mic
set-default-sink out
set-default-source mic
PA
  pulseaudio -D -n -F "$dir/test.pa" --exit-idle-time=-1 --disallow-exit --disallow-module-loading=0 \
    --log-target="file:$dir/pulse.log" 2>>"$dir/pulse.err" || true
  local i
  for i in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if ! pactl info >/dev/null 2>&1; then
    echo "services: the test sound server did not start (see $dir/pulse.log)" >&2
    return 1
  fi
  # An idle null sink delays a new stream's first data; keep one silent stream in each.
  pacat --latency-msec=20 -d out --raw /dev/zero >/dev/null 2>&1 &
  SERVICES_PIDS="$!"
  pacat --latency-msec=20 -d micfeed --raw /dev/zero >/dev/null 2>&1 &
  SERVICES_PIDS="$SERVICES_PIDS $!"

  # -noreset: by default the server resets when its last client leaves, and a program that connects
  # during the reset is refused.
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$dir/xdisplay" >"$dir/xvfb.log" 2>&1 &
  SERVICES_PIDS="$SERVICES_PIDS $!"
  for i in $(seq 1 100); do [ -s "$dir/xdisplay" ] && break; sleep 0.1; done
  if [ ! -s "$dir/xdisplay" ]; then
    echo "services: Xvfb did not start (see $dir/xvfb.log)" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$dir/xdisplay")"
  SERVICES_DIR=$dir
}

services_stop() {
  [ -n "${SERVICES_PIDS:-}" ] && kill $SERVICES_PIDS 2>/dev/null
  [ -n "${PULSE_SERVER:-}" ] && pulseaudio --kill 2>/dev/null
  # pulseaudio --kill finds the daemon through PULSE_RUNTIME_PATH; make sure it is gone.
  if [ -n "${SERVICES_DIR:-}" ] && [ -f "$SERVICES_DIR/run/pid" ]; then
    kill "$(cat "$SERVICES_DIR/run/pid" 2>/dev/null)" 2>/dev/null
  fi
  SERVICES_PIDS=""
  return 0
}
