"""Settings with more to them than one value from a set (those are in settings.py): the
channel, synchronisation, the frame-rate measurement, zero calibration, re-initialising and
the auxiliary channels.

Synchronisation modes 0 to 3 take no parameter. Mode 4 synchronises to a frequency in Hz,
mode 5 to an integration time in ms; the value is kept with two decimals and the status
items 28 and 17 report it followed by its two-character unit ("60.00Hz", "16.67ms").
MVS measures the display's frame rate near a nominal frequency and answers with what it
measured. Settings take effect at once; INI (re-initialise the measurement) acknowledges.
At most four auxiliary channels are held (NCH,<count>,<ch>,...).
"""

import re
from collections.abc import Mapping
from typing import Any

from ..instrument import OK, BadParameter, Instrument, Reply, command, integer
from ..state import Check, State, not_negative, positive
from .settings import SYNC_MODES

DEFAULTS: State = {
    "frame_rate": 59.94,  # what MVS measures on the display
    "zero_delay": 0.2,  # seconds a zero calibration takes
    "zero_calibrated": False,
}

SYNC_RANGE = (1.0, 1000.0)  # Hz for mode 4, ms for mode 5
AUX_MAX = 4

_NUMBER = re.compile(r"\d+(\.\d*)?|\.\d+")


def _number(args: list[str], index: int, low: float, high: float) -> float:
    text = args[index] if index < len(args) else ""
    if not _NUMBER.fullmatch(text) or not low <= float(text) <= high:
        raise BadParameter
    return float(text)


def _channel(inst: Instrument, args: list[str], index: int = 0) -> int:
    channel = integer(args, index)
    if str(channel) not in inst.state["calibration"]:
        raise BadParameter
    return channel


def _known_channel(value: Any, state: Mapping[str, Any]) -> str | None:
    if str(value) in state["calibration"]:
        return None
    return f"must have a calibration memory (0 to {len(state['calibration']) - 1}), got {value}"


def _aux_channels(value: Any, state: Mapping[str, Any]) -> str | None:
    # More than NCH accepts is allowed here: tests use it to see what the driver makes of it.
    if all(isinstance(v, int) and str(v) in state["calibration"] for v in value):
        return None
    return f"must list channels with a calibration memory (got {value})"


def _sync_value(value: Any, state: Mapping[str, Any]) -> str | None:
    if isinstance(value, str) and _NUMBER.fullmatch(value):
        return None
    return f'must be a number written as text, e.g. "60.00" (got {value!r})'


CHECKS: dict[str, Check] = {
    "channel": _known_channel,
    "aux_channels": _aux_channels,
    "zero_delay": not_negative,
    "frame_rate": positive,
    "sync_freq": _sync_value,
    "sync_period": _sync_value,
}


@command("MCH")
def mch(inst: Instrument, args: list[str]) -> str:
    inst.state["channel"] = _channel(inst, args)
    return OK


@command("SCS")
def scs(inst: Instrument, args: list[str]) -> str:
    mode = integer(args)
    if mode not in SYNC_MODES:
        raise BadParameter
    if mode in (4, 5):
        value = f"{_number(args, 1, *SYNC_RANGE):.2f}"
        inst.state["sync_freq" if mode == 4 else "sync_period"] = value
    inst.state["sync_mode"] = mode
    return OK


@command("MVS")
def mvs(inst: Instrument, args: list[str]) -> str:
    _number(args, 0, *SYNC_RANGE)
    return f"{OK},{inst.state['frame_rate']:.2f}"


@command("ZRC")
def zrc(inst: Instrument, args: list[str]) -> Reply:
    inst.state["zero_calibrated"] = True
    return Reply(f"{OK}\r".encode(), delay=inst.state["zero_delay"])


@command("INI")
def ini(inst: Instrument, args: list[str]) -> str:
    return OK


@command("NCH")
def nch(inst: Instrument, args: list[str]) -> str:
    count = integer(args)
    if not 0 <= count <= AUX_MAX or len(args) != count + 1:
        raise BadParameter
    inst.state["aux_channels"] = [_channel(inst, args, i + 1) for i in range(count)]
    return OK
