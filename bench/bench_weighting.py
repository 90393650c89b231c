"""Analysis time of a waveform whose length has a large prime factor
(n = 99,998 = 2 x 49,999) against a smooth length (n = 100,000), measured in
one run. Goal: a ratio of at most 3.

Run from the repository root after building with the test-only module:

    cmake -S . -B build/dev -G Ninja -DORVEX_PURE_TESTS=ON \\
        -Dpybind11_DIR=$(python -m pybind11 --cmakedir) -DPython_EXECUTABLE=$(which python)
    cmake --build build/dev
    PYTHONPATH=build/dev python bench/bench_weighting.py
"""

import statistics
import sys
import time

try:
    import numpy as np

    import _orvex_pure as pure
except ImportError as exc:
    sys.exit(
        f"bench_weighting: {exc}. Build with -DORVEX_PURE_TESTS=ON and put the build "
        "directory on PYTHONPATH (see the docstring of this script)."
    )

ROUNDS = 15


def sample_texts(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n) / 3000.0
    lv = (
        120
        + 6 * np.sin(2 * np.pi * 50 * t)
        + 2 * np.sin(2 * np.pi * 17 * t)
        + rng.normal(size=n) * 0.3
    )
    return [f"{v:.4f}" for v in lv]


def main():
    lengths = (100_000, 99_998)
    texts = {n: sample_texts(n, n) for n in lengths}
    arrays = {n: np.array(texts[n], dtype=np.float32) for n in lengths}
    analysis = {n: [] for n in lengths}
    weighting = {n: [] for n in lengths}
    # Interleaved rounds, so both lengths see the same machine load.
    for _ in range(ROUNDS):
        for n in lengths:
            analysis[n].append(pure.time_analysis(texts[n], 3000, 1))
            start = time.perf_counter()
            pure.compute_weighted_lv(arrays[n], 3000.0)
            weighting[n].append(time.perf_counter() - start)

    smooth, prime = lengths
    print(f"transform path for n = {prime}: {'chirp-z' if pure.uses_chirp(prime) else 'direct'}")
    for label, times in (("analysis", analysis), ("weighting alone", weighting)):
        a = statistics.median(times[smooth]) * 1e3
        b = statistics.median(times[prime]) * 1e3
        print(
            f"{label:16s} n = {smooth}: {a:8.2f} ms   n = {prime}: {b:8.2f} ms   "
            f"ratio {b / a:5.2f}  (median of {ROUNDS})"
        )
    ratio = statistics.median(analysis[prime]) / statistics.median(analysis[smooth])
    print(f"analysis ratio {ratio:.2f} (goal <= 3): {'met' if ratio <= 3 else 'NOT met'}")


if __name__ == "__main__":
    main()
