"""The one thread that talks to the instrument: it takes commands from the web server,
runs the chosen acquisition over and over, and publishes each result as a message."""

from __future__ import annotations

import concurrent.futures
import contextlib
import math
import os
import queue
import threading
import time
from collections.abc import Callable, Mapping
from contextlib import AbstractContextManager
from dataclasses import asdict, dataclass, field
from typing import Any, Protocol

import numpy as np

from orvex.analysis.flicker import FlickerFigures
from orvex.instrument.device import Orvex
from orvex.instrument.errors import OrvexError
from orvex.instrument.records import JeitaSpectrum, MeasureMode, SpotReading, Waveform
from orvex.sessions.store import check_session_name

from .procedures import KINDS, TARGETS, ProcedureStopped, Run, request, run_procedure
from .settings import INSTRUMENT_INPUTS, SPOT_MODES, checked

__all__ = ["SPOT_MODES", "Busy", "PortSource", "Settings", "SimSource", "Source", "Worker"]

Message = dict[str, Any]

RECONNECT_WAIT_S = 1.0
# How long a stop waits for the instrument thread. A call into the driver cannot be cut
# short from another thread (an acquisition may run for minutes): past this the recording
# is closed without it, and the process ends the call by exiting.
STOP_GRACE_S = 1.0
# Errors after which the instrument still holds the connection: the next call may succeed.
_KEPT_CONNECTION = ("NotAcceptedError", "RefusedError", "MeasurementError")


class Busy(RuntimeError):
    """A command that needs the instrument while a procedure holds it."""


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
    """A simulated instrument owned by this process, reached by its stable link name.
    Reconnecting opens the link again, as one would a cable still plugged in; a line that
    has gone (hung up, unplugged) is plugged back in first, and a simulator that has
    exited is replaced by a fresh one with the same display."""

    def __init__(self, **state: Any) -> None:
        from orvex_sim import Simulator

        self._make: Callable[[], Simulator] = lambda: Simulator(**state)
        self.simulator = self._make()
        self.label = "simulator"
        # A display under test, which the sim patch source shows patches on.
        self.has_panel = state.get("panel") is not None

    def open(self) -> Orvex:
        from orvex_sim import SimulatorError

        # A simulator that has exited is replaced before its link is looked at: the
        # pseudo-terminal number the link names may already serve another program.
        if not self.simulator.running:
            self.simulator.close()
            self.simulator = self._make()
        # Only a line that has gone needs the simulator's help: a stalled simulator would
        # not answer the request, and a plugged-in one refuses it.
        elif not os.path.exists(self.simulator.link):
            try:
                self.simulator.replug()
            except SimulatorError:
                if not self.simulator.running:  # it exited meanwhile
                    self.simulator.close()
                    self.simulator = self._make()
        return Orvex(self.simulator.link).connect()

    def close(self) -> None:
        self.simulator.close()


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
    procedure: dict[str, Any] | None = None
    """The procedure under way (replaced, never changed in place), or None."""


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
            warning=f.alias_warning,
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


# More points than a screen has pixels help nobody; the figures use every sample.
SHOWN_POINTS = 4096


def envelope(values: np.ndarray[Any, Any], points: int = SHOWN_POINTS) -> np.ndarray[Any, Any]:
    """`values` cut to at most `points`: the minimum and the maximum of each stretch of
    samples, so that no peak of a narrow pulse is lost between the points kept."""
    n = int(values.size)
    if n <= points:
        return values
    step = -(-n // (points // 2))
    starts = np.arange(0, n, step)
    pairs = np.empty((starts.size, 2))
    pairs[:, 0] = np.minimum.reduceat(values, starts)
    pairs[:, 1] = np.maximum.reduceat(values, starts)
    return pairs.reshape(-1)


def page_spectrum(
    luminance: np.ndarray[Any, Any], rate: float, lines: int = SHOWN_POINTS // 2
) -> tuple[np.ndarray[Any, Any], np.ndarray[Any, Any]]:
    """The amplitude of each frequency up to half the sample rate, in dB relative to the
    mean level: the instrument's own spectrum stops at 200 Hz, where a faster PWM shows
    only its aliases. At most `lines` lines, each the strongest of its stretch."""
    lv = np.asarray(luminance, dtype=np.float64)
    n = int(lv.size)
    mean = float(lv.mean()) if n else 0.0
    if n < 4 or not mean > 0 or not rate > 0:
        return np.empty(0), np.empty(0)
    amplitude = np.abs(np.fft.rfft(lv - mean))[1:] * (2.0 / n / mean)
    freq = np.arange(1, amplitude.size + 1) * (rate / n)
    step = -(-amplitude.size // lines)
    if step > 1:
        padded = np.zeros(-(-amplitude.size // step) * step)
        padded[: amplitude.size] = amplitude
        rows = padded.reshape(-1, step)
        strongest = rows.argmax(axis=1) + np.arange(rows.shape[0]) * step
        strongest = np.minimum(strongest, amplitude.size - 1)
        amplitude, freq = amplitude[strongest], freq[strongest]
    return freq, 20.0 * np.log10(np.maximum(amplitude, 1e-12))


def waveform_message(wave: Waveform, t: float, seq: int, m: int) -> Message:
    n = int(wave.luminance.size)
    lv = envelope(wave.luminance)
    freq, level = page_spectrum(wave.luminance, wave.sample_rate)
    return {
        "type": "flicker",
        "t": t,
        "seq": seq,
        "n": n,
        "m": m,
        "rate": wave.sample_rate,
        "dt": n / lv.size / wave.sample_rate,
        "lv": _num(lv),
        "weighted": _num(envelope(wave.weighted_luminance)),
        "freq": _num(freq, 3),
        "level": _num(level, 2),
        "figures": figures_message(wave.flicker, wave),
    }


def jeita_message(result: JeitaSpectrum, t: float, seq: int) -> Message:
    return {
        "type": "jeita",
        "t": t,
        "seq": seq,
        "jeita": _finite(result.jeita),
        "resolution": result.resolution,
        "warning": result.band_warning,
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
        patch_sources: Mapping[str, Callable[[], Any]] | None = None,
    ) -> None:
        self.source = source
        self._publish = publish
        # Where a procedure can show its patches, each opened for the run and closed after.
        self._patch_sources = dict(patch_sources or {})
        self._procedure: Run | None = None
        self._cancel = threading.Event()
        self._store_factory = store
        self._store: Any = None
        self._commands: queue.Queue[tuple[Message, concurrent.futures.Future[Any]]] = queue.Queue()
        self.state = State(port=source.label, settings=settings or Settings())
        self._meter: Orvex | None = None
        self._session_cm: AbstractContextManager[Any] | None = None
        self._session: Any = None
        # A stop may close the recording while the thread is still inside a call.
        self._session_lock = threading.Lock()
        self._seq = 0
        self._stop = threading.Event()
        self._stop_reason = "stopped"
        self._jeita_once = False
        self._next_connect = 0.0
        self._last = 0.0
        self._thread = threading.Thread(
            target=self._main, name="orvex-live-instrument", daemon=True
        )

    # --- the web server's side ---------------------------------------------------------
    def start(self) -> None:
        self._thread.start()

    def submit(self, command: Message) -> concurrent.futures.Future[Any]:
        """Queues a command for the instrument thread; the future holds its outcome."""
        done: concurrent.futures.Future[Any] = concurrent.futures.Future()
        op = command.get("op")
        if self._stop.is_set():
            done.set_exception(RuntimeError("the live view is stopping"))
        elif op == "procedure_stop":
            # Heard at once, not queued behind the run: it stops before the next reading.
            running = self._procedure is not None
            if running:
                self._cancel.set()
            done.set_result(running)
        elif self._procedure is not None and op != "noop":
            done.set_exception(self._busy())
        else:
            self._commands.put((command, done))
        return done

    def _busy(self) -> Busy:
        run = self._procedure
        title = run.req.title if run is not None else "a procedure"
        return Busy(f"{title} is running: stop it first (what it has read is stored)")

    def stop(self, reason: str = "stopped", grace: float = STOP_GRACE_S) -> None:
        """Ends the thread: the recording is closed with `reason` and the port released.
        Returns within about `grace` seconds even when the instrument is in the middle of
        a long call; the recording is then closed here and the call's result dropped."""
        self._stop_reason = reason
        self._stop.set()
        self._commands.put(({"op": "noop"}, concurrent.futures.Future()))
        self._thread.join(timeout=grace)
        if self._thread.is_alive():
            self._close_session("interrupted", reason)
        self._fail_pending()

    def snapshot(self) -> Message:
        """The status line as a message (safe to read from any thread: values are copied)."""
        d = asdict(self.state)
        d["type"] = "status"
        d["modes"] = {str(k): v for k, v in SPOT_MODES.items()}
        d["ranges"] = {name: [s.low, s.high] for name, s in INSTRUMENT_INPUTS.items()}
        d["procedures"] = {
            "kinds": list(KINDS),
            "targets": list(TARGETS),
            "sources": list(self._patch_sources),
        }
        return d

    # --- the instrument thread ---------------------------------------------------------
    def _main(self) -> None:
        try:
            while not self._stop.is_set():
                try:
                    self._step()
                except Exception as e:  # whatever the instrument raised: start again
                    self._fault(e, during="the live view", lost=True)
        finally:
            self._close_session("interrupted", self._stop_reason)
            self._drop_meter()
            self._fail_pending()

    def _step(self) -> None:
        self._take_commands(self._idle_wait())
        if self._stop.is_set():
            return
        if self._meter is None:
            if time.monotonic() >= self._next_connect:
                self._connect()
            return
        if self._procedure is not None:
            self._run_procedure(self._meter, self._procedure)
            return
        self._acquire()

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
                    # The fault is in the state before the caller hears of the refusal, so a
                    # status asked for right after it shows it.
                    try:
                        if not isinstance(e, (ValueError, TypeError, Busy)):
                            self._fault(e, during=str(command.get("op", "")))
                    finally:
                        done.set_exception(e)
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
        except Exception as e:
            self._next_connect = time.monotonic() + RECONNECT_WAIT_S
            self._fault(e, during="connect", publish_only=True)
            return
        self._meter = meter
        self._last = 0.0
        try:
            self.state.identification = meter.identify()
            self._apply_mode(meter)
            self._read_channel(meter)
        except Exception as e:
            self._fault(e, during="connect", lost=True)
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

    def _fault(
        self,
        error: BaseException,
        *,
        during: str,
        publish_only: bool = False,
        lost: bool | None = None,
    ) -> None:
        """Shows the failure; a failure of the line drops the connection to retry later."""
        text = str(error) or type(error).__name__
        kind = type(error).__name__
        if lost is None:
            lost = not isinstance(error, (ValueError, TypeError)) and kind not in _KEPT_CONNECTION
        if lost and not publish_only:
            self._close_session("failed", text)
            self._drop_meter()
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
            if self._meter is not None:
                # A refused or failed acquisition: wait a moment before the next try.
                self._last = time.monotonic() + 0.5
            return
        if self._stop.is_set():
            return  # the recording was closed while this reading was taken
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
        with self._session_lock:
            if self._session is None:
                return False
            try:
                self._session.add(reading)
            except Exception as e:  # a full disk must not stop the live view
                failure: Exception | None = e
            else:
                failure = None
                self.state.recorded += 1
        if failure is None:
            return True
        self._close_session("failed", f"could not store a reading: {failure}")
        self._publish(
            {
                "type": "fault",
                "kind": type(failure).__name__,
                "during": "record",
                "message": f"recording stopped: {failure}",
                "lost": False,
                "t": time.time(),
            }
        )
        self._publish(self.snapshot())
        return False

    def _open_session(
        self, name: str, *, kind: str | None = None, command: str = "orvex live"
    ) -> None:
        if self._store_factory is None:
            raise ValueError("no session store is available")
        check_session_name(name)  # refused before the running recording is closed
        if self._store is None:
            self._store = self._store_factory()
        self._close_session("completed", "")
        cm = self._store.session(name, meter=self._meter, command=command, kind=kind)
        with self._session_lock:
            self._session = cm.__enter__()
            self._session_cm = cm
            self.state.recording = name
            self.state.recorded = 0

    def _close_session(self, how: str, reason: str) -> None:
        with self._session_lock:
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
        if op == "noop":
            return None
        if self._procedure is not None:
            raise self._busy()
        if op == "reconnect":
            self._close_session("failed", "reconnect asked for")
            self._drop_meter()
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
            return self._set({k: v for k, v in c.items() if k != "op"})
        if op == "procedure":
            return self._start_procedure(c)
        raise ValueError(f"unknown command {op!r}")

    # --- procedures ------------------------------------------------------------------------
    def _start_procedure(self, c: Message) -> Message:
        """Checks the run asked for; it starts when the commands taken with it are done."""
        if self._procedure is not None:
            raise self._busy()
        req = request(c, list(self._patch_sources))
        if self._meter is None:
            raise OrvexError("not connected: a procedure needs the instrument")
        if self.state.recording:
            raise ValueError(
                "stop the recording first: a procedure stores its readings in a session of its own"
            )
        if self._store_factory is None:
            raise ValueError("no session store is available: a procedure stores every reading")
        check_session_name(req.name or req.title)
        self._cancel.clear()
        run = Run(req, self._publish_procedure, self._why_stop)
        self._procedure = run
        self.state.procedure = run.state()
        return {"title": req.title}

    def _why_stop(self) -> str | None:
        if self._stop.is_set():
            return f"the live view stopped ({self._stop_reason})"
        if self._cancel.is_set():
            return "stopped from the page"
        return None

    def _publish_procedure(self, message: Message) -> None:
        with self._session_lock:
            if self._session is not None:
                self.state.recorded = int(getattr(self._session, "count", self.state.recorded))
        run = self._procedure
        if run is not None:
            self.state.procedure = run.state()
        self._publish({**message, "recorded": self.state.recorded})
        # Commands queued before the run began are answered (refused), not left waiting.
        self._take_commands(0.0)

    def _run_procedure(self, meter: Orvex, run: Run) -> None:
        req = run.req
        source: Any = None
        ended: Message = {"type": "procedure_end", "kind": req.kind, "title": req.title}
        try:
            try:
                self._open_session(
                    req.name or req.title,
                    kind=req.session_kind,
                    command=f"orvex live: {req.title}",
                )
                with self._session_lock:
                    session = self._session
                run.session = getattr(session, "id", None)
                self._publish(self.snapshot())
                # The sweep on the simulator sets the panel's brightness itself.
                if not (req.kind == "qualify" or (req.kind == "sweep" and req.source == "sim")):
                    source = self._patch_sources[req.source]()
                simulator = getattr(self.source, "simulator", None)
                summary = run_procedure(run, meter, source, session, simulator)
            finally:
                if source is not None:
                    with contextlib.suppress(Exception):
                        source.close()
        except ProcedureStopped as e:
            self._close_session("interrupted", str(e))
            ended |= {"state": "stopped", "message": str(e)}
        except Exception as e:  # the instrument, the store or the patch source failed
            text = str(e) or type(e).__name__
            self._close_session("failed", text)
            ended |= {"state": "failed", "message": text}
            if isinstance(e, OrvexError):
                self._fault(e, during=req.title)
            else:  # the source or the store: the instrument is still there
                self._fault(e, during=req.title, lost=False)
        else:
            self._close_session("completed", "")
            ended |= {"state": "done", "message": "", **summary}
        finally:
            self._procedure = None
            self.state.procedure = None
        ended |= {"session": run.session, "elapsed": run.state()["elapsed"]}
        self._publish(ended)
        self._publish(self.snapshot())

    def _set(self, wanted: Message) -> None:
        values = checked(wanted)
        s = self.state.settings
        meter = self._meter
        if "channel" in values:
            if meter is None:
                raise OrvexError("not connected")
            self._send_setting(meter, "channel", values.pop("channel"))
        if "mode" in values and meter is not None:
            self._send_setting(meter, "mode", values["mode"])
        for key, value in values.items():
            setattr(s, key, value)
        if "activity" in values and s.activity == "spot" and self._meter is not None:
            self._apply_mode(self._meter)

    def _send_setting(self, meter: Orvex, name: str, value: int) -> None:
        """Sends the channel or the measure mode. A value the instrument refuses is
        reported once and forgotten: the instrument is given back the value it holds,
        so that no later reading asks for the refused one again."""
        send = meter.set_channel if name == "channel" else meter.set_mode
        try:
            send(value)
        except OrvexError:
            self._keep_confirmed(meter, name)
            raise
        finally:
            if name == "channel" and self._meter is meter:
                self._read_channel(meter)

    def _keep_confirmed(self, meter: Orvex, name: str) -> None:
        if name == "channel":
            self._read_channel(meter)
            held = self.state.channel
        else:
            held = meter.mode if meter.mode is not None else self.state.settings.mode
        if held is not None:
            try:
                (meter.set_channel if name == "channel" else meter.set_mode)(held)
                return
            except OrvexError:
                pass
        # Nothing confirmed to go back to: a new connection starts with nothing wanted.
        self._drop_meter()
        self._next_connect = 0.0
