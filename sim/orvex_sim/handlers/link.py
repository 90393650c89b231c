"""Identification handshake."""

from ..instrument import OK, command

DEFAULTS = {"model": "OX-1"}


@command("TYP")
def typ(inst, args):
    return f"{OK},{inst.state['model']}"
