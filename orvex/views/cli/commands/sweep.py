"""`orvex sweep dimming`: the flicker, PWM and luminance of a display at each brightness
step, and the knee below which it dims by PWM."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Callable, Sequence
from typing import Any

from orvex.analysis.qualification import LIMIT_SETS, LimitSet
from orvex.instrument.errors import EXIT_OK, MeasurementError, UsageError
from orvex.procedures.qualify import DEFAULT_LIMITS, flicker_plan
from orvex.procedures.sources import SOURCES, PatchSourceError, open_source
from orvex.procedures.sweep import (
    DEFAULT_SETTLE_S,
    DimmingSweep,
    default_levels,
    patch_setter,
    sweep_dimming,
)
from orvex.sessions.store import KIND_DIMMING_SWEEP

from .. import options, repeat
from ..context import Context, title
from ..session import instrument
from .qualify import add_kind, limit_option
from .response_time import add_seconds

NAME = "sweep"


def _levels(text: str) -> list[float]:
    try:
        levels = [float(v) for v in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(
            f"levels are numbers 0..1 such as 0.1,0.5,1, not {text!r}"
        ) from None
    if (
        len(levels) < 2
        or any(not 0.0 <= v <= 1.0 for v in levels)
        or len(set(levels)) != len(levels)
    ):
        raise argparse.ArgumentTypeError(f"two or more distinct levels from 0 to 1, not {text!r}")
    return levels


def register(subparsers: argparse._SubParsersAction[Any]) -> None:
    """Adds the command and its one kind, dimming."""
    d = add_kind(
        subparsers,
        NAME,
        "dimming",
        help="sweep a display's setting: dimming",
        kind_help="flicker and PWM against the brightness setting",
        description="At each brightness step: percent flicker, flicker index, IEEE 1789-2015 "
        "region and SVM from an M = 1 record (with --full every figure of `orvex qualify "
        "flicker`, 95 s a step), the PWM figures and the luminance; then the knee below which "
        "the display dims by PWM. With --sim the simulated panel's brightness is set; "
        "--source SOURCE shows a grey of that share of full scale instead.",
    )
    levels = d.add_mutually_exclusive_group()
    levels.add_argument("--levels", type=_levels, metavar="A,B,...", help="brightness levels, 0..1")
    levels.add_argument(
        "--steps", type=options.integer(2, 100), default=10, help="levels 1/STEPS to 1 (default 10)"
    )
    d.add_argument(
        "--source", metavar="SOURCE", help=f"set the level as a grey patch: {', '.join(SOURCES)}"
    )
    d.add_argument("--full", action="store_true", help="every qualification figure at each step")
    add_seconds(d, "--settle", DEFAULT_SETTLE_S, "wait at each step before its records")
    d.add_argument(
        "--limits",
        type=limit_option,
        action="append",
        metavar="NAME|FILE.toml",
        help=f"limits drawn and judged: {', '.join(LIMIT_SETS)} or a TOML file (default: "
        f"{' and '.join(DEFAULT_LIMITS)})",
    )
    d.add_argument("--plot", metavar="FILE.png", help="draw every figure against the level")
    repeat.add_store_options(d)


HEADER = [
    "level",
    "luminance_cd_m2",
    "percent_flicker",
    "flicker_index",
    "frequency_hz",
    "svm",
    "pst_lm",
    "pwm_frequency_hz",
    "pwm_duty",
    "pwm_modulation_depth_percent",
    "pwm_note",
    "verdict",
]


def _columns(sweep: DimmingSweep) -> list[list[Any]]:
    rows = []
    for s in sweep.steps:
        f = s.qualification.figures
        rows.append(
            [
                s.level,
                s.luminance,
                f.get("percent_flicker"),
                f.get("flicker_index"),
                f.get("frequency_hz"),
                f.get("svm"),
                f.get("pst_lm"),
                None if s.pwm is None else s.pwm.frequency,
                None if s.pwm is None else s.pwm.duty,
                None if s.pwm is None else s.pwm.modulation_depth,
                s.pwm_note,
                s.qualification.verdict.outcome,
            ]
        )
    return [list(c) for c in zip(*rows)]


def _shown(value: Any) -> str:
    return "" if value is None else f"{value:.4g}" if isinstance(value, float) else str(value)


def _announce(levels: Sequence[float]) -> Callable[[float], None]:
    """Says on standard error which brightness step is taken, as each begins."""

    def say(level: float) -> None:
        i = levels.index(level) + 1
        print(f"orvex: step {i}/{len(levels)}: brightness {level:g}", file=sys.stderr, flush=True)

    return say


def run(args: argparse.Namespace, ctx: Context) -> int:
    """Sweeps, then writes the steps, the knee, the picture and the session."""
    if args.source is None and not args.sim:
        raise UsageError(f"give --source SOURCE ({', '.join(SOURCES)}) to set the level, or --sim")
    if args.sim and getattr(args, "sim_display", None) is None:
        args.sim_display = {}  # the default panel, whose brightness can be set
    levels = args.levels or default_levels(args.steps)
    sets: list[LimitSet] = args.limits or [LIMIT_SETS[n] for n in DEFAULT_LIMITS]
    plan = flicker_plan() if args.full else None
    store = repeat.open_store(args)
    with instrument(args, ctx) as meter:
        meta = ctx.metadata(meter)
        source = None
        if args.source is not None:
            try:
                source = open_source(args.source, meter=meter, out=sys.stderr)
            except (PatchSourceError, ValueError) as e:
                raise UsageError(str(e)) from None
            setter = patch_setter(source)
        else:
            assert meter.simulator is not None
            setter = meter.simulator.set_brightness
        try:
            kwargs: dict[str, Any] = {
                "plan": plan,
                "settle_s": args.settle,
                "progress": _announce(levels),
            }
            if store is None:
                sweep = sweep_dimming(meter, setter, levels, sets, **kwargs)
            else:
                with (
                    store,
                    store.session(
                        args.name or "sweep dimming",
                        meter,
                        ctx.command_line(),
                        kind=KIND_DIMMING_SWEEP,
                    ) as session,
                ):
                    sweep = sweep_dimming(meter, setter, levels, sets, session=session, **kwargs)
                repeat.say_stored(session, KIND_DIMMING_SWEEP, store)
        except PatchSourceError as e:
            # What was taken is in the session already; say which source failed.
            raise MeasurementError(f"the patch source failed: {e}", str(e)) from None
        finally:
            if source is not None:
                source.close()
    meta["knee"] = str(sweep.knee)
    out = ctx.output(args, meta)
    columns = _columns(sweep)
    if args.format == "json":
        out.json(
            {
                "knee": {
                    "below": sweep.knee.below,
                    "above": sweep.knee.above,
                    "text": str(sweep.knee),
                },
                "steps": dict(zip(HEADER, columns)),
            }
        )
    elif args.format == "csv":
        out.csv({"knee_below": sweep.knee.below, "knee_above": sweep.knee.above}, HEADER, columns)
    else:
        rows = [("knee", str(sweep.knee))]
        rows += [
            (
                f"level {s.level:g}",
                ", ".join(
                    f"{h} {_shown(c[i])}"
                    for h, c in zip(HEADER[1:], columns[1:])
                    if c[i] is not None and c[i] != ""
                ),
            )
            for i, s in enumerate(sweep.steps)
        ]
        out.table(title(meta), rows)
    if args.plot:
        from ...procedure_plots import draw_sweep  # matplotlib, for this option only

        draw_sweep(sweep, args.plot, title(meta))
    return EXIT_OK
