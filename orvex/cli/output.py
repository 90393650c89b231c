"""Output formats: a table on the screen, or csv / json with a metadata header, to standard
output or a file."""

from __future__ import annotations

import csv
import io
import json
import math
import os
import shutil
import stat
import sys
import tempfile
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt
from rich.console import Console
from rich.table import Table

from ..errors import OutputError

FORMATS = ("table", "csv", "json")


def clean(value: Any) -> Any:
    """Plain JSON values: arrays to lists, non-finite floats to None."""
    if isinstance(value, np.ndarray):
        if value.dtype == np.float32:  # shortest text that reads back as the same float32
            return [
                float(v) if v not in ("nan", "inf", "-inf") else None
                for v in value.astype(str).tolist()
            ]
        return [clean(v) for v in value.tolist()]
    if isinstance(value, dict):
        return {k: clean(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [clean(v) for v in value]
    if isinstance(value, (float, np.floating)):
        return float(value) if math.isfinite(value) else None
    return value


def write_stdout(text: str) -> None:
    """Writes `text` to standard output unbuffered, so that a reader that went away
    (`| head -0`) raises BrokenPipeError here and leaves nothing to flush at exit."""
    sys.stdout.flush()
    data = text.encode("utf-8")
    while data:
        data = data[os.write(sys.stdout.fileno(), data) :]


def write_file(path: str, text: str) -> None:
    """Writes `text` to `path`: a regular file is replaced at once (written beside it and
    renamed), so a failure leaves the earlier file whole; anything else is written to."""
    try:
        regular = not os.path.exists(path) or stat.S_ISREG(os.stat(path).st_mode)
        if not regular:
            with open(path, "w", encoding="utf-8", newline="") as f:
                f.write(text)
            return
        folder = os.path.dirname(os.path.abspath(path))
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=".orvex-", suffix=".part")
        try:
            with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.replace(temporary, path)
        except BaseException:
            os.unlink(temporary)
            raise
    except OSError as e:
        raise OutputError(f"cannot write {path}: {e.strerror or e}") from e


def csv_text(
    metadata: dict[str, Any],
    header: Sequence[str],
    columns: Sequence[Sequence[Any] | npt.NDArray[Any]],
    *,
    header_first: bool = False,
) -> str:
    """CSV text: the metadata as `# key: value` lines and the header row (the header first
    when `header_first`, as numpy's genfromtxt wants it), then the rows."""
    stream = io.StringIO()
    writer = csv.writer(stream, lineterminator="\n")
    if header_first:
        writer.writerow(header)
    for key, value in metadata.items():
        stream.write(f"# {key}: {'' if value is None else value}\n")
    if not header_first:
        writer.writerow(header)
    for row in zip(*(clean(c) if isinstance(c, np.ndarray) else c for c in columns)):
        writer.writerow(["" if v is None else v for v in clean(list(row))])
    return stream.getvalue()


def spectrum_path(path: str) -> str:
    """Where the spectrum of a waveform written to `path` goes: w.csv -> w.spectrum.csv."""
    stem = path[: -len(".csv")] if path.lower().endswith(".csv") else path
    return stem + ".spectrum.csv"


class Output:
    """Writes one result in the chosen format to standard output or a file."""

    def __init__(self, fmt: str, path: str | None, metadata: dict[str, Any]) -> None:
        self.format = fmt
        self.path = path
        self.metadata = metadata

    def _emit(self, text: str) -> None:
        if self.path is None:
            write_stdout(text)
        else:
            write_file(self.path, text)

    def table(self, title: str, rows: Sequence[tuple[str, str]]) -> None:
        """A two-column table of names and values."""
        table = Table(show_header=False)
        table.add_column(style="bold")
        table.add_column(max_width=90)
        for key, value in rows:
            table.add_row(key, value)
        self._rich(title, table)

    def grid(
        self, title: str, header: Sequence[str], rows: Sequence[Sequence[str]], numbers: bool = True
    ) -> None:
        """A table with a header row."""
        table = Table()
        for name in header:
            table.add_column(name, justify="right" if numbers else "left")
        for row in rows:
            table.add_row(*row)
        self._rich(title, table if rows else None)

    def _rich(self, title: str, table: Table | None) -> None:
        terminal = self.path is None and sys.stdout.isatty()
        buffer = io.StringIO()
        # Into a file or pipe, tables take the width they need (up to 200 columns).
        width = shutil.get_terminal_size().columns if terminal else 200
        console = Console(file=buffer, width=width, highlight=False, force_terminal=terminal)
        console.print(title, markup=False)
        if table is not None:
            console.print(table)
        self._emit(buffer.getvalue())

    def csv(
        self,
        extra: dict[str, Any],
        header: Sequence[str],
        columns: Sequence[Sequence[Any] | npt.NDArray[Any]],
    ) -> None:
        """`# key: value` metadata lines, then a header row and the rows."""
        self._emit(csv_text({**self.metadata, **extra}, header, columns))

    def json(self, body: dict[str, Any]) -> None:
        """One object: the metadata and the body."""
        text = json.dumps(clean({"metadata": self.metadata, **body}), indent=1, ensure_ascii=False)
        self._emit(text + "\n")
