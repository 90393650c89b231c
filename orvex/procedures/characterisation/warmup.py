"""Warm-up: a white field read from power-on until its luminance and u′v′ have stayed within
a band for a window of time (bounded), with the time to stable, the drift and the fitted
time constant."""

from __future__ import annotations

import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any, ClassVar

import numpy as np

from orvex.analysis.display_figures import InvalidReadings, WarmUpFigures, warm_up_figures

from ..patch import PatchSource
from ..settling import TimedReading, patch_columns
from .base import (
    Check,
    Procedure,
    ProcedureResult,
    Runner,
    Step,
    StepResult,
    white_patch,
    xyY_of,
)

__all__ = ["WarmUp", "power_on_of", "reading_times"]


def power_on_of(source: PatchSource) -> Callable[[], float] | None:
    """How to switch the display on through `source`, when it can: its own `power_on()`,
    or its simulator's (the sim source)."""
    for owner in (source, getattr(source, "simulator", None)):
        on = getattr(owner, "power_on", None)
        if callable(on):
            return on  # type: ignore[no-any-return]
    return None


def reading_times(readings: Sequence[TimedReading], start: float) -> np.ndarray[Any, Any]:
    """Seconds from `start` to the middle of each reading."""
    return np.array([(r.started + r.ended) / 2.0 - start for r in readings])


@dataclass(frozen=True)
class WarmUp(Procedure[WarmUpFigures]):
    """White from power-on (the source switches the display on when it can, as the sim
    source does; otherwise switch it on just before), a reading every `interval` seconds
    until the last `stable_for` seconds stay within ±`band_percent` % and Δu′v′ `band_uv`
    of their mean, or `max_duration` has passed."""

    name: ClassVar[str] = "warmup"
    band_percent: float = 0.5
    band_uv: float = 0.001
    stable_for: float = 60.0
    interval: float = 1.0
    max_duration: float = 3600.0
    bits: int = 8
    window: float = 100.0

    def __post_init__(self) -> None:
        for what in ("band_percent", "band_uv", "stable_for", "max_duration"):
            if not getattr(self, what) > 0:
                raise ValueError(f"{what} must be positive, not {getattr(self, what)!r}")
        if not self.interval >= 0:
            raise ValueError(f"interval must be at least 0, not {self.interval!r}")
        if self.max_duration < self.stable_for:
            raise ValueError(
                f"max_duration ({self.max_duration:g} s) is shorter than stable_for "
                f"({self.stable_for:g} s): the display could never be found stable"
            )

    def steps(self) -> list[Step]:
        return [Step("white", white_patch(self.bits, self.window))]

    def _figures(
        self, t: np.ndarray[Any, Any], xyY: list[tuple[float, float, float]]
    ) -> WarmUpFigures:
        return warm_up_figures(
            t, xyY, band_percent=self.band_percent, band_uv=self.band_uv, window=self.stable_for
        )

    def acquire(self, runner: Runner) -> list[StepResult]:
        step = self.steps()[0]
        runner.total = 1
        runner.showing(0, step)
        presented = runner.source.show(step.patch)
        on = power_on_of(runner.source)
        start = (
            on() if on is not None else (presented if presented is not None else time.monotonic())
        )
        taken: list[TimedReading] = []
        xyY: list[tuple[float, float, float]] = []
        stable = False
        own = runner.columns(0, step) | patch_columns(step.patch)
        while True:
            if taken:
                wait = taken[-1].started + self.interval - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
            began = time.monotonic()
            reading = runner.measure()
            ended = time.monotonic()
            timed = TimedReading(reading, began, ended, ended - start)
            taken.append(timed)
            xyY.append(xyY_of(reading))
            mid = (began + ended) / 2.0 - start
            if runner.session is not None:
                runner.session.add(
                    reading, extra=own | {"settle_reading": len(taken) - 1, "since_power_on_s": mid}
                )
            runner.report(0, step, reading, None)
            if mid >= self.stable_for and len(taken) >= 2:
                try:
                    stable = (
                        self._figures(reading_times(taken, start), xyY).time_to_stable is not None
                    )
                except InvalidReadings:
                    stable = False
            if stable or ended - start >= self.max_duration:
                break
        # The start of the record is the power-on: kept as the (unsettled) reading's origin.
        return [
            StepResult(
                self.name,
                0,
                step,
                tuple(taken),
                stable,
                None,
            )
        ]

    def analyse(self, steps: Sequence[StepResult]) -> ProcedureResult[WarmUpFigures]:
        result = steps[0]
        start = result.readings[0].ended - result.readings[0].since
        t = reading_times(result.readings, start)
        details: dict[str, Any] = {
            "band_percent": self.band_percent,
            "band_uv": self.band_uv,
            "stable_for": self.stable_for,
        }
        try:
            figures = self._figures(t, [xyY_of(r.reading) for r in result.readings])
        except InvalidReadings as e:
            return ProcedureResult(self.name, tuple(steps), None, (), (str(e),), None, details)
        check = Check(
            "warm-up: stable",
            figures.time_to_stable,
            f"within {self.max_duration:g} s",
            figures.time_to_stable is not None,
            "the band and window asked for",
            figures.stable_note,
        )
        return ProcedureResult(self.name, tuple(steps), figures, (check,), (), None, details)
