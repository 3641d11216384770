#!/usr/bin/env bash
# Timing of the sequences and the poll at the module: the real panel (Release)
# under Xvfb and openbox against hvmodule-sim --trace, Sweep (F2) then Align
# (F3) started and stopped by real key events, and beside it, in the same run,
# sequence_reference pacing the same packets by absolute deadlines to a
# second simulator. Done twice: idle, and with a busy loop on the other core.
#   bench/sequence_timing.sh [sweep seconds, default 160] [align seconds, default 240]
# Prints the figures (sequence_timing.py; exit status 1 when a goal is
# missed); the traces stay in build/release/sequence-timing/. HVPANEL_BIN
# runs another build of the panel (to compare a change) against the same
# reference; HV_LOADS="idle" or "busy" runs only one of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
sweep_s=${1:-160}
align_s=${2:-240}
gap_s=2
[ -n "${HV_TIMING_UNDER_X:-}" ] || scripts/setup timing
command -v python3 >/dev/null || { echo "sequence_timing: needs python3" >&2; exit 1; }
. scripts/build.sh
release_build hvpanel hvmodule-sim sequence_reference xdesk-run
# The rest runs on an X server and openbox of its own, on a free display,
# both ready before the script goes on.
if [ -z "${HV_TIMING_UNDER_X:-}" ]; then
  HV_TIMING_UNDER_X=1 exec "$build/xdesk/xdesk-run" --wm -- "$PWD/bench/sequence_timing.sh" "$sweep_s" "$align_s"
fi
ref="$build/bench/sequence_reference"
panel_bin=${HVPANEL_BIN:-$build/app/hvpanel}
out="$build/sequence-timing"
rm -rf "$out"
mkdir -p "$out"

tmp=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
started() { pids+=("$1"); }
stop() {  # pid: ends one process this script started
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON

wait_socket() { "$build/xdesk/xdesk-run" --wait-socket "$1"; }
mark() { echo "$1 $("$ref" now)" >> "$2"; }

run() {  # load name
  local dir="$tmp/$1"
  mkdir -p "$dir/config/hvpanel" "$dir/xdg/hvpanel"
  mkdir -m 700 -p "$dir/run"
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Tarvik\\n-Pulse&Piezo]\n"Module Type"="n-Pulse"\n' \
    > "$dir/config/hvpanel/user.reg"
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Delcom\\USBIODS\\Parameters]\n"DeviceName"="%s"\n' \
    "$dir/panel.sock" > "$dir/xdg/hvpanel/machine.reg"
  "$build/sim/hvmodule-sim" --socket "$dir/panel.sock" --serial 4711 --trace "$dir/panel.trace" --quiet &
  local sim_panel=$!
  started $sim_panel
  "$build/sim/hvmodule-sim" --socket "$dir/ref.sock" --serial 4711 --trace "$dir/ref.trace" --quiet &
  local sim_ref=$!
  started $sim_ref
  wait_socket "$dir/panel.sock" && wait_socket "$dir/ref.sock"

  XDG_CONFIG_HOME="$dir/config" XDG_CONFIG_DIRS="$dir/xdg" XDG_RUNTIME_DIR="$dir/run" XDG_STATE_HOME="$dir/state" \
    "$panel_bin" &
  local panel=$!
  started $panel
  local win=""
  for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --pid "$panel" 2>/dev/null | head -1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { echo "sequence_timing: no panel window" >&2; exit 1; }
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || xdotool windowfocus --sync "$win"
  # The first poll has found the module: the sequence boxes are enabled.
  for _ in $(seq 100); do grep -q '"packet":\[8,18,11,' "$dir/panel.trace" 2>/dev/null && break; sleep 0.1; done
  sleep 1

  # Sweep first: started on the 1355V of start-up, its first tick begins a
  # pause, and every ramp after it steps at 200 ms (the timer's first
  # interval is 100 ms, which a ramp started from 0V would keep). Align
  # then blips to the setpoint that Sweep held.
  echo "sequence_timing: $1: Sweep ${sweep_s} s, Align ${align_s} s" >&2
  "$ref" "$dir/ref.sock" $((sweep_s * 1000)) $((gap_s * 1000)) $((align_s * 1000)) > "$dir/ref.marks" &
  local reference=$!
  started $reference
  mark sweep_start "$dir/panel.marks"
  xdotool key F2
  sleep "$sweep_s"
  mark sweep_stop "$dir/panel.marks"
  xdotool key F2
  sleep "$gap_s"
  mark align_start "$dir/panel.marks"
  xdotool key F3
  sleep "$align_s"
  mark align_stop "$dir/panel.marks"
  xdotool key F3
  wait "$reference"
  sleep 1
  stop "$panel"
  stop "$sim_panel"
  stop "$sim_ref"
  mkdir -p "$out/$1"
  cp "$dir"/*.trace "$dir"/*.marks "$out/$1/"
}

loads=${HV_LOADS:-idle busy}
figures=()
for load in $loads; do
  case "$load" in
    idle) run idle ;;
    busy)
      ( while :; do :; done ) &
      busy=$!
      started $busy
      run busy
      stop "$busy"
      ;;
    *) echo "sequence_timing: unknown load '$load' (idle, busy)" >&2; exit 2 ;;
  esac
  figures+=("$load=$out/$load")
done
python3 bench/sequence_timing.py "${figures[@]}"
