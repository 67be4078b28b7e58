#!/usr/bin/env bash
# The window's CPU while a WAV plays, for two builds side by side: window_playcpu of each build in
# turns over the same file, ROUNDS rounds (default 3), under the test servers of scripts/services.sh
# (started here unless DISPLAY and PULSE_SERVER are set). Prints each run and the medians.
#   bench/window/playcpu_compare.sh BUILD_A BUILD_B [ROUNDS] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
a=$1 b=$2 rounds=${3:-3} seconds=${4:-8}
work=$(mktemp -d)
started=""
cleanup() {
  [ -n "$started" ] && services_stop
  rm -rf "$work"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] || [ -z "${PULSE_SERVER:-}" ]; then
  # shellcheck source=/dev/null
  source "$root/scripts/services.sh"
  services_start "$work/services" >/dev/null
  started=1
fi
sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth $((seconds + 2)) sine 440 vol 0.5
declare -A runs=([A]="" [B]="")
for ((r = 1; r <= rounds; r++)); do
  for side in A B; do
    build=$a
    [ "$side" = B ] && build=$b
    line=$("$build/bin/window_playcpu" wav "$work/tone.wav" "$seconds" 2>/dev/null | grep '^WAV file')
    pct=$(sed -E 's/.*window ([0-9.]+)%.*/\1/' <<<"$line")
    echo "round $r $side: $line"
    runs[$side]+="$pct "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
echo "median window CPU, % of one core: A $(median "${runs[A]}")  B $(median "${runs[B]}")"
