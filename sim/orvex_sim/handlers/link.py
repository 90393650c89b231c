"""Identification handshake, and the pace of the line.

State "line_rate" paces the line as a real serial line would: bytes per second each way
(11520 is 115200 baud with 10 bits a byte), so a reply arrives after the command and the
reply itself could have crossed the line. 0 (the default) answers as fast as the
pseudo-terminal carries it. Scripted replies keep their own timing.
"""

from ..instrument import OK, Instrument, command
from ..state import Check, State, not_negative

DEFAULTS: State = {"model": "OX-1", "line_rate": 0.0}
CHECKS: dict[str, Check] = {"line_rate": not_negative}
LINE_RATE_115200 = 11520.0


@command("TYP")
def typ(inst: Instrument, args: list[str]) -> str:
    return f"{OK},{inst.state['model']}"
