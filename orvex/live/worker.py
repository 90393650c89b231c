"""The one thread that talks to the instrument: it takes commands from the web server,
runs the chosen acquisition over and over, and publishes each result as a message."""

from __future__ import annotations

import concurrent.futures
import contextlib
import math
import queue
import threading
import time
from collections.abc import Callable
from contextlib import AbstractContextManager
from dataclasses import asdict, dataclass, field
from typing import Any, Protocol

import numpy as np

from ..device import Orvex
from ..errors import OrvexError
from ..flicker import FlickerFigures
from ..records import JeitaSpectrum, MeasureMode, SpotReading, Waveform

__all__ = ["SPOT_MODES", "PortSource", "Settings", "SimSource", "Source", "Worker"]

Message = dict[str, Any]

# Modes the page offers for spot readings, with the names it shows.
SPOT_MODES: dict[int, str] = {
    int(MeasureMode.XYLV): "xyLv",
    int(MeasureMode.COLOUR): "Colour",
    int(MeasureMode.XYZ): "XYZ",
    int(MeasureMode.FLICKER): "Flicker",
    int(MeasureMode.JEITA): "JEITA value",
}
ACTIVITIES = ("spot", "flicker", "jeita")
MAX_SAMPLES = 65536
RECONNECT_WAIT_S = 1.0


class Source(Protocol):
    """Where the instrument is: opens a connected `Orvex`, or raises."""

    label: str

    def open(self) -> Orvex: ...

    def close(self) -> None: ...


class PortSource:
    """An instrument on a serial port; reconnecting opens the same path again."""

    def __init__(self, port: str) -> None:
        self.label = port

    def open(self) -> Orvex:
        return Orvex(self.label).connect()

    def close(self) -> None:
        """Nothing to release beyond the `Orvex` the worker closes."""


class SimSource:
    """A simulated instrument owned by this process. When its line has gone (a hang-up),
    the next open plugs it back in, or starts a fresh one with the same display."""

    def __init__(self, **state: Any) -> None:
        from orvex_sim import Simulator

        self._make: Callable[[], Simulator] = lambda: Simulator(**state)
        self.simulator = self._make()
        self.label = "simulator"
        self._failed = False

    def open(self) -> Orvex:
        if self._failed:
            replug = getattr(self.simulator, "replug", None)
            if callable(replug):
                replug()
            else:
                self.simulator.close()
                self.simulator = self._make()
        try:
            meter = Orvex(self.simulator.port).connect()
        except BaseException:
            self._failed = True
            raise
        self._failed = False
        return meter

    def lost(self) -> None:
        """The connection failed; the next open must bring the line back."""
        self._failed = True

    def close(self) -> None:
        self.simulator.close()


def _setting_value(key: str, current: Any, value: Any) -> Any:
    """`value` as a setting of the type of `current`, the JSON type asked for: bool("false")
    would be True, int(4096.7) 4096."""
    kind = type(current)
    ok = (
        isinstance(value, bool)
        if kind is bool
        else isinstance(value, int) and not isinstance(value, bool)
        if kind is int
        else isinstance(value, (int, float))
        and not isinstance(value, bool)
        and math.isfinite(value)
        if kind is float
        else isinstance(value, kind)
    )
    if not ok:
        wanted = {bool: "true or false", int: "a whole number", float: "a number"}.get(
            kind, kind.__name__
        )
        raise ValueError(f"{key} must be {wanted}, not {value!r}")
    return kind(value)


@dataclass
class Settings:
    """What the page chose; changed only through the worker's commands."""

    activity: str = "spot"
    running: bool = True
    mode: int = int(MeasureMode.COLOUR)
    n: int = 4096
    m: int = 1
    resolution: float = 1.0
    jeita_repeat: bool = False
    interval: float = 0.05
    """Shortest time between two spot readings, in s."""
    flicker_interval: float = 0.2
    """Shortest time between two waveform acquisitions, in s."""


@dataclass
class State:
    """What the status line shows."""

    connected: bool = False
    port: str = ""
    identification: str = ""
    channel: int | None = None
    channel_name: str = ""
    recording: str | None = None
    recorded: int = 0
    fault: str = ""
    settings: Settings = field(default_factory=Settings)


def _num(values: np.ndarray[Any, Any], digits: int = 5) -> list[float]:
    """An array as JSON numbers: single precision is all the instrument gives."""
    return [float(v) for v in np.round(np.asarray(values, dtype=np.float64), digits)]


def _finite(value: float | None) -> float | None:
    return value if value is not None and math.isfinite(value) else None


def figures_message(f: FlickerFigures | None, wave: Waveform) -> dict[str, Any]:
    """Flicker figures for the page, with SVM and Pst LM when the results carry them."""
    out: dict[str, Any] = {
        "peak_frequency": _finite(wave.peak_frequency),
        "peak_level": _finite(wave.peak_level),
        "mean": wave.luminance_mean,
        "max": wave.luminance_max,
        "min": wave.luminance_min,
    }
    if f is not None:
        out.update(
            percent_flicker=f.percent_flicker,
            flicker_index=f.flicker_index,
            frequency=f.frequency,
            region=f.verdict.region,
            noel_limit=f.verdict.no_observable_effect_below,
            low_risk_limit=f.verdict.low_risk_below,
        )
    # SVM and Pst LM, where this version's waveforms carry them.
    perception = getattr(wave, "perception", None)
    if perception is not None and hasattr(perception, "as_dict"):
        figures = perception.as_dict()
        for name in ("svm", "pst_lm"):
            value = figures.get(name)
            out[name] = _finite(float(value)) if isinstance(value, (int, float)) else None
            out[f"{name}_note"] = str(figures.get(f"{name}_note") or "")
    return out


def spot_message(reading: SpotReading, t: float, seq: int) -> Message:
    return {
        "type": "spot",
        "t": t,
        "seq": seq,
        "mode": int(reading.mode),
        "values": reading.values(),
        "note": reading.note,
    }


def waveform_message(wave: Waveform, t: float, seq: int, m: int) -> Message:
    n = int(wave.luminance.size)
    # More points than a screen has pixels help nobody; the figures use every sample.
    step = max(1, n // 4096)
    return {
        "type": "flicker",
        "t": t,
        "seq": seq,
        "n": n,
        "m": m,
        "rate": wave.sample_rate,
        "dt": step / wave.sample_rate,
        "lv": _num(wave.luminance[::step]),
        "weighted": _num(wave.weighted_luminance[::step]),
        "freq": _num(wave.spectrum_frequency, 3),
        "level": _num(wave.spectrum_level, 2),
        "figures": figures_message(wave.flicker, wave),
    }


def jeita_message(result: JeitaSpectrum, t: float, seq: int) -> Message:
    return {
        "type": "jeita",
        "t": t,
        "seq": seq,
        "jeita": _finite(result.jeita),
        "resolution": result.resolution,
        "freq": _num(result.frequency, 3),
        "level": _num(result.level, 2),
    }


class Worker:
    """Owns the instrument: every call to it runs on this object's one thread."""

    def __init__(
        self,
        source: Source,
        publish: Callable[[Message], None],
        *,
        store: Callable[[], Any] | None = None,
        settings: Settings | None = None,
    ) -> None:
        self.source = source
        self._publish = publish
        self._store_factory = store
        self._store: Any = None
        self._commands: queue.Queue[tuple[Message, concurrent.futures.Future[Any]]] = queue.Queue()
        self.state = State(port=source.label, settings=settings or Settings())
        self._meter: Orvex | None = None
        self._session_cm: AbstractContextManager[Any] | None = None
        self._session: Any = None
        self._seq = 0
        self._stop = threading.Event()
        self._jeita_once = False
        self._next_connect = 0.0
        self._thread = threading.Thread(
            target=self._main, name="orvex-live-instrument", daemon=True
        )

    # --- the web server's side ---------------------------------------------------------
    def start(self) -> None:
        self._thread.start()

    def submit(self, command: Message) -> concurrent.futures.Future[Any]:
        """Queues a command for the instrument thread; the future holds its outcome."""
        done: concurrent.futures.Future[Any] = concurrent.futures.Future()
        if self._stop.is_set():
            done.set_exception(RuntimeError("the live view is stopping"))
        else:
            self._commands.put((command, done))
        return done

    def stop(self, reason: str = "stopped") -> None:
        """Ends the thread: the recording is closed with `reason` and the port released."""
        self._stop_reason = reason
        self._stop.set()
        self._commands.put(({"op": "noop"}, concurrent.futures.Future()))
        self._thread.join(timeout=30)

    def snapshot(self) -> Message:
        """The status line as a message (safe to read from any thread: values are copied)."""
        d = asdict(self.state)
        d["type"] = "status"
        d["modes"] = {str(k): v for k, v in SPOT_MODES.items()}
        return d

    # --- the instrument thread ---------------------------------------------------------
    def _main(self) -> None:
        try:
            while not self._stop.is_set():
                self._take_commands(self._idle_wait())
                if self._stop.is_set():
                    break
                if self._meter is None:
                    if time.monotonic() >= self._next_connect:
                        self._connect()
                    continue
                self._acquire()
        finally:
            self._close_session("interrupted", getattr(self, "_stop_reason", "stopped"))
            self._drop_meter()
            self._fail_pending()

    def _idle_wait(self) -> float:
        """How long to wait for a command before the next acquisition is due."""
        s = self.state.settings
        if self._meter is None:
            return max(0.0, min(0.2, self._next_connect - time.monotonic()))
        if not s.running and not self._jeita_once:
            return 0.2
        due = self._last + (
            s.interval
            if s.activity == "spot"
            else s.flicker_interval
            if s.activity == "flicker"
            else 0.0
        )
        return max(0.0, due - time.monotonic())

    def _take_commands(self, wait: float) -> None:
        try:
            item = self._commands.get(timeout=wait) if wait > 0 else self._commands.get_nowait()
        except queue.Empty:
            return
        while True:
            command, done = item
            if done.set_running_or_notify_cancel():
                try:
                    done.set_result(self._do(command))
                except Exception as e:  # shown in the page; the thread goes on
                    done.set_exception(e)
                    if isinstance(e, OrvexError):
                        self._fault(e, during=command.get("op", ""))
                self._publish(self.snapshot())
            try:
                item = self._commands.get_nowait()
            except queue.Empty:
                return

    def _fail_pending(self) -> None:
        while True:
            try:
                _, done = self._commands.get_nowait()
            except queue.Empty:
                return
            if done.set_running_or_notify_cancel():
                done.set_exception(RuntimeError("the live view stopped"))

    def _connect(self) -> None:
        try:
            meter = self.source.open()
        except (OrvexError, OSError) as e:
            self._next_connect = time.monotonic() + RECONNECT_WAIT_S
            self._fault(e, during="connect", publish_only=True)
            return
        self._meter = meter
        self._last = 0.0
        try:
            self.state.identification = meter.identify()
            self._apply_mode(meter)
            self._read_channel(meter)
        except OrvexError as e:
            self._fault(e, during="connect")
            return
        self.state.connected = True
        self.state.fault = ""
        self.state.port = meter.port or self.source.label
        self._publish({"type": "notice", "message": f"connected to {self.state.port}"})
        self._publish(self.snapshot())

    def _apply_mode(self, meter: Orvex) -> None:
        s = self.state.settings
        if s.activity == "spot" and meter.mode != s.mode:
            meter.set_mode(s.mode)

    def _read_channel(self, meter: Orvex) -> None:
        ok, channel, name = meter.device.GetCurrentChannel()
        self.state.channel, self.state.channel_name = (channel, name) if ok else (None, "")

    def _drop_meter(self) -> None:
        meter, self._meter = self._meter, None
        self.state.connected = False
        if meter is not None:
            # A port that has gone may fail to close; it is gone anyway.
            with contextlib.suppress(Exception):
                meter.close()

    def _fault(self, error: BaseException, *, during: str, publish_only: bool = False) -> None:
        """Shows the failure; a failure of the line drops the connection to retry later."""
        text = str(error) or type(error).__name__
        kind = type(error).__name__
        lost = not isinstance(error, (ValueError,)) and kind not in (
            "NotAcceptedError",
            "RefusedError",
            "MeasurementError",
        )
        if lost and not publish_only:
            self._close_session("failed", text)
            self._drop_meter()
            lost_hook = getattr(self.source, "lost", None)
            if callable(lost_hook):
                lost_hook()
            self._next_connect = time.monotonic() + RECONNECT_WAIT_S
        if lost:
            self.state.connected = False
        self.state.fault = text
        self._publish(
            {
                "type": "fault",
                "kind": kind,
                "during": during,
                "message": text,
                "lost": lost,
                "t": time.time(),
            }
        )
        self._publish(self.snapshot())

    def _acquire(self) -> None:
        meter = self._meter
        assert meter is not None
        s = self.state.settings
        activity = "jeita" if self._jeita_once else s.activity
        if not s.running and not self._jeita_once:
            return
        self._jeita_once = False
        self._last = time.monotonic()
        try:
            reading: Any
            if activity == "spot":
                if meter.mode != s.mode:
                    meter.set_mode(s.mode)
                reading = meter.measure()
                message = spot_message(reading, time.time(), self._next_seq())
            elif activity == "flicker":
                reading = meter.waveform(s.n, s.m)
                message = waveform_message(reading, time.time(), self._next_seq(), s.m)
            else:
                reading = meter.jeita(s.resolution)
                message = jeita_message(reading, time.time(), self._next_seq())
                if s.activity == "jeita" and not s.jeita_repeat:
                    s.running = False
                    self._publish(self.snapshot())
        except OrvexError as e:
            self._fault(e, during=activity)
            if self._meter is not None and isinstance(e, OrvexError):
                # A refused or failed acquisition: wait a moment before the next try.
                self._last = time.monotonic() + 0.5
            return
        if self.state.fault:
            self.state.fault = ""
            self._publish(self.snapshot())
        if self._record(reading):
            message["recorded"] = self.state.recorded
        self._publish(message)

    def _next_seq(self) -> int:
        self._seq += 1
        return self._seq

    # --- recording -----------------------------------------------------------------------
    def _record(self, reading: Any) -> bool:
        """Adds the reading to the session being recorded; True when it was stored."""
        if self._session is None:
            return False
        try:
            self._session.add(reading)
        except Exception as e:  # a full disk must not stop the live view
            self._close_session("failed", f"could not store a reading: {e}")
            self._publish(
                {
                    "type": "fault",
                    "kind": type(e).__name__,
                    "during": "record",
                    "message": f"recording stopped: {e}",
                    "lost": False,
                    "t": time.time(),
                }
            )
            self._publish(self.snapshot())
            return False
        self.state.recorded += 1
        return True

    def _open_session(self, name: str) -> None:
        if self._store_factory is None:
            raise ValueError("no session store is available")
        if self._store is None:
            self._store = self._store_factory()
        self._close_session("completed", "")
        cm = self._store.session(name, meter=self._meter, command="orvex live")
        self._session = cm.__enter__()
        self._session_cm = cm
        self.state.recording = name
        self.state.recorded = 0

    def _close_session(self, how: str, reason: str) -> None:
        cm, session = self._session_cm, self._session
        self._session_cm = self._session = None
        self.state.recording = None
        if cm is None:
            return
        try:
            if how != "completed":
                session.end(how, reason)
        finally:
            cm.__exit__(None, None, None)

    # --- commands --------------------------------------------------------------------------
    def _do(self, c: Message) -> Any:
        op = c.get("op")
        s = self.state.settings
        if op == "noop":
            return None
        if op == "reconnect":
            self._close_session("failed", "reconnect asked for")
            self._drop_meter()
            getattr(self.source, "lost", lambda: None)()
            self._next_connect = 0.0
            return None
        if op == "record":
            if c.get("start"):
                name = str(c.get("name") or "").strip()
                if not name:
                    raise ValueError("give the session a name")
                self._open_session(name)
            else:
                self._close_session("completed", "")
            return self.state.recording
        if op == "jeita_once":
            self._jeita_once = True
            return None
        if op == "set":
            return self._set(c, s)
        raise ValueError(f"unknown command {op!r}")

    def _set(self, c: Message, s: Settings) -> None:
        values = {k: v for k, v in c.items() if k != "op"}
        for key, value in values.items():  # before anything is sent
            if key != "channel" and hasattr(s, key):
                _setting_value(key, getattr(s, key), value)
        if "activity" in values and values["activity"] not in ACTIVITIES:
            raise ValueError(f"activity must be one of {', '.join(ACTIVITIES)}")
        if "mode" in values and int(values["mode"]) not in SPOT_MODES:
            raise ValueError(f"mode must be one of {sorted(SPOT_MODES)}")
        if "n" in values and not 2 <= int(values["n"]) <= MAX_SAMPLES:
            raise ValueError(f"N must be from 2 to {MAX_SAMPLES}")
        if "m" in values and not 1 <= int(values["m"]) <= 1000:
            raise ValueError("M must be from 1 to 1000")
        if "resolution" in values and not 0.07 <= float(values["resolution"]) <= 10:
            raise ValueError("the JEITA resolution must be from 0.07 to 10 Hz")
        if "interval" in values and not 0 <= float(values["interval"]) <= 60:
            raise ValueError("the interval must be from 0 to 60 s")
        if "channel" in values:
            channel = int(values.pop("channel"))
            if self._meter is None:
                raise OrvexError("not connected")
            self._meter.set_channel(channel)
            self._read_channel(self._meter)
        if "mode" in values and self._meter is not None:
            self._meter.set_mode(int(values["mode"]))
        for key in values:
            if not hasattr(s, key):
                raise ValueError(f"unknown setting {key!r}")
        for key, value in values.items():
            setattr(s, key, _setting_value(key, getattr(s, key), value))
        if "activity" in values and s.activity == "spot" and self._meter is not None:
            self._apply_mode(self._meter)
