#!/usr/bin/env bash
# CPU seconds to play the busy 60-second benchmark piece in real time through PulseAudio: our
# sequencer (seq_play_cpu, through the device layer) beside the fluidsynth command line on the same
# file and sound font. Needs a sound server (PULSE_SERVER, e.g. from scripts/services.sh).
#   bench/sequencer/cpu_vs_fluidsynth.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: cpu_vs_fluidsynth.sh BUILD_DIR}
player=$build/bin/seq_play_cpu
font=${TALUVO_SOUNDFONT:-/usr/share/sounds/sf2/default-GM.sf2}
if ! pactl info >/dev/null 2>&1; then
  echo "cpu_vs_fluidsynth: no sound server reachable (start one with scripts/services.sh)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$player" --make "$work/piece.mid"

cpu() { # prints user+system CPU seconds of the command
  /usr/bin/time -f "%U %S" -o "$work/time" "$@" >"$work/out" 2>&1 || { cat "$work/out" >&2; return 1; }
  awk '{printf "%.2f", $1 + $2}' "$work/time"
}

ours=$(TALUVO_AUDIO=pulse TALUVO_SOUNDFONT=$font cpu "$player" "$work/piece.mid")
echo "taluvo sequencer:       $ours CPU s   ($(cat "$work/out"))"
theirs=$(cpu fluidsynth -ni -q -a pulseaudio "$font" "$work/piece.mid")
echo "fluidsynth -ni -a pulse: $theirs CPU s"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio: %.3f (target at most 0.1)\n", a / b }'
