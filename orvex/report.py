"""Export of a stored session, and the report of a long run: per-minute statistics, drift
from the first minute, flicker figures over time, PNG plots and one self-contained HTML
page that embeds them."""

from __future__ import annotations

import base64
import csv
import html
import json
import os
import re
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import IO, Any

import numpy as np
import numpy.typing as npt

from .quantities import BY_KEY, unit_of
from .store import SessionInfo, SessionReadings, Store
from .stream import OutputError, atomic_output, plain

__all__ = [
    "EXPORT_FORMATS",
    "MinuteStats",
    "export_session",
    "minute_table",
    "session_metadata",
    "write_report",
]

EXPORT_FORMATS = ("csv", "json", "parquet")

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
_FLICKER_KEYS = ("percent_flicker", "flicker_index", "flicker_frequency_hz", "jeita_dB", "flicker")


def session_metadata(info: SessionInfo) -> dict[str, Any]:
    """A session's metadata as the live output writes it."""
    return {
        "session": info.id,
        "name": info.name,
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
            for key, value in meta.items():
                f.write(f"# {key}: {'' if value is None else value}\n")
            _write_csv_rows(f, [data.columns[k] for k in keys])
            f.write(
                f"# ended: {meta['ended'] or 'not recorded (the process stopped)'}\n"
                f"# reason: {meta['reason']}\n# readings: {n}\n"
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


# What csv.writer(lineterminator="\n") quotes: the delimiter, the quote, the line end.
_NEEDS_QUOTES = re.compile(r'[,"\n]')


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
    target = Path(path)
    tmp = target.with_name(f".{target.name}.tmp")
    try:
        pq.write_table(table, tmp)
        os.replace(tmp, target)
    except OSError as e:
        tmp.unlink(missing_ok=True)
        raise OutputError(f"cannot write {target}: {e.strerror or e}") from e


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


def _plots(
    data: SessionReadings, stats: Sequence[MinuteStats], folder: Path, stem: str
) -> list[tuple[str, Path]]:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    elapsed_min = data.columns["elapsed_s"] / 60.0
    made: list[tuple[str, Path]] = []
    for s in stats:
        fig, ax = plt.subplots(figsize=(8, 3.2), dpi=100)
        values = data.columns[s.key]
        ok = ~np.isnan(values)
        ax.plot(elapsed_min[ok], values[ok], ".", ms=2, color="0.6", label="readings")
        centre = s.minute + 0.5
        ax.fill_between(centre, s.min, s.max, alpha=0.2, color="C0", label="min to max")
        ax.plot(centre, s.mean, "-o", ms=3, color="C0", label="mean per minute")
        ax.plot(centre, s.p95, "--", color="C1", label="95th percentile")
        ax.set_xlabel("minutes from the start")
        ax.set_ylabel(_label(s.key))
        ax.grid(alpha=0.3)
        ax.legend(fontsize=7, loc="best")
        fig.tight_layout()
        path = folder / f"{stem}-{s.key}.png"
        fig.savefig(path)
        plt.close(fig)
        made.append((s.key, path))
    return made


def _table_html(s: MinuteStats) -> str:
    rows = "".join(
        f"<tr><td>{m}</td><td>{c}</td><td>{a:.6g}</td><td>{lo:.6g}</td><td>{hi:.6g}</td>"
        f"<td>{p:.6g}</td><td>{d:+.4g}</td><td>{dp:+.3f}</td></tr>"
        for m, c, a, lo, hi, p, d, dp in zip(
            s.minute, s.count, s.mean, s.min, s.max, s.p95, s.drift, s.drift_percent
        )
    )
    return (
        "<table><tr><th>minute</th><th>readings</th><th>mean</th><th>min</th><th>max</th>"
        "<th>95th pct</th><th>drift</th><th>drift %</th></tr>" + rows + "</table>"
    )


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
    """Writes the HTML report of a session to `path`, with its PNG plots beside it; returns
    every file written."""
    data = store.readings(session, arrays=False)
    info = data.session
    target = Path(path)
    stats = minute_table(data)
    try:
        plots = _plots(data, stats, target.parent if str(target.parent) else Path("."), target.stem)
    except OSError as e:
        raise OutputError(f"cannot write the plots beside {target}: {e.strerror or e}") from e
    by_key = {s.key: s for s in stats}
    meta = session_metadata(info)
    duration = info.duration
    summary = (
        f"{len(data)} readings over "
        f"{(data.columns['elapsed_s'][-1] if len(data) else 0.0) / 60:.1f} minutes; "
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
            f"<tr><th>{html.escape(str(k))}</th><td>{html.escape(str(v))}</td></tr>"
            for k, v in meta.items()
        )
        + (f"<tr><th>duration</th><td>{duration:.1f} s</td></tr>" if duration is not None else "")
        + "</table>",
    ]
    if data.user_columns:
        parts.append(_user_columns_html(data))
    flicker = [k for k in _FLICKER_KEYS if k in by_key]
    ordered = [k for k, _ in plots if k not in flicker] + flicker
    pictures = dict(plots)
    for key in ordered:
        if key in flicker and key == flicker[0]:
            parts.append("<h2>Flicker figures over time</h2>")
        elif key == ordered[0]:
            parts.append("<h2>Quantities per minute</h2>")
        image = base64.b64encode(pictures[key].read_bytes()).decode("ascii")
        parts.append(
            f"<h3>{html.escape(_label(key))}</h3>"
            f"<img alt='{html.escape(key)}' src='data:image/png;base64,{image}'>"
            + _table_html(by_key[key])
        )
    if not ordered:
        parts.append("<p>No readings to summarise.</p>")
    style = (
        "body{font-family:sans-serif;max-width:60em;margin:2em auto;color:#222}"
        "table{border-collapse:collapse;margin:.5em 0 1.5em}"
        "td,th{border:1px solid #ccc;padding:2px 8px;text-align:right;font-size:90%}"
        "th{background:#f3f3f3}img{max-width:100%}"
    )
    page = (
        f"<!DOCTYPE html><html lang='en'><head><meta charset='utf-8'>"
        f"<title>{html.escape(info.name)}: report</title><style>{style}</style></head>"
        f"<body>{''.join(parts)}<p><small>Drift is each minute's mean less the first "
        f"minute's. Times are UTC.</small></p></body></html>\n"
    )
    with atomic_output(target) as f:
        f.write(page)
    return [target, *(p for _, p in plots)]
