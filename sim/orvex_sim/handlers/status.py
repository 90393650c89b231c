"""The status command "STR,<item>" (answers OK00 and the item's value; the items are
listed with their settings in settings.py) and the identification RPR."""

from ..instrument import OK, STATUS_ITEMS, BadParameter, command, integer

DEFAULTS = {"identification": "OX-1 SN10437 V1.20"}


@command("STR")
def str_(inst, args):
    item = STATUS_ITEMS.get(integer(args))
    if item is None:
        raise BadParameter
    return f"{OK},{item(inst)}"


@command("RPR")
def rpr(inst, args):
    return f"{OK},{inst.state['identification']}"
