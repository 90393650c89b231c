"""The status command "STR,<item>" (answers OK00 and the item's value; the items are
listed with their settings in settings.py) and the identification RPR."""

from ..instrument import OK, STATUS_ITEMS, BadParameter, Instrument, command, integer
from ..state import State

DEFAULTS: State = {"identification": "OX-1 SN10437 V1.20"}


@command("STR")
def str_(inst: Instrument, args: list[str]) -> str:
    item = STATUS_ITEMS.get(integer(args))
    if item is None:
        raise BadParameter
    return f"{OK},{item(inst)}"


@command("RPR")
def rpr(inst: Instrument, args: list[str]) -> str:
    return f"{OK},{inst.state['identification']}"
