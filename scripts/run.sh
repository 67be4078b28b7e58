#!/usr/bin/env bash
# Builds and starts Taluvo: ./scripts/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" run
TALUVO_BUILD_DIR=${TALUVO_BUILD_DIR:-$root/build-run} "$root/scripts/build.sh" -DTALUVO_TESTS=OFF -DTALUVO_BENCH=OFF
exec "${TALUVO_BUILD_DIR:-$root/build-run}/bin/taluvo" "$@"
