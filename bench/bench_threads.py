"""Threads and the driver's waits, as ratios measured in one run.

    .venv/bin/python bench/bench_threads.py

(a) the CPU share another Python thread gets while the driver waits 2 s for a reply,
    divided by the share it gets while the caller sleeps 2 s in time.sleep (goal >= 0.9);
(b) four devices on four simulators, each reply 1 s late, called from four threads:
    wall time divided by one device's call alone (goal <= 1.3; 4 when calls run one at a time);
(c) short round trips per second with the lock released in waits, divided by the same with
    the lock held through the waits (a second build of the module, made on first use in
    build/bench-held; goal >= 0.9, i.e. at most 10 % slower).
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import threading
import time

import pyORVEX_cpp
from orvex_sim import Simulator

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HELD_BUILD = os.path.join(ROOT, "build", "bench-held")


def spinner_share(wait) -> float:
    """CPU time of a busy Python thread during wait(), as a share of the wall time."""
    stop = threading.Event()
    cpu = {}

    def spin():
        t0 = time.thread_time()
        n = 0
        while not stop.is_set():
            n += 1
        cpu["s"] = time.thread_time() - t0

    t = threading.Thread(target=spin)
    t.start()
    time.sleep(0.05)
    w0 = time.perf_counter()
    wait()
    wall = time.perf_counter() - w0
    stop.set()
    t.join()
    return cpu["s"] / (wall + 0.05)


def share_while_waiting() -> None:
    with Simulator() as sim:
        dev = pyORVEX_cpp.tkOrvex()
        assert dev.Connect(sim.port)
        sim.script("SLO", b"OK00\r", delay=2.0)
        driver = spinner_share(lambda: dev.SendRecvCommand("SLO", 50, 5))
        sleeping = spinner_share(lambda: time.sleep(2.0))
        dev.DisConnect()
    print(
        f"(a) another thread's CPU share while the driver waits 2 s: {100 * driver:.1f} %, "
        f"while time.sleep(2): {100 * sleeping:.1f} %, ratio {driver / sleeping:.2f} "
        f"(goal >= 0.9)"
    )


def four_devices() -> None:
    sims = [Simulator() for _ in range(4)]
    try:
        devs = [pyORVEX_cpp.tkOrvex() for _ in sims]
        for d, s in zip(devs, sims):
            assert d.Connect(s.port)
            s.script("SLO", b"OK00\r", delay=1.0, count=None)

        def one(d):
            assert d.SendRecvCommand("SLO", 50, 5)[0]

        t0 = time.perf_counter()
        one(devs[0])
        single = time.perf_counter() - t0
        threads = [threading.Thread(target=one, args=(d,)) for d in devs]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        four = time.perf_counter() - t0
        for d in devs:
            d.DisConnect()
    finally:
        for s in sims:
            s.close()
    print(
        f"(b) four devices from four threads: {four:.2f} s, one device {single:.2f} s, "
        f"ratio {four / single:.2f} (goal <= 1.3)"
    )


ROUNDS = 300
CLIENT = f"""
import sys, time
import pyORVEX_cpp
dev = pyORVEX_cpp.tkOrvex()
assert dev.Connect(sys.argv[1])
print(pyORVEX_cpp.__file__, flush=True)
for line in sys.stdin:
    t0 = time.perf_counter()
    for _ in range({ROUNDS}):
        assert dev.SendRecvCommand("TYP", 50, 1)[0]
    print(time.perf_counter() - t0, flush=True)
"""


def build_held() -> str:
    """The module built with the lock held through every wait; returns its directory."""
    vpy = sys.executable
    cmakedir = subprocess.check_output([vpy, "-m", "pybind11", "--cmakedir"], text=True).strip()
    subprocess.check_call(
        [
            "cmake",
            "-S",
            ROOT,
            "-B",
            HELD_BUILD,
            "-G",
            "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DORVEX_HOLD_GIL_IN_WAITS=ON",
            f"-DPython_EXECUTABLE={vpy}",
            f"-Dpybind11_DIR={cmakedir}",
        ],
        stdout=subprocess.DEVNULL,
    )
    subprocess.check_call(
        ["cmake", "--build", HELD_BUILD, "--target", "pyORVEX_cpp"], stdout=subprocess.DEVNULL
    )
    return HELD_BUILD


def round_trips() -> None:
    held_dir = build_held()
    installed_dir = os.path.dirname(pyORVEX_cpp.__file__)
    with Simulator() as sim_r, Simulator() as sim_h:
        clients = {}
        for name, path, sim in (("released", installed_dir, sim_r), ("held", held_dir, sim_h)):
            env = dict(os.environ, PYTHONPATH=path)
            proc = subprocess.Popen(
                [sys.executable, "-c", CLIENT, sim.port],
                env=env,
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                text=True,
            )
            loaded = proc.stdout.readline().strip()
            assert os.path.dirname(loaded) == path, (name, loaded)
            clients[name] = proc
        times = {name: [] for name in clients}
        for i in range(8):  # alternated, so that both see the same machine load
            for name, proc in clients.items():
                proc.stdin.write("go\n")
                proc.stdin.flush()
                elapsed = float(proc.stdout.readline())
                if i > 0:  # the first round warms up
                    times[name].append(elapsed)
        for proc in clients.values():
            proc.stdin.close()
            proc.wait()
    rate = {name: ROUNDS / statistics.median(t) for name, t in times.items()}
    print(
        f"(c) short round trips: lock released in waits {rate['released']:.0f}/s, held "
        f"{rate['held']:.0f}/s, ratio {rate['released'] / rate['held']:.2f} (goal >= 0.9)"
    )


def main() -> None:
    share_while_waiting()
    four_devices()
    round_trips()


if __name__ == "__main__":
    main()
