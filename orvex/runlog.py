"""What the measuring commands share for repeated runs: the --store and repeat options, and
one loop that writes each reading as it arrives into the output and the store."""
from __future__ import annotations

import argparse
import io
import shlex
import sys
from collections.abc import Callable, Sequence
from typing import Any

from rich.console import Console
from rich.table import Table

from .quantities import SPOT, TIMING
from .records import _MODE_FIELDS
from .store import Store
from .stream import ReadingWriter, RunResult, Timed, log_run, stream

__all__ = ["add_store_options", "add_repeat_options", "open_store", "spot_columns",
           "logged_run"]


def add_store_options(parser: argparse.ArgumentParser) -> None:
    """--store [FILE] and --name."""
    group = parser.add_argument_group("session store")
    group.add_argument("--store", nargs="?", const="", default=None, metavar="FILE",
                       help="also record the readings as a session in FILE, an SQLite store "
                            "(without FILE: sessions.sqlite in the user's data directory)")
    group.add_argument("--name", metavar="TEXT",
                       help="name of the stored session (default: the command)")


def add_repeat_options(parser: argparse.ArgumentParser, *, spot: bool) -> None:
    """-n/--repeat, --interval and --duration: readings on a schedule from the start."""
    group = parser.add_argument_group("repeating")
    if spot:
        group.add_argument("-n", "--count", dest="count", type=_count, default=None,
                           metavar="COUNT",
                           help="number of readings (default 1, or no limit with --duration)")
    else:
        group.add_argument("--repeat", dest="count", type=_count, default=None,
                           metavar="COUNT",
                           help="take COUNT results, each written as it arrives (default 1, "
                                "or no limit with --duration)")
    group.add_argument("--interval", type=_seconds, default=0.0, metavar="SECONDS",
                       help="start a reading every SECONDS from the start, without drift; "
                            "one that overruns is recorded (default 0: back to back)")
    group.add_argument("--duration", type=_seconds, default=None, metavar="SECONDS",
                       help="stop starting readings after SECONDS")


def _count(text: str) -> int:
    try:
        value = int(text, 10)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def _seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not 0 <= value <= 7 * 86400:
        raise argparse.ArgumentTypeError(f"must be from 0 to 604800 s, not {text}")
    return value


def repeats(args: argparse.Namespace) -> bool:
    """Whether the options ask for more than one result."""
    return (args.count or 1) > 1 or args.duration is not None


def open_store(args: argparse.Namespace) -> Store | None:
    """The store --store names, or None without --store."""
    if args.store is None:
        return None
    return Store(args.store or None)


def spot_columns(mode: int) -> list[str] | None:
    """The columns of spot readings in `mode` (None for a mode without a known layout)."""
    fields = _MODE_FIELDS.get(mode)
    if fields is None:
        return None
    ours = {f for _, f in fields}
    head = [q.key for q in TIMING]
    return [*head, *(q.key for q in SPOT if q.field in ours), "note"]


def logged_run(args: argparse.Namespace, console: Console, argv: Sequence[str],
               metadata: dict[str, Any], take: Callable[[], Any], *,
               meter: Any = None, columns: Sequence[str] | None = None,
               extra: dict[str, Any] | None = None) -> int:
    """Takes readings with `take` on the schedule of the options, writing each into the output
    (CSV rows, JSON Lines, or a table at the end) and the store as it arrives. Returns the
    exit code; says on standard error how a run that did not complete ended."""
    command = shlex.join(["orvex", *argv])
    fmt = {"csv": "csv", "json": "jsonl"}.get(args.format)
    store = open_store(args)
    rows: list[dict[str, Any]] = []
    try:
        writer = ReadingWriter(args.output, fmt, metadata, columns) if fmt else None
        count = args.count if args.count is not None else (None if args.duration else 1)
        source = stream(interval=args.interval, count=count, duration=args.duration,
                        measure=take)
        on_reading: Callable[[Timed], None] | None = None
        if fmt is None:
            def on_reading(t: Timed) -> None:
                rows.append({**t.to_dict(), **(extra or {})})
        if store is not None:
            with store.session(args.name or command, meter, command, metadata) as session:
                result = log_run(source, writer=writer, session=session, extra=extra,
                                 on_reading=on_reading)
                session.end(result.ended, result.reason)
        else:
            result = log_run(source, writer=writer, extra=extra, on_reading=on_reading)
    finally:
        if store is not None:
            store.close()
    if fmt is None:
        _table(args, metadata, rows, columns)
    _say_end(console, result, store)
    return result.exit_code


def _say_end(console: Console, result: RunResult, store: Store | None) -> None:
    if result.ended == "completed":
        return
    kept = f"{result.count} reading{'s' * (result.count != 1)} written"
    where = f" (and stored in {store.path})" if store is not None and result.count else ""
    console.print(f"orvex: {result.ended}: {result.reason}; {kept}{where}", markup=False,
                  highlight=False)


def _table(args: argparse.Namespace, metadata: dict[str, Any], rows: list[dict[str, Any]],
           columns: Sequence[str] | None) -> None:
    keys = [k for k in (columns or (rows[0] if rows else [])) if k != "utc_time"]
    table = Table()
    for k in keys:
        table.add_column(k, justify="right")
    for row in rows:
        table.add_row(*(_fmt(row.get(k)) for k in keys))
    title = (f"{metadata.get('identification')} on {metadata.get('port')}, "
             f"mode {metadata.get('mode')}, {rows[0]['utc_time'] if rows else ''}")
    buf = io.StringIO()
    Console(file=buf, width=200, highlight=False).print(title, markup=False)
    Console(file=buf, width=200, highlight=False).print(table)
    if args.output:
        from .stream import atomic_output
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
