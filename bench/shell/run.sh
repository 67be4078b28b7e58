#!/usr/bin/env bash
# The shell's own cost, in one run (CPU from wait4's rusage, in microseconds):
#  1. `taluvo-mci 'sysinfo all quantity'`: what starting the shell costs before it opens anything.
#  2. Playing a 30 s WAV with `taluvo-mci 'play FILE wait'` (the whole process), beside paplay on the
#     same file, in turns.
# Needs PULSE_SERVER (scripts/services.sh).   bench/shell/run.sh BIN_DIR [ROUNDS]
set -uo pipefail
bin=${1:?BIN_DIR}; rounds=${2:-5}
work=$(mktemp -d /tmp/taluvo-shellbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/30s.wav" synth 30 sine 440 vol 0.5

# Microseconds of CPU (user + system) of a command.
cpu_us() {
  python3 - "$@" <<'PY'
import os, sys
pid = os.fork()
if pid == 0:
    fd = os.open(os.devnull, os.O_WRONLY); os.dup2(fd, 1); os.dup2(fd, 2)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, ru = os.wait4(pid, 0)
print(int(round((ru.ru_utime + ru.ru_stime) * 1e6)))
PY
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

start=()
for i in $(seq 1 $((rounds * 4))); do start+=("$(cpu_us "$bin/taluvo-mci" "sysinfo all quantity")"); done
echo "taluvo-mci 'sysinfo all quantity': median $(median "${start[@]}") us CPU (${#start[@]} runs)"

ours=(); theirs=()
for i in $(seq 1 "$rounds"); do
  ours+=("$(TALUVO_AUDIO=pulse cpu_us "$bin/taluvo-mci" "play $work/30s.wav wait")")
  theirs+=("$(cpu_us paplay "$work/30s.wav")")
done
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
echo "play 30 s WAV: taluvo-mci ${ours[*]} us (median $mo); paplay ${theirs[*]} us (median $mt)"
awk -v a="$mo" -v b="$mt" 'BEGIN { printf "ratio taluvo-mci / paplay: %.2f\n", a / b }'
