#!/usr/bin/env bash
# Start-up, peak memory and idle CPU of the real panel against a bare Qt
# Widgets window, both started the same way under Xvfb; and the panel with
# remote control on (--remote, its D-Bus service on a session bus of this
# script's own; ready once its name is on the bus too) against the panel
# without it.
#   bench/startup.sh [runs, default 10] [idle seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
idle=${2:-60}
[ -n "${HV_STARTUP_UNDER_X:-}" ] || scripts/setup
. scripts/build.sh
release_build hvpanel hvmodule-sim bare_window startup_measure xdesk-run
# The rest runs on an X server of its own, on a free display, ready before
# the script goes on.
if [ -z "${HV_STARTUP_UNDER_X:-}" ]; then
  HV_STARTUP_UNDER_X=1 exec "$build/xdesk/xdesk-run" -- "$PWD/bench/startup.sh" "$runs" "$idle"
fi
tmp=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
mkdir -p "$tmp/xdg/hvpanel"
printf 'REGEDIT4\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\n"DeviceName"="%s"\n' \
  "$tmp/module.sock" > "$tmp/xdg/hvpanel/machine.reg"
export XDG_CONFIG_DIRS="$tmp/xdg"
"$build/sim/hvmodule-sim" --socket "$tmp/module.sock" --serial 4711 --trace "$tmp/trace.jsonl" --quiet &
"$build/xdesk/xdesk-run" --wait-socket "$tmp/module.sock"
# dbus-daemon prints its address once it accepts connections.
dbus-daemon --session --nofork --print-address=1 --address="unix:dir=$tmp" > "$tmp/bus.txt" &
for _ in $(seq 200); do [ -s "$tmp/bus.txt" ] && break; sleep 0.05; done
[ -s "$tmp/bus.txt" ] || { echo "bench/startup.sh: dbus-daemon printed no address" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$tmp/bus.txt")

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# The programs take turns, so that all see the same machine; the panel with
# and without --remote in either order, every other run. With --remote the
# panel is ready once its first poll has ended and its name is on the bus.
: > "$tmp/bare.txt"; : > "$tmp/bare+text.txt"; : > "$tmp/panel.txt"; : > "$tmp/panel+remote.txt"
panel() {
  HV_IDLE_SECONDS=0 "$build/bench/startup_measure" panel "$tmp/trace.jsonl" -- "$build/app/hvpanel" >> "$tmp/panel.txt"
}
panel_remote() {
  HV_IDLE_SECONDS=0 "$build/bench/startup_measure" panel "$tmp/trace.jsonl" --bus-name org.hvpanel.Panel \
    -- "$build/app/hvpanel" --remote >> "$tmp/panel+remote.txt"
}
for i in $(seq "$runs"); do
  HV_IDLE_SECONDS=0 "$build/bench/startup_measure" bare -- "$build/bench/bare_window" >> "$tmp/bare.txt"
  HV_IDLE_SECONDS=0 "$build/bench/startup_measure" bare -- "$build/bench/bare_window" --label >> "$tmp/bare+text.txt"
  if [ $((i % 2)) -eq 1 ]; then panel; panel_remote; else panel_remote; panel; fi
done
for name in bare bare+text panel panel+remote; do
  start=$(sed 's/.*start_ms=\([0-9.]*\).*/\1/' "$tmp/$name.txt" | median)
  peak=$(sed 's/.*peak_kib=\([0-9]*\).*/\1/' "$tmp/$name.txt" | median)
  echo "$name: start-up ${start} ms, peak ${peak} KiB (median of $runs)"
  eval "start_${name//[+-]/_}=$start peak_${name//[+-]/_}=$peak"
done
poll=$(sed 's/.*poll_ms=\([0-9.]*\).*/\1/' "$tmp/panel+remote.txt" | median)
bus=$(sed 's/.*bus_ms=\([0-9.]*\).*/\1/' "$tmp/panel+remote.txt" | median)
echo "panel+remote: its first poll ended at ${poll} ms, its name was on the bus at ${bus} ms (medians)"
awk -v s1="$start_panel_remote" -v s0="$start_panel" -v p1="$peak_panel_remote" -v p0="$peak_panel" \
  'BEGIN { printf "--remote / without: start-up %.3fx, peak %.3fx (goal: both <= 1.05x)\n", s1 / s0, p1 / p0 }'
if [ "$idle" -gt 0 ]; then
  echo -n "panel idle over ${idle} s with the poll running: "
  HV_IDLE_SECONDS=$idle "$build/bench/startup_measure" panel "$tmp/trace.jsonl" -- "$build/app/hvpanel" |
    sed 's/.*idle_cpu_pct=\([0-9.]*\).*/\1 % of one core/'
fi
