"""What every characterisation procedure shares: its steps (patches to show), the run that
shows them, settles on each and stores every reading, and the result it analyses them into.

A procedure is a list of steps plus an analysis, as a lab procedure is: subclasses give
`steps()` and `analyse()`; a procedure that is not a list of patches (the warm-up) gives its
own `acquire()`. `Characterisation` runs several in one stored session.
"""

from __future__ import annotations

import math
import os
from collections.abc import Callable, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, ClassVar

from orvex.instrument.records import MeasureMode
from orvex.sessions.store import KIND_CHARACTERISATION, Store

from ..patch import Patch, PatchSource
from ..settling import FixedWait, SettleCriteria, Settled, TimedReading, show_and_settle
from ..sources import as_source, open_source

__all__ = [
    "SESSION_PREFIX",
    "Check",
    "Characterisation",
    "Procedure",
    "ProcedureResult",
    "Progress",
    "Runner",
    "Step",
    "StepResult",
    "unsettled_note",
    "white_patch",
    "xyY_of",
]

SESSION_PREFIX = "characterisation"
"""Sessions of a characterisation are named so by default (and are of the store's kind
"characterisation"): the name, then the procedures run."""

Criteria = SettleCriteria | FixedWait


@dataclass(frozen=True)
class Step:
    """One patch a procedure shows, named for the report ("grey 50 %", "red", "r2c3")."""

    name: str
    patch: Patch


def white_patch(
    bits: int = 8, window: float = 100.0, position: tuple[float, float] | None = None
) -> Patch:
    top = 2**bits - 1
    return Patch((top, top, top), bits=bits, window=window, position=position)


@dataclass(frozen=True)
class StepResult:
    """What one step measured: every reading, and the one the analysis uses."""

    procedure: str
    index: int
    step: Step
    readings: tuple[TimedReading, ...]
    settled: bool
    """False when the readings never agreed within the bound (the last one is used, and
    the result says so)."""
    settle_time: float | None
    """Seconds from presentation to the first reading of the agreeing run (None unsettled,
    and for steps that do not settle, such as the warm-up's readings)."""

    @property
    def reading(self) -> Any:
        return self.readings[-1].reading

    @property
    def xyY(self) -> tuple[float, float, float]:
        return xyY_of(self.reading)


def xyY_of(reading: Any) -> tuple[float, float, float]:
    """x, y and Lv of a reading; NaN for a value the instrument did not give (a near-black
    without chromaticity), which the analysis then refuses with a note."""
    x, y, lv = (
        math.nan if v is None else float(v) for v in (reading.x, reading.y, reading.luminance)
    )
    return (x, y, lv)


@dataclass(frozen=True)
class Check:
    """One pass/fail judgement, with the limit and where the limit comes from."""

    name: str
    value: float | None
    limit: str
    passed: bool | None
    """None when it could not be judged (see `note`)."""
    source: str
    note: str = ""


@dataclass(frozen=True)
class ProcedureResult[F]:
    """A procedure's steps as measured, its figures and its checks."""

    procedure: str
    steps: tuple[StepResult, ...]
    figures: F | None
    """The analysis's figures (their type is the procedure's); None when they could not be
    made (see `notes`)."""
    checks: tuple[Check, ...] = ()
    notes: tuple[str, ...] = ()
    session: int | None = None
    """The store's session id when the readings were stored."""
    details: Mapping[str, Any] = field(default_factory=dict)
    """Settings the figures were made with (target, grid, bands), for the report."""

    @property
    def passed(self) -> bool | None:
        """All checks passed; None when none could be judged."""
        judged = [c.passed for c in self.checks if c.passed is not None]
        if not judged:
            return None
        return all(judged)

    @property
    def unsettled(self) -> list[str]:
        return [s.step.name for s in self.steps if not s.settled]


@dataclass(frozen=True)
class Progress:
    """What a run reports after each step (for a progress bar or the live page)."""

    procedure: str
    index: int
    total: int
    step: Step
    reading: Any
    settle_time: float | None


class Runner:
    """Shows patches on the source, settles on each and stores every reading."""

    def __init__(
        self,
        source: PatchSource,
        measure: Callable[[], Any],
        criteria: Criteria,
        session: Any = None,
        on_step: Callable[[Progress], None] | None = None,
        on_show: Callable[[str, int, int, Step], None] | None = None,
    ) -> None:
        self.source = source
        self.measure = measure
        self.criteria = criteria
        self.session = session
        self.on_step = on_step
        self.on_show = on_show
        self.procedure = ""
        self.total = 0

    def showing(self, index: int, step: Step) -> None:
        """Says that `step` is about to go up (before it is shown and settled on)."""
        if self.on_show is not None:
            self.on_show(self.procedure, index, self.total, step)

    def settle(self, index: int, step: Step) -> StepResult:
        self.showing(index, step)
        try:
            settled = show_and_settle(self.source, step.patch, self.measure, self.criteria)
        except Exception as e:
            # Readings taken before the failure are stored before it goes on.
            partial = getattr(e, "settled", None)
            if isinstance(partial, Settled):
                self._store(index, step, partial)
            raise
        self._store(index, step, settled)
        result = StepResult(
            self.procedure,
            index,
            step,
            settled.readings,
            settled.settled,
            settled.settle_time,
        )
        self.report(index, step, result.reading, result.settle_time)
        return result

    def _store(self, index: int, step: Step, settled: Settled) -> None:
        if self.session is None or not settled.readings:
            return
        own = self.columns(index, step)
        self.session.add_many(
            [(r.reading, None, extra | own) for r, extra in zip(settled.readings, settled.extras())]
        )

    def columns(self, index: int, step: Step) -> dict[str, Any]:
        return {"procedure": self.procedure, "step": index, "step_name": step.name}

    def report(self, index: int, step: Step, reading: Any, settle_time: float | None) -> None:
        if self.on_step is not None:
            self.on_step(Progress(self.procedure, index, self.total, step, reading, settle_time))


class Procedure[F]:
    """Steps and their analysis. Subclasses set `name` and give `steps` and `analyse`."""

    name: ClassVar[str] = ""

    def steps(self) -> list[Step]:
        raise NotImplementedError

    def acquire(self, runner: Runner) -> list[StepResult]:
        """Shows each step in turn and settles on it."""
        steps = self.steps()
        runner.total = len(steps)
        return [runner.settle(i, step) for i, step in enumerate(steps)]

    def analyse(self, steps: Sequence[StepResult]) -> ProcedureResult[F]:
        raise NotImplementedError

    def run(
        self,
        meter: Any,
        source: PatchSource | Callable[[Patch], float | None] | str,
        **options: Any,
    ) -> ProcedureResult[F]:
        """Runs this procedure alone, in a session of its own when a store is given; the
        options are `Characterisation.run`'s."""
        result: ProcedureResult[F] = Characterisation([self]).run(meter, source, **options)[0]
        return result


class Characterisation:
    """Procedures run one after another in one stored session.

    Each reading is stored with the patch (code values, bits, window, background, probe
    position), its settling (method, settled, settle time, reading number, seconds since
    presentation) and `procedure`, `step` and `step_name` columns.
    """

    def __init__(self, procedures: Sequence[Procedure[Any]]) -> None:
        if not procedures:
            raise ValueError("a characterisation needs at least one procedure")
        self.procedures = list(procedures)

    @property
    def names(self) -> list[str]:
        return [p.name for p in self.procedures]

    def run(
        self,
        meter: Any,
        source: PatchSource | Callable[[Patch], float | None] | str,
        *,
        store: Store | str | os.PathLike[str] | None = None,
        settle: Criteria | None = None,
        on_step: Callable[[Progress], None] | None = None,
        measure: Callable[[], Any] | None = None,
        name: str | None = None,
        command: str | None = None,
        session: Any = None,
        on_show: Callable[[str, int, int, Step], None] | None = None,
    ) -> list[ProcedureResult[Any]]:
        """Runs every procedure on `meter` (an `Orvex`; `measure` overrides how a reading is
        taken, xyLv spot readings by default) showing patches on `source` (a source, a
        callable, or a name for `open_source`: "sim", "browser", "network HOST:PORT",
        "manual"). With `store` (a `Store` or a path) every reading is stored as it is
        taken, in one session named `name` (default "characterisation " and the
        procedures). `settle` is the measured settling (default `SettleCriteria()`) or a
        `FixedWait`. A source opened here from a name is closed here.

        `session`, a session already open (from `Store.session`), takes the readings
        instead of a session of the run's own; it is left open. `on_step` hears of each
        step when it has settled, `on_show(procedure, index, total, step)` just before
        its patch goes up."""
        if session is not None and store is not None:
            raise ValueError("give a store or an open session, not both")
        opened = isinstance(source, str)
        patch_source = (
            open_source(source, meter=meter) if isinstance(source, str) else as_source(source)
        )
        take = measure if measure is not None else _xylv(meter)
        own_store = store is not None and not isinstance(store, Store)
        db = store if isinstance(store, Store) else None if store is None else Store(store)
        hooks = (on_step, on_show)
        try:
            if db is None:
                results = self._run(meter, patch_source, take, settle, session, hooks)
                if session is None:
                    return results
                return [_with_session(r, session.id) for r in results]
            title = name or f"{SESSION_PREFIX} {' '.join(self.names)}"
            with db.session(
                title,
                meter if _is_instrument(meter) else None,
                command=command,
                kind=KIND_CHARACTERISATION,
            ) as s:
                results = self._run(meter, patch_source, take, settle, s, hooks)
                return [_with_session(r, s.id) for r in results]
        finally:
            if opened:
                patch_source.close()
            if own_store and db is not None:
                db.close()

    def _run(
        self,
        meter: Any,
        source: PatchSource,
        measure: Callable[[], Any],
        settle: Criteria | None,
        session: Any,
        hooks: tuple[
            Callable[[Progress], None] | None, Callable[[str, int, int, Step], None] | None
        ],
    ) -> list[ProcedureResult[Any]]:
        runner = Runner(source, measure, settle or SettleCriteria(), session, *hooks)
        out = []
        for procedure in self.procedures:
            runner.procedure = procedure.name
            steps = procedure.acquire(runner)
            out.append(procedure.analyse(steps))
        return out


def _with_session(result: ProcedureResult[Any], session: int) -> ProcedureResult[Any]:
    return ProcedureResult(
        result.procedure,
        result.steps,
        result.figures,
        result.checks,
        result.notes,
        session,
        result.details,
    )


def _is_instrument(meter: Any) -> bool:
    return callable(getattr(meter, "status", None)) and hasattr(meter, "device")


def _xylv(meter: Any) -> Callable[[], Any]:
    measure = getattr(meter, "measure", None)
    if not callable(measure):
        raise TypeError(
            "a characterisation measures with an Orvex (meter.measure()), "
            f"not {type(meter).__name__}"
        )

    def take() -> Any:
        return measure(MeasureMode.XYLV)

    return take


def unsettled_note(steps: Sequence[StepResult]) -> tuple[str, ...]:
    names = [s.step.name for s in steps if not s.settled]
    if not names:
        return ()
    return (
        f"{len(names)} patch(es) did not settle within the bound ({', '.join(names)}): "
        "their last reading is used",
    )
