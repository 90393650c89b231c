"""`orvex measure`: spot readings."""
from __future__ import annotations

import argparse
import time
from typing import Any

from rich.progress import BarColumn, Progress, TextColumn

from ...errors import EXIT_OK, CutShortError, OrvexError
from ...records import SpotReading
from .. import options
from ..context import Context, title, utc_now
from ..session import instrument

NAME = "measure"

UNITS = {"luminance": "cd/m²", "X": "cd/m²", "Y": "cd/m²", "Z": "cd/m²", "cct": "K",
         "jeita": "dB"}


def register(subparsers: argparse._SubParsersAction[Any]) -> None:
    """Adds the command."""
    p = subparsers.add_parser(NAME, parents=[options.instrument_options(),
                                             options.output_options()],
                              help="spot readings",
                              description="Takes spot readings in the current or the given "
                                          "mode.")
    p.add_argument("-n", type=options.integer(1), default=1,
                   help="number of readings (default 1)")
    p.add_argument("--mode", type=options.integer(0, names=dict(options.MODE_NAMES)),
                   metavar="MODE", help=f"measure mode: {', '.join(options.MODE_NAMES)} or a "
                                        f"number (default: the instrument's current mode)")
    p.add_argument("--interval", type=options.number(0.0, options.MAX_INTERVAL_S), default=0.0,
                   metavar="SECONDS",
                   help=f"pause between readings, up to {options.MAX_INTERVAL_S:g} (default 0)")


def run(args: argparse.Namespace, ctx: Context) -> int:
    """Takes the readings and writes them; what was taken is written even when the run is
    cut short."""
    readings: list[tuple[str, SpotReading]] = []
    meta: dict[str, Any] = {}
    try:
        with instrument(args, ctx) as meter:
            if args.mode is not None:
                meter.set_mode(args.mode)
            meta = ctx.metadata(meter)
            columns = (TextColumn("{task.description}"), BarColumn(),
                       TextColumn("{task.completed}/{task.total}"))
            slow = args.n * args.interval > 1.0 and ctx.console.is_terminal
            with Progress(*columns, console=ctx.console, transient=True,
                          disable=not slow) as progress:
                task = progress.add_task("measuring", total=args.n)
                for i in range(args.n):
                    if i and args.interval > 0:
                        time.sleep(args.interval)
                    stamp = utc_now()
                    readings.append((stamp, meter.measure()))
                    progress.update(task, completed=i + 1)
    except Exception as e:
        if not readings:
            raise
        _write(args, ctx, meta, readings)
        cause = f" ({type(e).__name__})" if not isinstance(e, OrvexError) else ""
        raise CutShortError(f"stopped after {len(readings)} of {args.n} readings, which were "
                            f"written: {e}{cause}", e) from e
    except BaseException:  # Ctrl-C or a signal: keep what was taken
        if readings:
            _write(args, ctx, meta, readings)
        raise
    _write(args, ctx, meta, readings)
    return EXIT_OK


def _write(args: argparse.Namespace, ctx: Context, meta: dict[str, Any],
           readings: list[tuple[str, SpotReading]]) -> None:
    names: list[str] = []
    for _, r in readings:
        names += [k for k in r.values() if k not in names]
    out = ctx.output(args, meta)
    header = ["utc_time", "duration_ms", *names]
    rows = [[stamp, r.duration_ms, *[r.values().get(n) for n in names]]
            for stamp, r in readings]
    notes = sorted({r.note for _, r in readings if r.note})
    if args.format == "json":
        out.json({"readings": [dict(zip(header, row)) | ({"note": r.note} if r.note else {})
                               for row, (_, r) in zip(rows, readings)]})
    elif args.format == "csv":
        out.csv({"note": "; ".join(notes)} if notes else {},
                [_with_unit(h) for h in header], list(zip(*rows)))
    else:
        out.grid(title(meta) + ("\n" + "; ".join(notes) if notes else ""),
                 [_with_unit(h) for h in header[1:]],
                 [[_fmt(v) for v in row[1:]] for row in rows])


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
