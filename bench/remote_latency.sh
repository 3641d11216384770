#!/usr/bin/env bash
# A program's set of the main voltage through the panel's D-Bus service to
# the latch at the simulated module, against a bare D-Bus round trip plus
# the ESC floor's write (bench/remote_latency.cpp), in the Release build.
#   bench/remote_latency.sh [calls, default 500]
set -euo pipefail
cd "$(dirname "$0")/.."
calls=${1:-500}
scripts/setup
. scripts/build.sh
release_build remote_latency
"$build/bench/remote_latency" "$calls"
