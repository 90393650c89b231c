"""`orvex qualify flicker`: a flicker qualification in one run, its verdict against the
chosen limits, its report and its session."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import Any

from orvex.analysis.qualification import LIMIT_SETS, LimitSet, limit_set
from orvex.instrument.errors import EXIT_MEASUREMENT, EXIT_OK, UsageError
from orvex.procedures.qualify import (
    DEFAULT_LIMITS,
    FlickerQualification,
    flicker_plan,
    qualify_flicker,
)
from orvex.sessions.report import report_format, report_needs
from orvex.sessions.store import KIND_QUALIFICATION

from .. import options, repeat
from ..context import Context, title
from ..session import instrument

NAME = "qualify"


def limit_option(text: str) -> LimitSet:
    try:
        return limit_set(text)
    except ValueError as e:
        raise argparse.ArgumentTypeError(str(e)) from None


def add_kind(
    subparsers: argparse._SubParsersAction[Any],
    command: str,
    kind: str,
    *,
    help: str,
    kind_help: str,
    description: str,
) -> argparse.ArgumentParser:
    """A command whose first argument names what it does (`orvex qualify flicker`); the
    kind's parser, with the instrument and output options, is returned."""
    p = subparsers.add_parser(command, help=help, description=help)
    kinds = p.add_subparsers(dest=f"{command}_kind", required=True, metavar="KIND")
    parser: argparse.ArgumentParser = kinds.add_parser(
        kind,
        parents=[options.instrument_options(), options.output_options()],
        help=kind_help,
        description=description,
    )
    return parser


def register(subparsers: argparse._SubParsersAction[Any]) -> None:
    """Adds the command and its one kind, flicker."""
    f = add_kind(
        subparsers,
        NAME,
        "flicker",
        help="qualify a display: flicker",
        kind_help="flicker qualification",
        description="Takes, in one run, a waveform at M = 1 (percent flicker, flicker index, "
        "IEEE 1789-2015, SVM), one of 85 s at 768 samples/s (Pst LM), a JEITA spectrum on a "
        "fine grid and a spot JEITA value (and a colour waveform with --colour), then reports "
        "the figures together, whether the records agree, and the verdict against the limits. "
        "Exit code 0 only when every limit passes: 1 when one fails, a figure could not be "
        "judged, or a record failed.",
    )
    f.add_argument(
        "--limits",
        type=limit_option,
        action="append",
        metavar="NAME|FILE.toml",
        help=f"limits to judge against, repeatable: {', '.join(LIMIT_SETS)}, or a TOML file "
        f"of figure = limit under [limits] (default: {' and '.join(DEFAULT_LIMITS)})",
    )
    f.add_argument("--colour", action="store_true", help="also take the colour flicker figures")
    f.add_argument(
        "--report",
        metavar="FILE.html|FILE.pdf",
        help=(
            "write the report, HTML or PDF by its suffix, with its plots beside it (also what "
            "-o FILE.html or -o FILE.pdf does)"
        ),
    )
    repeat.add_store_options(f)


def _shown(value: float | str) -> str:
    """A figure as the table shows it: four significant digits (the JSON keeps them all)."""
    return f"{value:.4g}" if isinstance(value, float) else str(value)


def _rows(q: FlickerQualification) -> list[tuple[str, str]]:
    rows: list[tuple[str, str]] = [("verdict", q.verdict.outcome)]
    rows += [
        (str(v.limit), f"{v.outcome}: {_shown(v.value) if v.value is not None else v.note}")
        for v in q.verdict.verdicts
    ]
    rows += [(k, "" if v is None else _shown(v)) for k, v in q.figures.items()]
    rows.append(("consistency", str(q.consistency)))
    rows += [
        (f"record {r.plan.name}", r.error or f"{r.plan.purpose}; {r.plan.settings_text()}")
        for r in q.records
    ]
    rows += [("warning", w) for w in q.warnings]
    return rows


def run(args: argparse.Namespace, ctx: Context) -> int:
    """Runs the qualification, then writes the verdict, the report and the session."""
    if (
        args.output is not None
        and args.report is None
        and Path(args.output).suffix.lower()
        in (
            ".html",
            ".pdf",
        )
    ):
        # `-o q.pdf` asks for the report, not the verdict table in a file named .pdf.
        args.report, args.output = args.output, None
    if args.report is not None:
        try:
            needs = report_needs(report_format(args.report))
        except ValueError as e:
            raise UsageError(str(e)) from None
        if needs is not None:
            raise UsageError(needs)
    sets = args.limits or [limit_set(n) for n in DEFAULT_LIMITS]
    plan = flicker_plan(colour=args.colour)
    store = repeat.open_store(args)

    def announce(p: Any) -> None:
        print(f"orvex: taking record {p.name} ({p.purpose})", file=sys.stderr, flush=True)

    with instrument(args, ctx) as meter:
        meta = ctx.metadata(meter)
        if store is None:
            q = qualify_flicker(meter, sets, plan, progress=announce)
        else:
            with (
                store,
                store.session(
                    args.name or "qualify flicker",
                    meter,
                    ctx.command_line(),
                    kind=KIND_QUALIFICATION,
                ) as session,
            ):
                q = qualify_flicker(meter, sets, plan, session=session, progress=announce)
            repeat.say_stored(session, KIND_QUALIFICATION, store)
    meta["limits"] = ", ".join(s.name for s in sets)
    out = ctx.output(args, meta)
    if args.format == "json":
        out.json(q.as_dict())
    elif args.format == "csv":
        out.csv(
            {"outcome": q.verdict.outcome},
            ["limit", "value", "outcome", "source"],
            [
                [str(v.limit) for v in q.verdict.verdicts],
                ["" if v.value is None else str(v.value) for v in q.verdict.verdicts],
                [v.outcome for v in q.verdict.verdicts],
                [v.source for v in q.verdict.verdicts],
            ],
        )
    else:
        out.table(title(meta), _rows(q))
    if args.report is not None:
        from ...qualify_report import write_qualification_report

        files = write_qualification_report(q, args.report)
        print(
            f"orvex: report written to {files[0]} with {len(files) - 1} plots beside it",
            file=sys.stderr,
        )
    # Nothing short of a pass may look like one to a script.
    return EXIT_OK if q.verdict.outcome == "pass" else EXIT_MEASUREMENT
