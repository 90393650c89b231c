"""Procedures run from the live page: a characterisation, a flicker qualification, a
response-time matrix or a dimming sweep, on the instrument the page already holds.

`request()` checks what the page asked for before anything is shown or measured;
`run_procedure()` runs it on the instrument thread, says after every reading and step how
far it has come, and makes the summary the page shows at the end. Every reading is stored
as it is taken, in a session of the run's own.
"""

from __future__ import annotations

import math
import re
import time
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, fields, replace
from typing import Any

from orvex.analysis.qualification import LimitSet, limit_set
from orvex.analysis.response import DEFAULT_LEVELS, transitions
from orvex.instrument.device import Orvex
from orvex.instrument.records import MeasureMode
from orvex.procedures.patch import Patch, PatchSource
from orvex.procedures.qualify import DEFAULT_LIMITS, flicker_plan, qualify_flicker
from orvex.procedures.response_time import measure_response_times
from orvex.procedures.sweep import default_levels, patch_setter, sweep_dimming
from orvex.sessions.store import (
    KIND_CHARACTERISATION,
    KIND_DIMMING_SWEEP,
    KIND_QUALIFICATION,
    KIND_RESPONSE_TIME,
)

__all__ = [
    "KINDS",
    "TARGETS",
    "ProcedureRequest",
    "ProcedureStopped",
    "Run",
    "request",
    "run_procedure",
]

# What the page offers: "characterise" with the procedures to run, or one of the others.
KINDS = ("characterise", "qualify", "response-time", "sweep")
TARGETS = ("bt1886", "srgb", "gamma:2.2", "gamma:2.4", "pq:1000", "hlg")
PATCH_SOURCES = ("sim", "browser")
_GAMMA = re.compile(r"gamma:(\d+(?:\.\d+)?)")
_PQ = re.compile(r"pq:(\d+(?:\.\d+)?)")
MAX_LEVELS = 16
MAX_STEPS = 50

Publish = Callable[[dict[str, Any]], None]


class ProcedureStopped(Exception):
    """The page (or the end of the live view) stopped the run between two readings."""


@dataclass(frozen=True)
class ProcedureRequest:
    """A run the page asked for, checked."""

    kind: str
    source: str
    """Where patches are shown: "sim" (the simulator's display) or "browser" (/patch)."""
    procedures: tuple[str, ...] = ()
    """The characterisation's procedures, in the order they run."""
    target: str = "bt1886"
    levels: tuple[int, ...] = tuple(DEFAULT_LEVELS)
    """The response-time matrix's grey levels (8-bit code values)."""
    steps: int = 10
    """The dimming sweep's number of brightness steps."""
    name: str = ""
    """The session's name; empty: one made from the run."""

    @property
    def title(self) -> str:
        if self.kind == "characterise":
            return "characterisation " + " ".join(self.procedures)
        if self.kind == "qualify":
            return "qualify flicker"
        if self.kind == "response-time":
            return "response time " + " ".join(str(v) for v in self.levels)
        return f"sweep dimming, {self.steps} steps"

    @property
    def session_kind(self) -> str:
        return {
            "characterise": KIND_CHARACTERISATION,
            "qualify": KIND_QUALIFICATION,
            "response-time": KIND_RESPONSE_TIME,
            "sweep": KIND_DIMMING_SWEEP,
        }[self.kind]


def _choice(c: Mapping[str, Any], key: str, choices: Sequence[str], default: str) -> str:
    value = c.get(key, default)
    if value not in choices:
        raise ValueError(f"{key} must be one of {', '.join(choices)}, not {value!r}")
    return str(value)


def _target(c: Mapping[str, Any]) -> str:
    value = c.get("target", "bt1886")
    if not isinstance(value, str):
        raise ValueError(f"target must be a text, not {value!r}")
    if value in ("bt1886", "srgb", "hlg"):
        return value
    m = _GAMMA.fullmatch(value) or _PQ.fullmatch(value)
    number = float(m[1]) if m else math.nan
    if m is None or not (
        1.0 <= number <= 4.0 if value.startswith("gamma") else 100 <= number <= 10000
    ):
        raise ValueError(
            "target must be bt1886, srgb, hlg, gamma:G (G from 1 to 4) or pq:PEAK "
            f"(PEAK from 100 to 10000 cd/m²), not {value!r}"
        )
    return value


def _levels(c: Mapping[str, Any]) -> tuple[int, ...]:
    value = c.get("levels", list(DEFAULT_LEVELS))
    if (
        not isinstance(value, list)
        or not 2 <= len(value) <= MAX_LEVELS
        or not all(isinstance(v, int) and not isinstance(v, bool) and 0 <= v <= 255 for v in value)
        or len(set(value)) != len(value)
    ):
        raise ValueError(
            f"levels must be 2 to {MAX_LEVELS} different 8-bit code values (0 to 255), "
            f"not {value!r}"
        )
    return tuple(sorted(value))


def request(c: Mapping[str, Any], sources: Sequence[str]) -> ProcedureRequest:
    """The run `c` asks for (the page's command), checked; ValueError says what is wrong.
    `sources` are the patch sources this live view can use."""
    known = {"op", "kind", "source", "procedures", "target", "levels", "steps", "name"}
    unknown = sorted(set(c) - known)
    if unknown:
        raise ValueError(f"unknown procedure option {unknown[0]!r}")
    kind = _choice(c, "kind", KINDS, "characterise")
    source = _choice(c, "source", PATCH_SOURCES, "sim")
    if source not in sources:
        raise ValueError(
            "the simulated display has no panel under test: start orvex live with "
            "--sim --sim-display FILE (or --sim-display default), or show the patches on "
            "the browser page"
            if source == "sim"
            else f"the {source} source is not available here"
        )
    name = c.get("name", "")
    if not isinstance(name, str):
        raise ValueError(f"name must be a text, not {name!r}")
    out = ProcedureRequest(kind, source, name=name.strip())
    if kind == "characterise":
        # colour-science comes with the procedures: loaded when first asked for, so that the
        # live view starts without it.
        from orvex.procedures.characterisation import ALL

        choices = (*ALL, "all")
        chosen = c.get("procedures", ["all"])
        if not isinstance(chosen, list) or not chosen or any(p not in choices for p in chosen):
            raise ValueError(f"procedures must be a list of {', '.join(choices)}, not {chosen!r}")
        names = ALL if "all" in chosen else tuple(p for p in ALL if p in chosen)
        return ProcedureRequest(kind, source, names, _target(c), name=out.name)
    if kind == "response-time":
        return ProcedureRequest(kind, source, levels=_levels(c), name=out.name)
    if kind == "sweep":
        steps = c.get("steps", 10)
        if not isinstance(steps, int) or isinstance(steps, bool) or not 2 <= steps <= MAX_STEPS:
            raise ValueError(f"steps must be a whole number from 2 to {MAX_STEPS}, not {steps!r}")
        return ProcedureRequest(kind, source, steps=steps, name=out.name)
    return out


def _number(value: Any, digits: int = 4) -> str:
    if value is None or (isinstance(value, float) and not math.isfinite(value)):
        return "—"
    if isinstance(value, float):
        return f"{value:.{digits}g}"
    return str(value)


def _outcome(passed: bool | None) -> str:
    return "not judged" if passed is None else "pass" if passed else "fail"


def _row(
    group: str, name: str, value: Any, limit: str = "", outcome: str = "", note: str = ""
) -> dict[str, str]:
    return {
        "group": group,
        "name": name,
        "value": _number(value),
        "limit": limit,
        "outcome": outcome,
        "note": note,
    }


def _overall(outcomes: Sequence[str]) -> str:
    if "fail" in outcomes:
        return "fail"
    if outcomes and all(o == "pass" for o in outcomes):
        return "pass"
    return "not judged"


@dataclass
class Run:
    """A run under way: what it reports to the page, and its stop."""

    req: ProcedureRequest
    publish: Publish
    should_stop: Callable[[], str | None]
    """The reason to stop now, or None to go on; checked before every reading and step."""
    session: int | None = None
    index: int = 0
    total: int = 0
    done: int = 0
    """Steps finished (the progress bar): the step under way is not."""
    step: str = ""
    patch: list[int] | None = None
    detail: str = ""
    reading: dict[str, float | None] | None = None
    started: float = 0.0

    def check(self) -> None:
        why = self.should_stop()
        if why:
            raise ProcedureStopped(why)

    def state(self) -> dict[str, Any]:
        """What a newly opened page needs to show the run (a fresh dict: never changed)."""
        return {
            "kind": self.req.kind,
            "title": self.req.title,
            "source": self.req.source,
            "session": self.session,
            "index": self.index,
            "total": self.total,
            "done": self.done,
            "step": self.step,
            "patch": self.patch,
            "detail": self.detail,
            "reading": self.reading,
            "elapsed": time.monotonic() - self.started if self.started else 0.0,
        }

    def progress(
        self,
        index: int,
        total: int,
        step: str,
        detail: str = "",
        patch: Any = None,
        done: int | None = None,
    ) -> None:
        """Step `index` of `total` (from 1) is under way; `done` steps are finished (all
        before this one unless said)."""
        self.check()
        self.index, self.total, self.step, self.detail = index, total, step, detail
        self.done = index - 1 if done is None else done
        self.patch = patch
        self.publish({"type": "procedure", **self.state()})

    def read(self, reading: Any) -> None:
        """A reading taken during a step (each settling reading, as it arrives)."""
        self.reading = {
            "lv": _float(getattr(reading, "luminance", None)),
            "x": _float(getattr(reading, "x", None)),
            "y": _float(getattr(reading, "y", None)),
        }
        self.publish({"type": "procedure", **self.state()})


def _float(value: Any) -> float | None:
    try:
        v = float(value)
    except (TypeError, ValueError):
        return None
    return v if math.isfinite(v) else None


def _patch_shown(patch: Patch) -> list[int]:
    """The patch's colour as 8-bit values, for the page's swatch."""
    top = 2**patch.bits - 1
    return [round(v * 255 / top) for v in patch.rgb]


def _characterise(run: Run, meter: Orvex, source: PatchSource, session: Any) -> dict[str, Any]:
    from orvex.procedures.characterisation import PROCEDURES, Characterisation

    chosen = []
    for name in run.req.procedures:
        made = PROCEDURES[name]()
        takes_target = "target" in {f.name for f in fields(made)}  # type: ignore[arg-type]
        chosen.append(replace(made, target=run.req.target) if takes_target else made)  # type: ignore[type-var]

    def measure() -> Any:
        run.check()
        reading = meter.measure(MeasureMode.XYLV)
        run.read(reading)
        return reading

    def showing(procedure: str, index: int, total: int, step: Any) -> None:
        run.progress(
            index + 1, total, f"{procedure}: {step.name}", "settling", _patch_shown(step.patch)
        )

    def stepped(p: Any) -> None:
        if p.procedure == "warmup":
            # Each of the warm-up's readings: the step ends once the display is stable.
            run.progress(
                1, 1, "warmup: white from power-on", "warming up until the light stays within "
                "its band", _patch_shown(p.step.patch), done=0,
            )  # fmt: skip
            return
        settle = "" if p.settle_time is None else f"settled after {p.settle_time:.2f} s"
        run.progress(
            p.index + 1,
            p.total,
            f"{p.procedure}: {p.step.name}",
            settle or "did not settle: its last reading is used",
            _patch_shown(p.step.patch),
            done=p.index + 1,
        )

    results = Characterisation(chosen).run(
        meter, source, session=session, measure=measure, on_step=stepped, on_show=showing
    )
    rows: list[dict[str, str]] = []
    notes: list[str] = []
    for r in results:
        rows += [
            _row(r.procedure, c.name, c.value, c.limit, _outcome(c.passed), c.note or c.source)
            for c in r.checks
        ]
        if r.figures is not None:
            rows += [
                _row(r.procedure, name, _with_unit(value, unit), note=note)
                for name, value, unit, note in _figures(r.procedure, r.figures)
            ]
        notes += [f"{r.procedure}: {n}" for n in r.notes]
    judged = [_outcome(r.passed) for r in results if r.passed is not None]
    return {"outcome": _overall(judged), "rows": rows, "notes": notes}


def _with_unit(value: Any, unit: str) -> str:
    text = _number(value)
    return text if text == "—" or not unit else f"{text} {unit}"


def _figures(procedure: str, f: Any) -> list[tuple[str, Any, str, str]]:
    """The figures a procedure's summary shows beside its checks (those the checks do not
    already show): (name, value, unit, note)."""
    if procedure == "greyscale":
        fit = f.gamma
        return [
            (
                "fitted gamma",
                None if fit is None else fit.gamma,
                "",
                f.gamma_note if fit is None else f"over {fit.levels_used} levels",
            ),
            ("white", f.white, "cd/m²", ""),
            ("black", f.black, "cd/m²", ""),
        ]
    if procedure == "colour":
        return [("mean ΔE", f.mean_delta_e, "", "")]
    if procedure == "gamut":
        return [(f"{t.reference} coverage, {t.diagram}", t.coverage, "%", "") for t in f.table]
    if procedure == "contrast":
        out = [("full-field contrast", f.full_field.ratio, ": 1", f.full_field.note)]
        if f.ansi is not None:
            out.append(("ANSI contrast", f.ansi.ratio, ": 1", f.ansi.note))
        return out
    if procedure == "warmup":
        return [
            ("time to stable", f.time_to_stable, "s", f.stable_note),
            ("time constant τ", f.time_constant, "s", f.fit_note),
            ("luminance drift", f.luminance_drift_percent, "%", ""),
        ]
    return []


def _qualify(run: Run, meter: Orvex, session: Any) -> dict[str, Any]:
    sets: list[LimitSet] = [limit_set(n) for n in DEFAULT_LIMITS]
    plan = flicker_plan()

    def announce(p: Any) -> None:
        i = next(k for k, q in enumerate(plan) if q is p)
        run.progress(i + 1, len(plan), f"record {p.name}", f"{p.purpose}; {p.settings_text()}")

    q = qualify_flicker(meter, sets, plan, session=session, progress=announce)
    rows = [
        _row("verdict", str(v.limit), v.value, v.source, v.outcome, v.note)
        for v in q.verdict.verdicts
    ]
    rows += [_row("figures", k, v) for k, v in q.figures.items()]
    rows += [_row("records", r.plan.name, r.error or r.plan.settings_text()) for r in q.records]
    notes = [str(q.consistency), *q.warnings]
    return {"outcome": q.verdict.outcome, "rows": rows, "notes": notes}


def _response(run: Run, meter: Orvex, source: PatchSource, session: Any) -> dict[str, Any]:
    keys = transitions(run.req.levels)

    def announce(a: int, b: int) -> None:
        run.progress(keys.index((a, b)) + 1, len(keys), f"{a} → {b}", "", [b, b, b])

    result = measure_response_times(
        meter, source, run.req.levels, session=session, progress=announce
    )
    rows = []
    for (a, b), r in sorted(result.matrix.results.items()):
        if isinstance(r, str):
            rows.append(_row("transitions", f"{a} → {b}", None, note=r))
        else:
            ms = r.response.ms
            rows.append(
                _row(
                    "transitions",
                    f"{a} → {b}",
                    None if ms is None else f"{ms:.2f} ms",
                    f"overshoot {r.overshoot:.1f} %",
                    note=r.response.note,
                )
            )
    rows += [
        _row("transitions", f"{a} → {b}", None, note="no record") for a, b in result.matrix.missing
    ]
    outcome = "not judged" if result.warnings or result.matrix.missing else "done"
    return {"outcome": outcome, "rows": rows, "notes": list(result.warnings)}


def _sweep(run: Run, meter: Orvex, source: PatchSource | None, simulator: Any) -> Any:
    levels = default_levels(run.req.steps)
    setter: Callable[[float], Any] = (
        simulator.set_brightness if source is None else patch_setter(source)
    )

    def announce(level: float) -> None:
        grey = round(level * 255)
        run.progress(levels.index(level) + 1, len(levels), f"brightness {level:g}", "", [grey] * 3)

    return setter, levels, announce


def run_procedure(
    run: Run,
    meter: Orvex,
    source: PatchSource | None,
    session: Any,
    simulator: Any = None,
) -> dict[str, Any]:
    """Runs `run.req` on `meter`, showing patches on `source` (None: the sweep sets the
    simulator's brightness); returns the summary the page shows."""
    run.started = time.monotonic()
    run.check()
    if run.req.kind == "characterise":
        assert source is not None
        return _characterise(run, meter, source, session)
    if run.req.kind == "qualify":
        return _qualify(run, meter, session)
    if run.req.kind == "response-time":
        assert source is not None
        return _response(run, meter, source, session)
    setter, levels, announce = _sweep(run, meter, source, simulator)
    sets = [limit_set(n) for n in DEFAULT_LIMITS]
    sweep = sweep_dimming(meter, setter, levels, sets, session=session, progress=announce)
    rows = [_row("knee", "PWM knee", str(sweep.knee))]
    for s in sweep.steps:
        pwm = (
            "" if s.pwm is None else f"PWM {s.pwm.frequency:.1f} Hz, duty {100 * s.pwm.duty:.1f} %"
        )
        rows.append(
            _row(
                "steps",
                f"brightness {s.level:g}",
                s.percent_flicker,
                "percent flicker",
                s.qualification.verdict.outcome,
                pwm or s.pwm_note,
            )
        )
    outcomes = [s.qualification.verdict.outcome for s in sweep.steps]
    return {"outcome": _overall(outcomes), "rows": rows, "notes": []}
