"""Calibration memory: items per channel, read with CMR and written with CMW.

With the state flag "balance_er10" set, the instrument declines writes of the balance
colour (items 14 to 16) with "ER10" and keeps the values it has.
"""

from collections.abc import Mapping
from typing import Any

from ..instrument import OK, BadParameter, Instrument, command
from ..state import Check, State

CHANNELS = 100
BALANCE_ITEMS = {"14", "15", "16"}
ER_BALANCE_DECLINED = "ER10"
IDENTITY = [
    "1.000000e+00",
    "0.000000e+00",
    "0.000000e+00",
    "0.000000e+00",
    "1.000000e+00",
    "0.000000e+00",
    "0.000000e+00",
    "0.000000e+00",
    "1.000000e+00",
]


def _fresh_memory(channel: int) -> dict[str, str]:
    items = {str(i): v for i, v in enumerate(IDENTITY)}
    items.update(
        {
            "9": "",
            "10": "",
            "11": f"CH{channel:02d} ",
            "12": "",
            "13": "",
            "14": "0.3127",
            "15": "0.3290",
            "16": "100.0",
        }
    )
    return items


# Keys are strings so that the state survives the JSON control channel unchanged.
DEFAULTS: State = {
    "calibration": {str(ch): _fresh_memory(ch) for ch in range(CHANNELS)},
    "balance_er10": False,
}


ITEMS = [str(i) for i in range(17)]
MATRIX = ITEMS[:9]


def _check_memory(value: Any, state: Mapping[str, Any]) -> str | None:
    """What makes a calibration memory given by a caller unusable, or None: every channel
    holds items 0 to 16 as texts (what CMR answers), the matrix as numbers, and the selected
    and auxiliary channels have a memory."""
    if not isinstance(value, dict):
        return None  # the type check reports it
    for channel, items in value.items():
        where = f"channel {channel!r}"
        if not isinstance(channel, str) or not channel.isdigit() or str(int(channel)) != channel:
            return f"has {where}: channels are numbers as text, e.g. '0'"
        if not isinstance(items, dict):
            return f"{where} must be a dict of items, not {type(items).__name__}"
        missing = [i for i in ITEMS if i not in items]
        extra = sorted(set(items) - set(ITEMS))
        if missing or extra:
            return f"{where} must hold items 0 to 16 (missing {missing}, unknown {extra})"
        for item in ITEMS:
            text = items[item]
            if not isinstance(text, str) or "\r" in text:
                return f"{where} item {item} must be a text without CR (got {text!r})"
            if item in MATRIX:
                try:
                    float(text)
                except ValueError:
                    return f"{where} item {item} must be a number as text (got {text!r})"
    needed = [state.get("channel"), *(state.get("aux_channels") or [])]
    lacking = [c for c in needed if str(c) not in value]
    if lacking:
        return f"must have a memory for the channels in use ({lacking})"
    return None


CHECKS: dict[str, Check] = {"calibration": _check_memory}


def _item(args: list[str]) -> str:
    if not args or not args[0].isdigit() or not 0 <= int(args[0]) <= 16:
        raise BadParameter
    return str(int(args[0]))


@command("CMR")
def cmr(inst: Instrument, args: list[str]) -> str:
    item = _item(args)
    return f"{OK},{inst.state['calibration'][str(inst.state['channel'])][item]}"


@command("CMW")
def cmw(inst: Instrument, args: list[str]) -> str:
    item = _item(args)
    if item in BALANCE_ITEMS and inst.state["balance_er10"]:
        return ER_BALANCE_DECLINED
    # The line was split at commas; the text is everything after the item number.
    inst.state["calibration"][str(inst.state["channel"])][item] = ",".join(args[1:])
    return OK
