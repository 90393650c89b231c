"""A Pythonic layer over the `pyORVEX_cpp` driver: a context-managed instrument object that
raises on failure, results as dataclasses with units, flicker figures with an IEEE 1789-2015
verdict, port discovery, and the `orvex` command line.

    import orvex
    with orvex.Orvex(simulator=True) as meter:     # or orvex.Orvex("ttyACM0")
        reading = meter.measure()
        wave = meter.waveform(4096)
        print(reading.luminance, wave.flicker.percent_flicker, wave.flicker.verdict)
"""

from __future__ import annotations

import importlib
from typing import Any

from .device import Orvex
from .errors import (
    MeasurementError,
    NoAnswerError,
    NotAcceptedError,
    OrvexError,
    PortBusyError,
    PortError,
    PortNotFoundError,
    PortPermissionError,
    RefusedError,
)
from .flicker import (
    FlickerFigures,
    Ieee1789Verdict,
    flicker_figures,
    ieee1789_limits,
    ieee1789_verdict,
)
from .ports import Instrument, PortStatus, find_instruments, scan_ports
from .records import (
    BothReading,
    ColourWaveform,
    JeitaSpectrum,
    MeasureMode,
    SpotReading,
    Status,
    Waveform,
)
from .store import SessionInfo, SessionReadings, Store, StoreError

# Submodules the guide uses by their full name (`orvex.svm.svm(...)`), imported when first
# named so that `import orvex` does not load scipy.
_SUBMODULES = frozenset(
    {"calibration", "jeita_grid", "metrics", "plot", "pst", "quantities", "report", "svm"}
)


def __getattr__(name: str) -> Any:
    if name in _SUBMODULES:
        return importlib.import_module(f"{__name__}.{name}")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = [
    "Orvex",
    "OrvexError",
    "PortError",
    "PortNotFoundError",
    "PortBusyError",
    "PortPermissionError",
    "NoAnswerError",
    "NotAcceptedError",
    "RefusedError",
    "MeasurementError",
    "FlickerFigures",
    "Ieee1789Verdict",
    "flicker_figures",
    "ieee1789_limits",
    "ieee1789_verdict",
    "Instrument",
    "PortStatus",
    "find_instruments",
    "scan_ports",
    "BothReading",
    "ColourWaveform",
    "JeitaSpectrum",
    "MeasureMode",
    "SpotReading",
    "Status",
    "Waveform",
    "Store",
    "StoreError",
    "SessionInfo",
    "SessionReadings",
]
