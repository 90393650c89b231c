"""What the measuring commands share for repeated runs: the --store and repeat options, and
one loop that writes each reading as it arrives into the output and the store."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Callable, Sequence
from pathlib import Path
from typing import Any, TypeVar

from rich.console import Console

from orvex.instrument.errors import CutShortError, UsageError
from orvex.instrument.quantities import SPOT, TIMING
from orvex.instrument.records import _MODE_FIELDS
from orvex.instrument.schedule import stream
from orvex.output.readings import ReadingWriter
from orvex.sessions.run import RunResult, log_run
from orvex.sessions.store import Store, check_session_name, default_path

from . import options
from .context import Context, readable
from .forwarding import start_forwarder
from .output import screen_cell

T = TypeVar("T")

__all__ = [
    "add_repeat_options",
    "add_store_options",
    "check_plot",
    "keeping_last",
    "logged_run",
    "open_store",
    "planned_count",
    "single_stored",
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
        "--name",
        metavar="TEXT",
        type=_session_name,
        help="name of the stored session (default: the command); not a bare number such "
        "as 3 or #3, which stands for a session's id",
    )
    group.add_argument(
        "--forward",
        metavar="URL",
        type=_central_url,
        help="also forward the session to the central store at URL as it is recorded, from a "
        "process of its own (implies --store; what cannot be sent waits in the store for "
        "'orvex sync')",
    )


def say_stored(session: Any, kind: str, store: Store) -> None:
    """Says on standard error where a procedure's run was stored, and as what."""
    print(
        f"orvex: stored as session {session.id} ({kind}, {session.count} records) in {store.path}",
        file=sys.stderr,
    )


def _central_url(text: str) -> str:
    from orvex.sessions.central import CentralError, check_url

    try:
        check_url(text)
    except CentralError as e:
        raise argparse.ArgumentTypeError(str(e)) from None
    return text


def _session_name(text: str) -> str:
    try:
        return check_session_name(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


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


def streamed(args: argparse.Namespace) -> bool:
    """Whether results are written as they arrive: more than one, or into JSON Lines."""
    return (args.count or 1) > 1 or args.duration is not None or options.json_lines_file(args)


def planned_count(args: argparse.Namespace) -> int | None:
    """How many results the options ask for (None: until --duration ends or the run is
    stopped)."""
    return args.count if args.count is not None else (None if args.duration else 1)


def check_plot(args: argparse.Namespace) -> None:
    """Refuses --plot for a run of several results: one picture cannot show them all, and
    drawing only one of them without saying so would mislead."""
    if getattr(args, "plot", None) and planned_count(args) != 1:
        raise UsageError(
            "--plot draws one result, and this run takes several (--repeat, --duration); "
            "record them with --store and summarise them with 'orvex report SESSION'"
        )


def keeping_last(take: Callable[[], Any], kept: list[Any]) -> Callable[[], Any]:
    """`take`, with the result it returns kept in `kept` (for the picture of a logged run of
    one result, drawn once the run has ended)."""

    def call() -> Any:
        result = take()
        kept[:] = [result]
        return result

    return call


def open_store(args: argparse.Namespace) -> Store | None:
    """The store --store names, or None without --store."""
    if args.store is None:
        return None
    return Store(args.store or None)


def open_store_file(path: str | None) -> Store:
    """A store to read, opened read-only: one that does not exist yet is an error, not a new
    empty file, and one on a read-only medium can be read."""
    return Store(Path(path) if path else default_path(), readonly=True)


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
    output: bool = True,
) -> int:
    """Takes readings with `take` on the schedule of the options, writing each into the output
    (CSV rows, JSON Lines or table lines; none without `output`) and the store as it
    arrives.

    Returns the exit code of a completed or interrupted run; raises the failure of a run that
    took nothing, `CutShortError` for one the instrument or its port cut short, and the
    output's error when a file or the store could not be written.
    """
    command = ctx.command_line()
    fmt = {"csv": "csv", "json": "jsonl", "table": "table"}[args.format] if output else None
    count = planned_count(args)
    writer = (
        ReadingWriter(
            args.output,
            fmt,
            metadata,
            columns,
            cell=screen_cell,
            title=f"{metadata.get('identification')} on {metadata.get('port')}, "
            f"mode {metadata.get('mode')}, {metadata.get('utc_time')}",
        )
        if fmt
        else None
    )
    store: Store | None = None
    forwarder = None
    if getattr(args, "forward", None) and args.store is None:
        args.store = ""  # the default store: forwarding goes from a store
    try:
        store = open_store(args)
        if store is not None and getattr(args, "forward", None):
            forwarder = start_forwarder(args.forward, store.path)
        source = stream(interval=args.interval, count=count, duration=args.duration, measure=take)
        if store is not None:
            name = readable(args.name) if args.name else command
            with store.session(name, meter, command, metadata) as session:
                result = log_run(source, writer=writer, session=session, extra=extra)
                session.end(result.ended, result.reason)
        else:
            result = log_run(source, writer=writer, extra=extra)
    except BaseException:
        if writer is not None:
            writer.discard()
        raise
    finally:
        if store is not None:
            store.close()
        if forwarder is not None:
            forwarder.finish()
    return _outcome(ctx.console, result, count, store)


def single_stored(
    args: argparse.Namespace,
    ctx: Context,
    metadata: dict[str, Any],
    take: Callable[[], T],
    *,
    meter: Any = None,
    extra: dict[str, Any] | None = None,
) -> tuple[int, T | None]:
    """One result recorded in the store, for the caller to write as it writes one that is
    not stored: (the exit code, the result, or None when the run was stopped before it)."""
    taken: list[T] = []

    def keep() -> T:
        result = take()
        taken.append(result)
        return result

    code = logged_run(args, ctx, metadata, keep, meter=meter, extra=extra, output=False)
    return code, (taken[0] if taken and code == 0 else None)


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
