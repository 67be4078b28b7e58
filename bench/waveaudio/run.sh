#!/usr/bin/env bash
# Measures the waveaudio figures against a private sound server:
#   bench/waveaudio/run.sh [BUILD_DIR]
# Prints one line per figure; the targets are in the comments of WaveAudioBench.cpp's caller below.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TALUVO_BUILD_DIR:-$root/build}}
bench=$build/bin/waveaudio_bench
work=$(mktemp -d /tmp/taluvo-wavebench.XXXXXX)
source "$root/scripts/services.sh"
trap 'services_stop; rm -rf "$work"' EXIT
services_start "$work/services"
sox -n -r 44100 -c 2 -b 16 "$work/60s.wav" synth 60 sine 440 vol 0.5
sox -n -r 44100 -c 2 -b 16 "$work/10s.wav" synth 10 sine 440 vol 0.5
# Let the new server's null sinks settle (their first stream starts late).
paplay "$work/10s.wav" --volume=0 & sleep 2; kill $! 2>/dev/null || true

echo "play 60 s through the server, beside paplay (target: taluvo_cpu <= 1.3 x paplay_cpu)"
"$bench" play-vs-paplay "$work/60s.wav"
echo "100 status position queries a second while playing (target: < 1 % of one core)"
"$bench" status-load "$work/10s.wav"
echo "recording 10 minutes at 48 kHz stereo, faster than real time (target: growth < 5 MB)"
"$bench" record-memory 600
echo "play to first frames in the sink (target: median < 20 ms)"
"$bench" latency "$work/10s.wav" 25
