"""What letting a late reply pass costs the next call, as ratios measured in one run.

    .venv/bin/python bench/bench_late_reply.py

After an exchange that gave up before its reply (here: a measurement interrupted after
0.1 s whose reply the simulator sends 0.4 s later), the next exchange first reads and
discards that reply, then sends its own command. Measured, each a median of repeated runs:
(a) a plain Measure() with nothing owed;
(b) Measure() when the late reply has already arrived (it is read and dropped at once);
(c) Measure() while the late reply is still 0.3 s away (the call waits for it);
(d) the alternative of resynchronising with a probe: one extra "TYP" exchange before the
    Measure(), which every recovery would pay even when the reply has already come.
Printed: (b)/(a), (d)/(a), and (c) less (a) over the remaining 0.3 s.
"""
from __future__ import annotations

import _thread
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
from common import best_of  # noqa: E402

import pyORVEX_cpp  # noqa: E402
from orvex_sim import Simulator  # noqa: E402

LATE = b"OK00,P0,0,0.3127,0.3290,123.0,0,0\r"
REPEAT = 15


def owe_reply(sim: Simulator, dev: pyORVEX_cpp.tkOrvex, delay: float) -> None:
    """Leaves a measurement reply owed, due `delay` s after the command was sent."""
    sim.script("MES,1", LATE, delay=delay)
    timer = threading.Timer(0.1, _thread.interrupt_main)
    timer.start()
    try:
        dev.Measure()
    except KeyboardInterrupt:
        pass
    timer.join()


def timed_after(sim: Simulator, dev: pyORVEX_cpp.tkOrvex, delay: float, rest: float) -> float:
    times = []
    for _ in range(REPEAT):
        owe_reply(sim, dev, delay)
        time.sleep(rest)
        t0 = time.perf_counter()
        rec = dev.Measure()
        times.append(time.perf_counter() - t0)
        assert rec.bRet and abs(rec.Lv - 123.0) > 1e-3, rec
    return statistics.median(times)


def main() -> None:
    with Simulator() as sim:
        dev = pyORVEX_cpp.tkOrvex()
        assert dev.Connect(sim.port) and dev.SetMeasureMode(0)
        plain = best_of(lambda: dev.Measure(), REPEAT)
        arrived = timed_after(sim, dev, 0.5, 0.6)   # reply came 0.2 s before the call
        coming = timed_after(sim, dev, 0.5, 0.1)    # reply still ~0.3 s away

        def probe_then_measure() -> None:
            dev.SendRecvCommand("TYP", 50, 1)
            dev.Measure()
        probed = best_of(probe_then_measure, REPEAT)
        dev.DisConnect()
    print(f"(a) plain Measure:                      {plain * 1e3:8.2f} ms")
    print(f"(b) after a late reply that has arrived: {arrived * 1e3:8.2f} ms"
          f"   ratio to (a) {arrived / plain:5.2f}")
    print(f"(d) with a resynchronising probe first:  {probed * 1e3:8.2f} ms"
          f"   ratio to (a) {probed / plain:5.2f}")
    print(f"(c) while the late reply is on its way:  {coming * 1e3:8.2f} ms"
          f"   (c - a) / 0.3 s = {(coming - plain) / 0.3:5.2f}")


if __name__ == "__main__":
    main()
