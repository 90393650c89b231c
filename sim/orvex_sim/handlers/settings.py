"""Settings the instrument keeps, in one table: the state entry, its power-on value, the
command that sets it from one integer argument (and the values it accepts), and the status
item "STR,<item>" that reads it back.

A setting whose command checks more than a set of values (MCH needs a channel with a
calibration memory, SCS takes a parameter with some modes) is set by its own handler in
config.py and only listed here for its status item. `set()` on the simulator refuses values
outside `allowed` as the instrument's command would.
"""

from __future__ import annotations

from collections.abc import Callable, Collection
from dataclasses import dataclass

from ..instrument import OK, BadParameter, Instrument, command, integer, status_item
from ..state import Check, State, allowed

MEASURE_MODES = frozenset({0, 1, 6, 7, 8, 11})
SYNC_MODES = range(6)
SPEEDS = range(4)
AVERAGES = range(1, 256)
AUX_ENABLE = (0, 1)
SENSOR_POSITIONS = (0, 1, 2)  # inner, outer, both


def _count_and_list(values: list[int]) -> str:
    return ",".join(str(v) for v in [len(values), *values])


@dataclass(frozen=True)
class Setting[T: (int, str, list[int])]:
    key: str
    default: T
    command: str | None = None  # "<mnemonic>,<integer>" sets it
    allowed: Collection[int] | None = None
    status: int | None = None  # "STR,<status>" reads it
    show: Callable[[T], str] = str  # the status value's text


# A setting of any of the kinds the instrument holds.
type AnySetting = Setting[int] | Setting[str] | Setting[list[int]]

SETTINGS: list[AnySetting] = [
    Setting("measure_mode", 0, command="MDS", allowed=MEASURE_MODES, status=0),
    Setting("sync_mode", 0, allowed=SYNC_MODES, status=1),  # SCS (config.py)
    Setting("channel", 0, status=3),  # MCH (config.py)
    Setting("speed", 0, command="FSC", allowed=SPEEDS, status=7),
    Setting("sync_period", "16.67", status=17, show=lambda v: f"{v}ms"),  # SCS,5 (ms)
    Setting("sync_freq", "60.00", status=28, show=lambda v: f"{v}Hz"),  # SCS,4 (Hz)
    Setting("average", 1, command="MSC", allowed=AVERAGES),
    Setting("sensor_position", 0, command="MAB", allowed=SENSOR_POSITIONS, status=41),
    Setting("aux_channels", [], status=43, show=_count_and_list),  # NCH (config.py)
    Setting("aux_enable", 0, command="FOA", allowed=AUX_ENABLE, status=45),
]

DEFAULTS: State = {s.key: s.default for s in SETTINGS}
CHECKS: dict[str, Check] = {s.key: allowed(s.allowed) for s in SETTINGS if s.allowed is not None}


def _register(setting: AnySetting) -> None:
    if setting.command is not None:
        allowed = setting.allowed if setting.allowed is not None else ()

        def set_it(inst: Instrument, args: list[str]) -> str:
            value = integer(args)
            if value not in allowed:
                raise BadParameter
            inst.state[setting.key] = value
            return OK

        set_it.__name__ = setting.command.lower()
        command(setting.command)(set_it)
    if setting.status is not None:
        status_item(setting.status)(lambda inst: setting.show(inst.state[setting.key]))


for _setting in SETTINGS:
    _register(_setting)
