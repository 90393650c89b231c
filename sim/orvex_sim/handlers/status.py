"""The status command: "STR,<item>" answers OK00 and the item's value."""
from ..instrument import OK, STATUS_ITEMS, BadParameter, command, status_item


@command("STR")
def str_(inst, args):
    try:
        item = STATUS_ITEMS[int(args[0])]
    except (IndexError, ValueError, KeyError):
        raise BadParameter from None
    return f"{OK},{item(inst)}"


@status_item(0)
def measure_mode(inst):
    return str(inst.state["measure_mode"])


@status_item(3)
def current_channel(inst):
    return str(inst.state["channel"])
