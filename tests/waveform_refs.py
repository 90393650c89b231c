"""Independent numpy references of the waveform and JEITA computations, written from the
rules (not from the C++ code), and small helpers shared by the measurement tests. The
tables here (weighting curve, JEITA weights) are the references' own: the tests compare
the module's tables with them, never take them from the module."""

import math

import numpy as np

import pyORVEX_cpp as m

f32 = np.float32


# --- records and display ----------------------------------------------------------------


def waveform_record(lv=1, flicker=1):
    rec = m.WaveformData()
    rec.LvDatas = [m.WaveformLvData() for _ in range(lv)]
    rec.FlickerDatas = [m.WaveformFlickerData() for _ in range(flicker)]
    return rec


def xylv_record(samples=1, flicker=1):
    rec = m.WaveformxyLvData()
    rec.Samples = [m.WaveformxyLvSample() for _ in range(samples)]
    rec.FlickerDatas = [m.WaveformFlickerData() for _ in range(flicker)]
    return rec


def show(sim, **display):
    sim.set(display={**sim.get("display"), **display})


def display_xyz(d):
    x, y, lv = d["x"], d["y"], d["Lv"]
    return np.array([x / y * lv, lv, (1 - x - y) / y * lv])


def luminance_factor(d, t, interval=None):
    """The display's luminance relative to its level at times t (an array); with an
    interval, its mean over [t, t + interval), as an integrating sensor reads it."""
    t = np.asarray(t, float)
    f, depth = d["flicker_freq"], d["flicker_depth"]
    if interval is None:
        phase = 2 * np.pi * f * t
        wave = (
            np.sin(phase)
            if d["flicker_shape"] == "sine"
            else np.where(np.sin(phase) >= 0, 1.0, -1.0)
        )
        return 1.0 + depth * wave
    end = t + interval
    if d["flicker_shape"] == "sine":
        w = 2 * np.pi * f
        return 1.0 + depth * (np.cos(w * t) - np.cos(w * end)) / (w * interval)
    # The wave is +1 for the first half of each period: count the time spent high.
    period = 1.0 / f

    def high(u):
        whole = np.floor(u / period)
        rest = np.clip(u - whole * period, 0.0, period)  # consistent with `whole` at edges
        return whole * period / 2 + np.minimum(rest, period / 2)

    return 1.0 + depth * (2 * (high(end) - high(t)) - interval) / interval


def numbers(texts):
    return np.array([float(t) for t in texts])


# --- flicker spectrum -------------------------------------------------------------------


def flicker_reference(x, rate):
    """(lines as (freq, level) float32 pairs, maximum, peak frequency, position of the
    maximum) of a series whose count is a power of two of at least 4."""
    x = np.asarray(x, dtype=float)
    n = len(x)
    X = np.fft.fft(x)
    k = np.arange(1, n // 2)
    with np.errstate(divide="ignore", invalid="ignore"):
        level = 10 * np.log10(np.abs(X[k]) ** 2 / (0.5 * abs(X[0]) ** 2))
    freq = k * rate / n
    running, pos, lines = f32(-1000.0), 0, []
    for j in range(len(k)):
        if 0.0 <= freq[j] <= 200.0:
            lines.append((float(f32(freq[j])), float(f32(level[j]))))
            if level[j] > float(running):
                running, pos = f32(level[j]), j
    return lines, level[pos], peak_reference(X, pos + 1, rate, level[pos]), pos


def peak_reference(X, k, rate, level):
    """The tone's frequency near line k of the transform X: three-line interpolation of the
    complex spectrum (Jacobsen, with Candan's factor tan(pi/n)/(pi/n)), kept within half a
    line of k. Line 1 has the steady component below it and is taken as it stands."""
    n = len(X)
    if math.isnan(level):
        return math.nan
    delta = 0.0
    if k > 1:
        below, at, above = X[k - 1], X[k], X[k + 1]
        denominator = 2 * at - below - above
        if denominator != 0:
            delta = ((below - above) / denominator).real * math.tan(math.pi / n) / (math.pi / n)
            delta = min(0.5, max(-0.5, delta)) if math.isfinite(delta) else 0.0
    return k * rate / n + delta * rate / n


# --- weighted waveform ------------------------------------------------------------------


def weighting_db(f):
    """The visual-sensitivity curve in dB (its four cubic pieces)."""
    if f <= 20:
        return -(19 / 24000) * f * (f - 10) * (f - 20)
    if f <= 30:
        t = f - 20
        return -(19 / 120) * t - (19 / 800) * t**2 + (23 / 24000) * t**3
    if f <= 40:
        t = f - 30
        return -3 - (83 / 240) * t + (1 / 200) * t**2 - (1 / 24000) * t**3
    t = f - 40
    return -6 - (31 / 120) * t + (3 / 800) * t**2 - (91 / 24000) * t**3


def spline_table():
    """The weighting curve as the not-a-knot spline through its seven points, solved here
    as a linear system, evaluated at 0.25 Hz steps to 65 Hz."""
    xs = np.array([0, 10, 20, 30, 40, 50, 60], dtype=float)
    ys = np.array([0, 0, 0, -3, -6, -12, -40], dtype=float)
    pieces = len(xs) - 1
    rows, rhs = [], []

    def row(piece, t, deriv):
        r = np.zeros(4 * pieces)
        for p in range(deriv, 4):
            r[4 * piece + p] = math.perm(p, deriv) * t ** (p - deriv)
        return r

    for i in range(pieces):
        h = xs[i + 1] - xs[i]
        rows += [row(i, 0.0, 0), row(i, h, 0)]
        rhs += [ys[i], ys[i + 1]]
    for i in range(pieces - 1):
        h = xs[i + 1] - xs[i]
        for d in (1, 2):
            rows.append(row(i, h, d) - row(i + 1, 0.0, d))
            rhs.append(0.0)
    for i in (0, pieces - 2):  # not-a-knot: third derivative continuous at x1 and x5
        rows.append(row(i, 0.0, 3) - row(i + 1, 0.0, 3))
        rhs.append(0.0)
    coef = np.linalg.solve(np.array(rows), np.array(rhs)).reshape(pieces, 4)
    f = 0.25 * np.arange(261)
    piece = np.minimum(np.maximum(np.searchsorted(xs, f, side="left") - 1, 0), pieces - 1)
    t = f - xs[piece]
    return np.polynomial.polynomial.polyval(t, coef[piece].T, tensor=False)


TABLE_FREQ = np.array([float(f32(i) * f32(0.25)) for i in range(261)])
TABLE_DB = np.array([weighting_db(0.25 * i) for i in range(261)], dtype=np.float32)
TABLE_GAIN = 0.5 * 10 ** (TABLE_DB.astype(float) / 10)
TABLE_GAIN[0] = 1.0


def weighted_reference(values, rate):
    """Weighted luminance of float32 values whose bins stand for k * rate / n Hz."""
    x = np.asarray(values, dtype=np.float32).astype(float)
    n = len(x)
    X = np.fft.rfft(x)
    F = np.arange(len(X)) * rate / n
    passed = np.flatnonzero(F <= TABLE_FREQ[-1])
    X[F > TABLE_FREQ[-1]] = 0.0
    for chunk in np.array_split(passed, max(1, len(passed) // 2048)):
        # argmin takes the first, i.e. lower, of two equally near table frequencies
        nearest = np.argmin(np.abs(F[chunk, None] - TABLE_FREQ[None, :]), axis=1)
        X[chunk] *= TABLE_GAIN[nearest]
    return np.fft.irfft(X, n)


# --- JEITA ------------------------------------------------------------------------------

JEITA_DB = np.array(
    [
        0.009339378,
        0.009339378,
        0.009339378,
        0.009339378,
        0.009339378,
        0.009339378,
        0.009339378,
        -0.00282838,
        0.001787058,
        -0.003429101,
        0.002628375,
        -0.00039219,
        0.000556459,
        -0.000914899,
        0.001073368,
        -0.002508976,
        0.000869984,
        -0.000179337,
        0.001897347,
        0.000203931,
        -0.00314045,
        -0.18538742,
        -0.38767445,
        -0.5904556,
        -0.7871205,
        -1.0011235,
        -1.3641217,
        -1.7425413,
        -2.144974,
        -2.5605445,
        -3.0011759,
        -3.1892648,
        -3.3942802,
        -3.583901,
        -3.7880745,
        -3.9990394,
        -4.367997,
        -4.744422,
        -5.1442337,
        -5.557891,
        -5.995586,
        -6.3693533,
        -6.745909,
        -7.14362,
        -7.5612974,
        -7.9964714,
        -8.669076,
        -9.387725,
        -10.172901,
        -11.039347,
        -11.996104,
        -13.114185,
        -14.392466,
        -15.890917,
        -17.704098,
        -19.997972,
        -21.724754,
        -23.87421,
        -26.747065,
        -31.054874,
        -40.0203,
        -41.934914,
        -44.43574,
        -47.957493,
        -53.97421,
        -53.97421,
    ],
    dtype=np.float32,
).astype(float)


def hann_f32(n):
    """The Hann window as the instrument computes it, in single precision."""
    i = np.arange(n)
    angle = i.astype(np.float32).astype(float) * 6.283185307179586 / float(f32(n - 1))
    return (0.5 - 0.5 * np.cos(angle)).astype(np.float32).astype(float)


def jeita_levels(x):
    """Levels in dB of the lines k = 1 .. n/2 - 1 of the windowed series."""
    x = np.asarray(x, dtype=float)
    X = np.fft.fft(x * hann_f32(len(x)))
    k = np.arange(1, len(x) // 2)
    return 10 * np.log10(np.abs(X[k]) ** 2 / (0.5 * abs(X[0]) ** 2))


def jeita_reference(x, start, stop, interval):
    """(JEITA, stored levels, FreqStop) of a sample series on the instrument's grid."""
    level = jeita_levels(x)
    running, pos, candidates = f32(-1000.0), 0, []
    for j in range(len(level)):
        f = (j + 1) * interval
        if not start - 0.0005 <= f <= stop + 0.0005:
            continue
        hz = math.copysign(math.floor(abs(f) + 0.5), f)  # halves away from zero
        if f <= 65.0005 and hz >= 0:  # a line below 0 Hz has no table entry
            level[j] += JEITA_DB[int(hz)]
            if level[j] > float(running):
                running, pos = f32(level[j]), j
        candidates.append(level[j])
    stored = []
    while len(stored) < min(len(candidates), 4000) and start + len(stored) * interval <= 65.005:
        stored.append(candidates[len(stored)])
    return level[pos], stored, start + (len(stored) - 1) * interval
