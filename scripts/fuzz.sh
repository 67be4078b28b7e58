#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a bounded time
# (TALUVO_FUZZ_SECONDS, default 20). Exits non-zero when a target finds a crash, leak or hang.
# TALUVO_BUILD_ONLY=1: builds and stops there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALUVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${TALUVO_FUZZ_SECONDS:-20}

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DTALUVO_FUZZ=ON >/dev/null || exit 1
fi
cmake --build "$build" -j "$(nproc)" || exit 1
[ -z "${TALUVO_BUILD_ONLY:-}" ] || exit 0

# One target: fuzzes it for the bounded time; the exit status tells whether it found a fault.
fuzz_one() {
  local target=$1 name corpus seeds kept
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/${name%_fuzz}"
  # What earlier runs found, kept small in the repository (TALUVO_FUZZ_KEEP=1 merges this run's finds
  # into it), so that each run starts from there.
  kept="$root/fuzz/corpus/${name%_fuzz}"
  echo "fuzz: $name for ${seconds}s"
  if ! (cd "$build" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" $( [ -d "$kept" ] && echo "$kept") $( [ -d "$seeds" ] && echo "$seeds") \
        >"$build/$name.log" 2>&1); then
    echo "fuzz: $name failed; see $build/$name.log" >&2
    tail -n 40 "$build/$name.log" >&2
    return 1
  fi
  if [ -n "${TALUVO_FUZZ_KEEP:-}" ]; then
    mkdir -p "$kept"
    (cd "$build" && "$target" -merge=1 "$kept" "$corpus" >>"$build/$name.log" 2>&1)
  fi
  return 0
}

# As many targets at a time as there are cores.
status=0
running=()
for target in "$build"/bin/*_fuzz; do
  [ -x "$target" ] || continue
  fuzz_one "$target" &
  running+=($!)
  if [ ${#running[@]} -ge "$(nproc)" ]; then
    wait "${running[0]}" || status=1
    running=("${running[@]:1}")
  fi
done
for pid in "${running[@]}"; do
  wait "$pid" || status=1
done
exit $status
