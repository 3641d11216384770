#!/usr/bin/env bash
# ESC through the real stack while a program floods the panel's D-Bus
# service with calls, against ESC with no program calling, press by press
# in the same run (bench/esc_flood.cpp). Prints p50, p90, p99 and worst of
# both, the ratios and what the flood achieved.
#   bench/esc_flood.sh [presses each, default 500] [calls per second, default 1000]
#                      [mix: all (default), reads, updates]
set -euo pipefail
cd "$(dirname "$0")/.."
presses=${1:-500}
rate=${2:-1000}
mix=${3:-all}
scripts/setup
. scripts/build.sh
release_build esc_flood
"$build/bench/esc_flood" "$presses" "$rate" "$mix"
