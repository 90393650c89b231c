"""Export of a stored session, and the report of a long run: per-minute statistics, drift
from the first minute, flicker figures over time, PNG plots and one self-contained HTML
page that embeds them."""

from __future__ import annotations

import base64
import csv
import html
import json
import math
import os
import re
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import IO, TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from orvex.instrument.errors import OutputError
from orvex.instrument.quantities import BY_KEY, unit_of
from orvex.output.files import atomic_output
from orvex.output.formats import metadata_lines, plain, save_figure

from .store import SessionInfo, SessionReadings, Store

if TYPE_CHECKING:
    from matplotlib.figure import Figure

__all__ = [
    "EXPORT_FORMATS",
    "REPORT_FORMATS",
    "REPORT_STYLE",
    "MinuteStats",
    "ShownWaveform",
    "export_session",
    "first_and_last_waveforms",
    "image_html",
    "minute_figure",
    "minute_table",
    "report_format",
    "report_needs",
    "waveform_figure",
    "image_html",
    "session_metadata",
    "write_page",
    "write_report",
]

EXPORT_FORMATS = ("csv", "json", "parquet")
# The report's format by the suffix of its file.
REPORT_FORMATS = {".html": "html", ".htm": "html", ".pdf": "pdf"}

# Columns that describe a reading rather than measure the display.
_NOT_MEASURED = {
    "utc_time",
    "elapsed_s",
    "overrun_s",
    "kind",
    "sensor",
    "mode",
    "duration_ms",
    "samples",
    "m",
    "sample_rate_hz",
    "note",
    "ieee1789_region",
    "resolution_hz",
}
_FLICKER_KEYS = (
    "percent_flicker",
    "flicker_index",
    "flicker_frequency_hz",
    "svm",
    "pst_lm",
    "jeita_dB",
    "flicker",
)


def session_metadata(info: SessionInfo) -> dict[str, Any]:
    """A session's metadata as the live output writes it."""
    return {
        "session": info.id,
        "name": info.name,
        "kind": info.kind,
        **info.metadata,
        "command": info.command,
        "start": info.start,
        "end": info.end,
        "ended": info.ended,
        "reason": info.reason,
    }


def _export_columns(data: SessionReadings) -> list[str]:
    keys = list(data.columns)
    # kind and sensor say something only in a session of mixed readings or both sensors.
    for k in ("kind", "sensor"):
        if len(set(data.columns[k].tolist())) <= 1:
            keys.remove(k)
    return keys


def export_session(store: Store, session: int | str, path: str | os.PathLike[str], fmt: str) -> int:
    """Writes a session's readings to `path` in the same columns as the live output; returns
    the number of rows."""
    if fmt not in EXPORT_FORMATS:
        raise ValueError(f"format must be one of {', '.join(EXPORT_FORMATS)}")
    data = store.readings(session, arrays=fmt == "json")
    keys = _export_columns(data)
    meta = session_metadata(data.session)
    n = len(data)
    if fmt == "parquet":
        _parquet(data, keys, meta, path)
        return n
    with atomic_output(path) as f:
        if fmt == "csv":
            writer = csv.writer(f, lineterminator="\n")
            writer.writerow(keys)
            f.write(metadata_lines(meta))
            _write_csv_rows(f, [data.columns[k] for k in keys])
            f.write(
                metadata_lines(
                    {
                        "ended": meta["ended"] or "not recorded (the process stopped)",
                        "reason": meta["reason"],
                        "readings": n,
                    }
                )
            )
        else:
            units = {k: unit_of(k) for k in keys if unit_of(k)}
            f.write(
                json.dumps(plain({"type": "metadata", **meta, "units": units}), ensure_ascii=False)
                + "\n"
            )
            for i in range(n):
                row = {k: data.columns[k][i] for k in keys}
                row = {k: v for k, v in row.items() if not (isinstance(v, float) and np.isnan(v))}
                f.write(
                    json.dumps(
                        plain({"type": "reading", **row, **data.arrays[i]}), ensure_ascii=False
                    )
                    + "\n"
                )
            f.write(
                json.dumps(
                    {"type": "end", "ended": meta["ended"], "reason": meta["reason"], "readings": n}
                )
                + "\n"
            )
    return n


def _write_csv_rows(f: IO[str], columns: Sequence[npt.NDArray[Any]]) -> None:
    """The rows of `columns` as `csv.writer` writes them, built a column at a time."""
    if not columns or not len(columns[0]):
        return
    texts = [_csv_texts(c) for c in columns]
    if len(texts) == 1:  # a row of one empty field is written as "" (not a blank line)
        texts = [[t or '""' for t in texts[0]]]
    f.write("\n".join(map(",".join, zip(*texts))))
    f.write("\n")


def _csv_texts(values: npt.NDArray[Any]) -> list[str]:
    """A column's fields: numbers as `str` gives them (NaN empty), texts quoted where the
    csv module would quote them."""
    if values.dtype.kind == "U":
        out: list[str] = values.tolist()
        if _NEEDS_QUOTES.search("\0".join(out)):
            out = [f'"{v.replace('"', '""')}"' if _NEEDS_QUOTES.search(v) else v for v in out]
        return out
    if values.dtype.kind not in "fi" or values.dtype.itemsize != 8:
        return list(map(str, values.tolist()))
    # Each distinct value (bit for bit: -0.0 is not 0.0) is formatted once.
    bits, where = np.unique(values.view(np.int64), return_inverse=True)
    distinct = bits.view(values.dtype).tolist()
    texts = ["" if v != v else str(v) for v in distinct]  # NaN: no value
    return list(np.array(texts, dtype=object)[where.reshape(-1)].tolist())


# What csv.writer quotes: the delimiter, the quote, and CR or LF (readers end a line at either).
_NEEDS_QUOTES = re.compile(r'[,"\r\n]')


def _parquet(
    data: SessionReadings, keys: Sequence[str], meta: dict[str, Any], path: str | os.PathLike[str]
) -> None:
    try:
        import pyarrow as pa  # type: ignore[import-untyped,unused-ignore]
        import pyarrow.parquet as pq  # type: ignore[import-untyped,unused-ignore]
    except ImportError:
        raise OutputError(
            "Parquet export needs pyarrow: pip install 'pyORVEX_cpp[parquet]'"
        ) from None
    table = pa.table({k: data.columns[k] for k in keys})
    table = table.replace_schema_metadata({"orvex": json.dumps(plain(meta))})
    with atomic_output(path, binary=True) as f:
        pq.write_table(table, f)


@dataclass(frozen=True)
class MinuteStats:
    """Per-minute statistics of one quantity."""

    key: str
    minute: npt.NDArray[np.int64]
    count: npt.NDArray[np.int64]
    mean: npt.NDArray[np.float64]
    min: npt.NDArray[np.float64]
    max: npt.NDArray[np.float64]
    p95: npt.NDArray[np.float64]

    @property
    def drift(self) -> npt.NDArray[np.float64]:
        """Each minute's mean less the first minute's."""
        return np.asarray(self.mean - self.mean[0], dtype=np.float64)

    @property
    def drift_percent(self) -> npt.NDArray[np.float64]:
        """The drift as a percentage of the first minute's mean (NaN where that is 0)."""
        first = self.mean[0]
        if first == 0:
            return np.full_like(self.mean, np.nan)
        return np.asarray(100.0 * self.drift / abs(first), dtype=np.float64)


def minute_table(data: SessionReadings) -> list[MinuteStats]:
    """Per-minute mean, min, max and 95th percentile of every measured quantity."""
    elapsed = data.columns["elapsed_s"]
    minute = np.floor(elapsed / 60.0).astype(np.int64)
    out = []
    for key, values in data.columns.items():
        if key in _NOT_MEASURED or values.dtype.kind != "f" or np.all(np.isnan(values)):
            continue
        minutes, counts, stats = [], [], []
        for m in np.unique(minute):
            v = values[(minute == m) & ~np.isnan(values)]
            if v.size == 0:
                continue
            minutes.append(m)
            counts.append(v.size)
            stats.append((v.mean(), v.min(), v.max(), np.percentile(v, 95)))
        s = np.array(stats, dtype=np.float64).reshape(-1, 4)
        out.append(
            MinuteStats(
                key,
                np.array(minutes, dtype=np.int64),
                np.array(counts, dtype=np.int64),
                s[:, 0],
                s[:, 1],
                s[:, 2],
                s[:, 3],
            )
        )
    return out


def _label(key: str) -> str:
    q = BY_KEY.get(key)
    unit = unit_of(key)
    name = q.label if q is not None else key.replace("_", " ")
    return f"{name} ({unit})" if unit else name


def _spans(minute: npt.NDArray[np.int64], elapsed: npt.NDArray[np.float64]) -> npt.NDArray[Any]:
    """Each minute's span in seconds, cut to the readings' first and last times: a session of
    seven seconds has one minute seven seconds wide."""
    start = np.maximum(minute * 60.0, elapsed.min())
    end = np.minimum((minute + 1) * 60.0, elapsed.max())
    return np.stack([start, end], axis=1)


def _steps(spans: npt.NDArray[Any], values: npt.NDArray[np.float64]) -> tuple[Any, Any]:
    """x, y of one flat step per span, a NaN between steps (so neither a line nor a band
    joins two minutes across a gap)."""
    x = np.column_stack([spans, np.full(len(spans), np.nan)]).ravel()
    y = np.column_stack([values, values, np.full(len(values), np.nan)]).ravel()
    return x, y


def minute_figure(data: SessionReadings, stats: MinuteStats) -> Figure:
    """The readings of one quantity over time, with each minute's min-to-max band, mean and
    95th percentile drawn flat over the minute's span (needs matplotlib)."""
    from matplotlib.figure import Figure

    fig = Figure(figsize=(8, 3.2), dpi=_DPI, layout="constrained")
    ax = fig.add_subplot()
    values = data.columns[stats.key]
    ok = ~np.isnan(values)
    elapsed = data.columns["elapsed_s"][ok]
    # Seconds for a session of under two minutes, where minutes would be a fraction.
    scale, unit = (1.0, "seconds") if data.columns["elapsed_s"].max() < 120 else (60.0, "minutes")
    ax.plot(elapsed / scale, values[ok], ".", ms=3, color="0.45", label="readings")
    spans = _spans(stats.minute, elapsed) / scale
    x, low = _steps(spans, stats.min)
    _, high = _steps(spans, stats.max)
    ax.fill_between(x, low, high, alpha=0.2, color="C0", lw=0, label="min to max")
    ax.plot(*_steps(spans, stats.mean), "-", lw=1.5, color="C0", label="mean per minute")
    # A dot at the middle of each span, so a minute of one reading still shows its mean.
    ax.plot(spans.mean(axis=1), stats.mean, "o", ms=3, color="C0")
    ax.plot(*_steps(spans, stats.p95), "--", color="C1", label="95th percentile")
    ax.set_xlabel(f"{unit} from the start")
    # The full name goes above the plot: as a y label the long ones did not fit its height.
    ax.set_title(_label(stats.key), fontsize=10)
    ax.set_ylabel(unit_of(stats.key))
    ax.grid(alpha=0.3)
    ax.legend(fontsize=7, loc="best")
    return fig


_DPI = 120


def _plots(
    data: SessionReadings, stats: Sequence[MinuteStats], folder: Path, stem: str
) -> list[tuple[str, Path]]:
    made: list[tuple[str, Path]] = []
    for s in stats:
        path = folder / f"{stem}-{s.key}.png"
        save_figure(minute_figure(data, s), path)
        made.append((s.key, path))
    return made


_WAVEFORM_KINDS = ("waveform", "colour_waveform")
# A long record drawn whole is a solid band: the luminance panel shows this many periods of
# the flicker from the start.
_PERIODS_SHOWN = 10


@dataclass(frozen=True)
class ShownWaveform:
    """One waveform of a report: its label, its arrays and its flicker frequency (None when
    steady or unknown)."""

    label: str
    arrays: Mapping[str, npt.NDArray[Any]]
    frequency: float | None = None


def first_and_last_waveforms(store: Store, data: SessionReadings) -> list[ShownWaveform]:
    """The first and the last waveform (luminance or colour) of a session's readings `data`,
    each read from `store` alone; one when there is one, none when there is none."""
    rows = np.flatnonzero(np.isin(data.columns["kind"], _WAVEFORM_KINDS)).tolist()
    nan = np.full(len(data), np.nan)
    percent = data.columns.get("percent_flicker", nan)
    frequency = data.columns.get("flicker_frequency_hz", nan)
    shown = []
    for row in sorted({rows[0], rows[-1]}) if rows else []:
        label = f"reading {row + 1}, at {data.columns['elapsed_s'][row]:.1f} s"
        if not np.isnan(percent[row]):
            label += f": {percent[row]:.2f} % flicker"
        f = float(frequency[row])
        arrays = store.reading_arrays(data.session.id, row)
        shown.append(ShownWaveform(label, arrays, f if f > 0 else None))
    return shown


def waveform_figure(shown: Sequence[ShownWaveform]) -> Figure:
    """The luminance of each waveform against time (the first periods of its flicker), and
    its flicker spectrum (needs matplotlib)."""
    from matplotlib.figure import Figure

    fig = Figure(figsize=(8, 5.6), dpi=_DPI, layout="constrained")
    wave, spectrum = fig.subplots(2, 1)
    longest = max(float(w.arrays["time_s"][-1]) if w.arrays["time_s"].size else 0.0 for w in shown)
    frequencies = [w.frequency for w in shown if w.frequency is not None]
    window = min(longest, _PERIODS_SHOWN / min(frequencies)) if frequencies else longest
    scale, unit = (1000.0, "ms") if window < 2.0 else (1.0, "s")
    for i, w in enumerate(shown):
        t, lv = w.arrays["time_s"], w.arrays["luminance_cd_m2"]
        part = t <= window
        wave.plot(t[part] * scale, lv[part], lw=0.8, color=f"C{i}", label=w.label)
        level = w.arrays.get("spectrum_level_dB")
        if level is not None and level.size:
            spectrum.plot(w.arrays["spectrum_frequency_hz"], level, lw=0.8, color=f"C{i}")
    shown_part = "" if window >= longest else f", the first {window * scale:.4g} {unit}"
    wave.set_title(f"luminance{shown_part}", fontsize=10)
    wave.set(xlabel=f"time ({unit})", ylabel="cd/m²")
    spectrum.set_title("flicker spectrum, relative to the steady component", fontsize=10)
    spectrum.set(xlabel="frequency (Hz)", ylabel="dB")
    for ax in (wave, spectrum):
        ax.grid(alpha=0.3)
    fig.legend(loc="outside upper center", ncols=2, fontsize=8)
    return fig


def image_html(path: Path, alt: str) -> str:
    """A PNG embedded in the page, so that the page stands alone."""
    image = base64.b64encode(path.read_bytes()).decode("ascii")
    return f"<img alt='{html.escape(alt)}' src='data:image/png;base64,{image}'>"


def _drift_text(drift: float, scale: float) -> str:
    """A drift to the last digit the means are shown with (6 significant digits of `scale`):
    a difference below that is rounding, not drift, and reads as zero."""
    if not (math.isfinite(drift) and math.isfinite(scale)) or scale == 0.0:
        return f"{drift:+.4g}"
    decimals = max(0, 5 - math.floor(math.log10(abs(scale))))
    text = f"{drift:+.{decimals}f}"
    return "+" + text[1:] if float(text) == 0.0 else text


def _table_html(s: MinuteStats) -> str:
    finite = np.abs(s.mean[np.isfinite(s.mean)])
    scale = float(finite.max()) if finite.size else 0.0
    rows = "".join(
        f"<tr><td>{m}</td><td>{c}</td><td>{a:.6g}</td><td>{lo:.6g}</td><td>{hi:.6g}</td>"
        f"<td>{p:.6g}</td><td>{_drift_text(d, scale)}</td><td>{dp:+.3f}</td></tr>"
        for m, c, a, lo, hi, p, d, dp in zip(
            s.minute, s.count, s.mean, s.min, s.max, s.p95, s.drift, s.drift_percent
        )
    )
    return (
        "<table><tr><th>minute</th><th>readings</th><th>mean</th><th>min</th><th>max</th>"
        "<th>95th pct</th><th>drift</th><th>drift %</th></tr>" + rows + "</table>"
    )


REPORT_STYLE = (
    "body{font-family:sans-serif;max-width:60em;margin:2em auto;color:#222}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right;font-size:90%}"
    "th{background:#f3f3f3}img{max-width:100%}"
    "@page{size:A4;margin:15mm}@media print{body{margin:0;max-width:none}"
    "h2,h3{break-after:avoid}img{break-inside:avoid}}"
)


def write_page(target: Path, title: str, body: str, style: str = REPORT_STYLE) -> None:
    """Writes a report page, HTML or PDF by the suffix of `target`, in the reports' style
    (or `style`), in place at once."""
    page = (
        f"<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
        f"<title>{html.escape(title)}</title><style>{style}</style></head>"
        f"<body>{body}</body></html>\n"
    )
    if report_format(target) == "pdf":
        from weasyprint import HTML  # type: ignore[import-untyped,unused-ignore]

        with atomic_output(target, binary=True) as f:
            HTML(string=page).write_pdf(f)
    else:
        with atomic_output(target) as f:
            f.write(page)


def report_format(path: str | os.PathLike[str]) -> str:
    """The report's format by the suffix of `path`: "html" or "pdf"; ValueError for any
    other (a page written under a name that says something else is not what was asked)."""
    fmt = REPORT_FORMATS.get(Path(path).suffix.lower())
    if fmt is None:
        raise ValueError(
            f"{os.fspath(path)}: the report is written as HTML (.html) or PDF (.pdf); "
            f"give one of these suffixes"
        )
    return fmt


def report_needs(fmt: str) -> str | None:
    """What to install for a report in `fmt` ("html" or "pdf"), or None when it can be
    written."""
    install = "pip install 'pyORVEX_cpp[report]'"
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        return f"the report draws its plots with matplotlib: {install}"
    if fmt == "pdf":
        try:
            import weasyprint  # type: ignore[import-untyped,unused-ignore]  # noqa: F401
        except ImportError:
            return f"a PDF report needs weasyprint: {install}"
        except OSError as e:  # weasyprint loads Pango when imported
            return (
                f"a PDF report needs the Pango libraries weasyprint uses ({e}); on Debian: "
                f"apt-get install libpango-1.0-0 libpangoft2-1.0-0"
            )
    return None


def _user_columns_html(data: SessionReadings) -> str:
    """The caller's own columns: for each, its values and how many readings have each."""
    rows = []
    for name, kind in data.user_columns.items():
        column = data.columns[name]
        kept = column[column != ""] if kind == "text" else column[~np.isnan(column)]
        values, counts = np.unique(kept, return_counts=True)
        shown = ", ".join(f"{v} ({c})" for v, c in zip(values.tolist()[:20], counts.tolist()))
        more = f", and {values.size - 20} more" if values.size > 20 else ""
        rows.append(
            f"<tr><th>{html.escape(name)}</th><td>{kind}</td>"
            f"<td>{html.escape(shown + more)}</td></tr>"
        )
    return (
        "<h2>Your columns</h2><table><tr><th>column</th><th>type</th>"
        "<th>values (readings)</th></tr>" + "".join(rows) + "</table>"
    )


def write_report(store: Store, session: int | str, path: str | os.PathLike[str]) -> list[Path]:
    """Writes the report of a session to `path`, an HTML page (.html) or a PDF document
    (.pdf), with its PNG plots beside it; returns every file written.

    ValueError for another suffix; `OutputError` saying what to install when a library the
    format needs is missing, or when a file cannot be written."""
    fmt = report_format(path)
    needs = report_needs(fmt)
    if needs is not None:
        raise OutputError(needs)
    data = store.readings(session, arrays=False)
    info = data.session
    target = Path(path)
    stats = minute_table(data)
    folder = target.parent if str(target.parent) else Path(".")
    shown = first_and_last_waveforms(store, data)
    try:
        plots = _plots(data, stats, folder, target.stem)
        if shown:
            waves = folder / f"{target.stem}-waveforms.png"
            save_figure(waveform_figure(shown), waves)
            plots.append(("waveforms", waves))
    except OSError as e:
        raise OutputError(f"cannot write the plots beside {target}: {e.strerror or e}") from e
    by_key = {s.key: s for s in stats}
    meta = session_metadata(info)
    duration = info.duration
    last = float(data.columns["elapsed_s"][-1]) if len(data) else 0.0
    span = f"{last:.1f} seconds" if last < 120 else f"{last / 60:.1f} minutes"
    summary = (
        f"{len(data)} readings over {span}; "
        f"ended: {info.ended or 'not recorded (the process stopped)'}"
        + (f" ({info.reason})" if info.reason else "")
    )
    late = data.columns["overrun_s"]
    overruns = int(np.count_nonzero(late > 0.01)) if late.size else 0
    parts = [
        f"<h1>{html.escape(info.name)}</h1>",
        f"<p>{html.escape(summary)}</p>",
        f"<p>{overruns} readings started more than 10 ms after their scheduled time.</p>",
        "<h2>Session</h2><table>"
        + "".join(
            f"<tr><th>{html.escape(str(k))}</th>"
            f"<td>{html.escape('' if v is None else str(v))}</td></tr>"
            for k, v in meta.items()
        )
        + (f"<tr><th>duration</th><td>{duration:.1f} s</td></tr>" if duration is not None else "")
        + "</table>",
    ]
    if data.user_columns:
        parts.append(_user_columns_html(data))
    flicker = [k for k in _FLICKER_KEYS if k in by_key]
    ordered = [k for k, _ in plots if k not in flicker and k in by_key] + flicker
    pictures = dict(plots)
    for key in ordered:
        if key in flicker and key == flicker[0]:
            parts.append("<h2>Flicker figures over time</h2>")
        elif key == ordered[0]:
            parts.append("<h2>Quantities per minute</h2>")
        parts.append(
            f"<h3>{html.escape(_label(key))}</h3>"
            + image_html(pictures[key], key)
            + _table_html(by_key[key])
        )
    if shown:
        which = "the first and the last" if len(shown) > 1 else "the one"
        parts.append(
            f"<h2>Waveforms</h2><p>The luminance and flicker spectrum of {which} waveform "
            f"of the session.</p>" + image_html(pictures["waveforms"], "waveforms")
        )
    if not ordered:
        parts.append("<p>No readings to summarise.</p>")
    write_page(
        target,
        f"{info.name}: report",
        "".join(parts) + "<p><small>Drift is each minute's mean less the first minute's. "
        "Times are UTC.</small></p>",
    )
    return [target, *(p for _, p in plots)]
