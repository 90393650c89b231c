"""Settings: channel and measure mode."""
from ..instrument import OK, BadParameter, command

DEFAULTS = {"channel": 0, "measure_mode": 0}

MEASURE_MODES = {0, 1, 6, 7, 8, 11}


def _int(args, index=0) -> int:
    try:
        return int(args[index])
    except (IndexError, ValueError):
        raise BadParameter from None


@command("MCH")
def mch(inst, args):
    channel = _int(args)
    if str(channel) not in inst.state["calibration"]:
        raise BadParameter
    inst.state["channel"] = channel
    return OK


@command("MDS")
def mds(inst, args):
    mode = _int(args)
    if mode not in MEASURE_MODES:
        raise BadParameter
    inst.state["measure_mode"] = mode
    return OK
