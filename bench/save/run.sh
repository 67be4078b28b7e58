#!/usr/bin/env bash
# Saving a 10-minute take (44.1 kHz, 16-bit stereo) as FLAC, Ogg Vorbis, Opus and MP3, beside sox
# (ffmpeg for Opus and MP3, which this sox does not write) converting the same wave file:
#   bench/save/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TALUVO_BUILD_DIR:-$root/build}}
runs=${2:-3}
work=$(mktemp -d /tmp/taluvo-savebench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Music-like content: two voices of tones and a little noise, so the encoders have work to do.
sox -D -n -r 44100 -c 2 -b 16 "$work/take.wav" synth 600 sine 220-880 sine 330-1320 remix 1 2 \
  gain -6 2>/dev/null
sox -D -n -r 44100 -c 2 -b 16 "$work/noise.wav" synth 600 pinknoise gain -30 2>/dev/null
sox -D -m "$work/take.wav" "$work/noise.wav" "$work/mixed.wav" && mv "$work/mixed.wav" "$work/take.wav"
rm -f "$work/noise.wav"
"$build/bin/save_bench" "$work/take.wav" "$work" "$runs"
