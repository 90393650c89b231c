"""Runs each method of the module once against the simulator, for scripts/valgrind.

Every entry of METHODS is one call (with the simulator scripted first where the entry
takes an error path); to cover a new method, add an entry. The simulator runs in its own
process, outside valgrind.

    valgrind_driver.py [name ...]             each entry (or those named) once
    valgrind_driver.py --repeat N [name ...]  each N times, failing when the interpreter's
                                              allocated blocks grow with the calls

A reference the module leaks keeps a Python object alive that the interpreter can still
reach (its collector links every container it tracks), so memcheck does not see it as
lost; the count of allocated blocks does.
"""

from __future__ import annotations

import gc
import logging
import signal
import sys
from collections.abc import Callable

import pyORVEX_cpp
from orvex_sim import Simulator

WARM_UP = 3
# The logging package's own allocations wander by up to about 120 blocks between runs of
# the traced entries (400 traced calls left +24 in one run, +113 in the next; none
# without the trace), so those entries make more calls, to stay above that.
TRACED_FACTOR = 8
CALIBRATION = [[0.64, 0.30, 0.15, 0.3127], [0.33, 0.60, 0.06, 0.3290], [21.0, 72.0, 7.0, 100.0]]
MEASURED = [[0.63, 0.31, 0.16, 0.3100], [0.34, 0.59, 0.07, 0.3300], [20.0, 70.0, 8.0, 98.0]]


def measure_in(mode: int) -> Callable:
    def run(dev, sim):
        assert dev.SetMeasureMode(mode)
        m = dev.Measure()
        assert m.bRet, (mode, m.ErrorCode)
        return repr(m), m.jeita

    return run


def refused_in(mode: int) -> Callable:
    def run(dev, sim):
        assert dev.SetMeasureMode(mode)
        m = dev.Measure()
        assert not m.bRet and m.ErrorCode == "ER97\r"
        return repr(m)

    return run


def both_in(mode: int) -> Callable:
    def run(dev, sim):
        assert dev.SetMeasureMode(mode)
        return repr(dev.MeasureBoth())

    return run


def waveform(n: int, m: int, acquisition: str = "direct") -> Callable:
    def run(dev, sim):
        sim.set(waveform_acquisition=acquisition)
        try:
            rec = pyORVEX_cpp.WaveformData()
            rec.LvDatas = [pyORVEX_cpp.WaveformLvData() for _ in range(16)]
            rec.FlickerDatas = [pyORVEX_cpp.WaveformFlickerData()]
            assert dev.MeasureWaveForm(n, m, rec), rec.ErrorCode
            return repr(rec), rec.LvDatas[-1], rec.FlickerDatas[:3], rec.arrays()
        finally:
            sim.set(waveform_acquisition="direct")
            dev.SetMeasureMode(0)

    return run


def colour_waveform(dev, sim):
    rec = pyORVEX_cpp.WaveformxyLvData()
    rec.Samples = [pyORVEX_cpp.WaveformxyLvSample()]
    rec.FlickerDatas = [pyORVEX_cpp.WaveformFlickerData()]
    assert dev.MeasureWaveformWithxyLv(256, 2, rec), rec.ErrorCode
    return repr(rec), rec.Samples[:2], rec.FlickerDatas[:2], rec.arrays()


def colour_waveform_stod(dev, sim):
    rec = pyORVEX_cpp.WaveformxyLvData()
    rec.Samples = [pyORVEX_cpp.WaveformxyLvSample()]
    rec.FlickerDatas = [pyORVEX_cpp.WaveformFlickerData()]
    dev.MeasureWaveformWithxyLv(4, 1, rec)


def jeita(resolution: float) -> Callable:
    def run(dev, sim):
        rec = pyORVEX_cpp.JEITAResult()
        assert dev.MeasureJEITAByFreqResolution(resolution, rec), rec.ErrorCode
        return repr(rec), rec.FreqResult, rec.arrays()

    return run


def destroy_connected(dev, sim):
    # A device dropped while connected closes its line on destruction. The port is one
    # device's at a time: dev lets it go first and takes it back once the other is gone.
    dev.DisConnect()
    other = pyORVEX_cpp.tkOrvex()
    assert other.Connect(sim.port)
    del other
    assert dev.Connect(sim.port)


def raises(error: type, call: Callable) -> Callable:
    def run(dev, sim):
        try:
            call(dev, sim)
        except error:
            return
        raise AssertionError(f"{error.__name__} expected")

    return run


def in_with_block(dev, sim):
    # The port is one device's at a time: dev lets it go and takes it back afterwards.
    dev.DisConnect()
    with pyORVEX_cpp.tkOrvex() as other:
        assert other.Connect(sim.port)
        other.Measure()
    assert dev.Connect(sim.port)


class Format(logging.Handler):
    def emit(self, record):
        self.format(record)


WIRE = logging.getLogger("pyORVEX_cpp.wire")
WIRE.addHandler(Format())  # once: a handler made per call would count as growth
WIRE.propagate = False


def traced(call: Callable) -> Callable:
    """call with the wire trace on, each record formatted."""

    def run(dev, sim):
        WIRE.setLevel(logging.DEBUG)
        try:
            call(dev, sim)
        finally:
            WIRE.setLevel(logging.NOTSET)

    return run


class Alarm(Exception):
    pass


def interrupted(dev, sim):
    """A signal handler that raises ends the wait; the exception reaches the caller."""

    def handler(signum, frame):
        raise Alarm

    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        dev.SendRecvCommand("SLO", 50, 2)
    except Alarm:
        return
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    raise AssertionError("Alarm expected")


# (name, script for the simulator or None, call)
METHODS: list[tuple[str, tuple | None, Callable]] = [
    ("SendRecvCommand", None, lambda d, s: d.SendRecvCommand("TYP", 50, 1)),
    (
        "SendRecvCommand_large",
        ("BIG", b"OK00," + b"1.5," * 20_000 + b"\r"),
        lambda d, s: d.SendRecvCommand("BIG", 100_000, 5),
    ),
    (
        "SendRecvCommand_undecodable",
        ("ABC", b"OK00,\xff\r"),
        raises(UnicodeDecodeError, lambda d, s: d.SendRecvCommand("ABC", 50, 1)),
    ),
    ("Command", None, lambda d, s: d.Command("INI")),
    ("SetChannel", None, lambda d, s: d.SetChannel(1)),
    ("SetAuxiliaryChannels", None, lambda d, s: d.SetAuxiliaryChannels([1, 3])),
    ("SetMeasureMode", None, lambda d, s: d.SetMeasureMode(0)),
    ("SetSyncSpeedMode", None, lambda d, s: d.SetSyncSpeedMode(4, "60", 2)),
    ("SetSyncFreq", None, lambda d, s: d.SetSyncFreq("60")),
    ("SetAvgTimes", None, lambda d, s: d.SetAvgTimes(4)),
    ("ZeroCalibration", None, lambda d, s: d.ZeroCalibration()),
    ("EnableAuxiliaryChannels", None, lambda d, s: d.EnableAuxiliaryChannels(1)),
    ("GetDeviceIDstr", None, lambda d, s: d.GetDeviceIDstr()),
    ("GetDeviceID", None, lambda d, s: d.GetDeviceID()),
    ("GetCurrentChannel", None, lambda d, s: d.GetCurrentChannel()),
    ("GetCurrentAuxiliaryChannels", None, lambda d, s: d.GetCurrentAuxiliaryChannels()),
    ("GetMeasureMode", None, lambda d, s: d.GetMeasureMode()),
    (
        "GetMeasureMode_stoi",
        ("STR,0", b"OK00\r"),
        raises(ValueError, lambda d, s: d.GetMeasureMode()),
    ),
    ("GetSyncMode", None, lambda d, s: d.GetSyncMode()),
    ("GetSpeedMode", None, lambda d, s: d.GetSpeedMode()),
    ("IsJEITAFreqResolutionSupported", None, lambda d, s: d.IsJEITAFreqResolutionSupported()),
    ("Measure_mode0", None, measure_in(0)),
    ("Measure_mode1", None, measure_in(1)),
    ("Measure_mode6", None, measure_in(6)),
    ("Measure_mode7", None, measure_in(7)),
    ("Measure_mode8", None, measure_in(8)),
    ("Measure_refused", ("MES,1", b"ER97\r"), refused_in(0)),
    ("SwitchInnerOuterSensor", None, lambda d, s: d.SwitchInnerOuterSensor(1)),
    ("GetCurrentSensorPosition", None, lambda d, s: d.GetCurrentSensorPosition()),
    ("MeasureBoth_mode0", None, both_in(0)),
    ("MeasureBoth_mode1", None, both_in(1)),
    ("MeasureBoth_mode7", None, both_in(7)),
    (
        "MeasureBoth_stod",
        ("MES,1", b"OK00,P1,0,abc,1,2\rOK00,P0,0,1,2,3\r"),
        raises(ValueError, lambda d, s: d.MeasureBoth()),
    ),
    ("MeasureBoth_unsupported_mode", None, both_in(6)),
    (
        "CalibrationDevice",
        None,
        lambda d, s: d.CalibrationDevice(2, "valgrind", CALIBRATION, MEASURED),
    ),
    (
        "CalibrationDevice_refused_read",
        ("CMR,4", b"ER02\r"),
        lambda d, s: d.CalibrationDevice(3, "valgrind", CALIBRATION, MEASURED),
    ),
    ("MeasureWaveForm_direct", None, waveform(512, 3)),
    ("MeasureWaveForm_block", None, waveform(1000, 1, "block")),
    (
        "MeasureWaveForm_invalid",
        None,
        lambda d, s: d.MeasureWaveForm(0, 1, pyORVEX_cpp.WaveformData()),
    ),
    ("MeasureWaveformWithxyLv", None, colour_waveform),
    (
        "MeasureWaveformWithxyLv_stod",
        ("JWA,4,1", b"OK00,P0,1,2,3;4,x,6\r"),
        raises(ValueError, colour_waveform_stod),
    ),
    ("MeasureJEITAByFreqResolution", None, jeita(4.0)),
    ("MeasureJEITAByFreqResolution_fine", None, jeita(0.3)),
    (
        "MeasureJEITAByFreqResolution_refused_block",
        ("WDR,2,0", b"ER20\r"),
        lambda d, s: d.MeasureJEITAByFreqResolution(4.0, pyORVEX_cpp.JEITAResult()),
    ),
    ("context_manager", None, in_with_block),
    (
        "wire_trace",
        ("BIG", b"OK00," + b"7" * 2000 + b"\r"),
        traced(lambda d, s: d.SendRecvCommand("BIG", 100, 2)),
    ),
    ("wire_trace_measure", None, traced(both_in(0))),
    ("interrupted", ("SLO", None), interrupted),
    (
        "records",
        None,
        lambda d, s: [
            repr(pyORVEX_cpp.MeasData()),
            repr(pyORVEX_cpp.MeasDataBoth()),
            repr(pyORVEX_cpp.WaveformData()),
            repr(pyORVEX_cpp.JEITAResult()),
            repr(pyORVEX_cpp.WaveformxyLvData()),
        ],
    ),
    ("destroy_connected", None, destroy_connected),
    # Last: the simulator's line is gone afterwards.
    ("hangup", ("TYP", b"OK", True), lambda d, s: d.SendRecvCommand("TYP", 50, 2)),
]


def run(dev, sim, script, call):
    if not dev.IsOpen():
        assert dev.Connect(sim.port)
    if script:
        match, reply, *hangup = script
        sim.script(match, reply, hangup=bool(hangup and hangup[0]))
    try:
        call(dev, sim)
    finally:
        sim.clear_scripts()  # a reply scripted for this entry never reaches the next


def blocks() -> int:
    gc.collect()
    return sys.getallocatedblocks()


def main(argv: list[str]) -> int:
    repeat = 0
    if argv[:1] == ["--repeat"]:
        repeat, argv = int(argv[1]), argv[2:]
    only = set(argv)
    grown = []
    with Simulator() as sim:
        dev = pyORVEX_cpp.tkOrvex()
        for name, script, call in METHODS:
            if only and name not in only:
                continue
            if not repeat:
                run(dev, sim, script, call)
                print(f"ran {name}", flush=True)
                continue
            if script and script[2:]:
                continue  # a hangup ends the line
            for _ in range(WARM_UP):
                run(dev, sim, script, call)
            calls = repeat * TRACED_FACTOR if name.startswith("wire_trace") else repeat
            before = blocks()
            for _ in range(calls):
                run(dev, sim, script, call)
            growth = blocks() - before
            print(f"{name:32} {growth:+5d} blocks after {calls} calls", flush=True)
            if growth >= calls:
                grown.append(name)
        dev.DisConnect()
    if grown:
        print("allocated blocks grow with the calls of: " + ", ".join(grown))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
