#!/usr/bin/env bash
# Start-up time under Xvfb: from exec to the window being mapped, for taluvo and for xmessage (the
# floor: a minimal X client), in one run. Needs DISPLAY and PULSE_SERVER (scripts/services.sh).
#   bench/window/startup.sh BUILD_DIR [ROUNDS]
set -uo pipefail
build=${1:?build folder}
rounds=${2:-5}
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime

now_ms() { date +%s%N | awk '{printf "%.1f", $1/1e6}'; }

# Milliseconds from starting "$@" until a mapped window named $name exists.
time_to_map() {
  local name=$1; shift
  local t0 t1 pid
  t0=$(now_ms)
  "$@" >/dev/null 2>&1 &
  pid=$!
  local deadline=$(( $(date +%s) + 20 ))
  until xdotool search --onlyvisible --name "^${name}\$" >/dev/null 2>&1; do
    if [ "$(date +%s)" -gt "$deadline" ]; then kill "$pid" 2>/dev/null; echo "no window named $name" >&2; echo NaN; return; fi
    sleep 0.005
  done
  t1=$(now_ms)
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.1f", b-a}'
}

tal=(); xm=()
for i in $(seq 1 "$rounds"); do
  xm+=("$(time_to_map XmsgBench xmessage -title XmsgBench hello)")
  tal+=("$(time_to_map Taluvo "$build/bin/taluvo")")
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
mt=$(median "${tal[@]}"); mx=$(median "${xm[@]}")
echo "taluvo:   ${tal[*]} ms (median $mt)"
echo "xmessage: ${xm[*]} ms (median $mx)"
awk -v t="$mt" -v x="$mx" 'BEGIN{printf "ratio taluvo/xmessage: %.2f\n", t/x}'
