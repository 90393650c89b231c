"""`orvex measure`: spot readings, one or many on a schedule, each written as it arrives."""

from __future__ import annotations

import argparse
from typing import Any

from ...stream import finishing, settle_mode
from .. import options, repeat
from ..context import Context
from ..session import instrument

NAME = "measure"


def register(subparsers: argparse._SubParsersAction[Any]) -> None:
    """Adds the command."""
    p = subparsers.add_parser(
        NAME,
        parents=[options.instrument_options(), options.output_options()],
        help="spot readings",
        description="Takes spot readings in the current or the given "
        "mode. Repeated readings are written as they arrive "
        "(CSV rows or JSON Lines), each with its UTC time and "
        "its seconds since the start.",
    )
    p.add_argument(
        "--mode",
        type=options.integer(0, names=dict(options.MODE_NAMES)),
        metavar="MODE",
        help=f"measure mode: {', '.join(options.MODE_NAMES)} or a "
        f"number (default: the mode the instrument reports)",
    )
    repeat.add_repeat_options(p, spot=True)
    repeat.add_store_options(p)


def run(args: argparse.Namespace, ctx: Context) -> int:
    """Takes the readings in a mode read from (or set on) the instrument, so the metadata
    names the mode the rows were taken in."""
    with instrument(args, ctx) as meter:
        mode = settle_mode(meter, args.mode)
        meta = ctx.metadata(meter)
        meta["mode"] = mode
        return repeat.logged_run(
            args,
            ctx,
            meta,
            finishing(meter._measure_later),
            meter=meter,
            columns=repeat.spot_columns(mode),
        )
