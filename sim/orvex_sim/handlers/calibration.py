"""Calibration memory: items per channel, read with CMR and written with CMW.

With the state flag "balance_er10" set, the instrument declines writes of the balance
colour (items 14 to 16) with "ER10" and keeps the values it has.
"""

from ..instrument import OK, BadParameter, command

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


def _fresh_memory(channel: int) -> dict:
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
DEFAULTS = {
    "calibration": {str(ch): _fresh_memory(ch) for ch in range(CHANNELS)},
    "balance_er10": False,
}


def _item(args) -> str:
    if not args or not args[0].isdigit() or not 0 <= int(args[0]) <= 16:
        raise BadParameter
    return str(int(args[0]))


@command("CMR")
def cmr(inst, args):
    item = _item(args)
    return f"{OK},{inst.state['calibration'][str(inst.state['channel'])][item]}"


@command("CMW")
def cmw(inst, args):
    item = _item(args)
    if item in BALANCE_ITEMS and inst.state["balance_er10"]:
        return ER_BALANCE_DECLINED
    # The line was split at commas; the text is everything after the item number.
    inst.state["calibration"][str(inst.state["channel"])][item] = ",".join(args[1:])
    return OK
