#!/usr/bin/env bash
# Runs tests under sanitizers: ./scripts/sanitize.sh [app|thread]
#
# With no argument: builds the device layer's and platform/'s tests with the address and
# undefined-behaviour sanitizers (build-asan/) and runs them. This is the run scripts/test.sh makes.
#
# app: the same sanitizers over every test, the window's and the end-to-end tests too (all of app/
# built with them, in build-asan/). Not part of scripts/test.sh: the build alone takes about a
# quarter of an hour on two cores.
#
# thread: builds with the thread sanitizer (build-tsan/) and runs the device layer's tests, the
# mixer's tests and the window's tests that play and record. Reports from inside the libraries we
# use (not our code) are suppressed in scripts/tsan.supp, each with the reason. Not part of
# scripts/test.sh: it takes longer than the suite's time allows.
#
# The address run expects the test servers of scripts/test.sh; the thread run starts its own when
# none are given (PULSE_SERVER, DISPLAY). TALUVO_BUILD_ONLY=1: builds and stops there.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-address}
device_labels="mci|audio|waveaudio|cdaudio|sequencer|video"
device_targets=(taluvo_mci_drivers taluvo-mci mci_parser mci_engine mci_shell mci_devices mci_modules taluvo_wrong_version_module
                audio_backends audio_pulse waveaudio_device waveaudio_pulse waveaudio_takes waveaudio_trim
                cdaudio_cuesheet cdaudio_device cdaudio_shell cdaudio_pulse sequencer_midifile sequencer_device
                video_avivideo video_dat video_shell hostile_media)

case $mode in
address)
  build=${TALUVO_ASAN_BUILD_DIR:-$root/build-asan}
  sanitize=ON
  # platform/ too: the mixer over the sound server and the program's folders. Tests over the window
  # layer need all of app/ built with the sanitizers, about seven minutes more on two cores.
  targets=("${device_targets[@]}" menu_mixer_layer desktop_ProgramFolders)
  ;;
app)
  build=${TALUVO_ASAN_BUILD_DIR:-$root/build-asan}
  sanitize=ON
  targets=(all)
  ;;
thread)
  build=${TALUVO_TSAN_BUILD_DIR:-$root/build-tsan}
  sanitize=thread
  targets=("${device_targets[@]}" menu_mixer_layer menu_bas_mixer menu_window
           window_Layout window_Transport window_Cd window_Media window_Server window_Takes window_Save
           window_Input window_Trim)
  ;;
*)
  echo "usage: $0 [app|thread]" >&2
  exit 2
  ;;
esac

if [ ! -f "$build/build.ninja" ]; then
  # -O1, as the sanitizers' own guides advise: reports stay exact, and the build takes a third less
  # time than at -O2.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DTALUVO_SANITIZE=$sanitize \
    -DTALUVO_BENCH=OFF >/dev/null || exit 1
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" || exit 1
[ -z "${TALUVO_BUILD_ONLY:-}" ] || exit 0

if [ "$mode" = address ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  cd "$build" || exit 1
  status=0
  ctest --output-on-failure -j 2 -L "$device_labels" || status=1
  ctest --output-on-failure -j 2 -R '^(menu_mixer_layer|desktop_ProgramFolders)$' || status=1
  exit $status
fi

# Run on its own, the thread and app runs start the test servers themselves.
if [ -z "${PULSE_SERVER:-}" ] || [ -z "${DISPLAY:-}" ]; then
  work=$(mktemp -d /tmp/taluvo-services.XXXXXX)
  source "$root/scripts/services.sh"
  trap 'services_stop; rm -rf "$work"' EXIT
  services_start "$work" || exit 1
  rm -rf "$build/test-state" "$build/test-config"
fi
if [ "$mode" = app ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  cd "$build" || exit 1
  ctest --output-on-failure -j 2
  exit $?
fi
# Every report fails its test (exit code 66), and the run goes on to show all of them.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$root/scripts/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=4}
status=0
cd "$build" || exit 1
ctest --output-on-failure -j 2 -L "$device_labels" || status=1
ctest --output-on-failure -j 2 \
  -R '^(window_(Layout|Transport|Cd|Media|Server|Takes|Save|Input|Trim)|menu_(mixer_layer|bas_mixer|window))$' || status=1
exit $status
