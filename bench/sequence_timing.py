#!/usr/bin/env python3
"""Figures of a sequence timing run (bench/sequence_timing.sh).

    sequence_timing.py LABEL=DIR [LABEL=DIR ...]

Each DIR holds, for the panel and for the reference program, the simulator's
trace (panel.trace, ref.trace) and the phase marks (panel.marks, ref.marks:
"align_start T", "align_stop T", "sweep_start T", "sweep_stop T", in µs of
CLOCK_MONOTONIC, each taken just before the key or the write that changes
the phase). Both are analysed the same way, from the latch times of channel
0 and the times of the serial-number reads, and printed as Markdown tables.
Standard library only.
"""
import json
import math
import sys

READ_CMD = 11
MEASURES = [
    # name, nominal ms, goal: panel p90 within 1.5x the reference's
    ("Align blip width", 250, True),
    ("Align period", 2500, False),
    ("Sweep step spacing", 200, True),
    ("Sweep pause", 10000, False),
    ("Poll spacing", 2000, True),
]
RATIO_GOAL = 1.5


def read_trace(path):
    latches, polls, sessions = [], [], []
    session = None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            e = json.loads(line)
            t = e["t_us"]
            if e.get("open"):
                session = {"open": t, "packets": 0, "latch0": None, "read": False}
            elif "packet" in e:
                if session is not None:
                    session["packets"] += 1
                if len(e["packet"]) > 2 and e["packet"][2] == READ_CMD:
                    polls.append(t)
                    if session is not None:
                        session["read"] = True
            elif "latch" in e:
                if e["latch"]["channel"] == 0:
                    latches.append((t, e["latch"]["code"]))
                    if session is not None and session["latch0"] is None:
                        session["latch0"] = t
            elif e.get("close") and session is not None:
                session["close"] = t
                sessions.append(session)
                session = None
    return latches, polls, sessions


def read_marks(path):
    marks = {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                marks[parts[0]] = int(parts[1])
    return marks


def within(events, start, stop):
    return [e for e in events if start <= e[0] < stop]


def intervals(path_prefix):
    """Measured intervals in ms, by measure name."""
    latches, polls, sessions = read_trace(path_prefix + ".trace")
    m = read_marks(path_prefix + ".marks")
    out = {name: [] for name, _, _ in MEASURES}

    # Align: the first latch after the start mark is the start's own write;
    # every later one before the stop mark is a tick.
    ticks = within(latches, m["align_start"], m["align_stop"])[1:]
    starts = [t for i, (t, code) in enumerate(ticks) if code > 0 and i > 0]
    for (t, code), (t_next, code_next) in zip(ticks, ticks[1:]):
        if code > 0 and code_next == 0:
            out["Align blip width"].append((t_next - t) / 1000)
    out["Align period"] = [(b - a) / 1000 for a, b in zip(starts, starts[1:])]

    # Sweep: tick to tick; a pause is the only interval longer than 5 s.
    ticks = within(latches, m["sweep_start"], m["sweep_stop"])[1:]
    for (t, _), (t_next, _) in zip(ticks, ticks[1:]):
        ms = (t_next - t) / 1000
        out["Sweep pause" if ms > 5000 else "Sweep step spacing"].append(ms)

    first, last = min(m.values()), max(m.values())
    reads = [t for t in polls if first <= t < last]
    out["Poll spacing"] = [(b - a) / 1000 for a, b in zip(reads, reads[1:])]

    updates = [s for s in sessions if not s["read"] and first <= s["open"] < last]
    out["_update"] = [(s["close"] - s["open"]) / 1000 for s in updates]
    out["_to_latch"] = [(s["latch0"] - s["open"]) / 1000 for s in updates if s["latch0"]]
    out["_ramp_steps"] = ramp_lengths(within(latches, m["sweep_start"], m["sweep_stop"])[1:])
    return out


def ramp_lengths(ticks):
    """Steps of every whole ramp: the rising codes from a 0 to the next 0."""
    lengths, run = [], None
    for _, code in ticks:
        if code == 0:
            if run:
                lengths.append(run)
            run = 0
        elif run is not None:
            run += 1
    return lengths


def percentile(values, p):
    """Linear interpolation between closest ranks."""
    v = sorted(values)
    if not v:
        return math.nan
    k = (len(v) - 1) * p / 100
    lo, hi = math.floor(k), math.ceil(k)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def stats(values, nominal):
    dev = [x - nominal for x in values]
    mag = [abs(d) for d in dev]
    worst = max(dev, key=abs) if dev else math.nan
    return {
        "n": len(dev),
        "p50": percentile(mag, 50),
        "p90": percentile(mag, 90),
        "p99": percentile(mag, 99),
        "worst": worst,
        "short": min(dev) if dev else math.nan,
    }


def fmt(x):
    return "–" if math.isnan(x) else f"{x:+.2f}" if x < 0 else f"{x:.2f}"


def main(args):
    goals_ok = True
    print("Deviation from nominal in ms: p50, p90, p99 of |measured − nominal|; worst is the")
    print("largest deviation with its sign (− short, + long).\n")
    print("| load | measure | nominal | n panel / ref | panel p50 | p90 | p99 | worst "
          "| ref p50 | p90 | p99 | worst | p90 panel/ref |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    verdicts, extra = [], []
    for arg in args:
        label, _, d = arg.partition("=")
        panel = intervals(d + "/panel")
        ref = intervals(d + "/ref")
        for name, nominal, goal in MEASURES:
            p, r = stats(panel[name], nominal), stats(ref[name], nominal)
            ratio = p["p90"] / r["p90"] if r["p90"] > 0 else math.inf
            print(f"| {label} | {name} | {nominal} | {p['n']} / {r['n']} "
                  f"| {fmt(p['p50'])} | {fmt(p['p90'])} | {fmt(p['p99'])} | {fmt(p['worst'])} "
                  f"| {fmt(r['p50'])} | {fmt(r['p90'])} | {fmt(r['p99'])} | {fmt(r['worst'])} "
                  f"| {ratio:.2f} |")
            if goal:
                ok = ratio <= RATIO_GOAL
                goals_ok &= ok
                verdicts.append(f"{label}: {name} p90 ratio {ratio:.2f} "
                                f"({'met' if ok else 'MISSED'}, goal ≤ {RATIO_GOAL})")
            if name == "Align blip width":
                ref_worst = abs(r["worst"])
                ok = -p["short"] <= ref_worst
                goals_ok &= ok
                verdicts.append(f"{label}: shortest panel blip {fmt(p['short'])} ms against the "
                                f"reference's worst {ref_worst:.2f} ms "
                                f"({'met' if ok else 'MISSED'})")
        for who, data in (("panel", panel), ("ref", ref)):
            u, l = data["_update"], data["_to_latch"]
            extra.append(f"| {label} | {who} | {len(u)} | {percentile(u, 50):.2f} "
                         f"| {percentile(u, 90):.2f} | {percentile(u, 99):.2f} | {max(u):.2f} "
                         f"| {percentile(l, 50):.2f} | {percentile(l, 99):.2f} | {max(l):.2f} "
                         f"| {', '.join(map(str, sorted(set(data['_ramp_steps']))))} |")
    print("\nUpdate sessions (ms): open to close, and open to the main channel's latch; "
          "steps per whole Sweep ramp.\n")
    print("| load | who | sessions | open→close p50 | p90 | p99 | max "
          "| open→latch p50 | p99 | max | ramp steps |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    print("\n".join(extra))
    print("\nGoals:")
    for v in verdicts:
        print(f"- {v}")
    return 0 if goals_ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
