"""Identification handshake, and the pace of the line.

State "line_rate" paces the line as a real serial line would: bytes per second each way
(11520 is 115200 baud with 10 bits a byte), so a reply arrives after the command and the
reply itself could have crossed the line. 0 (the default) answers as fast as the
pseudo-terminal carries it. Scripted replies keep their own timing.
"""

from ..instrument import OK, command
from ..state import not_negative

DEFAULTS = {"model": "OX-1", "line_rate": 0.0}
CHECKS = {"line_rate": not_negative}
LINE_RATE_115200 = 11520.0


@command("TYP")
def typ(inst, args):
    return f"{OK},{inst.state['model']}"
