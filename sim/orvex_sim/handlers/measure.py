"""Spot measurement: MES (answered by measure mode) and JAD (JEITA readings). The sensor
position (MAB, status item 41) is a setting (settings.py).

Reply layout of one measuring line (the driver skips a fixed number of characters):
    value list   "OK00,P<s>,0,v1,v2,..."     10 characters before the first value
    flicker      "OK00,P<s>,<value>"          8 characters before the value
    JAD          "OK00,P<s>,r1;r2;...;r60"    8 characters before the first reading
<s> is the sensor that took the line: 0 inner, 1 outer. The "0" of a value list is the
range flag (always 0: within range). With sensor position 2 (both sensors) MES answers two
such lines, the outer sensor's first. Values are written with six significant digits, JAD
readings with two decimals.

Values per measure mode (MES):
    0      x, y, Lv, u', v'
    1      X, Y, Z, TCP, Duv, u', v', Lv, x, y
           (state "colour_short_form": TCP, Duv, Lv, u', v')
    6      flicker in percent: (max - min) / (max + min) of the luminance waveform
    7      X, Y, Z, x, y
    other  x, y, Lv, u', v'
JAD: weighted levels at 1, 2, ..., 60 Hz of the display flicker, sign dropped (floor 100).
Position 0 reads the inner sensor, 1 the outer one; at 2 MES answers for both and JAD for
the inner one.

State: "sensor_position" (settings.py; 0 to 2), "outer_ratio" (luminance the outer sensor
sees relative to the inner one), "measure_time" (seconds before a measuring reply: 10.5
outlasts the driver's 10 s time-out, and the reply then arrives late), "out_of_range"
(MES answers "ER97", one line per sensor; JAD answers "OK04" with its readings).

Measure modes whose MES is not a spot reading (block acquisitions and the like) register
their own handler with `mes_mode`. Acquisitions that "MES,1" starts besides the reading
(a set-up waveform or JEITA record) register with `mes_capture`; they only take the data
(and may delay it by the capture's duration), the answer stays that of the measure mode.
"""
from __future__ import annotations

import math
from collections.abc import Callable

from .. import colour, display
from ..instrument import OK, Handler, Reply, command
from ..state import not_negative

DEFAULTS = {"outer_ratio": 0.97, "measure_time": 0.0,
            "out_of_range": False, "colour_short_form": False}
CHECKS = {"measure_time": not_negative, "outer_ratio": not_negative}

INNER, OUTER, BOTH = 0, 1, 2
ER_OUT_OF_RANGE = "ER97"
OK_OUT_OF_RANGE = "OK04"
RANGE_FLAG = "0"

# JAD: levels at 1, 2, ..., 60 Hz; a reading is the weighted level in dB, sign dropped.
JEITA_FREQS = range(1, 61)
JEITA_FLOOR_DB = -100.0
# Visual sensitivity in dB at its anchor frequencies (Hz), linear in between.
JEITA_WEIGHT = [(0.0, 0.0), (20.0, 0.0), (30.0, -3.0), (40.0, -6.0), (50.0, -12.0),
                (60.0, -40.0), (65.0, -54.0)]

MES_MODES: dict[int, Handler] = {}
MES_CAPTURES: list[Callable[[object], float]] = []


def mes_mode(mode: int) -> Callable[[Handler], Handler]:
    """Registers the whole MES answer of a measure mode, in place of a spot reading."""

    def register(fn: Handler) -> Handler:
        MES_MODES[mode] = fn
        return fn

    return register


def mes_capture(fn: Callable[[object], float]) -> Callable[[object], float]:
    """Registers fn(inst), run by every "MES,1" before it is answered; it returns the seconds
    its capture delays the answer (0 for none)."""
    MES_CAPTURES.append(fn)
    return fn


# --- the model --------------------------------------------------------------------------

def sensor_xyz(state: dict, sensor: int) -> tuple[float, float, float]:
    xyz = display.measured_xyz(state)
    scale = state["outer_ratio"] if sensor == OUTER else 1.0
    return tuple(scale * v for v in xyz)


def flicker_percent(state: dict) -> float:
    # Both shapes swing by +-depth around Lv, so the contrast is the depth itself.
    return 100.0 * abs(state["display"]["flicker_depth"])


def flicker_components(state: dict) -> dict[float, float]:
    """Frequency (Hz) -> amplitude relative to the mean luminance."""
    d = state["display"]
    depth, freq = abs(d["flicker_depth"]), d["flicker_freq"]
    if depth == 0.0 or freq <= 0.0:
        return {}
    if d["flicker_shape"] == "sine":
        return {freq: depth}
    # Square wave: odd harmonics with amplitude 4 / (pi n).
    return {n * freq: depth * 4.0 / (math.pi * n) for n in range(1, 200, 2)}


def jeita_weight(freq: float) -> float:
    for (f0, w0), (f1, w1) in zip(JEITA_WEIGHT, JEITA_WEIGHT[1:]):
        if f0 <= freq <= f1:
            return w0 + (w1 - w0) * (freq - f0) / (f1 - f0)
    return -math.inf


def jeita_readings(state: dict) -> list[float]:
    """Per grid frequency: the weighted level 20 log10(amplitude) + weight, floored, with
    its sign dropped (the instrument reports attenuations)."""
    levels = {f: JEITA_FLOOR_DB for f in JEITA_FREQS}
    for freq, amplitude in flicker_components(state).items():
        nearest = round(freq)
        if nearest in levels and amplitude > 0.0:
            level = 20.0 * math.log10(amplitude) + jeita_weight(freq)
            levels[nearest] = max(levels[nearest], level)
    return [-levels[f] for f in JEITA_FREQS]


# --- values of one measuring line, per measure mode ------------------------------------

def _values(*numbers: float) -> str:
    return ",".join([RANGE_FLAG] + [f"{v:.6g}" for v in numbers])


def _xy_lv(state, sensor):
    c = colour.colour_of_xyz(*sensor_xyz(state, sensor))
    return _values(c["x"], c["y"], c["Lv"], c["ud"], c["vd"])


def _colour(state, sensor):
    c = colour.colour_of_xyz(*sensor_xyz(state, sensor))
    if state["colour_short_form"]:
        return _values(c["tcp"], c["duv"], c["Lv"], c["ud"], c["vd"])
    return _values(c["X"], c["Y"], c["Z"], c["tcp"], c["duv"], c["ud"], c["vd"], c["Lv"],
                   c["x"], c["y"])


def _flicker(state, sensor):
    return f"{flicker_percent(state):.2f}"


def _xyz(state, sensor):
    c = colour.colour_of_xyz(*sensor_xyz(state, sensor))
    return _values(c["X"], c["Y"], c["Z"], c["x"], c["y"])


SPOT_VALUES = {0: _xy_lv, 1: _colour, 6: _flicker, 7: _xyz}


def _sensors(state) -> list[int]:
    return [OUTER, INNER] if state["sensor_position"] == BOTH else [
        OUTER if state["sensor_position"] == OUTER else INNER]


def _measuring_reply(state, text: str) -> Reply:
    return Reply(text.encode("latin-1"), delay=float(state["measure_time"]))


def spot_measurement(inst, args):
    state = inst.state
    values = SPOT_VALUES.get(state["measure_mode"], _xy_lv)
    sensors = _sensors(state)
    try:
        lines = [f"{OK},P{s},{values(state, s)}\r" for s in sensors]
    except (ArithmeticError, ValueError):
        lines = None  # a colour the instrument cannot evaluate (no light, a zero sum)
    if lines is None or state["out_of_range"]:
        lines = [f"{ER_OUT_OF_RANGE}\r"] * len(sensors)  # one refusal per sensor
    return _measuring_reply(state, "".join(lines))


@command("MES")
def mes(inst, args):
    sampling = 0.0
    if args[:1] == ["1"]:
        for capture in MES_CAPTURES:
            sampling = max(sampling, capture(inst))
    answer = MES_MODES.get(inst.state["measure_mode"], spot_measurement)(inst, args)
    if not sampling or answer is None:
        return answer
    if isinstance(answer, str):
        answer = Reply((answer + "\r").encode("latin-1"))
    return Reply(answer.data, delay=answer.delay + sampling)


@command("JAD")
def jad(inst, args):
    state = inst.state
    code = OK_OUT_OF_RANGE if state["out_of_range"] else OK
    sensor = _sensors(state)[-1]
    readings = ";".join(f"{r:.2f}" for r in jeita_readings(state))
    return _measuring_reply(state, f"{code},P{sensor},{readings}\r")
