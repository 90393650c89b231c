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

from orvex.analysis.flicker import (
    FlickerFigures,
    Ieee1789Verdict,
    flicker_figures,
    ieee1789_limits,
    ieee1789_verdict,
)
from orvex.instrument.device import Orvex
from orvex.instrument.errors import (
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
from orvex.instrument.ports import Instrument, PortStatus, find_instruments, scan_ports
from orvex.instrument.records import (
    BothReading,
    ColourWaveform,
    JeitaSpectrum,
    MeasureMode,
    SpotReading,
    Status,
    Waveform,
)
from orvex.sessions.store import SessionInfo, SessionReadings, Store, StoreError

# Modules the guide names through the package (`orvex.svm.svm(...)`), loaded when first named so
# that `import orvex` does not load scipy or matplotlib.
_SUBMODULES = {
    "calibration": "orvex.instrument.calibration",
    "central": "orvex.sessions.central",
    "characterisation": "orvex.procedures.characterisation",
    "display_report": "orvex.views.display_report",
    "jeita_grid": "orvex.instrument.jeita_grid",
    "metrics": "orvex.analysis.metrics",
    "plot": "orvex.views.plot",
    "procedures": "orvex.procedures",
    "pst": "orvex.analysis.pst",
    "quantities": "orvex.instrument.quantities",
    "report": "orvex.sessions.report",
    "svm": "orvex.analysis.svm",
    "views": "orvex.views",
}


def __getattr__(name: str) -> Any:
    if name in _SUBMODULES:
        return importlib.import_module(_SUBMODULES[name])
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
