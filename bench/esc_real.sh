#!/usr/bin/env bash
# ESC through the real stack: the XTEST key press to the simulated module
# latching main 0 V, while Sweep runs, for the real panel (Qt, on Xvfb with
# openbox) beside a bare xcb floor writing the same twelve packets, press by
# press in turns. Prints p50, p90, p99 and worst of both, and the ratios.
#   bench/esc_real.sh [presses, default 500] [journal]
# With "journal": the panel with its journal beside the panel without it.
set -euo pipefail
cd "$(dirname "$0")/.."
presses=${1:-500}
scripts/setup
. scripts/build.sh
release_build esc_real
"$build/bench/esc_real" "$presses" ${2:+"$2"}
