"""SVM and Pst LM of a 65,536-sample record against a plain FFT of the same record, measured
in one run (calls interleaved, median of each). Goal: each figure in at most 20 ms.

    PYTHONPATH=. python bench/bench_metrics.py

Records: a 100 Hz PWM of 30 % duty with a 0.4 Hz swell, at 3072/4 = 768 samples/s (85 s,
long enough for Pst LM) and, for SVM, also at 3072 samples/s (21 s).
"""

from __future__ import annotations

import statistics
import time
from collections.abc import Callable

import numpy as np

from orvex.pst import pst_lm
from orvex.svm import svm

N = 65_536
ROUNDS = 25
GOAL_MS = 20.0


def record(rate: float) -> np.ndarray:
    t = np.arange(N) / rate
    pwm = np.where((t * 100.0) % 1.0 < 0.3, 1.0, 0.6)
    return 120.0 * pwm * (1.0 + 0.01 * np.sin(2 * np.pi * 0.4 * t))


def medians(fns: dict[str, Callable[[], object]]) -> dict[str, float]:
    for fn in fns.values():
        fn()  # warm-up: the filters of a sample rate are designed once
    times: dict[str, list[float]] = {name: [] for name in fns}
    for _ in range(ROUNDS):
        for name, fn in fns.items():
            t0 = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t0)
    return {name: statistics.median(ts) * 1000 for name, ts in times.items()}


def main() -> None:
    slow, fast = record(768.0), record(3072.0)
    ms = medians(
        {
            "fft": lambda: np.fft.rfft(slow),
            "svm at 768/s": lambda: svm(slow, 768.0),
            "svm at 3072/s": lambda: svm(fast, 3072.0),
            "pst_lm at 768/s": lambda: pst_lm(slow, 768.0),
        }
    )
    print(f"{N} samples, median of {ROUNDS} interleaved rounds")
    print(f"  plain FFT (numpy rfft)   {ms['fft']:7.2f} ms")
    ok = True
    for name in ("svm at 768/s", "svm at 3072/s", "pst_lm at 768/s"):
        within = ms[name] <= GOAL_MS
        ok &= within
        print(
            f"  {name:<24} {ms[name]:7.2f} ms  {ms[name] / ms['fft']:5.1f} x the FFT  "
            f"({'within' if within else 'over'} the {GOAL_MS:.0f} ms goal)"
        )
    print(f"  SVM {svm(slow, 768.0).value:.3f}, Pst LM {pst_lm(slow, 768.0).value:.3f}")
    print("goal met" if ok else "goal missed")


if __name__ == "__main__":
    main()
