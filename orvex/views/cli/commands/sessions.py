"""`orvex sessions`: the sessions of a store, one line each."""

from __future__ import annotations

import argparse
from typing import Any

from rich.markup import escape

from orvex.instrument.errors import EXIT_OK, UsageError
from orvex.sessions.store import SESSION_KINDS, SessionInfo, check_session_kind

from .. import options
from ..central import add_central_option, filters, open_reading_store
from ..context import Context

NAME = "sessions"


def register(subparsers: argparse._SubParsersAction[Any]) -> None:
    """Adds the command."""
    p = subparsers.add_parser(
        NAME,
        parents=[options.output_options()],
        help="list the sessions of a store",
        description="Lists the sessions of a store: id, name, kind of run, start, "
        "duration, instrument, readings and how each ended.",
    )
    p.add_argument("file", nargs="?", default=None, metavar="FILE", help=options.STORE_HELP)
    p.add_argument(
        "--store", metavar="FILE", help="the store, as export and report take it (or FILE)"
    )
    p.add_argument(
        "--session-kind",
        type=_session_kind,
        metavar="KIND",
        help=f"only sessions of this kind of run ({', '.join(SESSION_KINDS)}, or your own)",
    )
    add_central_option(p, filters=True)


def _session_kind(text: str) -> str:
    try:
        return str(check_session_kind(text))
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def shown(text: str) -> str:
    """`text` safe to put on a terminal: control characters (ESC, CR, ...) as escapes."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def _duration(info: SessionInfo) -> str:
    seconds = info.duration
    if seconds is None:
        return "running or stopped without an end"
    minutes, s = divmod(seconds, 60)
    return f"{int(minutes // 60)}:{int(minutes % 60):02d}:{s:04.1f}"


def run(args: argparse.Namespace, ctx: Context) -> int:
    """Lists them."""
    if args.file is not None and args.store is not None and args.file != args.store:
        raise UsageError(f"two stores given: {args.file} and --store {args.store}")
    chosen = filters(args)
    args.store = args.store or args.file
    with open_reading_store(args) as store:
        infos = store.sessions(session_kind=args.session_kind, **chosen)
        path = store.path
    central = args.central is not None
    header = ["id", *(["station"] if central else []), "name", "kind", "start", "duration"]
    header += ["instrument", "readings", "ended"]
    rows = [
        [
            str(i.id),
            *([str(i.metadata["station"])] if central else []),
            i.name,
            i.kind or "",
            i.start,
            _duration(i),
            i.identification,
            ", ".join(f"{n} {kind}" for kind, n in sorted(i.counts.items())) or "none",
            (i.ended or "not recorded") + (f": {i.reason}" if i.reason else ""),
        ]
        for i in infos
    ]
    out = ctx.output(args, {"store": str(path)})
    if args.format == "json":
        out.json(
            {
                "sessions": [
                    dict(zip(header, row))
                    | {"kind": i.kind, "counts": i.counts, "duration_s": i.duration}
                    for row, i in zip(rows, infos)
                ]
            }
        )
    elif args.format == "csv":
        out.csv({}, header, list(zip(*rows)) if rows else [[] for _ in header])
    else:
        out.grid(
            shown(f"{len(infos)} sessions in {path}"),
            header,
            [[escape(shown(cell)) for cell in row] for row in rows],  # no cell is markup
            numbers=False,
        )
    return EXIT_OK
