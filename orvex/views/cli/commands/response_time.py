"""`orvex response-time`: the grey-to-grey response times of a display, as OSRTT's results
CSV, heatmaps and a session."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Callable, Sequence
from typing import Any

from orvex.analysis.response import DEFAULT_LEVELS, INITIAL_TOLERANCE, transitions
from orvex.instrument.constants import direct_clock_rate
from orvex.instrument.errors import EXIT_MEASUREMENT, EXIT_OK, MeasurementError, UsageError
from orvex.output.files import atomic_output
from orvex.procedures.response_time import (
    DEFAULT_LEAD_S,
    DEFAULT_SAMPLES,
    DEFAULT_SETTLE_S,
    measure_response_times,
)
from orvex.procedures.sources import SOURCES, PatchSourceError, open_source
from orvex.sessions.store import KIND_RESPONSE_TIME

from .. import options, repeat
from ..context import Context, title
from ..session import instrument

NAME = "response-time"


def _levels(text: str) -> tuple[int, ...]:
    try:
        levels = tuple(int(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"levels are code values such as 0,128,255, not {text!r}"
        ) from None
    if len(levels) < 2 or len(set(levels)) != len(levels) or min(levels) < 0:
        raise argparse.ArgumentTypeError(f"two or more distinct code values from 0, not {text!r}")
    return levels


def add_seconds(
    parser: argparse.ArgumentParser, flag: str, default: float, what: str, low: float = 0.0
) -> None:
    """An option of a number of seconds, up to a minute."""
    parser.add_argument(
        flag,
        type=options.number(low, 60.0),
        default=default,
        metavar="SECONDS",
        help=f"{what} (default {default} s)",
    )


def register(subparsers: argparse._SubParsersAction[Any]) -> None:
    """Adds the command."""
    p = subparsers.add_parser(
        NAME,
        parents=[options.instrument_options()],
        help="grey-to-grey response times",
        description="Shows each start level, starts a luminance record, shows the end level "
        "while it runs, and reads the 10-90 %, initial, perceived and complete response and "
        "the overshoot of every transition; writes them as OSRTT's results CSV and as "
        "heatmaps. With --sim the simulated panel is the display (--sim-display FILE for "
        "its response; the default one changes instantly).",
    )
    p.add_argument(
        "--levels",
        type=_levels,
        default=DEFAULT_LEVELS,
        metavar="A,B,...",
        help=f"grey levels (default {','.join(map(str, DEFAULT_LEVELS))})",
    )
    p.add_argument("--bits", type=int, choices=(8, 10), default=8, help="code depth (default 8)")
    p.add_argument(
        "--source",
        metavar="SOURCE",
        help=f"where the patches are shown: {', '.join(SOURCES)} (default: sim with --sim)",
    )
    p.add_argument(
        "--samples",
        type=options.integer(256, 65536),
        default=DEFAULT_SAMPLES,
        help=f"samples of each record at 3072/s (default {DEFAULT_SAMPLES})",
    )
    add_seconds(p, "--lead", DEFAULT_LEAD_S, "record before the change", low=0.001)
    add_seconds(p, "--settle", DEFAULT_SETTLE_S, "wait on each start level")
    p.add_argument(
        "--tolerance",
        type=options.number(0.001, 0.49),
        default=INITIAL_TOLERANCE,
        metavar="SHARE",
        help=f"of the initial and perceived response (default {INITIAL_TOLERANCE})",
    )
    p.add_argument("-o", "--output", metavar="FILE.csv", help="the CSV (default: standard output)")
    p.add_argument("--heatmap", metavar="FILE.png", help="draw the heatmaps into FILE.png")
    repeat.add_store_options(p)


def _announce(levels: Sequence[int]) -> Callable[[int, int], None]:
    """Says on standard error which transition is taken, as each begins."""
    keys = transitions(levels)

    def say(a: int, b: int) -> None:
        i = keys.index((a, b)) + 1
        print(f"orvex: transition {i}/{len(keys)}: {a} -> {b}", file=sys.stderr, flush=True)

    return say


def run(args: argparse.Namespace, ctx: Context) -> int:
    """Measures every transition, then writes the CSV, the heatmaps and the session."""
    named = args.source or ("sim" if args.sim else None)
    if named is None:
        raise UsageError(f"give --source SOURCE ({', '.join(SOURCES)}) to show the patches")
    if args.sim and getattr(args, "sim_display", None) is None:
        args.sim_display = {}  # the default panel: readings follow what is shown
    if args.lead * direct_clock_rate() >= args.samples:
        raise UsageError(
            f"--lead {args.lead:g} s leaves no room after the change in a record of "
            f"{args.samples} samples ({args.samples / direct_clock_rate():.3g} s): give a "
            "shorter lead or more --samples"
        )
    store = repeat.open_store(args)
    with instrument(args, ctx) as meter:
        meta = ctx.metadata(meter)
        try:
            source = open_source(named, meter=meter, out=sys.stderr)
        except (PatchSourceError, ValueError) as e:
            raise UsageError(str(e)) from None
        try:
            kwargs: dict[str, Any] = {
                "bits": args.bits,
                "samples": args.samples,
                "lead_s": args.lead,
                "settle_s": args.settle,
                "tolerance": args.tolerance,
                "progress": _announce(args.levels),
            }
            if store is None:
                result = measure_response_times(meter, source, args.levels, **kwargs)
            else:
                with (
                    store,
                    store.session(
                        args.name or NAME, meter, ctx.command_line(), kind=KIND_RESPONSE_TIME
                    ) as session,
                ):
                    result = measure_response_times(
                        meter, source, args.levels, session=session, **kwargs
                    )
                repeat.say_stored(session, KIND_RESPONSE_TIME, store)
        except PatchSourceError as e:
            # What was taken is in the session already; say which source failed.
            raise MeasurementError(f"the patch source failed: {e}", str(e)) from None
        finally:
            source.close()
    text = result.matrix.osrtt_csv()
    if args.output:
        with atomic_output(args.output) as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    if args.heatmap:
        from ...procedure_plots import draw_heatmaps  # matplotlib, for this option only

        draw_heatmaps(result, args.heatmap, title(meta))
    for w in result.warnings:
        print(f"orvex: {w}", file=sys.stderr)
    fast = [
        r.response.note
        for r in result.matrix.results.values()
        if not isinstance(r, str) and r.response.seconds is None
    ]
    if fast:
        print(f"orvex: {len(fast)} transitions {fast[0]}", file=sys.stderr)
    unread = [k for k, r in result.matrix.results.items() if isinstance(r, str)]
    for k in unread:
        print(f"orvex: transition {k[0]} -> {k[1]}: {result.matrix.results[k]}", file=sys.stderr)
    return EXIT_MEASUREMENT if result.warnings or result.matrix.missing else EXIT_OK
