"""Sessions of readings in one SQLite file: each reading committed as it arrives.

    store = orvex.Store("runs.sqlite")           # orvex.Store() opens the default store
    with orvex.Orvex(simulator=True) as meter, store.session("warm-up", meter) as s:
        for timed in meter.stream(interval=1.0, duration=3600):
            s.add(timed.reading, timed)
    data = store.readings(store.sessions()[-1].id)
    data.columns["luminance_cd_m2"], data.to_dataframe()

The file is in WAL mode with `synchronous=NORMAL`: a committed reading survives the process
being killed at any moment (power loss may take the last few; `durable=True` syncs every
commit). Arrays are stored as typed binary blobs. Several processes may log into one store
at once; a writer waits up to `busy_timeout` seconds for another's commit.
"""

from __future__ import annotations

import datetime
import os
import socket
import sqlite3
import time
import types
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any, Protocol, Self

import numpy as np
import numpy.typing as npt

from .errors import OutputError
from .quantities import FIGURES, SPOT, WAVEFORM_SCALARS, reading_dict, split_arrays

if TYPE_CHECKING:
    from .device import Orvex

__all__ = [
    "SCHEMA_VERSION",
    "Session",
    "SessionInfo",
    "SessionReadings",
    "Store",
    "StoreError",
    "default_path",
    "utc_text",
]

SCHEMA_VERSION = 1

# Reading columns besides the quantities: order of the live output.
_HEAD = ("utc_time", "elapsed_s", "overrun_s", "mode", "duration_ms")
_SPOT_KEYS = tuple(q.key for q in SPOT)
_FIGURE_KEYS = tuple(q.key for q in FIGURES)
_WAVE_KEYS = tuple(q.key for q in WAVEFORM_SCALARS)
_TEXT_KEYS = frozenset({"ieee1789_region", "note", "sensor", "kind"})
_INT_KEYS = frozenset({"mode", "duration_ms", "samples", "m"})
# Every value column of the readings table, in export order.
VALUE_KEYS: tuple[str, ...] = (*_HEAD[3:], *_SPOT_KEYS, *_WAVE_KEYS, *_FIGURE_KEYS, "note")


def _sql_type(key: str) -> str:
    return "TEXT" if key in _TEXT_KEYS else "INTEGER" if key in _INT_KEYS else "REAL"


_SCHEMA_V1 = f"""
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    started_utc TEXT NOT NULL,
    ended_utc TEXT,
    ended TEXT,
    reason TEXT NOT NULL DEFAULT '',
    identification TEXT, port TEXT, simulator INTEGER,
    channel INTEGER, channel_name TEXT, mode INTEGER,
    sync_mode INTEGER, sync_parameter TEXT, speed_mode INTEGER,
    library_version TEXT, command TEXT, host TEXT, pid INTEGER
);
CREATE TABLE readings (
    id INTEGER PRIMARY KEY,
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    sensor TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL,
    utc_ms INTEGER NOT NULL,
    elapsed_s REAL NOT NULL,
    overrun_s REAL,
    {", ".join(f'"{k}" {_sql_type(k)}' for k in VALUE_KEYS)},
    UNIQUE (session_id, seq, sensor)
);
CREATE TABLE arrays (
    reading_id INTEGER NOT NULL REFERENCES readings(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    dtype TEXT NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (reading_id, name)
) WITHOUT ROWID;
"""

# Each entry brings a store from the version before it to its own.
MIGRATIONS: dict[int, Callable[[sqlite3.Connection], None]] = {
    1: lambda db: _run_script(db, _SCHEMA_V1),
}


def _run_script(db: sqlite3.Connection, script: str) -> None:
    # executescript() would commit the migration's transaction half way.
    for statement in script.split(";"):
        if statement.strip():
            db.execute(statement)


_SESSION_META = (
    "identification",
    "port",
    "simulator",
    "channel",
    "channel_name",
    "mode",
    "sync_mode",
    "sync_parameter",
    "speed_mode",
    "library_version",
)


class StoreError(OutputError):
    """The store cannot be opened or written (exit code 6)."""


def default_path() -> Path:
    """The default store: sessions.sqlite in the user's data directory."""
    import platformdirs

    return Path(platformdirs.user_data_dir("orvex", appauthor=False)) / "sessions.sqlite"


def utc_text(utc_ms: int) -> str:
    """UTC time in ISO 8601 with milliseconds, from milliseconds since the epoch."""
    moment = datetime.datetime.fromtimestamp(utc_ms / 1000, datetime.UTC)
    return moment.isoformat(timespec="milliseconds")


def _now_text() -> str:
    return utc_text(time.time_ns() // 1_000_000)


class TimedLike(Protocol):
    """When a reading was taken (what `Orvex.stream` yields besides the reading)."""

    @property
    def utc_ms(self) -> int: ...
    @property
    def elapsed(self) -> float: ...
    @property
    def overrun(self) -> float: ...


@dataclass(frozen=True)
class SessionInfo:
    """One session as `Store.sessions()` lists it."""

    id: int
    name: str
    start: str
    """UTC start, ISO 8601."""
    end: str | None
    """UTC end; None while it runs, or when its process died without ending it."""
    instrument: str
    port: str
    mode: int | None
    """Measure mode read from the instrument when the session began."""
    counts: dict[str, int]
    """Readings by kind ("spot", "both", "waveform", "colour_waveform", "jeita")."""
    ended: str | None
    """How it ended: "completed", "interrupted", "cut short", "failed"; None if not ended."""
    reason: str
    command: str
    metadata: dict[str, Any] = field(default_factory=dict)

    @property
    def duration(self) -> float | None:
        """Seconds from start to end (None while not ended)."""
        if self.end is None:
            return None
        return (
            datetime.datetime.fromisoformat(self.end) - datetime.datetime.fromisoformat(self.start)
        ).total_seconds()


@dataclass
class SessionReadings:
    """A session's readings: one column array per key, and each reading's arrays."""

    session: SessionInfo
    columns: dict[str, npt.NDArray[Any]]
    """utc_time, elapsed_s, overrun_s, kind, sensor and every quantity any reading has."""
    arrays: list[dict[str, npt.NDArray[Any]]]
    """Per reading (same order as the columns), its arrays by key; empty for spot readings."""

    def __len__(self) -> int:
        return len(self.columns["elapsed_s"])

    def to_dataframe(self) -> Any:
        """The columns as a `pandas.DataFrame` (needs pandas)."""
        try:
            import pandas  # type: ignore[import-untyped,unused-ignore]
        except ImportError:
            raise ImportError("to_dataframe() needs pandas: pip install pandas") from None
        frame = pandas.DataFrame(self.columns)
        frame["utc_time"] = pandas.to_datetime(frame["utc_time"], format="ISO8601")
        return frame


class Session:
    """A session being recorded; `add` commits each reading at once."""

    def __init__(self, store: Store, session_id: int) -> None:
        self._store = store
        self.id = session_id
        self.count = 0
        self._start = time.monotonic()
        self._ended = False

    def add(
        self, reading: Any, timed: TimedLike | None = None, *, extra: dict[str, Any] | None = None
    ) -> int:
        """Stores one reading (with when it was taken; now when `timed` is None) and
        commits it. Returns its sequence number in the session."""
        from .records import BothReading

        if timed is None:
            utc_ms, elapsed, overrun = (
                time.time_ns() // 1_000_000,
                time.monotonic() - self._start,
                0.0,
            )
        else:
            utc_ms, elapsed, overrun = timed.utc_ms, timed.elapsed, timed.overrun
        seq = self.count
        kind = _kind(reading)
        parts: list[tuple[str, dict[str, Any]]]
        if isinstance(reading, BothReading):
            parts = [("inner", reading_dict(reading.inner)), ("outer", reading_dict(reading.outer))]
        else:
            parts = [("", reading_dict(reading))]
        rows = []
        for sensor, values in parts:
            scalars, arrays = split_arrays({**values, **(extra or {})})
            rows.append((sensor, scalars, arrays))
        self._store._insert(self.id, seq, kind, utc_ms, elapsed, overrun, rows)
        self.count += 1
        return seq

    def end(self, ended: str = "completed", reason: str = "") -> None:
        """Records how the session ended (once; later calls change nothing)."""
        if self._ended:
            return
        self._store._end(self.id, ended, reason)
        self._ended = True


def _kind(reading: Any) -> str:
    from .records import BothReading, ColourWaveform, JeitaSpectrum, SpotReading, Waveform

    for cls, name in (
        (SpotReading, "spot"),
        (BothReading, "both"),
        (Waveform, "waveform"),
        (ColourWaveform, "colour_waveform"),
        (JeitaSpectrum, "jeita"),
    ):
        if isinstance(reading, cls):
            return name
    raise TypeError(f"not a reading: {type(reading).__name__}")


def how_it_ended(exc: BaseException | None) -> tuple[str, str]:
    """("completed", "") or how an exception ended a run, with the reason."""
    if exc is None:
        return "completed", ""
    if isinstance(exc, KeyboardInterrupt):
        return "interrupted", str(exc) or "SIGINT"
    if isinstance(exc, SystemExit):
        return "interrupted", f"exit {exc.code}"
    return "failed", f"{type(exc).__name__}: {exc}"


class Store:
    """A SQLite file of sessions; created (or brought to the current schema) when opened."""

    def __init__(
        self,
        path: str | os.PathLike[str] | None = None,
        *,
        busy_timeout: float = 30.0,
        durable: bool = False,
    ) -> None:
        self.path = Path(path) if path is not None else default_path()
        try:
            self.path.parent.mkdir(parents=True, exist_ok=True)
            self._db = sqlite3.connect(
                self.path, timeout=busy_timeout, isolation_level=None, check_same_thread=False
            )
        except (OSError, sqlite3.Error) as e:
            raise StoreError(f"cannot open the store {self.path}: {e}") from e
        try:
            # Large pages keep a waveform's blobs in few pages (set only while the file is new).
            self._db.execute("PRAGMA page_size=65536")
            self._db.execute("PRAGMA journal_mode=WAL")
            self._db.execute(f"PRAGMA synchronous={'FULL' if durable else 'NORMAL'}")
            self._db.execute("PRAGMA foreign_keys=ON")
            self._migrate()
        except sqlite3.Error as e:
            self._db.close()
            raise StoreError(f"cannot use the store {self.path}: {e}") from e

    # --- schema -----------------------------------------------------------------------------
    @property
    def version(self) -> int:
        """The schema version of the file."""
        row = self._db.execute("PRAGMA user_version").fetchone()
        return int(row[0])

    def _migrate(self) -> None:
        with self._write():
            found = self.version
            if found > SCHEMA_VERSION:
                raise StoreError(
                    f"{self.path} has schema version {found}; this orvex knows "
                    f"up to {SCHEMA_VERSION}: update orvex to open it"
                )
            for version in range(found + 1, SCHEMA_VERSION + 1):
                MIGRATIONS[version](self._db)
                self._db.execute(f"PRAGMA user_version={version}")

    class _Tx:
        def __init__(self, db: sqlite3.Connection, path: Path) -> None:
            self.db, self.path = db, path

        def __enter__(self) -> sqlite3.Connection:
            self.db.execute("BEGIN IMMEDIATE")
            return self.db

        def __exit__(
            self,
            exc_type: type[BaseException] | None,
            exc: BaseException | None,
            tb: types.TracebackType | None,
        ) -> None:
            if exc_type is None:
                try:
                    self.db.execute("COMMIT")
                    return
                except sqlite3.Error as e:
                    if self.db.in_transaction:
                        self.db.execute("ROLLBACK")
                    raise StoreError(f"cannot write to the store {self.path}: {e}") from e
            if self.db.in_transaction:
                self.db.execute("ROLLBACK")
            if isinstance(exc, sqlite3.Error):
                raise StoreError(f"cannot write to the store {self.path}: {exc}") from exc

    def _write(self) -> Store._Tx:
        """A write transaction, taken at once (so two writers queue, not deadlock)."""
        return Store._Tx(self._db, self.path)

    # --- recording --------------------------------------------------------------------------
    def session(
        self,
        name: str,
        meter: Orvex | None = None,
        command: str | None = None,
        metadata: dict[str, Any] | None = None,
    ) -> _SessionBlock:
        """A new session, recorded until the `with` block ends.

        With `meter`, the instrument's identification, channel, mode, synchronisation and
        speed are read and kept; `metadata` entries override them.
        """
        meta: dict[str, Any] = dict.fromkeys(_SESSION_META)
        if meter is not None:
            meta.update(instrument_metadata(meter))
        meta.update(metadata or {})
        meta = {k: meta.get(k) for k in _SESSION_META}
        with self._write() as db:
            cur = db.execute(
                f"INSERT INTO sessions (name, started_utc, command, host, pid, "
                f"{', '.join(_SESSION_META)}) VALUES (?, ?, ?, ?, ?, "
                f"{', '.join('?' * len(_SESSION_META))})",
                (name, _now_text(), command, socket.gethostname(), os.getpid(), *meta.values()),
            )
            session_id = int(cur.lastrowid or 0)
        return _SessionBlock(Session(self, session_id))

    def _insert(
        self,
        session_id: int,
        seq: int,
        kind: str,
        utc_ms: int,
        elapsed: float,
        overrun: float,
        rows: Sequence[tuple[str, dict[str, Any], dict[str, Any]]],
    ) -> None:
        with self._write() as db:
            for sensor, scalars, arrays in rows:
                keys = [k for k in scalars if k in _VALUE_SET]
                cur = db.execute(
                    f"INSERT INTO readings (session_id, seq, sensor, kind, utc_ms, elapsed_s, "
                    f"overrun_s{''.join(f', "{k}"' for k in keys)}) "
                    f"VALUES (?, ?, ?, ?, ?, ?, ?{', ?' * len(keys)})",
                    (
                        session_id,
                        seq,
                        sensor,
                        kind,
                        utc_ms,
                        elapsed,
                        overrun,
                        *(_plain(scalars[k]) for k in keys),
                    ),
                )
                reading_id = cur.lastrowid
                if arrays:
                    db.executemany(
                        "INSERT INTO arrays (reading_id, name, dtype, data) VALUES (?, ?, ?, ?)",
                        [
                            (reading_id, name, a.dtype.str, np.ascontiguousarray(a).data)
                            for name, a in arrays.items()
                        ],
                    )

    def _end(self, session_id: int, ended: str, reason: str) -> None:
        with self._write() as db:
            db.execute(
                "UPDATE sessions SET ended_utc = ?, ended = ?, reason = ? WHERE id = ?",
                (_now_text(), ended, reason, session_id),
            )

    # --- reading back -----------------------------------------------------------------------
    def sessions(self) -> list[SessionInfo]:
        """Every session, oldest first."""
        counts: dict[int, dict[str, int]] = {}
        for sid, kind, n in self._db.execute(
            "SELECT session_id, kind, COUNT(DISTINCT seq) FROM readings GROUP BY session_id, kind"
        ):
            counts.setdefault(sid, {})[kind] = n
        cur = self._db.execute("SELECT * FROM sessions ORDER BY id")
        names = [d[0] for d in cur.description]
        out = []
        for row in cur.fetchall():
            r = dict(zip(names, row))
            out.append(
                SessionInfo(
                    id=r["id"],
                    name=r["name"],
                    start=r["started_utc"],
                    end=r["ended_utc"],
                    instrument=r["identification"] or "",
                    port=r["port"] or "",
                    mode=r["mode"],
                    counts=counts.get(r["id"], {}),
                    ended=r["ended"],
                    reason=r["reason"],
                    command=r["command"] or "",
                    metadata={k: r[k] for k in (*_SESSION_META, "host", "pid")},
                )
            )
        return out

    def session_info(self, session: int | str) -> SessionInfo:
        """One session by id, or by name (the latest of that name)."""
        found = [
            s
            for s in self.sessions()
            if s.id == session or s.name == session or str(s.id) == str(session)
        ]
        if not found:
            raise StoreError(f"no session {session!r} in {self.path}")
        return found[-1]

    def readings(self, session: int | str, *, arrays: bool = True) -> SessionReadings:
        """A session's readings as numpy columns (and each reading's arrays)."""
        info = self.session_info(session)
        cur = self._db.execute(
            f"SELECT id, utc_ms, elapsed_s, overrun_s, kind, sensor"
            f"{''.join(f', "{k}"' for k in VALUE_KEYS)} FROM readings "
            f"WHERE session_id = ? ORDER BY seq, sensor",
            (info.id,),
        )
        rows = cur.fetchall()
        cols = list(zip(*rows)) if rows else [()] * (6 + len(VALUE_KEYS))
        ids = cols[0]
        utc_ms = np.array(cols[1], dtype=np.int64)
        stamps = (
            np.datetime_as_string(utc_ms.astype("datetime64[ms]"), unit="ms")
            if rows
            else np.array([], dtype=str)
        )
        columns: dict[str, npt.NDArray[Any]] = {
            "utc_time": np.char.add(stamps, "+00:00"),
            "elapsed_s": np.array(cols[2], dtype=np.float64),
            "overrun_s": np.array(cols[3], dtype=np.float64),
            "kind": np.array(cols[4], dtype=str),
            "sensor": np.array(cols[5], dtype=str),
        }
        for k, values in zip(VALUE_KEYS, cols[6:]):
            if values.count(None) == len(values):
                continue  # a quantity no reading of this session has
            if k in _TEXT_KEYS:
                columns[k] = np.array(["" if v is None else v for v in values], dtype=str)
            elif k in _INT_KEYS and None not in values:
                columns[k] = np.array(values, dtype=np.int64)
            else:
                columns[k] = np.array(values, dtype=np.float64)  # None becomes NaN
        per_reading: list[dict[str, npt.NDArray[Any]]] = [{} for _ in ids]
        if arrays and ids:
            index = {rid: i for i, rid in enumerate(ids)}
            for rid, name, dtype, data in self._db.execute(
                "SELECT a.reading_id, a.name, a.dtype, a.data FROM arrays a "
                "JOIN readings r ON r.id = a.reading_id WHERE r.session_id = ?",
                (info.id,),
            ):
                per_reading[index[rid]][name] = np.frombuffer(data, dtype=np.dtype(dtype))
        return SessionReadings(info, columns, per_reading)

    def integrity(self) -> str:
        """SQLite's integrity check of the file ("ok" when sound)."""
        return str(self._db.execute("PRAGMA integrity_check").fetchone()[0])

    def close(self) -> None:
        self._db.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


_VALUE_SET = frozenset(VALUE_KEYS)


def _plain(value: Any) -> Any:
    if isinstance(value, (np.floating, np.integer)):
        value = value.item()
    if isinstance(value, float) and not np.isfinite(value):
        return None
    return value


class _SessionBlock:
    """`with store.session(...) as s:` ends the session on leaving the block."""

    def __init__(self, session: Session) -> None:
        self.session = session

    def __enter__(self) -> Session:
        return self.session

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        tb: types.TracebackType | None,
    ) -> None:
        ended, reason = how_it_ended(exc)
        try:
            self.session.end(ended, reason)
        except StoreError:
            if exc is None:
                raise


def instrument_metadata(meter: Orvex) -> dict[str, Any]:
    """What the instrument says about itself and its settings, for a session's record."""
    status = meter.status()
    ok_speed, speed = meter.device.GetSpeedMode()
    return {
        "identification": status.identification,
        "port": meter.port,
        "simulator": meter.simulator is not None,
        "channel": status.channel,
        "channel_name": status.channel_name,
        "mode": status.mode,
        "sync_mode": status.sync_mode,
        "sync_parameter": status.sync_parameter,
        "speed_mode": speed if ok_speed else None,
        "library_version": status.library_version,
    }


def iter_export_rows(data: SessionReadings) -> Iterator[list[Any]]:
    """Rows of a session's columns (for writers that go row by row)."""
    keys = list(data.columns)
    for i in range(len(data)):
        yield [data.columns[k][i] for k in keys]
