#!/usr/bin/env bash
# Builds the device layer's tests with the address and undefined-behaviour sanitizers (build-asan/)
# and runs them. The window tests are left to the normal build: Qt's own allocations make the
# sanitized runs slow without telling more about our code.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALUVO_ASAN_BUILD_DIR:-$root/build-asan}
targets=(taluvo_mci_drivers taluvo-mci mci_parser mci_engine mci_shell mci_devices mci_modules taluvo_wrong_version_module
         audio_backends audio_pulse waveaudio_device waveaudio_pulse waveaudio_takes waveaudio_trim
         cdaudio_cuesheet cdaudio_device cdaudio_shell cdaudio_pulse sequencer_midifile sequencer_device
         video_avivideo video_dat video_shell)

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DTALUVO_SANITIZE=ON \
    -DTALUVO_BENCH=OFF >/dev/null || exit 1
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" || exit 1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build" && ctest --output-on-failure -j 2 -L "mci|audio|waveaudio|cdaudio|sequencer|video"
