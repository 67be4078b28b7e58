#!/usr/bin/env bash
# Builds and runs every test: ./scripts/test.sh [ctest arguments]
# Installs what is missing, starts a private sound server and an X server for the tests, runs the
# unit, integration and end-to-end tests, the device layer again under the address and undefined-
# behaviour sanitizers, and a bounded fuzzing pass, and stops the servers again.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALUVO_BUILD_DIR:-$root/build}

"$root/scripts/deps.sh" test || exit 1
# Line tables only (-g1): backtraces and sanitizer reports keep their files and lines, and the build
# takes about a quarter less time than with full debug information.
TALUVO_BUILD_DIR=$build "$root/scripts/build.sh" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" || exit 1

work=$(mktemp -d /tmp/taluvo-services.XXXXXX)
source "$root/scripts/services.sh"
trap 'services_stop; rm -rf "$work"' EXIT
services_start "$work" || exit 1

# With no ctest arguments, the sanitizer and fuzzing builds are made beside the tests, at the lowest
# priority: many tests wait on real time (sound played, windows shown) and leave the cores idle. A
# build that fails here fails again, with its errors shown, when its run below builds first.
side_build=
if [ $# -eq 0 ]; then
  (
    [ -n "${TALUVO_SKIP_SANITIZE:-}" ] || TALUVO_BUILD_ONLY=1 nice -n 19 "$root/scripts/sanitize.sh"
    [ -n "${TALUVO_SKIP_FUZZ:-}" ] || TALUVO_BUILD_ONLY=1 nice -n 19 "$root/scripts/fuzz.sh"
  ) >"$work/side-build.log" 2>&1 &
  side_build=$!
fi

# Each run starts with no takes or settings left over from an earlier one.
rm -rf "$build/test-state" "$build/test-config"
status=0
(cd "$build" && ctest --output-on-failure -j 2 "$@") || status=1

# With no ctest arguments, also the device layer under the sanitizers and a bounded fuzzing pass.
if [ $# -eq 0 ]; then
  wait "$side_build"
  if [ -z "${TALUVO_SKIP_SANITIZE:-}" ]; then "$root/scripts/sanitize.sh" || status=1; fi
  if [ -z "${TALUVO_SKIP_FUZZ:-}" ]; then "$root/scripts/fuzz.sh" || status=1; fi
fi
exit $status
