#!/usr/bin/env bash
# Measures the figures of trimming on the disk of the folder given (default: a new folder in /tmp):
#   bench/trim/run.sh [BUILD_DIR] [DIR] [MINUTES]
# An hour's take is about 635 MB; the cut at the start and the cp beside it need as much again.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TALUVO_BUILD_DIR:-$root/build}}
work=${2:-}
made=
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/taluvo-trimbench.XXXXXX)
  made=$work
fi
mkdir -p "$work"
"$build/bin/trim_bench" "$work" "${3:-60}" 3
if [ -n "$made" ]; then rm -rf "$made"; fi
