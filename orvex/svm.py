"""Stroboscopic visibility measure (SVM) of a light waveform, after CIE TN 006:2016 (also
IEC TR 63158): the Fourier components of the waveform relative to its mean, each divided by
the visibility threshold T(f) of the stroboscopic effect at its frequency, summed as a
Minkowski norm with exponent 3.7 over the components up to 2 kHz. SVM = 1 is the visibility
threshold of an average observer.

The components are read from the longest stretch of the record that holds a whole number of
periods of its strongest flicker, so a periodic waveform's harmonics fall on spectrum lines
and do not leak into their neighbours (see `svm` for the measured error).
"""

from __future__ import annotations

import functools
import math
from dataclasses import dataclass
from typing import Any

import numpy as np
import numpy.typing as npt

from .waveform_checks import NotEnoughData, checked_luminance, fundamental_frequency

__all__ = [
    "SVM_MAX_FREQUENCY",
    "SVM_MIN_DURATION",
    "SVM_MIN_PERIODS",
    "SvmResult",
    "svm",
    "svm_threshold",
]

SVM_MAX_FREQUENCY = 2000.0
"""Highest frequency whose components count, in Hz."""
SVM_EXPONENT = 3.7
SVM_MIN_DURATION = 1.0
"""Shortest record SVM is given for, in s."""
SVM_MIN_PERIODS = 3
"""Fewest whole periods a fundamental must have in the record to be taken as one; slower
swings (a drift, sensor noise) still count in the sum, where T(f) makes them negligible."""

# Threshold function: a logistic rise with the frequency plus a decaying low-frequency term.
_T_SLOPE = 0.00518  # 1/Hz
_T_CENTRE = 306.6  # Hz
_T_LOW_GAIN = 20.0
_T_LOW_SCALE = 10.0  # Hz


def svm_threshold(frequency: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """The stroboscopic-effect visibility threshold T(f) of CIE TN 006 (modulation, no unit):
    1 / (1 + exp(−0.00518·(f − 306.6))) + 20·exp(−f / 10)."""
    f = np.asarray(frequency, dtype=np.float64)
    return 1.0 / (1.0 + np.exp(-_T_SLOPE * (f - _T_CENTRE))) + _T_LOW_GAIN * np.exp(
        -f / _T_LOW_SCALE
    )


@dataclass(frozen=True)
class SvmResult:
    """The SVM of one record, with the bandwidth it covers."""

    value: float
    """SVM (no unit); 1 is the visibility threshold."""
    bandwidth: float
    """Highest frequency whose components were seen and counted, in Hz (the smaller of
    half the sample rate and 2 kHz)."""
    periods: int
    """Whole periods of the strongest flicker the components were taken over (0 for a
    steady level, where the whole record is used)."""
    duration: float
    """Length of the stretch the components were taken over, in s."""

    @property
    def complete(self) -> bool:
        """True when the record saw every frequency SVM counts (up to 2 kHz)."""
        return self.bandwidth >= SVM_MAX_FREQUENCY

    @property
    def bandwidth_note(self) -> str:
        """What the record could not see, said plainly ("" when it saw everything)."""
        if self.complete:
            return ""
        return (
            f"SVM counts components up to {SVM_MAX_FREQUENCY:.0f} Hz; these samples show "
            f"only up to {self.bandwidth:.0f} Hz, so flicker between {self.bandwidth:.0f} "
            f"and {SVM_MAX_FREQUENCY:.0f} Hz was not seen and is missing from this value."
        )

    def as_dict(self) -> dict[str, Any]:
        """The result as plain values (for JSON and CSV headers)."""
        return {
            "svm": self.value,
            "svm_bandwidth_hz": self.bandwidth,
            "svm_complete": self.complete,
            "svm_periods": self.periods,
            "svm_note": self.bandwidth_note,
        }


def _whole_periods(n: int, sample_rate: float, frequency: float | None) -> tuple[int, int]:
    """(periods, samples): a stretch from the start holding whole periods of `frequency`.

    Of the counts between three quarters of the most and the most that fit, the one whose
    length lies nearest a whole number of samples wins, so a period of a few samples (a
    flicker near the bandwidth) still ends within a small fraction of a period.
    """
    if frequency is None:
        return 0, n
    period = sample_rate / frequency
    most = math.floor(n / period + 1e-9)
    if most < 1:
        return 0, n
    counts = np.arange(max(1, (3 * most) // 4), most + 1)
    lengths = counts * period
    miss = np.abs(lengths - np.round(lengths)) / period
    best = int(counts[int(np.argmin(miss))])
    return best, min(n, max(1, round(best * period)))


def svm(luminance: npt.ArrayLike, sample_rate: float) -> SvmResult:
    """SVM of `luminance` samples taken `sample_rate` times a second.

    Needs at least `SVM_MIN_DURATION` seconds; a shorter record raises `NotEnoughData`. NaN,
    infinite or negative samples raise `InvalidWaveform`.

    The components come from a stretch from the start that holds a whole number of periods
    of the fundamental (the count whose length lies nearest a whole number of samples), so a
    periodic waveform's harmonics fall on spectrum lines. Measured against the closed forms
    (sines, and rectangles as their harmonics up to the bandwidth, 37.3 to 1190 Hz at 3072
    samples/s over 1 to 16 s) the error stays below 0.01 %; the plain transform of the whole
    record was up to 20 % low for a sine between lines.
    """
    lv = checked_luminance(luminance, sample_rate)
    n = lv.size
    duration = n / sample_rate
    if duration < SVM_MIN_DURATION:
        raise NotEnoughData(
            f"SVM needs at least {SVM_MIN_DURATION:g} s of samples; this record "
            f"holds {duration:.3g} s ({n} samples at {sample_rate:g} Hz)"
        )
    mean = float(lv.mean())
    bandwidth = min(sample_rate / 2.0, SVM_MAX_FREQUENCY)
    if mean == 0.0 or float(lv.max()) == float(lv.min()):
        return SvmResult(0.0, bandwidth, 0, duration)
    frequency = fundamental_frequency(lv, sample_rate, SVM_MIN_PERIODS / duration)
    periods, span = _whole_periods(n, sample_rate, frequency)
    part = lv[:span]
    spectrum = np.fft.rfft(part)[1:]
    lines = _lines_counted(span, sample_rate, spectrum.size)
    # (C / T)^3.7 as (C²)^1.85 · T^-3.7: no square root per line, and T^-3.7 is kept for the
    # record's length and rate.
    scale = 2.0 / span / float(part.mean())
    counted = spectrum[:lines]
    ratio2 = counted.real * counted.real
    ratio2 += counted.imag * counted.imag
    ratio2 *= scale * scale
    if span % 2 == 0 and lines == spectrum.size:
        ratio2[-1] /= 4.0  # the Nyquist line holds its amplitude once, not twice
    np.power(ratio2, SVM_EXPONENT / 2.0, out=ratio2)
    total = float(np.dot(ratio2, _threshold_weights(span, float(sample_rate), lines)))
    return SvmResult(total ** (1.0 / SVM_EXPONENT), bandwidth, periods, span / sample_rate)


def _lines_counted(span: int, sample_rate: float, size: int) -> int:
    """How many lines from line 1 on lie at or below `SVM_MAX_FREQUENCY` (of `size`)."""
    k = min(size, int(SVM_MAX_FREQUENCY * span / sample_rate))
    while k < size and (k + 1) * sample_rate / span <= SVM_MAX_FREQUENCY:
        k += 1
    while k > 0 and k * sample_rate / span > SVM_MAX_FREQUENCY:
        k -= 1
    return k


@functools.lru_cache(maxsize=16)
def _threshold_weights(span: int, sample_rate: float, lines: int) -> npt.NDArray[np.float64]:
    """T(f)^-3.7 of lines 1 .. `lines` of a transform of `span` samples (read-only)."""
    weights = svm_threshold(np.arange(1, lines + 1) * sample_rate / span) ** -SVM_EXPONENT
    weights.flags.writeable = False
    return weights
