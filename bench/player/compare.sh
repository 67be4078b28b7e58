#!/usr/bin/env bash
# The playing figures of two builds side by side in one run (for a change to the player core or the
# drivers): CPU to play 60 s of WAV beside paplay, MIDI CPU beside the fluidsynth command line, and the
# window's CPU while a WAV plays. Each figure alternates the builds so they meet the same load.
#   bench/player/compare.sh BEFORE_BIN_DIR AFTER_BIN_DIR [ROUNDS]
# Needs DISPLAY and PULSE_SERVER (scripts/services.sh); CPU is read from rusage (microseconds).
set -uo pipefail
before=${1:?BEFORE_BIN_DIR}; after=${2:?AFTER_BIN_DIR}; rounds=${3:-2}
font=${TALUVO_SOUNDFONT:-/usr/share/sounds/sf2/default-GM.sf2}
work=$(mktemp -d /tmp/taluvo-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/60s.wav" synth 60 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/10s.wav" synth 10 sine 440 vol 0.5
"$after/seq_play_cpu" --make "$work/piece.mid"

# CPU seconds (user + system) of a command, from wait4's rusage.
cpu() {
  python3 - "$@" <<'PY'
import os, sys, resource
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY); os.dup2(fd, 1); os.dup2(fd, 2)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, ru = os.wait4(pid, 0)
print("%.3f" % (ru.ru_utime + ru.ru_stime))
PY
}

for round in $(seq 1 "$rounds"); do
  for build in "$before" "$after"; do
    name=$([ "$build" = "$before" ] && echo before || echo after)
    echo "round $round $name: wave 60 s: $(TALUVO_AUDIO=pulse "$build/waveaudio_bench" play-vs-paplay "$work/60s.wav")"
    echo "round $round $name: midi 60 s: $(TALUVO_AUDIO=pulse TALUVO_SOUNDFONT=$font cpu "$build/seq_play_cpu" "$work/piece.mid") CPU s"
    echo "round $round $name: window, wav playing: $(TALUVO_AUDIO=pulse QT_QPA_PLATFORM=xcb "$build/window_playcpu" wav "$work/10s.wav" 6 2>&1 | tail -n 1)"
  done
  echo "round $round fluidsynth -ni -a pulseaudio: $(cpu fluidsynth -ni -q -a pulseaudio "$font" "$work/piece.mid") CPU s"
done
