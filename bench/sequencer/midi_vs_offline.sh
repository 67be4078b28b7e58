#!/usr/bin/env bash
# CPU per 30 s of sound: taluvo-mci playing the first 30 s of a MIDI file in real time, beside
# FluidSynth's own offline render of the same file and sound font (`fluidsynth -ni -F out.wav -r
# 44100 FONT FILE`, reverb and chorus on), in turns, ROUNDS rounds. CPU is user + system time from
# wait4's rusage, in microseconds, of the whole process (start, sound font, play, exit).
#
# The offline render's figure is scaled to 30 s of sound by the length of what it wrote (it renders
# the whole file plus the tail it lets ring out); "per 30 s of the file" scales by the file's length
# instead. Ours plays exactly 0 to 30000 ms. Both also run once more with no sound to make (ours
# opens and closes the file; FluidSynth renders a file without notes), and "beyond the start" compares
# what the further seconds of sound cost, without each program's start (the sound font read, for
# one). The peak resident memory of each build's play is printed beside its CPU.
#
# Several BIN_DIRs (say, a build before a change and one after) take turns in the same run. Before
# the rounds, each build plays the span once through TALUVO_AUDIO=file:PATH and the files are compared
# sample for sample with the first build's.
#   bench/sequencer/midi_vs_offline.sh [-r ROUNDS] [-a AUDIO,...] BIN_DIR [BIN_DIR ...]
# AUDIO: the backends to play through (default "null", add "pulse" with a sound server running).
# MIDI file: TALUVO_BENCH_MIDI, else openttd-openmsx's 5432gone_redfarn.mid when installed, else the
# busy 60-second piece of seq_play_cpu (from the first BIN_DIR).
set -uo pipefail
rounds=3
audios=null
while getopts "r:a:" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    a) audios=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: midi_vs_offline.sh [-r ROUNDS] [-a AUDIO,...] BIN_DIR [BIN_DIR ...]" >&2; exit 2; }
command -v fluidsynth >/dev/null || { echo "midi_vs_offline: the fluidsynth command is missing" >&2; exit 1; }
font=${TALUVO_SOUNDFONT:-/usr/share/sounds/sf2/default-GM.sf2}
work=$(mktemp -d /tmp/taluvo-midibench.XXXXXX)
trap 'rm -rf "$work"' EXIT
midi=${TALUVO_BENCH_MIDI:-/usr/share/games/openttd/baseset/openmsx/5432gone_redfarn.mid}
if [ ! -f "$midi" ]; then
  midi=$work/piece.mid
  "$1/seq_play_cpu" --make "$midi" || exit 1
fi
echo "file: $midi   font: $font   rounds: $rounds"

# Prints "CPU_US VOLUNTARY_SWITCHES PEAK_RSS_KB" of the command (output to /dev/null).
cpu_us() {
  python3 - "$@" <<'PY'
import os, sys
null = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ, file_actions=null)
_, status, ru = os.wait4(pid, 0)
if status != 0:
    sys.exit("failed: " + " ".join(sys.argv[1:]))
print(int(round((ru.ru_utime + ru.ru_stime) * 1e6)), ru.ru_nvcsw, ru.ru_maxrss)
PY
}
# How far two recordings of the file backend (32-bit float) lie apart.
difference() {
  python3 - "$@" <<'PY'
import array, math, sys
def samples(path):
    data = open(path, "rb").read()
    return array.array("f", data[data.find(b"data") + 8:])
a, b = samples(sys.argv[1]), samples(sys.argv[2])
if len(a) != len(b):
    print("lengths %d and %d" % (len(a), len(b)))
else:
    diffs = [abs(x - y) for x, y in zip(a, b)]
    print("the largest difference is %.1f dB below full scale, in %.1f %% of the samples"
          % (-20 * math.log10(max(diffs)), 100.0 * sum(d > 0 for d in diffs) / len(diffs)))
PY
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
# The shell of BIN_DIR playing 0 to 30 s; opening and closing the file alone (the sound font and the
# instruments read, the process started and ended).
play() { cpu_us "$1/taluvo-mci" "open $midi type sequencer alias s" "play s from 0 to 30000 wait" "close s"; }
openOnly() { cpu_us "$1/taluvo-mci" "open $midi type sequencer alias s" "close s"; }
# A MIDI file with no notes: FluidSynth's offline render of it costs its start (and a short tail).
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\0\4\0\377\57\0' > "$work/empty.mid"

# The same samples from every build (all at once: each takes 30 s).
i=0
for bin in "$@"; do
  TALUVO_AUDIO=file:$work/heard$i.wav play "$bin" >/dev/null &
  i=$((i + 1))
done
wait
i=0
for bin in "$@"; do
  if [ $i -gt 0 ]; then
    if cmp -s "$work/heard0.wav" "$work/heard$i.wav"; then
      echo "samples: $bin plays the same samples as $1"
    else
      echo "samples: $bin DIFFERS from $1: $(difference "$work/heard0.wav" "$work/heard$i.wav")"
    fi
  fi
  i=$((i + 1))
done

fileSeconds=$("$1/taluvo-mci" "open $midi type sequencer alias s" "status s length" "close s" | head -n1)
fileSeconds=$(awk -v ms="$fileSeconds" 'BEGIN { printf "%.3f", ms / 1000 }')
declare -A cpu switches rss opened
offline=()
offlineStart=()
for r in $(seq 1 "$rounds"); do
  read -r us _ < <(cpu_us fluidsynth -ni -q -F "$work/offline.wav" -r 44100 "$font" "$midi") || exit 1
  offline+=("$us")
  read -r us _ < <(cpu_us fluidsynth -ni -q -F "$work/empty.wav" -r 44100 "$font" "$work/empty.mid") || exit 1
  offlineStart+=("$us")
  for bin in "$@"; do
    read -r us _ < <(TALUVO_AUDIO=null openOnly "$bin") || exit 1
    opened["$bin"]+=" $us"
  done
  for audio in ${audios//,/ }; do
    for bin in "$@"; do
      read -r us sw kb < <(TALUVO_AUDIO=$audio play "$bin") || exit 1
      cpu["$audio|$bin"]+=" $us"
      switches["$audio|$bin"]+=" $sw"
      rss["$audio|$bin"]+=" $kb"
    done
  done
done
seconds() { python3 -c "import wave,sys; w=wave.open(sys.argv[1]); print(w.getnframes()/w.getframerate())" "$1"; }
rendered=$(seconds "$work/offline.wav")
renderedEmpty=$(seconds "$work/empty.wav")
mo=$(median "${offline[@]}")
ms=$(median "${offlineStart[@]}")
perSound=$(awk -v us="$mo" -v s="$rendered" 'BEGIN { printf "%.0f", us * 30 / s }')
perFile=$(awk -v us="$mo" -v s="$fileSeconds" 'BEGIN { printf "%.0f", us * 30 / s }')
# Beyond the start: what each further second of sound costs. The offline render's start is its run
# of the empty file less the short tail that run renders.
perSoundBeyond=$(awk -v a="$mo" -v b="$ms" -v s="$rendered" -v e="$renderedEmpty" \
  'BEGIN { printf "%.0f", (a - b) * 30 / (s - e) }')
echo "fluidsynth -F: ${offline[*]} us for $rendered s of sound (the file: $fileSeconds s)"
echo "  per 30 s of sound: $perSound us; per 30 s of the file: $perFile us"
echo "  the empty file: ${offlineStart[*]} us ($renderedEmpty s); per 30 s of sound beyond the start: $perSoundBeyond us"
for bin in "$@"; do
  echo "$bin open and close alone: ${opened["$bin"]} us"
done
for audio in ${audios//,/ }; do
  for bin in "$@"; do
    m=$(median ${cpu["$audio|$bin"]})
    s=$(median ${switches["$audio|$bin"]})
    k=$(median ${rss["$audio|$bin"]})
    o=$(median ${opened["$bin"]})
    printf '%s %-6s %s us (median %s, %s voluntary switches, peak %s KB)  ratio %.2f (per 30 s of the file: %.2f; beyond the start: %.2f)\n' \
      "$bin" "$audio" "${cpu["$audio|$bin"]}" "$m" "$s" "$k" \
      "$(awk -v a="$m" -v b="$perSound" 'BEGIN { print a / b }')" \
      "$(awk -v a="$m" -v b="$perFile" 'BEGIN { print a / b }')" \
      "$(awk -v a="$m" -v o="$o" -v b="$perSoundBeyond" 'BEGIN { print (a - o) / b }')"
  done
done
