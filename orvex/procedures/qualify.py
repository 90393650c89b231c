"""A flicker qualification in one run: the records each figure needs, taken one after the
other, their figures together, whether the records agree, and the verdict against the chosen
limits.

The records (`flicker_plan`):
- "wide": M = 1 (3072 samples/s, the widest band the instrument has: to 1536 Hz), for percent
  flicker, flicker index, the IEEE 1789-2015 region and SVM, which want every frequency the
  record can hold; 4096 samples (1.33 s) give SVM its 1 s and the spectrum its power of two;
- "pst": Pst LM needs 80 s or more at 750 samples/s or more: M = 4 (768/s), 65,536 samples
  (85.3 s);
- "jeita": a JEITA spectrum on the finest grid whose band starts low enough to see 1 Hz
  flicker (lines 0.14 Hz apart, 7.1 s), and "spot-jeita", the instrument's own spot JEITA
  value, beside it;
- "colour" (when asked): a colour waveform at M = 1 for the colour flicker figures.

A record that fails is kept as its error: the figures it served are then "not judged", never
passed; the other records are still taken. With a session, each record is stored as it
arrives, with its name, purpose and settings as columns of its own.
"""

from __future__ import annotations

import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any, Literal

import numpy as np

from orvex.analysis.pst import PST_MIN_DURATION, PST_MIN_SAMPLE_RATE
from orvex.analysis.qualification import (
    Consistency,
    LimitSet,
    Qualification,
    RecordSummary,
    consistency,
    judge,
)
from orvex.analysis.svm import SVM_MIN_DURATION
from orvex.instrument.constants import direct_clock_rate
from orvex.instrument.device import Orvex
from orvex.instrument.errors import OrvexError
from orvex.instrument.jeita_grid import JEITA_LOWEST_HZ, jeita_grids
from orvex.instrument.records import (
    ColourWaveform,
    JeitaSpectrum,
    MeasureMode,
    SpotReading,
    Waveform,
)
from orvex.sessions.store import Session

__all__ = [
    "DEFAULT_LIMITS",
    "SESSION_KIND",
    "FlickerQualification",
    "RecordPlan",
    "TakenRecord",
    "flicker_plan",
    "qualify_flicker",
]

SESSION_KIND = "qualification"
"""What a qualification's readings are marked with in the store (column session_kind)."""
DEFAULT_LIMITS = ("eu-ecodesign", "ieee1789-low-risk")
"""The limit sets a qualification is judged against when none are chosen."""

Kind = Literal["waveform", "colour_waveform", "jeita", "spot_jeita"]
Result = Waveform | ColourWaveform | JeitaSpectrum | SpotReading

# The figures each record gives, for saying why one is missing when its record failed.
_SERVES = {
    "wide": ("percent_flicker", "flicker_index", "ieee1789_region", "svm"),
    "pst": ("pst_lm",),
    "jeita": ("jeita_db",),
    "colour": ("max_delta_u_v_prime",),
}
# A JEITA grid sees flicker from six lines up: the finest grid starting at 1 Hz or lower.
_JEITA_FIRST_LINE = 6


def fine_jeita_grid() -> tuple[float, float]:
    """(interval, request) of the coarsest JEITA grid whose band starts at 1 Hz or lower."""
    fine = [g for g in jeita_grids() if _JEITA_FIRST_LINE * g.interval <= JEITA_LOWEST_HZ]
    grid = max(fine, key=lambda g: g.interval)
    return grid.interval, grid.request


@dataclass(frozen=True)
class RecordPlan:
    """One record of the run: what to take and which figures it serves."""

    name: str
    kind: Kind
    purpose: str
    n: int = 0
    m: int = 1
    resolution: float = 0.0
    """For a JEITA spectrum: the resolution asked for, in Hz."""
    interval: float = 0.0
    """For a JEITA spectrum: the grid's line spacing, in Hz."""

    @property
    def sample_rate(self) -> float | None:
        """Samples per second of a waveform (None for the others)."""
        if self.kind in ("waveform", "colour_waveform"):
            return direct_clock_rate() / self.m
        return None

    @property
    def acquisition_s(self) -> float:
        """How long the instrument acquires, in s (0 where the record says nothing of it)."""
        rate = self.sample_rate
        if rate is not None:
            return self.n / rate
        if self.kind == "jeita":
            return 1.0 / self.interval
        return 0.0

    def settings(self) -> dict[str, Any]:
        """The record's settings as the report lists them."""
        rate = self.sample_rate
        if rate is not None:
            return {
                "M": self.m,
                "N": self.n,
                "duration_s": self.acquisition_s,
                "sample_rate_hz": rate,
                "bandwidth_hz": rate / 2.0,
            }
        if self.kind == "jeita":
            return {
                "resolution_hz": self.interval,
                "duration_s": self.acquisition_s,
                "bandwidth_hz": None,
            }
        return {"mode": "JEITA spot reading"}

    def settings_text(self) -> str:
        """The settings as a line of text ("M 1, N 4096, 1.33 s at 3072 samples/s, band
        1536 Hz")."""
        rate = self.sample_rate
        if rate is not None:
            return (
                f"M {self.m}, N {self.n}, {self.acquisition_s:.2f} s at {rate:g} samples/s, "
                f"band {rate / 2:g} Hz"
            )
        if self.kind == "jeita":
            return f"lines {self.interval:g} Hz apart, {self.acquisition_s:.2f} s"
        return "one reading in the JEITA measure mode"


def flicker_plan(
    *, colour: bool = False, wide_n: int = 4096, pst_n: int = 65536, pst_m: int = 4
) -> list[RecordPlan]:
    """The records of a flicker qualification (see the module's text). ValueError when the
    SVM or Pst LM record asked for could not give its figure."""
    rate = direct_clock_rate()
    if wide_n / rate < SVM_MIN_DURATION:
        raise ValueError(
            f"the M = 1 record must last {SVM_MIN_DURATION:g} s for SVM: N of "
            f"{int(SVM_MIN_DURATION * rate)} or more, not {wide_n}"
        )
    if rate / pst_m < PST_MIN_SAMPLE_RATE or pst_n * pst_m / rate < PST_MIN_DURATION:
        raise ValueError(
            f"Pst LM needs {PST_MIN_DURATION:g} s at {PST_MIN_SAMPLE_RATE:g} samples/s or more: "
            f"M = {pst_m}, N = {pst_n} gives {pst_n * pst_m / rate:.1f} s at {rate / pst_m:.0f}/s"
        )
    interval, request = fine_jeita_grid()
    plan = [
        RecordPlan(
            "wide",
            "waveform",
            "percent flicker, flicker index, IEEE 1789-2015 region, SVM",
            wide_n,
            1,
        ),
        RecordPlan("pst", "waveform", "Pst LM", pst_n, pst_m),
        RecordPlan(
            "jeita", "jeita", "JEITA level on a fine grid", resolution=request, interval=interval
        ),
        RecordPlan("spot-jeita", "spot_jeita", "the instrument's spot JEITA value"),
    ]
    if colour:
        plan.append(RecordPlan("colour", "colour_waveform", "colour flicker", wide_n, 1))
    return plan


@dataclass(frozen=True)
class TakenRecord:
    """One record as it was taken, or the error that stopped it."""

    plan: RecordPlan
    result: Result | None
    error: str = ""
    took_s: float = 0.0
    """Wall time from asking to having the record, in s."""


@dataclass(frozen=True)
class FlickerQualification:
    """Everything a flicker qualification found."""

    records: tuple[TakenRecord, ...]
    figures: dict[str, float | str | None]
    """The figures the limits name (None where the records gave none), plus "frequency_hz"
    and "spot_jeita_db"."""
    notes: dict[str, str]
    """Per figure, why it is missing or what it was taken over."""
    consistency: Consistency
    verdict: Qualification
    limit_sets: tuple[LimitSet, ...]
    warnings: tuple[str, ...] = field(default=())

    @property
    def acquisition_s(self) -> float:
        """The sum of the records' own acquisition times, in s."""
        return sum(r.plan.acquisition_s for r in self.records)

    def record(self, name: str) -> TakenRecord | None:
        return next((r for r in self.records if r.plan.name == name), None)

    def as_dict(self) -> dict[str, Any]:
        """The run as plain values (for JSON)."""
        return {
            "outcome": self.verdict.outcome,
            "figures": self.figures,
            "notes": self.notes,
            "verdicts": [
                {
                    "limit": str(v.limit),
                    "source": v.source,
                    "value": v.value,
                    "outcome": v.outcome,
                    "note": v.note,
                }
                for v in self.verdict.verdicts
            ],
            "consistency": {
                "reference": self.consistency.reference,
                "agree": self.consistency.agree,
                "findings": [
                    {"record": f.record, "aspect": f.aspect, "message": f.message}
                    for f in self.consistency.findings
                ],
            },
            "records": [
                {
                    "name": r.plan.name,
                    "purpose": r.plan.purpose,
                    "settings": r.plan.settings(),
                    "error": r.error,
                    "took_s": r.took_s,
                }
                for r in self.records
            ],
            "warnings": list(self.warnings),
            "limit_sets": [{"name": s.name, "source": s.source} for s in self.limit_sets],
        }


def _take(meter: Orvex, plan: RecordPlan) -> Result:
    if plan.kind == "waveform":
        return meter.waveform(plan.n, plan.m)
    if plan.kind == "colour_waveform":
        return meter.colour_waveform(plan.n, plan.m)
    if plan.kind == "jeita":
        return meter.jeita(plan.resolution)
    return meter.measure(MeasureMode.JEITA)


def _extra(plan: RecordPlan) -> dict[str, Any]:
    extra: dict[str, Any] = {
        "session_kind": SESSION_KIND,
        "record": plan.name,
        "purpose": plan.purpose,
    }
    if plan.kind == "jeita":
        extra["grid_interval_hz"] = plan.interval
    return extra


def take_records(
    meter: Orvex,
    plan: Sequence[RecordPlan],
    *,
    session: Session | None = None,
    progress: Callable[[RecordPlan], None] | None = None,
    extra: dict[str, Any] | None = None,
) -> list[TakenRecord]:
    """Takes every record of `plan` in turn; an instrument error is kept with its record and
    the run goes on (an interruption is not caught). Each record is stored as it arrives,
    with `extra` among its columns."""
    taken = []
    for p in plan:
        if progress is not None:
            progress(p)
        t0 = time.monotonic()
        try:
            result = _take(meter, p)
        except OrvexError as e:
            taken.append(TakenRecord(p, None, str(e), time.monotonic() - t0))
            continue
        took = time.monotonic() - t0
        if session is not None:
            session.add(result, extra={**_extra(p), **(extra or {})})
        taken.append(TakenRecord(p, result, "", took))
    return taken


def _summary(r: TakenRecord) -> RecordSummary | None:
    res = r.result
    if isinstance(res, (Waveform, ColourWaveform)) and res.flicker is not None:
        f = res.flicker
        return RecordSummary(
            r.plan.name,
            f.frequency,
            f.percent_flicker,
            res.sample_rate,
            res.luminance.size / res.sample_rate,
        )
    return None


def _jeita_summary(r: TakenRecord, reference: float | None) -> RecordSummary | None:
    """A JEITA spectrum is compared only where the reference's line falls inside its band:
    elsewhere its strongest line is another one, by design."""
    res = r.result
    if not isinstance(res, JeitaSpectrum) or res.band is None or reference is None:
        return None
    if not res.band[0] <= reference <= res.band[1]:
        return None
    k = int(np.argmax(res.level))
    return RecordSummary(
        r.plan.name,
        float(res.frequency[k]),
        None,
        2.0 * res.band[1],
        1.0 / res.resolution,
        resolution=res.resolution,
    )


def _figures(
    taken: Sequence[TakenRecord],
) -> tuple[dict[str, float | str | None], dict[str, str], list[str]]:
    figures: dict[str, float | str | None] = dict.fromkeys(
        (
            "percent_flicker",
            "flicker_index",
            "ieee1789_region",
            "svm",
            "pst_lm",
            "jeita_db",
            "max_delta_u_v_prime",
            "frequency_hz",
            "spot_jeita_db",
        )
    )
    notes: dict[str, str] = {}
    warnings: list[str] = []
    by = {r.plan.name: r for r in taken}
    for r in taken:
        if r.error:
            warnings.append(f"record {r.plan.name} ({r.plan.purpose}) failed: {r.error}")
    wide = by.get("wide")
    if wide is not None and isinstance(wide.result, Waveform):
        w = wide.result
        if w.flicker is None:
            notes.update(dict.fromkeys(("percent_flicker", "svm"), w.figures_note))
        else:
            f = w.flicker
            figures.update(
                percent_flicker=f.percent_flicker,
                flicker_index=f.flicker_index,
                frequency_hz=f.frequency,
                ieee1789_region=f.verdict.region,
            )
            notes["ieee1789_region"] = str(f.verdict)
            warnings += [t for t in (f.alias_warning, f.bandwidth_note) if t]
            p = w.perception
            if p is not None:
                if p.svm is not None:
                    figures["svm"] = p.svm.value
                    notes["svm"] = p.svm.bandwidth_note
                    if p.svm_warning:
                        warnings.append(p.svm_warning)
                else:
                    notes["svm"] = p.svm_shortfall
    pst = by.get("pst")
    if pst is not None and isinstance(pst.result, Waveform):
        if pst.result.flicker is not None and pst.result.flicker.alias_warning:
            # Pst LM needs a record longer than M = 1 can hold; here the wide record at
            # M = 1 is the one that sees above the decimated band.
            rate = pst.result.sample_rate
            warnings.append(
                f"record pst: decimated (M = {pst.result.flicker.interval}, {rate:.0f} samples "
                f"a second), as Pst LM needs 80 s: flicker above {rate / 2:.0f} Hz folds to a "
                "lower frequency and may raise or lower Pst LM; the wide record at M = 1 shows "
                "whether there is any"
            )
        p = pst.result.perception
        if p is not None and p.pst is not None:
            figures["pst_lm"] = p.pst.value
            notes["pst_lm"] = p.pst.note
        elif p is not None:
            notes["pst_lm"] = p.pst_shortfall
        else:
            notes["pst_lm"] = pst.result.figures_note
    jeita = by.get("jeita")
    if jeita is not None and isinstance(jeita.result, JeitaSpectrum):
        figures["jeita_db"] = jeita.result.jeita
        if jeita.result.band_warning:
            warnings.append(jeita.result.band_warning)
            notes["jeita_db"] = jeita.result.band_warning
    spot = by.get("spot-jeita")
    if spot is not None and isinstance(spot.result, SpotReading):
        figures["spot_jeita_db"] = spot.result.jeita
    colour = by.get("colour")
    if colour is not None and isinstance(colour.result, ColourWaveform):
        c = colour.result.colour
        if c is not None:
            figures["max_delta_u_v_prime"] = c.max_delta_uv
            if c.frequency_note:
                notes["max_delta_u_v_prime"] = c.frequency_note
    for name, r in by.items():
        if r.error:
            for figure in _SERVES.get(name, ()):
                notes[figure] = f"record {name} failed: {r.error}"
    return figures, notes, warnings


def qualify_flicker(
    meter: Orvex,
    limit_sets: Sequence[LimitSet],
    plan: Sequence[RecordPlan] | None = None,
    *,
    session: Session | None = None,
    progress: Callable[[RecordPlan], None] | None = None,
    extra: dict[str, Any] | None = None,
) -> FlickerQualification:
    """Takes the records of `plan` (default `flicker_plan()`), then judges their figures
    against `limit_sets` and checks that the records agree; `extra` goes into each stored
    record's columns."""
    plan = list(plan) if plan is not None else flicker_plan()
    taken = take_records(meter, plan, session=session, progress=progress, extra=extra)
    figures, notes, warnings = _figures(taken)
    summaries = [s for s in map(_summary, taken) if s is not None]
    wide = next((s for s in summaries if s.name == "wide"), None)
    ref = None if wide is None else wide.frequency
    summaries += [s for r in taken if (s := _jeita_summary(r, ref)) is not None]
    spot, spectrum = figures["spot_jeita_db"], figures["jeita_db"]
    if isinstance(spot, float) and isinstance(spectrum, float) and abs(spot - spectrum) > 1.0:
        warnings.append(
            f"the spot JEITA value ({spot:.2f} dB) and the fine grid's ({spectrum:.2f} dB) differ "
            f"by more than 1 dB: the spot reading's coarser grid may miss or shift a line"
        )
    verdict = judge(figures, limit_sets, notes)
    return FlickerQualification(
        tuple(taken),
        figures,
        notes,
        consistency(summaries),
        verdict,
        tuple(limit_sets),
        tuple(warnings),
    )
