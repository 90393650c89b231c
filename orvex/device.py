"""`Orvex`: the instrument as a Python object that raises on failure."""
from __future__ import annotations

import types
from collections.abc import Callable, Iterator, Mapping
from contextlib import contextmanager
from typing import Any, TypeVar

import numpy as np
import numpy.typing as npt

import pyORVEX_cpp
from orvex_sim import Simulator

from .errors import (MeasurementError, NoAnswerError, NotAcceptedError, OrvexError,
                     RefusedError)
from .ports import check_port, open_failure_error
from .records import (BothReading, ColourWaveform, JeitaSpectrum, MeasureMode, SpotReading,
                      Status, Waveform, colour_waveform_result, jeita_result, spot_reading,
                      waveform_result)

__all__ = ["Orvex"]

T = TypeVar("T")

# What a private simulator shows unless its state says otherwise: a display flickering a
# little, so that flicker figures have something to show (the command line's --sim too).
SIMULATED_DISPLAY: dict[str, Any] = {"x": 0.3127, "y": 0.3290, "Lv": 100.0,
                                     "flicker_freq": 100.0, "flicker_depth": 0.05,
                                     "flicker_shape": "sine"}

# What CalibrationDevice's return codes mean.
_CALIBRATION_CODES: dict[int, tuple[type[Exception], str]] = {
    1: (NotAcceptedError, "the channel could not be selected"),
    2: (NotAcceptedError, "measure mode 0 could not be set"),
    3: (ValueError, "target and measured must both be 3 rows (x, y, Lv) with the same "
                    "number of columns, at least 4"),
    4: (ValueError, "a value in columns 0 to 3 is out of range (x, y strictly between 0 and 1, "
                    "Lv above 0), or the name holds a line break"),
    5: (MeasurementError, "a stored matrix element could not be read, or the fit is not finite "
                          "(fit colours that are not independent?); nothing was written"),
    6: (NotAcceptedError, "writing the balance colour failed; some items may already be "
                          "replaced"),
    7: (NotAcceptedError, "writing the matrix, the name or the time stamp failed; some items "
                          "may already be replaced"),
}


def _status_code(reply: str) -> str | None:
    """The "ERnn" code at the start of a reply, if it has one."""
    text = reply.strip()
    if len(text) >= 4 and text[:2] == "ER" and text[2:4].isdigit():
        return text[:4]
    return None


class Orvex:
    """The instrument on a serial port, or a private simulator of it.

        with Orvex("ttyACM0") as meter:         # or Orvex(simulator=True)
            print(meter.identify())
            reading = meter.measure()
            wave = meter.waveform(4096)

    Connects on entering the `with` block (or on `connect()`), disconnects on leaving it.
    Every failure raises an `OrvexError` subclass.

    `simulator=True` starts a simulated instrument in its own process for this object; a
    mapping instead of True sets entries of its state (see `orvex_sim.Simulator`), and the
    running simulator is `self.simulator`.
    """

    def __init__(self, port: str | None = None, *,
                 simulator: bool | Mapping[str, Any] = False) -> None:
        if (port is None) == (not simulator):
            raise ValueError("give either a port or simulator=True")
        self._port_name = port
        self._sim_state: dict[str, Any] | None = (
            None if not simulator else dict(simulator) if isinstance(simulator, Mapping) else {})
        self.simulator: Simulator | None = None
        self._dev: pyORVEX_cpp.tkOrvex | None = None
        self._mode_copy: int | None = None

    @classmethod
    def simulated(cls, **state: Any) -> Orvex:
        """An instrument object with a private simulator whose state entries are `state`
        (the same as `Orvex(simulator=state)`)."""
        return cls(simulator=dict(state) or True)

    # --- connection ---------------------------------------------------------------------
    @property
    def port(self) -> str | None:
        """Device path connected to (the simulator's while one runs)."""
        return self.simulator.port if self.simulator is not None else self._port_name

    @property
    def connected(self) -> bool:
        return self._dev is not None and self._dev.IsOpen()

    def connect(self) -> Orvex:
        """Opens the port and checks that an instrument answers; returns self."""
        if self._dev is not None:
            return self
        if self._sim_state is not None and self.simulator is None:
            self.simulator = Simulator(**{"display": SIMULATED_DISPLAY, **self._sim_state})
        port = self.port
        assert port is not None
        try:
            path = check_port(port)
            dev = pyORVEX_cpp.tkOrvex()
            if not dev.Connect(path):
                failure = open_failure_error(dev, path)
                if failure is not None:
                    raise failure
                raise NoAnswerError(f"no instrument answered on {path}")
        except BaseException:
            self._close_simulator()
            raise
        self._dev = dev
        self._mode = None
        return self

    def close(self) -> None:
        """Disconnects (and stops a private simulator). Safe to call more than once."""
        if self._dev is not None:
            self._dev.DisConnect()
            self._dev = None
        self._close_simulator()

    def _close_simulator(self) -> None:
        if self.simulator is not None:
            self.simulator.close()
            self.simulator = None

    def __enter__(self) -> Orvex:
        return self.connect()

    def __exit__(self, exc_type: type[BaseException] | None, exc: BaseException | None,
                 tb: types.TracebackType | None) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "connected" if self.connected else "not connected"
        return f"<Orvex {self.port or 'simulator'} {state}>"

    @property
    def device(self) -> pyORVEX_cpp.tkOrvex:
        """The driver's own device object, for what this class does not cover."""
        if self._dev is None:
            raise OrvexError("not connected: use `with Orvex(...)` or call connect() first")
        return self._dev

    def _call(self, what: str, fn: Callable[[], T]) -> T:
        """Runs a driver call; a reply the driver could not read becomes a MeasurementError."""
        try:
            return fn()
        except (ValueError, IndexError) as e:
            raise MeasurementError(f"{what}: the instrument's reply could not be read ({e})",
                                   str(e)) from e

    # --- identification, settings, raw commands ----------------------------------------------
    def identify(self) -> str:
        """The instrument's identification (model, serial number, firmware)."""
        ok, ident = self.device.GetDeviceID()
        if not ok:
            raise NoAnswerError("the instrument did not answer the identification query")
        return ident

    def status(self) -> Status:
        """Identification, channel, measure mode and synchronisation, as metadata. Values
        the instrument does not give are None (or empty)."""
        dev = self.device
        ident = self.identify()
        ok_ch, channel, name = self._call("channel query", dev.GetCurrentChannel)
        ok_mode, mode = self._call("mode query", dev.GetMeasureMode)
        ok_sync, sync, para = self._call("sync query", dev.GetSyncMode)
        return Status(identification=ident, channel=channel if ok_ch else None,
                      channel_name=name, mode=mode if ok_mode else None,
                      sync_mode=sync if ok_sync else None, sync_parameter=para,
                      library_version=dev.GetLibVer())

    @property
    def _mode(self) -> int | None:
        """The measure mode the driver last had accepted since Connect (None when none).
        Read from the driver's own bookkeeping; a driver without that hook gets the copy
        kept here."""
        hook = getattr(self._dev, "_measure_mode", None)
        if hook is None:
            return self._mode_copy
        found = int(hook())
        return None if found < 0 else found

    @_mode.setter
    def _mode(self, value: int | None) -> None:
        self._mode_copy = value

    @property
    def mode(self) -> int | None:
        """The measure mode last set through this object (None until one is set)."""
        return self._mode

    def set_mode(self, mode: MeasureMode | int) -> None:
        """Sets the measure mode that `measure()` and `measure_both()` read in."""
        if not self.device.SetMeasureMode(int(mode)):
            raise NotAcceptedError(f"the instrument did not accept measure mode {int(mode)}")
        self._mode = int(mode)

    def set_channel(self, channel: int) -> None:
        """Selects the calibration channel."""
        if not self.device.SetChannel(channel):
            raise NotAcceptedError(f"the instrument did not accept channel {channel}")

    def raw(self, command: str, timeout: int = 5, *, size: int = 4096) -> str:
        """Sends `command` (the CR is added) and returns the reply line without its CR.

        Raises `RefusedError` for a reply with an "ER" code and `NoAnswerError` when no
        complete line arrives within `timeout` whole seconds.
        """
        ok, reply = self.device.SendRecvCommand(command, size, timeout)
        code = _status_code(reply)
        if code is not None:
            raise RefusedError(f"the instrument refused {command!r} with {code}", code)
        if not ok:
            raise NoAnswerError(f"no complete reply to {command!r} within {timeout} s"
                                + (f" (received {reply!r})" if reply else ""))
        return reply

    # --- spot measurements ------------------------------------------------------------------
    def _check_spot(self, rec: pyORVEX_cpp.MeasData, what: str, dt: int) -> None:
        if rec.bRet:
            return
        text = rec.ErrorCode
        code = _status_code(text)
        if code is not None:
            raise RefusedError(f"the instrument refused the {what} with {code}", code)
        if text:
            raise MeasurementError(f"the {what} failed: {text.strip()}", text)
        if dt == 0:
            raise NoAnswerError(f"the instrument did not answer the {what}")
        raise MeasurementError(f"the {what} failed: the reply did not hold the values of "
                               f"measure mode {self._mode}", "")

    def measure(self, mode: MeasureMode | int | None = None) -> SpotReading:
        """One spot measurement, in `mode` (set first when it differs from the current one),
        or in the mode set before (mode 0 when none was)."""
        if mode is not None and int(mode) != self._mode:
            self.set_mode(mode)
        rec = self._call("measurement", self.device.Measure)
        if self._mode is None:
            self._mode = int(MeasureMode.XYLV)  # the driver sets mode 0 when none was set
        self._check_spot(rec, "measurement", rec.dt)
        return spot_reading(rec, self._mode)

    def measure_both(self) -> BothReading:
        """One measurement with the inner and the outer sensor at once (modes 0, 1, 7)."""
        if self._mode is None:
            self.set_mode(MeasureMode.XYLV)
        mode = self._mode if self._mode is not None else int(MeasureMode.XYLV)
        rec = self._call("dual measurement", self.device.MeasureBoth)
        inner, outer = rec.inner, rec.outer
        for part in (inner, outer):
            self._check_spot(part, "dual measurement", rec.dt)
        return BothReading(spot_reading(inner, mode, rec.dt), spot_reading(outer, mode, rec.dt),
                           rec.dt)

    # --- waveforms and JEITA ---------------------------------------------------------------
    @contextmanager
    def _keeping_mode(self) -> Iterator[None]:
        """After a failed run, makes sure the instrument is back in the caller's mode."""
        wanted = self._mode
        if wanted is None:
            ok, found = self._call("mode query", self.device.GetMeasureMode)
            wanted = found if ok else None
        try:
            yield
        except BaseException:
            self._restore_mode(wanted)
            raise

    def _restore_mode(self, wanted: int | None) -> None:
        if wanted is None:
            return
        try:
            ok, now = self.device.GetMeasureMode()
        except (ValueError, IndexError):
            ok, now = False, -1
        if not ok or now != wanted:
            self.device.SetMeasureMode(wanted)

    def _run(self, what: str, fn: Callable[[], bool], error_code: Callable[[], str]) -> None:
        with self._keeping_mode():
            if not self._call(what, fn):
                message = error_code()
                raise MeasurementError(f"the {what} failed: {message}", message)

    def waveform(self, n: int, m: int = 1) -> Waveform:
        """A luminance waveform of `n` samples, one every `m` periods of the sampling clock
        (3072 or 3000 per second). The flicker spectrum is computed when `n` is a power of
        two."""
        rec = pyORVEX_cpp.WaveformData()
        rec.LvDatas = []
        rec.FlickerDatas = []
        self._run("waveform", lambda: self.device.MeasureWaveForm(n, m, rec),
                  lambda: rec.ErrorCode)
        return waveform_result(rec)

    def colour_waveform(self, n: int, m: int = 1) -> ColourWaveform:
        """A colour waveform of `n` samples (X, Y, Z with x, y and Lv), 3072 / `m` per
        second."""
        rec = pyORVEX_cpp.WaveformxyLvData()
        rec.Samples = []
        rec.FlickerDatas = []
        self._run("colour waveform", lambda: self.device.MeasureWaveformWithxyLv(n, m, rec),
                  lambda: rec.ErrorCode)
        return colour_waveform_result(rec, m)

    def jeita(self, resolution: float) -> JeitaSpectrum:
        """JEITA flicker at a frequency resolution of `resolution` Hz (0.07 to 10)."""
        rec = pyORVEX_cpp.JEITAResult()
        self._run("JEITA measurement",
                  lambda: self.device.MeasureJEITAByFreqResolution(resolution, rec),
                  lambda: rec.ErrorCode)
        return jeita_result(rec)

    # --- calibration ------------------------------------------------------------------------
    def calibrate(self, measured: npt.ArrayLike, target: npt.ArrayLike, name: str, *,
                  channel: int | None = None) -> None:
        """Fits a colour correction and writes it into a calibration channel (the current one
        unless `channel` is given), with `name` and a time stamp.

        `measured` and `target` are 3 × k arrays (rows x, y, Lv; k ≥ 4): columns 0 to 2 the
        fit colours, column 3 the balance colour (white). `measured` is what the instrument
        read on that channel, `target` what it should read.
        """
        if channel is None:
            ok, channel, _ = self._call("channel query", self.device.GetCurrentChannel)
            if not ok:
                raise NoAnswerError("the instrument did not report its channel")
        target_m = np.asarray(target, dtype=np.float64)
        measured_m = np.asarray(measured, dtype=np.float64)
        code = self.device.CalibrationDevice(channel, name, target_m, measured_m)
        if code not in (1, 2):
            self._mode = int(MeasureMode.XYLV)  # the calibration leaves mode 0 set
        if code == 0:
            return
        kind, text = _CALIBRATION_CODES.get(code, (OrvexError, f"return code {code}"))
        message = f"calibration of channel {channel}: {text}"
        if kind is MeasurementError:
            raise MeasurementError(message, f"return code {code}")
        raise kind(message)
