#!/usr/bin/env bash
# The shell's own cost, in one run (CPU from wait4's rusage, in microseconds):
#  1. `taluvo-mci 'sysinfo all quantity'`: what starting the shell costs before it opens anything.
#     With several BIN_DIRs (say, before and after a change) they take turns.
#  2. Playing a 30 s WAV with `taluvo-mci 'play FILE wait'` (the whole process, first BIN_DIR),
#     beside paplay on the same file, in turns.
# The programs are started with posix_spawn, so the figures hold only the program's own CPU, not the
# copying of the measuring process that a fork would add.
# Needs PULSE_SERVER (scripts/services.sh).   bench/shell/run.sh BIN_DIR [BIN_DIR ...] [ROUNDS]
set -uo pipefail
bins=()
rounds=5
for arg in "$@"; do
  if [[ $arg =~ ^[0-9]+$ ]]; then rounds=$arg; else bins+=("$arg"); fi
done
[ ${#bins[@]} -ge 1 ] || { echo "usage: run.sh BIN_DIR [BIN_DIR ...] [ROUNDS]" >&2; exit 2; }
bin=${bins[0]}
work=$(mktemp -d /tmp/taluvo-shellbench.XXXXXX)
trap 'rm -rf "$work"' EXIT
sox -n -r 44100 -c 2 -b 16 "$work/30s.wav" synth 30 sine 440 vol 0.5

# Microseconds of CPU (user + system) of a command.
cpu_us() {
  python3 - "$@" <<'PY'
import os, sys
null = [(os.POSIX_SPAWN_OPEN, fd, os.devnull, os.O_WRONLY, 0) for fd in (1, 2)]
pid = os.posix_spawnp(sys.argv[1], sys.argv[1:], os.environ, file_actions=null)
_, status, ru = os.wait4(pid, 0)
print(int(round((ru.ru_utime + ru.ru_stime) * 1e6)))
PY
}
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }

declare -A start
for i in $(seq 1 $((rounds * 4))); do
  for b in "${bins[@]}"; do start[$b]+=" $(cpu_us "$b/taluvo-mci" "sysinfo all quantity")"; done
done
for b in "${bins[@]}"; do
  echo "$b/taluvo-mci 'sysinfo all quantity': median $(median ${start[$b]}) us CPU ($((rounds * 4)) runs)"
done

ours=(); theirs=()
for i in $(seq 1 "$rounds"); do
  ours+=("$(TALUVO_AUDIO=pulse cpu_us "$bin/taluvo-mci" "play $work/30s.wav wait")")
  theirs+=("$(cpu_us paplay "$work/30s.wav")")
done
mo=$(median "${ours[@]}"); mt=$(median "${theirs[@]}")
echo "play 30 s WAV: taluvo-mci ${ours[*]} us (median $mo); paplay ${theirs[*]} us (median $mt)"
awk -v a="$mo" -v b="$mt" 'BEGIN { printf "ratio taluvo-mci / paplay: %.2f\n", a / b }'
