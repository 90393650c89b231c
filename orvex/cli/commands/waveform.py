"""`orvex waveform`: the luminance waveform and its flicker figures (the colour waveform
shares this)."""
from __future__ import annotations

import argparse
from typing import Any

from ...constants import direct_clock_rate
from ...errors import EXIT_OK
from ...flicker import FlickerFigures
from ...records import ColourWaveform, Waveform
from .. import options
from ..context import Context, title
from ..session import instrument

NAME = "waveform"

# The line runs at 115200 baud, about 11,520 characters a second.
LINE_CHARS_PER_S = 11520.0


def register(subparsers: argparse._SubParsersAction[Any]) -> None:
    """Adds the command."""
    p = subparsers.add_parser(
        NAME, parents=[options.instrument_options(), options.output_options(),
                       options.plot_options("the waveform, its spectrum and the IEEE "
                                            "1789-2015 chart")],
        help="luminance waveform and flicker",
        description="Samples the luminance waveform and reports its flicker figures with the "
                    "IEEE 1789-2015 verdict.")
    options.sampling_options(p, 4096)


def run(args: argparse.Namespace, ctx: Context) -> int:
    """Samples, then writes the result and the picture."""
    meta, result = sample(args, ctx, colour=False)
    write(args, ctx, meta, result)
    return EXIT_OK


def sample(args: argparse.Namespace, ctx: Context, colour: bool
           ) -> tuple[dict[str, Any], Waveform | ColourWaveform]:
    """Takes one waveform, with a progress bar for a long one."""
    per_sample = 22 if colour else 8  # characters on the line per sample
    expected = args.n * args.m / direct_clock_rate() + args.n * per_sample / LINE_CHARS_PER_S
    with instrument(args, ctx) as meter:
        meta = ctx.metadata(meter)
        if colour:
            result: Waveform | ColourWaveform = ctx.progress(
                "sampling", expected, lambda: meter.colour_waveform(args.n, args.m))
        else:
            result = ctx.progress("sampling", expected, lambda: meter.waveform(args.n, args.m))
    meta.update({"samples_requested": args.n, "m": args.m})
    return meta, result


def _percent(limit: float | None) -> str:
    return "no limit at this frequency" if limit is None else f"{limit:.3f} %"


def figures_rows(figures: FlickerFigures | None) -> list[tuple[str, str]]:
    """The flicker figures as table rows."""
    if figures is None:
        return [("flicker figures", "none (no sample arrived)")]
    v = figures.verdict
    freq = f"{figures.frequency:.3f} Hz" if figures.frequency is not None else "none (steady)"
    return [("percent flicker", f"{figures.percent_flicker:.3f} %"),
            ("flicker index", f"{figures.flicker_index:.4f}"),
            ("dominant frequency", freq),
            ("IEEE 1789-2015", v.region),
            ("  no observable effect below", _percent(v.no_observable_effect_below)),
            ("  low risk below", _percent(v.low_risk_below)),
            ("bandwidth", f"{figures.bandwidth:.0f} Hz (half the sample rate)"),
            ("", figures.bandwidth_note)]


def _summary_rows(result: Waveform | ColourWaveform) -> list[tuple[str, str]]:
    lv = result.luminance
    rows = [("samples", (f"{lv.size} at {result.sample_rate:.3f} Hz "
                        f"({lv.size / result.sample_rate * 1000:.1f} ms)"))]
    if lv.size:
        rows += [("luminance max / min / mean",
                  f"{float(lv.max()):.3f} / {float(lv.min()):.3f} / {float(lv.mean()):.3f} cd/m²")]
    if result.spectrum_frequency.size:
        rows += [("driver's strongest line", (f"{result.peak_level:.2f} dB at "
                                             f"{result.peak_frequency:.3f} Hz"))]
    return rows + figures_rows(result.flicker)


def write(args: argparse.Namespace, ctx: Context, meta: dict[str, Any],
          result: Waveform | ColourWaveform) -> None:
    """Writes the waveform in the chosen format, and its picture."""
    out = ctx.output(args, meta)
    figures = result.flicker.as_dict() if result.flicker is not None else {}
    if isinstance(result, Waveform):
        header = ["time_s", "luminance_cd_m2", "weighted_luminance_cd_m2"]
        columns: list[Any] = [result.time, result.luminance, result.weighted_luminance]
    else:
        header = ["time_s", "x", "y", "luminance_cd_m2", "X_cd_m2", "Y_cd_m2", "Z_cd_m2"]
        columns = [result.time, result.x, result.y, result.luminance, result.X, result.Y,
                   result.Z]
    if args.format == "json":
        out.json({"flicker": figures, "sample_rate_hz": result.sample_rate,
                  "driver_peak_level_db": result.peak_level,
                  "driver_peak_frequency_hz": result.peak_frequency,
                  "samples": dict(zip(header, columns)),
                  "spectrum": {"frequency_hz": result.spectrum_frequency,
                               "level_db": result.spectrum_level}})
    elif args.format == "csv":
        out.csv({"sample_rate_hz": result.sample_rate, **figures}, header, columns)
    else:
        out.table(title(meta), _summary_rows(result))
    if args.plot and result.flicker is not None:
        from ...plot import plot_waveform
        plot_waveform(args.plot, result.time, result.luminance, result.flicker,
                      weighted=result.weighted_luminance if isinstance(result, Waveform)
                      else None, spectrum_frequency=result.spectrum_frequency,
                      spectrum_level=result.spectrum_level, title=title(meta))
