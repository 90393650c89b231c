"""The display in front of the simulated instrument.

One colour (chromaticity x, y and luminance Lv) with a luminance flicker on top:
Lv(t) = Lv * (1 + depth * shape(2*pi*freq*t)), shape "sine" or "pwm" (square wave).
The instrument reads the raw tristimulus values through the current channel's
calibration matrix (items 0 to 8 of its calibration memory).

A colour flicker can be added: the light becomes a mix of the colour (x, y) and a second
colour (colour_x, colour_y) of the same luminance, the second one's share swinging as
colour_depth * (1 + sin(2*pi*colour_freq*t)) / 2. The chromaticity then moves along the
straight line between the two, from (x, y) to colour_depth of the way to the second
colour. Off by default (colour_depth 0). Waveform samples follow the swing; spot readings
show (x, y).

The instrument's sensor integrates: a waveform sample is the mean of the light over its
whole sample interval, not its value at an instant (`mean_factor`, `mean_share_factor`).
Both are exact in closed form, for the sine and for the PWM alike.
"""

from __future__ import annotations

import math
from collections.abc import Iterable, Mapping
from typing import Any, TypedDict

from .state import Check, State


class Display(TypedDict):
    """State entry "display" (also frozen into each capture)."""

    x: float
    y: float
    Lv: float
    flicker_freq: float
    flicker_depth: float
    flicker_shape: str  # one of SHAPES
    colour_x: float
    colour_y: float
    colour_freq: float
    colour_depth: float


DEFAULTS: State = {
    "display": {
        "x": 0.3127,
        "y": 0.3290,
        "Lv": 100.0,
        "flicker_freq": 60.0,
        "flicker_depth": 0.0,
        "flicker_shape": "sine",
        "colour_x": 0.4476,  # illuminant A
        "colour_y": 0.4074,
        "colour_freq": 60.0,
        "colour_depth": 0.0,
    },
}
SHAPES = ("sine", "pwm")
# Field -> (lowest, highest, whether the bounds themselves are allowed) for the numbers.
NUMBER_FIELDS = {
    "x": (0.0, 1.0, False),
    "y": (0.0, 1.0, False),
    "Lv": (0.0, math.inf, True),
    "flicker_freq": (0.0, math.inf, True),
    "flicker_depth": (0.0, 1.0, True),
    "colour_x": (0.0, 1.0, False),
    "colour_y": (0.0, 1.0, False),
    "colour_freq": (0.0, math.inf, True),
    "colour_depth": (0.0, 1.0, True),
}


def _number_problem(name: str, value: Any) -> str | None:
    low, high, closed = NUMBER_FIELDS[name]
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return f"{name} must be a number, not {type(value).__name__} ({value!r})"
    inside = low <= value <= high if closed else low < value < high
    if not (math.isfinite(value) and inside):
        bounds = (
            f"from {low:g}" + (f" to {high:g}" if math.isfinite(high) else " up")
            if closed
            else f"between {low:g} and {high:g}"
        )
        return f"{name} must lie {bounds} (got {value})"
    return None


def check_display(value: Any, state: Mapping[str, Any]) -> str | None:
    """What is wrong with a (partial) display given by a caller, or None."""
    if not isinstance(value, dict):
        return None  # the type check reports it
    unknown = sorted(set(value) - set(DEFAULTS["display"]))
    if unknown:
        return (
            f"has no field {', '.join(map(repr, unknown))}; fields: "
            f"{', '.join(DEFAULTS['display'])}"
        )
    for name, field in value.items():
        problem = (
            _number_problem(name, field)
            if name in NUMBER_FIELDS
            else None
            if field in SHAPES
            else f"{name} must be one of {list(SHAPES)} (got {field!r})"
        )
        if problem is not None:
            return f"field {problem}"
    return None


CHECKS: dict[str, Check] = {"display": check_display}


def raw_xyz(state: State) -> tuple[float, float, float]:
    d: Display = state["display"]
    x, y, lv = d["x"], d["y"], d["Lv"]
    return x / y * lv, lv, (1.0 - x - y) / y * lv


def second_colour(state: State) -> State:
    """The state with the display showing its second colour (that of the colour flicker)."""
    d: Display = state["display"]
    return {**state, "display": {**d, "x": d["colour_x"], "y": d["colour_y"]}}


def channel_matrix(state: State, channel: int | None = None) -> list[list[float]]:
    items = state["calibration"][str(state["channel"] if channel is None else channel)]
    return [[float(items[str(3 * r + c)]) for c in range(3)] for r in range(3)]


def measured_xyz(state: State) -> tuple[float, float, float]:
    """What the instrument reports on its current channel."""
    m = channel_matrix(state)
    raw = raw_xyz(state)
    return tuple_xyz(sum(m[r][c] * raw[c] for c in range(3)) for r in range(3))


def tuple_xyz(values: Iterable[float]) -> tuple[float, float, float]:
    """Three values as X, Y, Z (a ValueError for any other count)."""
    x, y, z = values
    return x, y, z


def luminance_at(state: State, t: float) -> float:
    """Raw luminance at time t (seconds), before the channel matrix."""
    d: Display = state["display"]
    phase = 2.0 * math.pi * d["flicker_freq"] * t
    wave = (
        math.sin(phase) if d["flicker_shape"] == "sine" else (1.0 if math.sin(phase) >= 0 else -1.0)
    )
    return d["Lv"] * (1.0 + d["flicker_depth"] * wave)


def _half_sin(a: float, b: float) -> float:
    """cos(a) - cos(b), without the cancellation of the plain difference when a ~ b."""
    return 2.0 * math.sin(0.5 * (a + b)) * math.sin(0.5 * (b - a))


def _square_antiderivative(phase: float) -> float:
    """An antiderivative of the PWM's +-1 wave over its phase: a triangle wave."""
    u = phase % (2.0 * math.pi)
    return u if u < math.pi else 2.0 * math.pi - u


def _sin_integral(omega: float, t0: float, t1: float) -> float:
    """Integral of sin(omega t) over [t0, t1]."""
    return _half_sin(omega * t0, omega * t1) / omega if omega else 0.0


def _cos_integral(omega: float, t0: float, t1: float) -> float:
    """Integral of cos(omega t) over [t0, t1]."""
    if not omega:
        return t1 - t0
    return 2.0 * math.cos(0.5 * omega * (t0 + t1)) * math.sin(0.5 * omega * (t1 - t0)) / omega


def _wave_integral(shape: str, omega: float, t0: float, t1: float) -> float:
    """Integral of the flicker's wave (sine or +-1 square) of phase omega t over [t0, t1]."""
    if shape == "sine":
        return _sin_integral(omega, t0, t1)
    if not omega:
        return t1 - t0  # the square's value at phase 0
    return (_square_antiderivative(omega * t1) - _square_antiderivative(omega * t0)) / omega


def _sin_times_wave_integral(shape: str, wc: float, w: float, t0: float, t1: float) -> float:
    """Integral of sin(wc t) times the flicker's wave of phase w t over [t0, t1]."""
    if shape == "sine":
        return 0.5 * (_cos_integral(wc - w, t0, t1) - _cos_integral(wc + w, t0, t1))
    if not w:
        return _sin_integral(wc, t0, t1)
    # The square is constant between its edges, k pi / w: sum the pieces.
    total, a = 0.0, t0
    edge = math.floor(w * t0 / math.pi)
    while a < t1:
        edge += 1
        b = min(t1, edge * math.pi / w)
        sign = 1.0 if edge % 2 else -1.0  # the piece ending at edge k is + for k odd
        total += sign * _sin_integral(wc, a, b)
        a = b
    return total


def mean_factor(disp: Display, t0: float, t1: float) -> float:
    """Mean of the luminance relative to its level, 1 + depth * wave, over [t0, t1]
    (t1 > t0)."""
    omega = 2.0 * math.pi * disp["flicker_freq"]
    wave = _wave_integral(disp["flicker_shape"], omega, t0, t1) / (t1 - t0)
    return 1.0 + disp["flicker_depth"] * wave


def mean_share_factor(disp: Display, t0: float, t1: float) -> float:
    """Mean over [t0, t1] of the second colour's share times the relative luminance: what
    the second colour adds to an integrating sensor's reading."""
    span = t1 - t0
    w = 2.0 * math.pi * disp["flicker_freq"]
    wc = 2.0 * math.pi * disp["colour_freq"]
    shape, depth = disp["flicker_shape"], disp["flicker_depth"]
    sin_c = _sin_integral(wc, t0, t1) / span
    product = _sin_times_wave_integral(shape, wc, w, t0, t1) / span
    return 0.5 * disp["colour_depth"] * (mean_factor(disp, t0, t1) + sin_c + depth * product)


def mean_share(disp: Display, t0: float, t1: float) -> float:
    """Mean of the second colour's share over [t0, t1]."""
    sin_c = _sin_integral(2.0 * math.pi * disp["colour_freq"], t0, t1) / (t1 - t0)
    return 0.5 * disp["colour_depth"] * (1.0 + sin_c)


def colour_share_at(disp: Display, t: float) -> float:
    """Share of the second colour in the light at time t (0: the colour x, y alone)."""
    depth = disp["colour_depth"]
    return 0.5 * depth * (1.0 + math.sin(2.0 * math.pi * disp["colour_freq"] * t))
