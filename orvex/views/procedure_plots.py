"""Pictures of the time procedures: the response-time heatmaps and the dimming sweep's
figures against the brightness level."""

from __future__ import annotations

import functools
import math
from collections.abc import Callable

import numpy as np

from orvex.analysis.flicker import ieee1789_limits
from orvex.output.formats import save_figure
from orvex.procedures.response_time import ResponseRun
from orvex.procedures.sweep import DimmingStep, DimmingSweep, step_figure

from .plot import _use_agg

__all__ = ["draw_heatmaps", "draw_sweep"]


_HEATMAPS = (
    ("response", "10-90 % response (ms)"),
    ("initial", "initial response (ms)"),
    ("perceived", "perceived response (ms)"),
    ("overshoot", "overshoot (% of the step)"),
)


def draw_heatmaps(run: ResponseRun, path: str, title: str = "") -> None:
    """The matrix as four heatmaps (start level down, end level across) in one PNG; a cell
    without a value is blank and marked with a dash."""
    _use_agg()
    import matplotlib.pyplot as plt

    levels = run.matrix.levels
    fig, axes = plt.subplots(2, 2, figsize=(11, 9.5), layout="constrained")
    for ax, (figure, label) in zip(axes.ravel(), _HEATMAPS):
        table = run.matrix.table(figure)
        shown = np.ma.masked_invalid(table)
        image = ax.imshow(shown, cmap="viridis")
        ax.set_xticks(range(len(levels)), [str(v) for v in levels])
        ax.set_yticks(range(len(levels)), [str(v) for v in levels])
        ax.set_xlabel("end level")
        ax.set_ylabel("start level")
        ax.set_title(label)
        finite = table[np.isfinite(table)]
        middle = float(finite.mean()) if finite.size else 0.0
        for i in range(len(levels)):
            for j in range(len(levels)):
                v = table[i, j]
                text = "—" if i != j and not math.isfinite(v) else "" if i == j else f"{v:.2f}"
                ax.text(
                    j, i, text, ha="center", va="center", fontsize=8,
                    # A masked cell is left white: its dash is drawn in black.
                    color="black" if not math.isfinite(v) or v > middle else "white",
                )  # fmt: skip
        fig.colorbar(image, ax=ax, shrink=0.8)
    if title:
        fig.suptitle(title)
    save_figure(fig, path, dpi=100)
    plt.close(fig)


def _limits_of(sweep: DimmingSweep, figure: str) -> list[tuple[float, str]]:
    return [
        (float(lim.maximum), s.name)
        for s in sweep.limit_sets
        for lim in s.limits
        if lim.figure == figure and not isinstance(lim.maximum, str)
    ]


def draw_sweep(sweep: DimmingSweep, path: str, title: str = "") -> None:
    """Figure against level (percent flicker with the IEEE 1789-2015 limits at each step's
    frequency, SVM and Pst LM with the chosen limits, PWM duty and frequency, luminance) as
    one PNG, the knee shaded."""
    _use_agg()
    import matplotlib.pyplot as plt

    x = np.array(sweep.levels)

    def series(fn: Callable[[DimmingStep], float | None]) -> np.ndarray:
        return np.array([np.nan if (v := fn(s)) is None else v for s in sweep.steps], dtype=float)

    fig, axes = plt.subplots(2, 2, figsize=(11, 8), layout="constrained")
    ax = axes[0, 0]
    ax.plot(x, series(lambda s: s.percent_flicker), "o-", label="percent flicker")
    low_risk, no_effect = [], []
    for s in sweep.steps:
        f = s.qualification.figures.get("frequency_hz")
        noel, low = ieee1789_limits(f) if isinstance(f, float) and f > 0 else (None, None)
        low_risk.append(np.nan if low is None else low)
        no_effect.append(np.nan if noel is None else noel)
    ax.plot(x, low_risk, "--", color="tab:orange", label="IEEE 1789 low risk at its frequency")
    ax.plot(x, no_effect, ":", color="tab:green", label="IEEE 1789 no effect at its frequency")
    ax.set_ylabel("percent flicker (%)")
    ax.legend(fontsize=8)
    ax = axes[0, 1]
    for figure, label in (("svm", "SVM"), ("pst_lm", "Pst LM")):
        values = series(functools.partial(step_figure, figure))
        if np.isfinite(values).any():
            line = ax.plot(x, values, "o-", label=label)[0]
            for limit, name in _limits_of(sweep, figure):
                ax.axhline(
                    limit, ls="--", color=line.get_color(), label=f"{label} ≤ {limit:g} ({name})"
                )
    ax.set_ylabel("SVM, Pst LM")
    ax.legend(fontsize=8)
    ax = axes[1, 0]
    ax.plot(
        x, series(lambda s: None if s.pwm is None else 100 * s.pwm.duty), "o-", label="duty (%)"
    )
    ax.set_ylabel("PWM duty cycle (%)")
    right = ax.twinx()
    right.plot(
        x,
        series(lambda s: None if s.pwm is None else s.pwm.frequency),
        "s--",
        color="tab:red",
        label="frequency",
    )
    right.set_ylabel("PWM frequency (Hz)")
    right.ticklabel_format(axis="y", useOffset=False)
    top = np.nanmax(series(lambda s: None if s.pwm is None else s.pwm.frequency), initial=0.0)
    right.set_ylim(0.0, 1.2 * top if top > 0 else 1.0)
    ax = axes[1, 1]
    ax.plot(x, series(lambda s: s.luminance), "o-")
    ax.set_ylabel("luminance (cd/m²)")
    for ax in axes.ravel():
        ax.set_xlim(float(x.min()) - 0.02, float(x.max()) + 0.02)
        ax.set_xlabel("brightness level")
        ax.grid(alpha=0.3)
        if sweep.knee.below is not None and sweep.knee.above is not None:
            ax.axvspan(sweep.knee.below, sweep.knee.above, color="grey", alpha=0.15)
    fig.suptitle((title + "\n" if title else "") + str(sweep.knee))
    save_figure(fig, path, dpi=100)
    plt.close(fig)
