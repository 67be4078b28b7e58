#!/usr/bin/env bash
# Measures the figures of takes, on the disk of the folder given (default: a new folder in /tmp):
#   bench/takes/run.sh [BUILD_DIR] [DIR] [--past-4gib]
# --past-4gib also records past 4 GiB once (about 4.3 GB on the disk for a while; minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-${TALUVO_BUILD_DIR:-$root/build}}
bench=$build/bin/takes_bench
work=${2:-}
if [ -z "$work" ] || [ "$work" = "--past-4gib" ]; then work=$(mktemp -d /tmp/taluvo-takebench.XXXXXX); fi
mkdir -p "$work"

echo "== the cost of flushing: a 10-minute recording from the fast null source, with and without"
"$bench" flush-cost 10 "$work"
echo "== sound lost by kill -9 at 20 random moments (real-time null source)"
"$bench" kill-loss 20 "$work"
if [[ " $* " == *" --past-4gib "* ]]; then
  echo "== one recording past 4 GiB from the fast null source"
  "$bench" past-4gib "$work"
fi
