"""The `orvex` command line: list instruments, take spot readings, waveforms and JEITA
spectra, and serve a simulator.

Exit codes: 0 done, 1 the measurement failed, 2 usage, 3 a port or instrument problem.
"""
from __future__ import annotations

import argparse
import csv
import datetime
import json
import math
import shlex
import signal
import sys
import threading
import time
from collections.abc import Callable, Iterator, Sequence
from contextlib import ExitStack, contextmanager
from typing import IO, Any, TypeVar

import numpy as np
import numpy.typing as npt
from rich.console import Console
from rich.progress import BarColumn, Progress, TextColumn, TimeRemainingColumn
from rich.table import Table

import pyORVEX_cpp
from orvex_sim import Simulator

from .device import Orvex
from .errors import (MeasurementError, NoAnswerError, NotAcceptedError, OrvexError,
                     PortError, RefusedError)
from .flicker import FlickerFigures
from .ports import CANDIDATE_PATTERNS, PortStatus, scan_ports
from .records import DIRECT_RATE, ColourWaveform, JeitaSpectrum, MeasureMode, SpotReading, Waveform

__all__ = ["main", "build_parser"]

T = TypeVar("T")

EXIT_OK, EXIT_MEASUREMENT, EXIT_USAGE, EXIT_PORT = 0, 1, 2, 3

MODE_NAMES = {"xylv": MeasureMode.XYLV, "colour": MeasureMode.COLOUR,
              "flicker": MeasureMode.FLICKER, "xyz": MeasureMode.XYZ, "jeita": MeasureMode.JEITA}

UNITS = {"luminance": "cd/m²", "X": "cd/m²", "Y": "cd/m²", "Z": "cd/m²", "cct": "K",
         "jeita": "dB"}

# What the private simulator of --sim shows, so the flicker figures have something to show.
SIM_DISPLAY = {"x": 0.3127, "y": 0.3290, "Lv": 100.0, "flicker_freq": 100.0,
               "flicker_depth": 0.05, "flicker_shape": "sine"}

# The line runs at 115200 baud, about 11,520 characters a second.
LINE_CHARS_PER_S = 11520.0


class UsageError(Exception):
    """A command line that cannot be carried out as given (exit code 2)."""


# --- arguments -----------------------------------------------------------------------------
def _mode(text: str) -> int:
    if text.lower() in MODE_NAMES:
        return int(MODE_NAMES[text.lower()])
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a mode: give one of {', '.join(MODE_NAMES)} or a number") from None


def _positive_int(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _seconds(text: str) -> float:
    value = float(text)
    if not value >= 0:
        raise argparse.ArgumentTypeError(f"must not be negative, not {text}")
    return value


def _add_display_options(parser: argparse.ArgumentParser, prefix: str) -> None:
    group = parser.add_argument_group(
        "simulated display" + (" (with --sim)" if prefix else ""))
    group.add_argument(f"--{prefix}lv", type=float, default=SIM_DISPLAY["Lv"],
                       metavar="CD_M2", help="luminance (default %(default)s cd/m²)")
    group.add_argument(f"--{prefix}flicker-freq", type=float, metavar="HZ",
                       default=SIM_DISPLAY["flicker_freq"],
                       help="flicker frequency (default %(default)s Hz)")
    group.add_argument(f"--{prefix}flicker-depth", type=float, metavar="FRACTION",
                       default=SIM_DISPLAY["flicker_depth"],
                       help="the luminance swings by this fraction of its level, 0 to 1 "
                            "(default %(default)s)")
    group.add_argument(f"--{prefix}flicker-shape", choices=("sine", "pwm"),
                       default=SIM_DISPLAY["flicker_shape"],
                       help="flicker waveform (default %(default)s)")


def _display(args: argparse.Namespace, prefix: str) -> dict[str, Any]:
    p = prefix.replace("-", "_")
    depth = getattr(args, f"{p}flicker_depth")
    if not 0 <= depth <= 1:
        raise UsageError("the flicker depth must lie between 0 and 1")
    return {**SIM_DISPLAY, "Lv": getattr(args, f"{p}lv"),
            "flicker_freq": getattr(args, f"{p}flicker_freq"), "flicker_depth": depth,
            "flicker_shape": getattr(args, f"{p}flicker_shape")}


def _add_sampling_options(parser: argparse.ArgumentParser, default_n: int) -> None:
    parser.add_argument("-N", type=_positive_int, default=default_n, dest="n",
                        help="samples (default %(default)s; a power of two gives the flicker "
                             "spectrum too)")
    parser.add_argument("-M", type=_positive_int, default=1, dest="m",
                        help="one sample every M periods of the sampling clock (default 1)")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="orvex", description="Display colorimeter and flicker meter on the command line.",
        epilog="Exit codes: 0 done, 1 the measurement failed, 2 usage, 3 a port or "
               "instrument problem.")
    parser.add_argument("--version", action="version",
                        version=f"orvex (pyORVEX_cpp {pyORVEX_cpp.tkOrvex().GetLibVer()})")
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    where = argparse.ArgumentParser(add_help=False)
    target = where.add_argument_group("instrument")
    choice = target.add_mutually_exclusive_group()
    choice.add_argument("--port", metavar="NAME",
                        help="serial port of the instrument, e.g. ttyACM0, /dev/ttyUSB0 or a "
                             "/dev/serial/by-id name (default: the only instrument found)")
    choice.add_argument("--sim", action="store_true",
                        help="measure a simulated instrument started for this command")
    _add_display_options(where, "sim-")
    out = where.add_argument_group("output")
    out.add_argument("--format", choices=("table", "csv", "json"), default="table",
                     help="table (default), or csv / json with a metadata header")
    out.add_argument("-o", "--output", metavar="FILE", help="write to FILE instead of "
                                                            "standard output")
    plot = argparse.ArgumentParser(add_help=False)
    plot.add_argument("--plot", metavar="FILE.png",
                      help="also save a picture: the waveform, its spectrum and the "
                           "IEEE 1789-2015 chart (needs matplotlib)")

    p = sub.add_parser("ports", parents=[where], help="list the instruments on serial ports",
                       description="Looks at /dev/serial/by-id, /dev/ttyACM* and /dev/ttyUSB* "
                                   "(or the given --port), skips busy ports and lists those "
                                   "where an instrument answers.")
    p.add_argument("--all", action="store_true", help="also list ports without an instrument "
                                                      "and why")
    p = sub.add_parser("measure", parents=[where], help="spot readings",
                       description="Takes spot readings in the current or the given mode.")
    p.add_argument("-n", type=_positive_int, default=1, help="number of readings (default 1)")
    p.add_argument("--mode", type=_mode, metavar="MODE",
                   help=f"measure mode: {', '.join(MODE_NAMES)} or a number "
                        f"(default: the instrument's current mode)")
    p.add_argument("--interval", type=_seconds, default=0.0, metavar="SECONDS",
                   help="pause between readings (default 0)")
    p = sub.add_parser("waveform", parents=[where, plot], help="luminance waveform and flicker",
                       description="Samples the luminance waveform and reports its flicker "
                                   "figures with the IEEE 1789-2015 verdict.")
    _add_sampling_options(p, 4096)
    p = sub.add_parser("colour-waveform", parents=[where, plot],
                       help="colour waveform (X, Y, Z with x, y, Lv per sample)",
                       description="Samples X, Y and Z over time, with x, y and Lv per "
                                   "sample and the flicker figures of the luminance.")
    _add_sampling_options(p, 1024)
    p = sub.add_parser("jeita", parents=[where, plot], help="JEITA flicker spectrum",
                       description="JEITA flicker at a chosen frequency resolution.")
    p.add_argument("resolution", type=float, metavar="RESOLUTION",
                   help="line spacing in Hz, 0.07 to 10")
    p = sub.add_parser("sim", help="serve a simulated instrument and print its port",
                       description="Starts a simulated instrument, prints its port, and serves "
                                   "until interrupted (Ctrl-C).")
    _add_display_options(p, "")
    from .live import command as live_command
    live_command.register(sub)
    return parser


# --- running -------------------------------------------------------------------------------
def run_with_progress(description: str, expected_s: float, fn: Callable[[], T],
                      console: Console) -> T:
    """Runs `fn`, with a progress bar from its expected duration when that exceeds a second.

    The call itself stays in this thread, so Ctrl-C reaches the driver's wait; the bar is
    advanced from another thread, which runs while the driver waits without holding the
    interpreter.
    """
    if expected_s <= 1.0:
        return fn()
    done = threading.Event()
    columns = (TextColumn("{task.description}"), BarColumn(), TimeRemainingColumn())
    with Progress(*columns, console=console, transient=True) as progress:
        task = progress.add_task(description, total=expected_s)
        start = time.monotonic()

        def advance() -> None:
            while not done.wait(0.1):
                progress.update(task, completed=min(time.monotonic() - start, expected_s * 0.99))

        ticker = threading.Thread(target=advance, name="orvex-progress", daemon=True)
        ticker.start()
        try:
            return fn()
        finally:
            done.set()
            ticker.join()


def jeita_expected_s(resolution: float) -> float:
    """Expected duration of a JEITA run: the record lasts about 1 / resolution, and its
    2^code samples come back over the line."""
    code = next((c for limit, c in ((0.1, 15), (0.2, 14), (0.3, 13), (0.5, 12), (0.9, 11),
                                    (2.0, 10), (4.0, 9)) if resolution < limit), 8)
    samples: int = 2 ** code
    return 1.0 / max(resolution, 1e-3) + samples * 8 / LINE_CHARS_PER_S


def _utc_now() -> str:
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds")


def _clean(value: Any) -> Any:
    """Plain JSON values: arrays to lists, non-finite floats to None."""
    if isinstance(value, np.ndarray):
        if value.dtype == np.float32:  # shortest text that reads back as the same float32
            return [float(v) if v not in ("nan", "inf", "-inf") else None
                    for v in value.astype(str).tolist()]
        return [_clean(v) for v in value.tolist()]
    if isinstance(value, dict):
        return {k: _clean(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_clean(v) for v in value]
    if isinstance(value, (float, np.floating)):
        return float(value) if math.isfinite(value) else None
    return value


def _figures_rows(figures: FlickerFigures | None) -> list[tuple[str, str]]:
    if figures is None:
        return [("flicker figures", "none (no sample arrived)")]
    v = figures.verdict
    freq = f"{figures.frequency:.3f} Hz" if figures.frequency is not None else "none (steady)"
    return [("percent flicker", f"{figures.percent_flicker:.3f} %"),
            ("flicker index", f"{figures.flicker_index:.4f}"),
            ("dominant frequency", freq),
            ("IEEE 1789-2015", v.region),
            ("  no observable effect below", _percent(v.no_observable_effect_below)),
            ("  low risk below", _percent(v.low_risk_below)),
            ("bandwidth", f"{figures.bandwidth:.0f} Hz (half the sample rate)"),
            ("", figures.bandwidth_note)]


def _percent(limit: float | None) -> str:
    return "no limit at this frequency" if limit is None else f"{limit:.3f} %"


class Output:
    """Writes one result in the chosen format to standard output or a file."""

    def __init__(self, args: argparse.Namespace, metadata: dict[str, Any]) -> None:
        self.format: str = args.format
        self.metadata = metadata
        self.path: str | None = args.output

    @contextmanager
    def _stream(self) -> Iterator[IO[str]]:
        if self.path is None:
            yield sys.stdout
        else:
            with open(self.path, "w", encoding="utf-8", newline="") as f:
                yield f

    def table(self, title: str, rows: Sequence[tuple[str, str]]) -> None:
        table = Table(show_header=False)
        table.add_column(style="bold")
        table.add_column(max_width=90)
        for key, value in rows:
            table.add_row(key, value)
        self._rich(title, table)

    def grid(self, title: str, header: Sequence[str], rows: Sequence[Sequence[str]],
             numbers: bool = True) -> None:
        table = Table()
        for name in header:
            table.add_column(name, justify="right" if numbers else "left")
        for row in rows:
            table.add_row(*row)
        self._rich(title, table if rows else None)

    def _rich(self, title: str, table: Table | None) -> None:
        with self._stream() as stream:
            # Into a file or pipe, tables take the width they need (up to 200 columns).
            width = None if stream.isatty() else 200
            console = Console(file=stream, width=width, highlight=False)
            console.print(title, markup=False)
            if table is not None:
                console.print(table)

    def csv(self, extra: dict[str, Any], header: Sequence[str],
            columns: Sequence[Sequence[Any] | npt.NDArray[Any]]) -> None:
        with self._stream() as stream:
            for key, value in {**self.metadata, **extra}.items():
                stream.write(f"# {key}: {'' if value is None else value}\n")
            writer = csv.writer(stream, lineterminator="\n")
            writer.writerow(header)
            for row in zip(*(_clean(c) if isinstance(c, np.ndarray) else c for c in columns)):
                writer.writerow(["" if v is None else v for v in _clean(list(row))])

    def json(self, body: dict[str, Any]) -> None:
        with self._stream() as stream:
            json.dump(_clean({"metadata": self.metadata, **body}), stream, indent=1,
                      ensure_ascii=False)
            stream.write("\n")


def _metadata(meter: Orvex, argv: Sequence[str]) -> dict[str, Any]:
    status = meter.status()
    return {"identification": status.identification, "port": meter.port,
            "simulator": meter.simulator is not None, "channel": status.channel,
            "channel_name": status.channel_name, "mode": status.mode,
            "sync_mode": status.sync_mode, "sync_parameter": status.sync_parameter,
            "library_version": status.library_version, "utc_time": _utc_now(),
            "command": shlex.join(["orvex", *argv])}


def _title(meta: dict[str, Any]) -> str:
    return (f"{meta['identification']} on {meta['port']}"
            f"{' (simulator)' if meta['simulator'] else ''}, channel {meta['channel']}"
            f"{' ' + repr(meta['channel_name']) if meta['channel_name'] else ''}, "
            f"mode {meta['mode']}, {meta['utc_time']}")


def _open(args: argparse.Namespace) -> Orvex:
    if args.sim:
        return Orvex(simulator={"display": _display(args, "sim-")})
    port = args.port
    if port is None:
        found = [s for s in scan_ports() if s.identification is not None]
        if len(found) != 1:
            raise NoAnswerError(
                "no instrument found: connect one, or give --port NAME or --sim"
                if not found else
                f"{len(found)} instruments found ({', '.join(s.port for s in found)}): "
                f"choose one with --port")
        port = found[0].port
    return Orvex(port)


def _check_plot(args: argparse.Namespace) -> None:
    if getattr(args, "plot", None):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise UsageError("--plot needs matplotlib: pip install 'matplotlib>=3.8'") from None


# --- subcommands ---------------------------------------------------------------------------
def cmd_ports(args: argparse.Namespace, argv: Sequence[str], console: Console) -> int:
    with ExitStack() as stack:
        if args.sim:
            sim = stack.enter_context(Simulator(display=_display(args, "sim-")))
            patterns = [sim.port]
        else:
            patterns = [args.port] if args.port else list(CANDIDATE_PATTERNS)
        statuses = scan_ports(patterns)
    return _report_ports(args, statuses)


def _report_ports(args: argparse.Namespace, statuses: Sequence[PortStatus]) -> int:
    shown = [s for s in statuses
             if args.all or args.port or args.sim or s.identification is not None]
    out = Output(args, {"library_version": pyORVEX_cpp.tkOrvex().GetLibVer(),
                        "utc_time": _utc_now()})
    header = ["port", "device", "identification", "problem"]
    columns = [[getattr(s, k) or "" for s in shown] for k in ("port", "device",
                                                              "identification", "problem")]
    if args.format == "json":
        out.json({"ports": [dict(zip(header, row)) for row in zip(*columns)]})
    elif args.format == "csv":
        out.csv({}, header, columns)
    else:
        looked = "the simulator" if args.sim else \
            ", ".join([args.port] if args.port else CANDIDATE_PATTERNS)
        title = ("ports" if args.all or args.port or args.sim else "instruments") if shown else \
            f"no instrument found (looked at {looked}; --all lists the ports skipped)"
        out.grid(title, header, [list(row) for row in zip(*columns)], numbers=False)
    return EXIT_OK if any(s.identification is not None for s in statuses) else EXIT_PORT


def _reading_row(reading: SpotReading, names: Sequence[str]) -> list[Any]:
    values = reading.values()
    return [values.get(n) for n in names]


def cmd_measure(args: argparse.Namespace, argv: Sequence[str], console: Console) -> int:
    with _open(args) as meter:
        if args.mode is not None:
            meter.set_mode(args.mode)
        meta = _metadata(meter, argv)
        readings: list[tuple[str, SpotReading]] = []
        expected = args.n * args.interval
        columns = (TextColumn("{task.description}"), BarColumn(), TextColumn("{task.completed}"
                                                                             "/{task.total}"))
        with Progress(*columns, console=console, transient=True,
                      disable=expected <= 1.0) as progress:
            task = progress.add_task("measuring", total=args.n)
            for i in range(args.n):
                if i and args.interval > 0:
                    time.sleep(args.interval)
                stamp = _utc_now()
                readings.append((stamp, meter.measure()))
                progress.update(task, completed=i + 1)
    names: list[str] = []
    for _, r in readings:
        names += [k for k in r.values() if k not in names]
    out = Output(args, meta)
    header = ["utc_time", "duration_ms", *names]
    rows = [[stamp, r.duration_ms, *_reading_row(r, names)] for stamp, r in readings]
    notes = sorted({r.note for _, r in readings if r.note})
    if args.format == "json":
        out.json({"readings": [dict(zip(header, row)) | ({"note": r.note} if r.note else {})
                               for row, (_, r) in zip(rows, readings)]})
    elif args.format == "csv":
        out.csv({"note": "; ".join(notes)} if notes else {},
                [_with_unit(h) for h in header], list(zip(*rows)))
    else:
        out.grid(_title(meta) + ("\n" + "; ".join(notes) if notes else ""),
                 [_with_unit(h) for h in header[1:]],
                 [[_fmt(v) for v in row[1:]] for row in rows])
    return EXIT_OK


def _with_unit(name: str) -> str:
    if name == "duration_ms":
        return "duration (ms)"
    return f"{name} ({UNITS[name]})" if name in UNITS else name


def _fmt(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, float):
        return f"{value:.4f}" if abs(value) < 10 else f"{value:.3f}"
    return str(value)


def _measure_waveform(args: argparse.Namespace, argv: Sequence[str], console: Console,
                      colour: bool) -> tuple[dict[str, Any], Waveform | ColourWaveform]:
    _check_plot(args)
    per_sample = 22 if colour else 8  # characters on the line per sample
    expected = args.n * args.m / DIRECT_RATE + args.n * per_sample / LINE_CHARS_PER_S
    with _open(args) as meter:
        meta = _metadata(meter, argv)
        run: Callable[[], Waveform | ColourWaveform] = (
            (lambda: meter.colour_waveform(args.n, args.m)) if colour
            else (lambda: meter.waveform(args.n, args.m)))
        result = run_with_progress("sampling", expected, run, console)
    meta.update({"samples_requested": args.n, "m": args.m})
    return meta, result


def _summary_rows(result: Waveform | ColourWaveform) -> list[tuple[str, str]]:
    lv = result.luminance
    rows = [("samples", f"{lv.size} at {result.sample_rate:.3f} Hz "
                        f"({lv.size / result.sample_rate * 1000:.1f} ms)")]
    if lv.size:
        rows += [("luminance max / min / mean",
                  f"{float(lv.max()):.3f} / {float(lv.min()):.3f} / {float(lv.mean()):.3f} cd/m²")]
    if result.spectrum_frequency.size:
        rows += [("driver's strongest line", f"{result.peak_level:.2f} dB at "
                                             f"{result.peak_frequency:.3f} Hz")]
    return rows + _figures_rows(result.flicker)


def _waveform_output(args: argparse.Namespace, meta: dict[str, Any],
                     result: Waveform | ColourWaveform) -> None:
    out = Output(args, meta)
    figures = result.flicker.as_dict() if result.flicker is not None else {}
    if isinstance(result, Waveform):
        header = ["time_s", "luminance_cd_m2", "weighted_luminance_cd_m2"]
        columns: list[Any] = [result.time, result.luminance, result.weighted_luminance]
    else:
        header = ["time_s", "x", "y", "luminance_cd_m2", "X_cd_m2", "Y_cd_m2", "Z_cd_m2"]
        columns = [result.time, result.x, result.y, result.luminance, result.X, result.Y,
                   result.Z]
    if args.format == "json":
        out.json({"flicker": figures, "sample_rate_hz": result.sample_rate,
                  "driver_peak_level_db": result.peak_level,
                  "driver_peak_frequency_hz": result.peak_frequency,
                  "samples": dict(zip(header, columns)),
                  "spectrum": {"frequency_hz": result.spectrum_frequency,
                               "level_db": result.spectrum_level}})
    elif args.format == "csv":
        out.csv({"sample_rate_hz": result.sample_rate, **figures}, header, columns)
    else:
        out.table(_title(meta), _summary_rows(result))
    if args.plot and result.flicker is not None:
        from .plot import plot_waveform
        plot_waveform(args.plot, result.time, result.luminance, result.flicker,
                      weighted=result.weighted_luminance if isinstance(result, Waveform)
                      else None, spectrum_frequency=result.spectrum_frequency,
                      spectrum_level=result.spectrum_level, title=_title(meta))


def cmd_waveform(args: argparse.Namespace, argv: Sequence[str], console: Console) -> int:
    meta, result = _measure_waveform(args, argv, console, colour=False)
    _waveform_output(args, meta, result)
    return EXIT_OK


def cmd_colour_waveform(args: argparse.Namespace, argv: Sequence[str], console: Console) -> int:
    meta, result = _measure_waveform(args, argv, console, colour=True)
    _waveform_output(args, meta, result)
    return EXIT_OK


def cmd_jeita(args: argparse.Namespace, argv: Sequence[str], console: Console) -> int:
    _check_plot(args)
    with _open(args) as meter:
        meta = _metadata(meter, argv)
        result: JeitaSpectrum = run_with_progress(
            "sampling", jeita_expected_s(args.resolution), lambda: meter.jeita(args.resolution),
            console)
    meta["resolution_requested_hz"] = args.resolution
    out = Output(args, meta)
    if args.format == "json":
        out.json({"jeita_db": result.jeita, "resolution_hz": result.resolution,
                  "spectrum": {"frequency_hz": result.frequency, "level_db": result.level}})
    elif args.format == "csv":
        out.csv({"jeita_db": result.jeita, "resolution_hz": result.resolution},
                ["frequency_hz", "level_db"], [result.frequency, result.level])
    else:
        rows = [("JEITA", f"{result.jeita:.3f} dB"),
                ("lines", f"{result.level.size}, {result.resolution:.4f} Hz apart")]
        if result.level.size:
            k = int(np.argmax(result.level))
            rows += [("range", f"{result.frequency[0]:.3f} to {result.frequency[-1]:.3f} Hz"),
                     ("strongest line", f"{result.level[k]:.3f} dB at "
                                        f"{result.frequency[k]:.3f} Hz")]
        out.table(_title(meta), rows)
    if args.plot:
        from .plot import plot_jeita
        plot_jeita(args.plot, result, title=_title(meta))
    return EXIT_OK


def cmd_live(args: argparse.Namespace, argv: Sequence[str], console: Console) -> int:
    from .live import command as live_command
    return live_command.run(args, None)


def cmd_sim(args: argparse.Namespace, argv: Sequence[str], console: Console) -> int:
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    with Simulator(display=_display(args, "")) as sim:
        print(sim.port, flush=True)
        console.print(f"serving a simulated instrument on {sim.port}; Ctrl-C stops it")
        try:
            while not stop.wait(0.5):
                pass
        except KeyboardInterrupt:
            pass
    return EXIT_OK


COMMANDS: dict[str, Callable[[argparse.Namespace, Sequence[str], Console], int]] = {
    "ports": cmd_ports, "measure": cmd_measure, "waveform": cmd_waveform,
    "colour-waveform": cmd_colour_waveform, "jeita": cmd_jeita, "sim": cmd_sim,
    "live": cmd_live}


def exit_code(error: BaseException) -> int:
    """The exit code for a failure."""
    if isinstance(error, UsageError):
        return EXIT_USAGE
    if isinstance(error, (MeasurementError, RefusedError)):
        return EXIT_MEASUREMENT
    if isinstance(error, (PortError, NoAnswerError, NotAcceptedError, OrvexError)):
        return EXIT_PORT
    return EXIT_MEASUREMENT


def main(argv: Sequence[str] | None = None) -> int:
    argv = list(sys.argv[1:] if argv is None else argv)
    args = build_parser().parse_args(argv)
    console = Console(stderr=True)
    try:
        return COMMANDS[args.command](args, argv, console)
    except (OrvexError, UsageError) as e:
        print(f"orvex: {e}", file=sys.stderr)
        return exit_code(e)
    except KeyboardInterrupt:
        print("orvex: interrupted", file=sys.stderr)
        return 130
    except OSError as e:  # e.g. -o into a folder that does not exist
        print(f"orvex: {e}", file=sys.stderr)
        return EXIT_USAGE if e.filename in (args.output, getattr(args, "plot", None)) else \
            EXIT_PORT
