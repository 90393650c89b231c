"""What the measuring commands share for repeated runs: the --store and repeat options, and
one loop that writes each reading as it arrives into the output and the store."""

from __future__ import annotations

import argparse
import io
import sys
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any

from rich.console import Console
from rich.table import Table

from ..errors import CutShortError
from ..quantities import SPOT, TIMING
from ..records import _MODE_FIELDS
from ..store import Store, StoreError, default_path
from ..stream import ReadingWriter, RunResult, Timed, atomic_output, log_run, stream
from . import options
from .context import Context

__all__ = [
    "add_repeat_options",
    "add_store_options",
    "logged_run",
    "open_store",
    "spot_columns",
]

MAX_DURATION_S = 366 * 86400.0


def add_store_options(parser: argparse.ArgumentParser) -> None:
    """--store [FILE] and --name."""
    group = parser.add_argument_group("session store")
    group.add_argument(
        "--store",
        nargs="?",
        const="",
        default=None,
        metavar="FILE",
        help="also record the readings as a session in FILE, an SQLite store "
        "(without FILE: sessions.sqlite in the user's data directory)",
    )
    group.add_argument(
        "--name", metavar="TEXT", help="name of the stored session (default: the command)"
    )


def add_repeat_options(parser: argparse.ArgumentParser, *, spot: bool) -> None:
    """-n/--repeat, --interval and --duration: readings on a schedule from the start."""
    group = parser.add_argument_group("repeating")
    if spot:
        group.add_argument(
            "-n",
            "--count",
            dest="count",
            type=options.integer(1),
            default=None,
            metavar="COUNT",
            help="number of readings (default 1, or no limit with --duration)",
        )
    else:
        group.add_argument(
            "--repeat",
            dest="count",
            type=options.integer(1),
            default=None,
            metavar="COUNT",
            help="take COUNT results, each written as it arrives (default 1, "
            "or no limit with --duration)",
        )
    group.add_argument(
        "--interval",
        type=options.number(0.0, options.MAX_INTERVAL_S),
        default=0.0,
        metavar="SECONDS",
        help="start a reading every SECONDS from the start, without drift; "
        "one that overruns is recorded (default 0: back to back)",
    )
    group.add_argument(
        "--duration",
        type=options.number(0.0, MAX_DURATION_S),
        default=None,
        metavar="SECONDS",
        help="stop starting readings after SECONDS",
    )


def logs(args: argparse.Namespace) -> bool:
    """Whether the options ask for more than one result, or for the store."""
    return (args.count or 1) > 1 or args.duration is not None or args.store is not None


def open_store(args: argparse.Namespace) -> Store | None:
    """The store --store names, or None without --store."""
    if args.store is None:
        return None
    return Store(args.store or None)


def open_store_file(path: str | None, *, create: bool) -> Store:
    """A store to read: one that does not exist yet is an error, not a new empty file."""
    store_path = Path(path) if path else default_path()
    if not create and not store_path.exists():
        raise StoreError(f"no store at {store_path}")
    return Store(store_path)


def spot_columns(mode: int, sides: Sequence[str] = ("",)) -> list[str] | None:
    """The columns of spot readings in `mode` (None for a mode without a known layout);
    `sides` prefixes them once per sensor ("inner_", "outer_") for both sensors at once."""
    fields = _MODE_FIELDS.get(mode)
    if fields is None:
        return None
    ours = {f for _, f in fields}
    head = [q.key for q in TIMING]
    values = [side + q.key for side in sides for q in SPOT if q.field in ours]
    return [*head, *values, "note"]


def logged_run(
    args: argparse.Namespace,
    ctx: Context,
    metadata: dict[str, Any],
    take: Callable[[], Any],
    *,
    meter: Any = None,
    columns: Sequence[str] | None = None,
    extra: dict[str, Any] | None = None,
) -> int:
    """Takes readings with `take` on the schedule of the options, writing each into the output
    (CSV rows, JSON Lines, or a table at the end) and the store as it arrives.

    Returns the exit code of a completed or interrupted run; raises the failure of a run that
    took nothing, `CutShortError` for one the instrument or its port cut short, and the
    output's error when a file or the store could not be written.
    """
    command = ctx.command_line()
    fmt = {"csv": "csv", "json": "jsonl"}.get(args.format)
    if fmt is None and args.output:  # -o run.csv without --format: the name says which
        fmt = {".csv": "csv", ".json": "jsonl", ".jsonl": "jsonl"}.get(
            Path(args.output).suffix.lower()
        )
    store = open_store(args)
    rows: list[dict[str, Any]] = []
    count = args.count if args.count is not None else (None if args.duration else 1)
    try:
        writer = ReadingWriter(args.output, fmt, metadata, columns) if fmt else None
        source = stream(interval=args.interval, count=count, duration=args.duration, measure=take)
        on_reading: Callable[[Timed], None] | None = None
        if fmt is None:

            def on_reading(t: Timed) -> None:
                rows.append({**t.to_dict(), **(extra or {})})

        if store is not None:
            with store.session(args.name or command, meter, command, metadata) as session:
                result = log_run(
                    source, writer=writer, session=session, extra=extra, on_reading=on_reading
                )
                session.end(result.ended, result.reason)
        else:
            result = log_run(source, writer=writer, extra=extra, on_reading=on_reading)
    finally:
        if store is not None:
            store.close()
    if fmt is None and (rows or result.error is None):
        _table(args, metadata, rows, columns)
    return _outcome(ctx.console, result, count, store)


def _outcome(console: Console, result: RunResult, count: int | None, store: Store | None) -> int:
    if result.reason == "SIGPIPE":
        return result.exit_code  # nobody is left to tell
    if result.ended == "interrupted":
        console.print(
            f"orvex: stopped by {result.reason} after {result.count} readings, which were written",
            markup=False,
            highlight=False,
        )
        return result.exit_code
    if result.error is None:
        return result.exit_code
    if result.ended == "cut short":
        planned = f" of {count}" if count is not None else ""
        where = f" and stored in {store.path}" if store is not None else ""
        raise CutShortError(
            f"stopped after {result.count}{planned} readings, which were "
            f"written{where}: {result.reason}",
            result.error,
        )
    raise result.error


def _table(
    args: argparse.Namespace,
    metadata: dict[str, Any],
    rows: list[dict[str, Any]],
    columns: Sequence[str] | None,
) -> None:
    keys = [k for k in (columns or (rows[0] if rows else [])) if k != "utc_time"]
    table = Table()
    for k in keys:
        table.add_column(k, justify="right")
    for row in rows:
        table.add_row(*(_fmt(row.get(k)) for k in keys))
    title = (
        f"{metadata.get('identification')} on {metadata.get('port')}, "
        f"mode {metadata.get('mode')}, {rows[0]['utc_time'] if rows else ''}"
    )
    buf = io.StringIO()
    Console(file=buf, width=200, highlight=False).print(title, markup=False)
    Console(file=buf, width=200, highlight=False).print(table)
    if args.output:
        with atomic_output(args.output) as f:
            f.write(buf.getvalue())
    else:
        sys.stdout.write(buf.getvalue())
        sys.stdout.flush()


def _fmt(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, float):
        return f"{value:.4f}" if abs(value) < 10 else f"{value:.3f}"
    if hasattr(value, "shape"):
        return f"[{value.size}]"
    return str(value)
