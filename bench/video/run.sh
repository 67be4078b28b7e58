#!/usr/bin/env bash
# avivideo figures, window-less, in one run:
#  1. CPU seconds to play a 60 s 640x480 25 fps AVI (MPEG-4 + PCM) in real time through PulseAudio,
#     frames presented at 640x480; next to the ffmpeg command line doing the same work on the same
#     file (decoding in real time, the sound to PulseAudio, the pictures converted to BGRA).
#  2. Step and back latency (command to frame presented) on a file with a keyframe every 250 frames.
# Usage: bench/video/run.sh [BUILD_DIR]   (BUILD_DIR holds bin/video_bench; default build-video)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-video}
bench=$build/bin/video_bench
[ -x "$bench" ] || { echo "run.sh: $bench not built (cmake --build $build --target video_bench)" >&2; exit 1; }

work=$(mktemp -d)
cleanup() { services_stop || true; rm -rf "$work"; }
source "$root/scripts/services.sh"
trap cleanup EXIT
services_start "$work/services"

ffmpeg -v error -y -f lavfi -i "testsrc2=s=640x480:r=25:d=60" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=60" \
  -c:v mpeg4 -q:v 4 -c:a pcm_s16le "$work/play.avi"
ffmpeg -v error -y -f lavfi -i "testsrc2=s=640x480:r=25:d=30" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=30" \
  -c:v mpeg4 -q:v 4 -g 250 -bf 0 -c:a pcm_s16le "$work/gop250.avi"

# CPU seconds (user + system) of a child process, measured by the kernel.
cpu_of() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=False)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.2f" % (u.ru_utime + u.ru_stime))' "$@"
}

echo "== play 60 s 640x480 25 fps MPEG-4 + PCM, real time, PulseAudio"
TALUVO_AUDIO=pulse cpu_of "$bench" play "$work/play.avi" | sed 's/^\([0-9.]*\)$/taluvo  cpu \1 s (whole process)/'
cpu_of ffmpeg -v error -re -i "$work/play.avi" -map 0:a -f pulse default -map 0:v -pix_fmt bgra -f null - |
  sed 's/^/ffmpeg  cpu /; s/$/ s (whole process)/'

echo "== step and back, keyframe every 250 frames (640x480 MPEG-4)"
TALUVO_AUDIO=null "$bench" step "$work/gop250.avi"
