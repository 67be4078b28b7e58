#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a bounded time
# (TALUVO_FUZZ_SECONDS, default 20). Exits non-zero when a target finds a crash, leak or hang.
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

status=0
for target in "$build"/bin/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/seeds/${name%_fuzz}"
  echo "fuzz: $name for ${seconds}s"
  if ! (cd "$build" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" $( [ -d "$seeds" ] && echo "$seeds") >"$build/$name.log" 2>&1); then
    echo "fuzz: $name failed; see $build/$name.log" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  fi
done
exit $status
