"""Response times of a display: one transition from one grey level to another, and the
grey-to-grey matrix of them, with its CSV in the layout existing response-time sheets read.

Definitions (the step is the end level less the start level; every level below is a share of
the step from the start level, so falling transitions read as rising ones):

- 10-90 % response: from the light's last crossing of 10 % of the step before the middle of
  the transition to its first crossing of 90 % after it. Tolerance: 10 % of the step at each
  end.
- initial response: from the light leaving the start level by the tolerance (default 3 % of
  the step) to its first coming within the tolerance of the end level; it ignores any
  overshoot that follows.
- perceived response: from the same start to the moment the light comes back within the
  tolerance of the end level for good, after any overshoot.
- complete response: from leaving the start level by the complete tolerance (default 1 % of
  the step, wider where the record's noise needs it: three times the noise of the end level)
  to settling within it of the end level for good; the nearest a noisy record comes to the
  0-100 % time.
- overshoot: how far the light goes beyond the end level, in percent of the step (0 when it
  does not); for a falling transition that is below the end level. Taken from the sample
  means, which an overshoot shorter than a sample reads low.
- latency (when the frame's presentation time is known): from the presentation to the start
  of the initial response.

The start level is the mean of the samples before the light first moves (and before the
presentation, when it is known), the end level the mean of the record's last tenth: a record
must start at least 3 samples before the change and end after the light has settled. One whose
light still moves over that last tenth by more than half the tolerance is refused; one that
moves by more than half the complete tolerance gives no complete response.

How the times are read from the samples: each sample of the instrument is the mean of the
light over its interval, so the integral of the light is known exactly at every sample
boundary. A cubic spline through that integral, differentiated, is a smooth light curve whose
mean over each interval is the sample: crossing times are read from it. On a first-order
transition sampled so, the 10-90 % time comes out within a tenth of a sample period once it is
`MIN_RESOLVED_SAMPLES` samples or longer; linear interpolation between the samples is off by
up to a quarter of a sample there. A time under that many samples is reported as faster than
the record can resolve, with the bound, not as a number.

The CSV (`osrtt_csv`) follows the results files of OSRTT, the open response-time tool, so
sheets made for those read it: a header line "Starting RGB,End RGB,Complete Response Time
(ms),Initial Response Time - 3% (ms),Perceived Response Time - 3% (ms),Overshoot (%),Visual
Response Rating,Input Lag (ms)" (the 3 % is the tolerance used), then one row per transition,
start level then end level, each ascending. Cells this analysis has no value for (a time the
record cannot resolve, the visual response rating, the input lag without a presentation time)
are left empty.
"""

from __future__ import annotations

import csv
import io
import math
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import numpy.typing as npt

__all__ = [
    "COMPLETE_TOLERANCE",
    "DEFAULT_LEVELS",
    "INITIAL_TOLERANCE",
    "LEVEL_SHARE",
    "LightCurve",
    "MIN_RESOLVED_SAMPLES",
    "NoTransition",
    "ResponseMatrix",
    "ResponseTimes",
    "Timing",
    "TransitionRecord",
    "osrtt_csv",
    "response_matrix",
    "response_times",
]

FloatArray = npt.NDArray[np.float64]

DEFAULT_LEVELS = (0, 51, 102, 153, 204, 255)
"""Grey levels of the default matrix (8-bit code values)."""
INITIAL_TOLERANCE = 0.03
"""Default tolerance of the initial and perceived response, a share of the step."""
COMPLETE_TOLERANCE = 0.01
"""Default tolerance of the complete response, a share of the step."""
MIN_RESOLVED_SAMPLES = 5.0
"""Shortest time, in sample periods, given as a number."""
LEVEL_SHARE = 0.1
"""Share of the record, at its start and at its end, that gives the two levels."""
_MIN_LEVEL_SAMPLES = 3
_NOISE_BANDS = 3.0  # the complete tolerance covers this many standard deviations of noise
_STEP_OVER_NOISE = 10.0  # a step smaller than this many noise deviations is no transition
_STILL = 0.005  # a move under this share of the step is not yet the change
# A light still moving by more than this share of a tolerance over the end level's samples has
# not settled within it: the end level itself is still on its way.
_DRIFT_SHARE = 0.5
# On a first-order approach the end level's samples lag the final level by about their drift
# times tau over their duration, and a 90 % mark taken from them comes early by nine times
# that lag times tau: 9 / ln 9 times the lag, as a share of the 10-90 % time. A record whose
# end still lags enough to take more than this share off the 10-90 % time is refused.
_MAX_LAG_BIAS = 0.002

FIGURES = ("response", "initial", "perceived", "complete")
"""The timed figures of a transition, by attribute name."""


class NoTransition(ValueError):
    """The record holds no transition the times can be read from; the text says why."""


@dataclass(frozen=True)
class Timing:
    """One response time, with the crossings that bound it and its tolerance."""

    seconds: float | None
    """The time, in s; None when the record cannot give it (`note` says why)."""
    start: float | None
    """When it starts, in s from the start of the record's first sample."""
    end: float | None
    """When it ends, in s from the same origin."""
    tolerance: float
    """The tolerance it is taken with, a share of the step."""
    note: str = ""
    """Why there is no value (faster than the record can resolve, not settled)."""

    @property
    def ms(self) -> float | None:
        """The time in ms (None as `seconds`)."""
        return None if self.seconds is None else self.seconds * 1e3

    def __str__(self) -> str:
        if self.seconds is None:
            return self.note
        return f"{self.seconds * 1e3:.3f} ms (±{self.tolerance * 100:g} % of the step)"


@dataclass(frozen=True)
class ResponseTimes:
    """The response times of one transition."""

    start_level: float
    """Level before the change, in the record's unit (cd/m²)."""
    end_level: float
    """Level after it."""
    sample_rate: float
    """Samples per second of the record, in Hz."""
    response: Timing
    """10-90 % response."""
    initial: Timing
    """Initial response (to the first arrival within the tolerance)."""
    perceived: Timing
    """Perceived response (to the end of any overshoot)."""
    complete: Timing
    """Complete response."""
    overshoot: float
    """Overshoot beyond the end level, in percent of the step."""
    latency: Timing | None
    """From the presentation of the frame to the start of the initial response; None
    without a presentation time."""
    noise: float
    """Standard deviation of the end level's samples."""

    @property
    def rising(self) -> bool:
        """Whether the light rises."""
        return self.end_level > self.start_level

    @property
    def sample_period(self) -> float:
        """Time one sample covers, in s."""
        return 1.0 / self.sample_rate

    def as_dict(self) -> dict[str, Any]:
        """The figures as plain values (ms), with their tolerances and notes."""
        out: dict[str, Any] = {
            "start_level": self.start_level,
            "end_level": self.end_level,
            "overshoot_percent": self.overshoot,
            "sample_rate_hz": self.sample_rate,
        }
        for name in FIGURES:
            t: Timing = getattr(self, name)
            out[f"{name}_ms"] = t.ms
            out[f"{name}_tolerance_percent"] = t.tolerance * 100.0
            out[f"{name}_note"] = t.note
        out["latency_ms"] = None if self.latency is None else self.latency.ms
        return out


def _unresolved_note(dt: float) -> str:
    bound = MIN_RESOLVED_SAMPLES * dt * 1e3
    return (
        f"faster than the record can resolve: under {bound:.2f} ms "
        f"({MIN_RESOLVED_SAMPLES:g} samples at {1.0 / dt:.0f} samples/s)"
    )


def _timing(
    start: float | None, end: float | None, tolerance: float, dt: float, why: str
) -> Timing:
    if start is None or end is None:
        return Timing(None, start, end, tolerance, why)
    span = end - start
    if span < MIN_RESOLVED_SAMPLES * dt:
        return Timing(None, start, end, tolerance, _unresolved_note(dt))
    return Timing(span, start, end, tolerance)


class LightCurve:
    """The smooth light curve whose mean over each sample interval is that sample: the
    derivative of a cubic spline through the record's integral at the sample boundaries."""

    def __init__(self, y: FloatArray, dt: float) -> None:
        edges = np.arange(y.size + 1) * dt
        integral = np.concatenate(([0.0], np.cumsum(y) * dt))
        # scipy loads with the first transition analysed, not with every command.
        from scipy.interpolate import CubicSpline  # type: ignore[import-untyped, unused-ignore]

        self.curve = CubicSpline(edges, integral).derivative()
        self.duration = y.size * dt

    def crossings(self, level: float) -> FloatArray:
        """Every time the curve crosses `level`, either way, in s."""
        roots = np.asarray(self.curve.solve(level, extrapolate=False), dtype=np.float64)
        return roots[np.isfinite(roots)]

    def last_before(self, level: float, t: float) -> float | None:
        r = self.crossings(level)
        r = r[r <= t]
        return float(r[-1]) if r.size else None

    def first_after(self, level: float, t: float) -> float | None:
        r = self.crossings(level)
        r = r[r >= t]
        return float(r[0]) if r.size else None

    def settled(self, tolerance: float, t: float) -> float:
        """The last time after `t` the curve leaves the band 1 ± tolerance (`t` when it
        never does)."""
        last = t
        for level in (1.0 - tolerance, 1.0 + tolerance):
            r = self.crossings(level)
            r = r[r >= t]
            if r.size:
                last = max(last, float(r[-1]))
        return last


def response_times(
    luminance: npt.ArrayLike,
    sample_rate: float,
    *,
    presented: float | None = None,
    tolerance: float = INITIAL_TOLERANCE,
    complete_tolerance: float = COMPLETE_TOLERANCE,
) -> ResponseTimes:
    """Response times of the one transition in `luminance` (each sample the mean over its
    interval, `sample_rate` a second); `presented` is when the frame with the new level was
    presented, in s from the start of the first sample (None: not known).

    Raises ValueError for a record that cannot be read (too short, not finite, a tolerance
    outside 0 to 0.5) and `NoTransition` (a ValueError) when the levels do not differ beyond
    the noise or the record does not start before the change.
    """
    if not (math.isfinite(sample_rate) and sample_rate > 0):
        raise ValueError(f"the sample rate must be a positive number, not {sample_rate!r}")
    for name, tol in (("tolerance", tolerance), ("complete tolerance", complete_tolerance)):
        if not 0.0 < tol < 0.5:
            raise ValueError(f"the {name} must be a share of the step between 0 and 0.5, not {tol}")
    lv = np.asarray(luminance, dtype=np.float64).ravel()
    if not np.isfinite(lv).all():
        raise ValueError("response times need finite samples")
    share = max(_MIN_LEVEL_SAMPLES, math.floor(LEVEL_SHARE * lv.size))
    if lv.size < 3 * share:
        raise ValueError(
            f"response times need at least {3 * _MIN_LEVEL_SAMPLES} samples, not {lv.size}"
        )
    dt = 1.0 / sample_rate
    before = lv.size
    if presented is not None:
        before = math.floor(presented / dt)
        if before < _MIN_LEVEL_SAMPLES:
            raise NoTransition(
                f"the record must start at least {_MIN_LEVEL_SAMPLES} samples before the frame "
                f"is presented; it starts {presented * 1e3:.3f} ms before"
            )
    tail = lv[-share:]
    end_level = float(tail.mean())
    noise = float(tail.std())
    # The start level is taken over the samples before the light first moves beyond the noise
    # (and before the presentation): the 10 % of the record a level is otherwise taken over may
    # hold part of the change.
    ref = float(np.median(lv[:_MIN_LEVEL_SAMPLES]))
    if abs(end_level - ref) <= _STEP_OVER_NOISE * noise or end_level == ref:
        raise NoTransition(
            f"no transition: the record ends where it starts ({end_level:.4g} and {ref:.4g}), "
            f"within {_STEP_OVER_NOISE:g} times the noise ({noise:.3g})"
        )
    moved = np.abs(lv - ref) > max(_NOISE_BANDS * noise, _STILL * abs(end_level - ref))
    if moved.any():
        before = min(before, int(np.argmax(moved)))
    if before < _MIN_LEVEL_SAMPLES:
        raise NoTransition(
            f"the record must start at least {_MIN_LEVEL_SAMPLES} samples before the light "
            f"changes; it changes from sample {before}"
        )
    start_level = float(lv[:before].mean())
    step = end_level - start_level
    if abs(step) <= _STEP_OVER_NOISE * noise or step == 0.0:
        raise NoTransition(
            f"no transition: the levels {start_level:.4g} and {end_level:.4g} differ by less "
            f"than {_STEP_OVER_NOISE:g} times the noise ({noise:.3g})"
        )
    t_tail = np.arange(tail.size) * dt
    drift = abs(float(np.polyfit(t_tail, tail, 1)[0])) * tail.size * dt / abs(step)
    if drift > _DRIFT_SHARE * tolerance:
        raise NoTransition(
            f"the record ends before the light settles (it still moves {drift * 100:.1f} % of "
            f"the step over the last {tail.size} samples): take a longer record"
        )
    y = (lv - start_level) / step
    curve = LightCurve(y, dt)
    middle = curve.first_after(0.5, 0.0)
    if middle is None:
        raise NoTransition("no transition: the light never crosses half the step")
    tail_start = (lv.size - share) * dt
    late = "the record ends before the light settles: take a longer record"

    def settle(tol: float) -> float | None:
        t = curve.settled(tol, middle)
        return t if t < tail_start and drift <= _DRIFT_SHARE * tol else None

    response = _timing(curve.last_before(0.1, middle), curve.first_after(0.9, middle), 0.1, dt, "")
    if response.seconds is not None:
        tau = response.seconds / math.log(9.0)
        # Only the drift the noise cannot account for (beyond three standard errors) lags.
        lag = max(0.0, drift - 3.0 * _drift_error(t_tail, tail, step)) * tau / (tail.size * dt)
        bias = 9.0 / math.log(9.0) * lag
        if bias > _MAX_LAG_BIAS:
            raise NoTransition(
                f"the record ends before the light settles (its last {tail.size} samples still "
                f"lag the final level by about {lag * 100:.2f} % of the step, which would take "
                f"about {bias * 100:.1f} % off the 10-90 % time): take a longer record"
            )
    first = curve.last_before(tolerance, middle)
    initial = _timing(first, curve.first_after(1.0 - tolerance, middle), tolerance, dt, late)
    perceived = _timing(first, settle(tolerance), tolerance, dt, late)
    ctol = max(complete_tolerance, min(0.49, _NOISE_BANDS * noise / abs(step)))
    complete = _timing(curve.last_before(ctol, middle), settle(ctol), ctol, dt, late)
    after = y[math.floor(middle / dt) :]
    overshoot = max(0.0, float(after.max()) - 1.0) * 100.0
    latency = None
    if presented is not None:
        latency = (
            Timing(first - presented, presented, first, tolerance)
            if first is not None
            else Timing(None, presented, None, tolerance, "no start of the transition found")
        )
    return ResponseTimes(
        start_level,
        end_level,
        float(sample_rate),
        response,
        initial,
        perceived,
        complete,
        overshoot,
        latency,
        noise,
    )


def _drift_error(t: FloatArray, values: FloatArray, step: float) -> float:
    """Standard error of the drift over `values` (a straight line's rise over their span, as
    a share of `step`), from the scatter about that line."""
    n = t.size
    if n < 3:
        return math.inf
    slope, offset = np.polyfit(t, values, 1)
    scatter = float(np.sqrt(np.sum((values - (slope * t + offset)) ** 2) / (n - 2)))
    spread = float(np.sqrt(np.sum((t - t.mean()) ** 2)))
    return scatter / spread * n * float(t[1] - t[0]) / abs(step) if spread > 0 else math.inf


@dataclass(frozen=True)
class TransitionRecord:
    """The record of one transition: samples, their rate and the presentation time."""

    luminance: npt.ArrayLike
    sample_rate: float
    presented: float | None = None


@dataclass(frozen=True)
class ResponseMatrix:
    """The response times of every transition between `levels`."""

    levels: tuple[int, ...]
    results: Mapping[tuple[int, int], ResponseTimes | str]
    """Each transition's times, or why there are none."""
    tolerance: float = INITIAL_TOLERANCE
    missing: tuple[tuple[int, int], ...] = field(default=())
    """Transitions with no record."""

    def table(self, figure: str) -> FloatArray:
        """One figure as a square table (row: start level, column: end level), in ms for the
        times and percent for "overshoot"; NaN on the diagonal and where there is no value."""
        known = (*FIGURES, "overshoot", "latency")
        if figure not in known:
            raise ValueError(f"no figure {figure!r}; figures: {', '.join(known)}")
        n = len(self.levels)
        out = np.full((n, n), np.nan)
        for (a, b), r in self.results.items():
            if isinstance(r, str):
                continue
            value = _figure_value(r, figure)
            if value is not None:
                out[self.levels.index(a), self.levels.index(b)] = value
        return out

    def osrtt_csv(self) -> str:
        """The matrix in the layout of OSRTT's results files (see the module's text)."""
        return osrtt_csv(self)


def _figure_value(r: ResponseTimes, figure: str) -> float | None:
    if figure == "overshoot":
        return r.overshoot
    if figure == "latency":
        return None if r.latency is None else r.latency.ms
    timing: Timing = getattr(r, figure)
    return timing.ms


def _check_levels(levels: Sequence[int]) -> tuple[int, ...]:
    out = tuple(int(v) for v in levels)
    if len(out) < 2 or len(set(out)) != len(out) or any(v < 0 for v in out):
        raise ValueError(f"a matrix needs two or more distinct levels from 0, not {list(levels)}")
    return tuple(sorted(out))


def transitions(levels: Sequence[int] = DEFAULT_LEVELS) -> list[tuple[int, int]]:
    """Every transition between `levels`, start then end level ascending."""
    lv = _check_levels(levels)
    return [(a, b) for a in lv for b in lv if a != b]


def response_matrix(
    records: Mapping[tuple[int, int], TransitionRecord],
    levels: Sequence[int] = DEFAULT_LEVELS,
    *,
    tolerance: float = INITIAL_TOLERANCE,
    complete_tolerance: float = COMPLETE_TOLERANCE,
) -> ResponseMatrix:
    """The response times of every transition between `levels` from `records` (keyed by
    (start level, end level)). A transition without a record is listed in `missing`; one
    whose record holds no readable transition keeps the reason in place of its times."""
    lv = _check_levels(levels)
    unknown = sorted(k for k in records if k[0] not in lv or k[1] not in lv or k[0] == k[1])
    if unknown:
        raise ValueError(f"records for transitions outside the levels {list(lv)}: {unknown}")
    results: dict[tuple[int, int], ResponseTimes | str] = {}
    missing = []
    for key in transitions(lv):
        rec = records.get(key)
        if rec is None:
            missing.append(key)
            continue
        try:
            results[key] = response_times(
                rec.luminance,
                rec.sample_rate,
                presented=rec.presented,
                tolerance=tolerance,
                complete_tolerance=complete_tolerance,
            )
        except ValueError as e:
            results[key] = str(e)
    return ResponseMatrix(lv, results, tolerance, tuple(missing))


def _cell(value: float | None) -> str:
    return "" if value is None or not math.isfinite(value) else f"{value:.3f}"


def osrtt_csv(matrix: ResponseMatrix) -> str:
    """The matrix as OSRTT's results CSV (header, one row per transition)."""
    tol = f"{matrix.tolerance * 100:g}%"
    out = io.StringIO()
    w = csv.writer(out, lineterminator="\n")
    w.writerow(
        [
            "Starting RGB",
            "End RGB",
            "Complete Response Time (ms)",
            f"Initial Response Time - {tol} (ms)",
            f"Perceived Response Time - {tol} (ms)",
            "Overshoot (%)",
            "Visual Response Rating",
            "Input Lag (ms)",
        ]
    )
    for key in transitions(matrix.levels):
        r = matrix.results.get(key)
        if not isinstance(r, ResponseTimes):
            w.writerow([key[0], key[1], "", "", "", "", "", ""])
            continue
        w.writerow(
            [
                key[0],
                key[1],
                _cell(r.complete.ms),
                _cell(r.initial.ms),
                _cell(r.perceived.ms),
                _cell(r.overshoot),
                "",
                _cell(None if r.latency is None else r.latency.ms),
            ]
        )
    return out.getvalue()
