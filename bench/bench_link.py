"""Serial-link benchmarks against the simulator, as ratios measured in one run.

    .venv/bin/python bench/bench_link.py

(a) CPU time of the client while it waits 2 s for a slow reply, as a share of the wall time
    (goal: under 2 %: the wait sleeps in the kernel);
(b) receiving a 1,000,000-byte reply through SendRecvCommand, divided by the time a plain
    bulk reader (os.read of 64 KiB) takes for the same reply (goal: at most 2);
(c) short-command round trips per second through SendRecvCommand, divided by the plain
    reader's round trips per second (goal: at least 0.5);
(d) the same round trips with the wire trace on (logger pyORVEX_cpp.wire at DEBUG, a
    handler that keeps nothing), divided by those with it off, as in (c). What the trace
    costs while it is off is part of bench_threads.py (c), against a build without it.
"""

from __future__ import annotations

import logging
import os
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import pyORVEX_cpp
from common import PlainClient, interleaved
from orvex_sim import Simulator

BIG = 1_000_000


def main() -> None:
    with Simulator() as sim:
        dev = pyORVEX_cpp.tkOrvex()
        assert dev.Connect(sim.port)

        sim.script("SLO", b"OK00\r", delay=2.0)
        cpu0, wall0 = time.process_time(), time.perf_counter()
        assert dev.SendRecvCommand("SLO", 50, 5)[0]
        cpu, wall = time.process_time() - cpu0, time.perf_counter() - wall0
        print(
            f"(a) CPU while waiting {wall:.2f} s for a slow reply: {100 * cpu / wall:.2f} % "
            f"of wall time (goal < 2 %)"
        )

        body = b"OK00," + b"1" * (BIG - 6) + b"\r"  # 1,000,000 bytes with the CR
        sim.script("BIG", body, count=None)
        plain = PlainClient(sim.port)

        def driver_big():
            ok, text = dev.SendRecvCommand("BIG", BIG + 1, 10)
            assert ok and len(text) == BIG - 1

        def plain_big():
            assert len(plain.exchange(b"BIG\r")) == BIG

        t_drv, t_plain = interleaved(driver_big, plain_big, 15)
        print(
            f"(b) 1,000,000-byte reply: driver {t_drv * 1e3:.1f} ms, plain reader "
            f"{t_plain * 1e3:.1f} ms, ratio {t_drv / t_plain:.2f} (goal <= 2)"
        )
        sim.clear_scripts()

        rounds = 300

        def driver_short():
            for _ in range(rounds):
                assert dev.SendRecvCommand("TYP", 50, 1)[0]

        def plain_short():
            for _ in range(rounds):
                assert plain.exchange(b"TYP\r").startswith(b"OK00")

        t_drv, t_plain = interleaved(driver_short, plain_short, 5)
        rate_drv, rate_plain = rounds / t_drv, rounds / t_plain
        print(
            f"(c) short round trips: driver {rate_drv:.0f}/s, plain reader {rate_plain:.0f}/s, "
            f"ratio {rate_drv / rate_plain:.2f} (goal >= 0.5)"
        )
        wire = logging.getLogger("pyORVEX_cpp.wire")
        handler = logging.NullHandler()
        wire.addHandler(handler)
        wire.propagate = False

        def traced_short():
            wire.setLevel(logging.DEBUG)
            driver_short()
            wire.setLevel(logging.WARNING)

        t_off, t_on = interleaved(driver_short, traced_short, 5)
        print(
            f"(d) short round trips with the wire trace on: {rounds / t_on:.0f}/s, off "
            f"{rounds / t_off:.0f}/s, ratio {t_off / t_on:.2f}"
        )
        wire.removeHandler(handler)
        plain.close()
        dev.DisConnect()


if __name__ == "__main__":
    main()
