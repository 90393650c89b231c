"""The live page driven in headless Chromium against `orvex live --sim`: spot updates shown
per second and the time from a reply's arrival to the frame that shows it (95th
percentile), 4096-sample flicker acquisitions shown per second, the server's own CPU, and
the time from Ctrl-C to the server's exit.

    PYTHONPATH=build/pure .venv/bin/python bench/bench_live.py [--seconds 10]

Needs chromium (apt-get install chromium, or ORVEX_CHROMIUM) and playwright (pip).
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from typing import Any

from playwright.sync_api import sync_playwright

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid: int) -> float:
    """User and system CPU time of one process (not its children), in s."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def p95(values: list[float]) -> float:
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))] if ordered else float("nan")


def window(page: Any, pid: int, seconds: float, what: str) -> dict[str, float]:
    """Counts what the page showed over `seconds`, with the server's CPU over the same span."""
    page.evaluate("""() => { liveStats.spot.count = 0; liveStats.spot.latency = [];
                             liveStats.spot.arrival = [];
                             liveStats.flicker.count = 0; liveStats.flicker.shown = []; }""")
    c0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    c1, t1 = cpu_seconds(pid), time.monotonic()
    stats = page.evaluate("() => liveStats")
    wall = t1 - t0
    part = stats[what]
    out = {"per_s": part["count"] / wall, "cpu_pct": 100.0 * (c1 - c0) / wall}
    if what == "spot":
        out["p95_ms"] = p95(part["latency"])
        lat = sorted(part["latency"])
        out["median_ms"] = lat[len(lat) // 2] if lat else float("nan")
        out["arrival_p95_ms"] = p95(part["arrival"])
    return out


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seconds", type=float, default=10.0, help="length of each measurement")
    args = ap.parse_args()
    chromium = os.environ.get("ORVEX_CHROMIUM") or shutil.which("chromium")
    if not chromium:
        print("needs chromium (apt-get install chromium, or set ORVEX_CHROMIUM)")
        return 2
    server = subprocess.Popen(
        [sys.executable, "-m", "orvex", "live", "--sim", "--no-browser", "--http-port", "0"],
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert server.stdout is not None
        match = re.search(r"http://\S+", server.stdout.readline())
        assert match, "the server printed no URL"
        url = match.group(0)
        with sync_playwright() as p:
            browser = p.chromium.launch(
                executable_path=chromium, args=["--no-sandbox", "--disable-gpu"]
            )
            page = browser.new_page(viewport={"width": 1600, "height": 900})
            page.goto(url)
            page.wait_for_selector("text=● connected")
            time.sleep(1.0)
            spot = window(page, server.pid, args.seconds, "spot")

            # Ten minutes of trend behind the live readings (20 a second), shown whole.
            page.evaluate("""() => {
                const now = Date.now() / 1000;
                for (let i = 12000; i > 0; i--) liveFeed({type: 'spot', t: now - i * 0.05,
                    seq: -i, mode: 1, note: '', values: {luminance: 120 + Math.sin(i / 300),
                    x: 0.3127, y: 0.329, u_prime: 0.1978, v_prime: 0.4683, cct: 6504}});
                document.getElementById('trend-win').value = '600';
                document.getElementById('trend-win').dispatchEvent(new Event('change')); }""")
            time.sleep(1.0)
            long_trend = window(page, server.pid, args.seconds, "spot")

            page.click("button[data-activity=flicker]")
            while page.evaluate("() => liveStats.flicker.count") == 0:
                time.sleep(0.1)
            flicker = window(page, server.pid, args.seconds, "flicker")
            browser.close()
    finally:
        stopping = time.monotonic()
        server.send_signal(signal.SIGINT)
        server.wait(timeout=60)
        stop_s = time.monotonic() - stopping

    print(
        f"spot readings: {spot['per_s']:.1f} updates/s shown, reply to screen "
        f"p95 {spot['p95_ms']:.1f} ms (median {spot['median_ms']:.1f} ms; to the page's "
        f"code, before drawing: p95 {spot['arrival_p95_ms']:.1f} ms), "
        f"server CPU {spot['cpu_pct']:.1f} % of one core"
    )
    print(
        f"  with a 10-minute trend on screen: {long_trend['per_s']:.1f} updates/s, "
        f"p95 {long_trend['p95_ms']:.1f} ms, server CPU {long_trend['cpu_pct']:.1f} %"
    )
    print(
        f"flicker N=4096: {flicker['per_s']:.2f} acquisitions/s shown, "
        f"server CPU {flicker['cpu_pct']:.1f} % of one core"
    )
    print(f"Ctrl-C to exit: {stop_s:.2f} s")
    goals = [
        spot["per_s"] >= 10,
        spot["p95_ms"] <= 100,
        long_trend["p95_ms"] <= 100,
        flicker["per_s"] >= 2,
        spot["cpu_pct"] <= 20,
        flicker["cpu_pct"] <= 20,
        stop_s <= 1.5,
    ]
    print(
        "goals (>= 10 updates/s, p95 <= 100 ms, >= 2 flicker/s, CPU <= 20 %, exit <= 1.5 s):",
        "met" if all(goals) else "NOT met",
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
