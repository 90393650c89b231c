"""Protocol facts the driver defines, read from the driver module.

A driver built before it exposed them gets the copies below; a test ties each copy to the
module's own table.
"""
from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import pyORVEX_cpp

__all__ = [
    "block_clock_rate",
    "direct_clock_rate",
    "driver_constants",
    "jeita_resolution_code",
    "measure_modes",
]

_COPY: Mapping[str, Any] = {
    "measure_modes": {"XYLV": 0, "COLOUR": 1, "FLICKER": 6, "XYZ": 7, "JEITA": 8,
                      "BLOCK_WAVEFORM": 11},
    "direct_clock_rate": 3072, "block_clock_rate": 3000,
    "jeita_resolution_codes": ((0.1, 15), (0.2, 14), (0.3, 13), (0.5, 12), (0.9, 11),
                               (2.0, 10), (4.0, 9), (float("inf"), 8)),
    "max_waveform_reply_bytes": 1000000,
}


def driver_constants() -> Mapping[str, Any]:
    """The driver's table of protocol constants."""
    found: Mapping[str, Any] | None = getattr(pyORVEX_cpp, "_constants", None)
    return found if found is not None else _COPY


def measure_modes() -> dict[str, int]:
    """Measure mode numbers by name."""
    return dict(driver_constants()["measure_modes"])


def direct_clock_rate() -> float:
    """Samples per second of the direct acquisition's clock (M = 1)."""
    return float(driver_constants()["direct_clock_rate"])


def block_clock_rate() -> float:
    """Samples per second of the block acquisition's clock (M = 1)."""
    return float(driver_constants()["block_clock_rate"])


def jeita_resolution_code(resolution: float) -> int:
    """The record-length code the driver sends for a JEITA resolution (2^code samples)."""
    for bound, code in driver_constants()["jeita_resolution_codes"]:
        if resolution < bound:
            return int(code)
    raise ValueError(f"no JEITA resolution code for {resolution}")
