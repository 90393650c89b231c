"""Sessions of readings in one SQLite file: each reading committed as it arrives.

    store = orvex.Store("runs.sqlite")           # orvex.Store() opens the default store
    with orvex.Orvex(simulator=True) as meter, store.session("warm-up", meter) as s:
        for timed in meter.stream(interval=1.0, duration=3600):
            s.add(timed.reading, timed)
    data = store.readings(store.sessions()[-1].id)
    data.columns["luminance_cd_m2"], data.to_dataframe()

The file is in WAL mode with `synchronous=NORMAL`: a committed reading survives the process
being killed at any moment (power loss may take the last few; `durable=True` syncs every
commit). A reading's numbers are one packed row, its arrays typed binary blobs, each with
a CRC-32 checked when it is read back. `extra` values that are not quantities are the
caller's own columns. Several processes may log into one store at once; a writer waits up
to `busy_timeout` seconds for another's commit. Within a process, threads may share one
`Store`: each call is one unit under its lock.
"""

from __future__ import annotations

import datetime
import os
import re
import socket
import sqlite3
import struct
import threading
import time
import types
import urllib.parse
import zlib
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any, Protocol, Self

import numpy as np
import numpy.typing as npt
import platformdirs

from orvex.instrument.errors import StoreError, StoreWriteError
from orvex.instrument.quantities import BY_KEY, FIGURES, SPOT, WAVEFORM_SCALARS, split_arrays
from orvex.instrument.records import (
    BothReading,
    ColourWaveform,
    JeitaSpectrum,
    SpotReading,
    Waveform,
    reading_dict,
)
from orvex.instrument.schedule import utc_text
from orvex.output.formats import plain

if TYPE_CHECKING:
    from orvex.instrument.device import Orvex

__all__ = [
    "KIND_CHARACTERISATION",
    "KIND_DIMMING_SWEEP",
    "KIND_QUALIFICATION",
    "KIND_RESPONSE_TIME",
    "SCHEMA_VERSION",
    "SESSION_KINDS",
    "Committed",
    "StoredReading",
    "Session",
    "SessionInfo",
    "SessionReadings",
    "Store",
    "StoreError",
    "StoreWriteError",
    "check_session_kind",
    "check_session_name",
    "session_key",
    "default_path",
    "utc_text",
]

SCHEMA_VERSION = 4

# What kind of run a session is (None: an ordinary recording); the kinds orvex writes.
KIND_CHARACTERISATION = "characterisation"
KIND_QUALIFICATION = "qualification"
KIND_RESPONSE_TIME = "response-time"
KIND_DIMMING_SWEEP = "dimming-sweep"
SESSION_KINDS = (KIND_CHARACTERISATION, KIND_QUALIFICATION, KIND_RESPONSE_TIME, KIND_DIMMING_SWEEP)
_SESSION_KIND = re.compile(r"[a-z0-9-]{1,32}")

# Reading columns besides the quantities: order of the live output.
_HEAD = ("utc_time", "elapsed_s", "overrun_s", "mode", "duration_ms")
_SPOT_KEYS = tuple(q.key for q in SPOT)
_FIGURE_KEYS = tuple(q.key for q in FIGURES)
_WAVE_KEYS = tuple(q.key for q in WAVEFORM_SCALARS)
_TEXT_KEYS = frozenset({"ieee1789_region", "note", "sensor", "kind"})
_INT_KEYS = frozenset({"mode", "duration_ms", "samples", "m"})
# Every value column of a session's readings, in export order.
VALUE_KEYS: tuple[str, ...] = (*_HEAD[3:], *_SPOT_KEYS, *_WAVE_KEYS, *_FIGURE_KEYS, "note")
# The values packed into a reading's blob, in this order (the text ones are columns).
_PACKED_KEYS: tuple[str, ...] = (
    "utc_ms",
    "elapsed_s",
    "overrun_s",
    *(k for k in VALUE_KEYS if k not in _TEXT_KEYS),
)
_SCALAR_ORDER = {k: i for i, k in enumerate(_PACKED_KEYS) if i >= 3}
# A caller's own number in a packed row is named "u.NAME" (its own names never meet ours).
_USER = "u."
# Names a caller's own column cannot take: every quantity and every column of a reading.
_RESERVED = frozenset(
    {*BY_KEY, *VALUE_KEYS, *_TEXT_KEYS, "utc_ms", "utc_time", "elapsed_s", "overrun_s"}
)
_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]{0,63}")
# A reading's id: its session, its number in the session and which sensor of the reading.
_SEQ_BITS, _PART_BITS = 30, 2
_SENSORS = ("", "inner", "outer")


def _sql_type(key: str) -> str:
    return "TEXT" if key in _TEXT_KEYS else "INTEGER" if key in _INT_KEYS else "REAL"


# Each reading's arrays (a waveform's samples, a spectrum), as numpy dtype and raw bytes.
_ARRAYS = """
CREATE TABLE arrays (
    reading_id INTEGER NOT NULL REFERENCES readings(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    dtype TEXT NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY (reading_id, name)
) WITHOUT ROWID
"""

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
{_ARRAYS}
"""

# Version 2 keeps a reading in one row of a few bytes more than its values: the id orders
# it within its session (so no index is needed), and its numbers are one packed blob whose
# fields the layout names (a value the reading does not have is left out of it). A text
# field is named "note:t" when the row holds one, "note:e" when it is empty (the column is
# then NULL). session_layouts says which layouts a session's rows use.
_READINGS_V2 = f"""
CREATE TABLE layouts (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    sensor TEXT NOT NULL,
    fields TEXT NOT NULL,
    UNIQUE (kind, sensor, fields)
);
CREATE TABLE session_layouts (
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    layout INTEGER NOT NULL REFERENCES layouts(id),
    PRIMARY KEY (session_id, layout)
) WITHOUT ROWID;
CREATE TABLE readings (
    id INTEGER PRIMARY KEY,
    session_id INTEGER GENERATED ALWAYS AS (id >> {_SEQ_BITS + _PART_BITS}) VIRTUAL,
    seq INTEGER GENERATED ALWAYS AS ((id >> {_PART_BITS}) & {2**_SEQ_BITS - 1}) VIRTUAL,
    sensor TEXT GENERATED ALWAYS AS
        (CASE id & 3 WHEN 1 THEN 'inner' WHEN 2 THEN 'outer' ELSE '' END) VIRTUAL,
    layout INTEGER NOT NULL REFERENCES layouts(id),
    note TEXT,
    ieee1789_region TEXT,
    data BLOB NOT NULL
);
{_ARRAYS}
"""


def _migrate_to_v2(db: sqlite3.Connection) -> None:
    """Packs the readings of a version 1 store into version 2 rows, arrays kept."""
    db.execute("ALTER TABLE readings RENAME TO readings_v1")
    db.execute("ALTER TABLE arrays RENAME TO arrays_v1")
    _run_script(db, _READINGS_V2)
    layouts = _Layouts()
    # A file of version 1 has the columns of its day: quantities added since are not there.
    present = {row[1] for row in db.execute("PRAGMA table_info(readings_v1)")}
    keys = [k for k in VALUE_KEYS if k in present]
    cur = db.execute(
        f"SELECT id, session_id, seq, sensor, kind, utc_ms, elapsed_s, overrun_s"
        f"{''.join(f', "{k}"' for k in keys)} FROM readings_v1"
    )
    new_id: dict[int, int] = {}
    rows = []
    for old_id, sid, seq, sensor, kind, utc_ms, elapsed, overrun, *values in cur.fetchall():
        scalars = {k: v for k, v in zip(keys, values) if v is not None}
        rid = _reading_id(sid, seq, sensor)
        new_id[old_id] = rid
        rows.append(_row(db, layouts, rid, kind, utc_ms, elapsed, overrun or 0.0, scalars))
    db.executemany(
        "INSERT INTO readings (id, layout, note, ieee1789_region, data) VALUES (?, ?, ?, ?, ?)",
        (row[:5] for row, _ in rows),
    )
    db.executemany(
        "INSERT INTO arrays (reading_id, name, dtype, data) VALUES (?, ?, ?, ?)",
        (
            (new_id[rid], name, dtype, data)
            for rid, name, dtype, data in db.execute(
                "SELECT reading_id, name, dtype, data FROM arrays_v1"
            ).fetchall()
        ),
    )
    db.execute("DROP TABLE arrays_v1")
    db.execute("DROP TABLE readings_v1")


# Version 3: a checksum beside each reading and each array (SQLite keeps none of its own, so
# a flipped bit would read back as a wrong number), and the caller's own columns: their type
# per session, numbers in the packed row, texts in user_texts.
_V3 = """
ALTER TABLE readings ADD COLUMN crc INTEGER;
ALTER TABLE arrays ADD COLUMN crc INTEGER;
CREATE TABLE user_columns (
    id INTEGER PRIMARY KEY,
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('number', 'text')),
    UNIQUE (session_id, name)
);
CREATE TABLE user_texts (
    reading_id INTEGER NOT NULL REFERENCES readings(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (reading_id, name)
) WITHOUT ROWID
"""


def _migrate_to_v3(db: sqlite3.Connection) -> None:
    """Adds the checksums of the rows as they are, and the tables of the caller's columns."""
    _run_script(db, _V3)
    layouts = {
        lid: (kind, sensor, fields)
        for lid, kind, sensor, fields in db.execute("SELECT id, kind, sensor, fields FROM layouts")
    }
    db.executemany(
        "UPDATE readings SET crc = ? WHERE id = ?",
        [
            (_reading_crc(rid, layouts[lid], data, _texts(note, region, ())), rid)
            for rid, lid, note, region, data in db.execute(
                "SELECT id, layout, note, ieee1789_region, data FROM readings"
            ).fetchall()
        ],
    )
    db.executemany(
        "UPDATE arrays SET crc = ? WHERE reading_id = ? AND name = ?",
        [
            (_array_crc(rid, name, dtype, data), rid, name)
            for rid, name, dtype, data in db.execute(
                "SELECT reading_id, name, dtype, data FROM arrays"
            ).fetchall()
        ],
    )


# Before version 4 a session's kind was only in its readings: the procedures marked each
# with a text column of their own, session_kind (with "_" where the kinds now have "-"), and
# a characterisation's readings carry its procedure, in a session named after it.
_MARK, _PROCEDURE, _CHARACTERISATION_NAME = "session_kind", "procedure", "characterisation "


def _kinds_from_readings(db: sqlite3.Connection) -> dict[int, str]:
    """The kind of each session its readings say (sessions they say none of are left out):
    the one session_kind all of its readings that have one agree on, when it is a kind;
    else "characterisation" for a session named so whose readings carry a procedure."""
    found: dict[int, str] = {}
    for sid, value, distinct in db.execute(
        "SELECT c.session_id, MIN(t.value), COUNT(DISTINCT t.value) FROM user_columns c "
        "JOIN user_texts t ON t.name = c.name "
        f"AND t.reading_id BETWEEN c.session_id << {_SEQ_BITS + _PART_BITS} "
        f"AND ((c.session_id + 1) << {_SEQ_BITS + _PART_BITS}) - 1 "
        "WHERE c.name = ? AND c.type = 'text' GROUP BY c.session_id",
        (_MARK,),
    ):
        kind = str(value).replace("_", "-")
        if distinct == 1 and _SESSION_KIND.fullmatch(kind):
            found[int(sid)] = kind
    for (sid,) in db.execute(
        "SELECT s.id FROM sessions s WHERE substr(s.name, 1, ?) = ? AND EXISTS "
        "(SELECT 1 FROM user_columns c WHERE c.session_id = s.id AND c.name = ?)",
        (len(_CHARACTERISATION_NAME), _CHARACTERISATION_NAME, _PROCEDURE),
    ):
        found.setdefault(int(sid), KIND_CHARACTERISATION)
    return found


def _migrate_to_v4(db: sqlite3.Connection) -> None:
    """Adds the sessions' kind, filled for those whose readings say it."""
    db.execute("ALTER TABLE sessions ADD COLUMN kind TEXT")
    db.executemany(
        "UPDATE sessions SET kind = ? WHERE id = ?",
        [(kind, sid) for sid, kind in _kinds_from_readings(db).items()],
    )


# Each entry brings a store from the version before it to its own.
MIGRATIONS: dict[int, Callable[[sqlite3.Connection], None]] = {
    1: lambda db: _run_script(db, _SCHEMA_V1),
    2: _migrate_to_v2,
    3: _migrate_to_v3,
    4: _migrate_to_v4,
}


_ID = struct.Struct("<q")
_LAYOUT_CRC: dict[tuple[str, str, str], int] = {}


def _texts(note: str | None, region: str | None, user: Sequence[tuple[str, str]]) -> bytes | None:
    """A row's texts as its checksum covers them (None: it has none)."""
    if note is None and region is None and not user:
        return None
    parts = [note or "", region or "", *(f"{n}\0{v}" for n, v in sorted(user))]
    return "\0".join(parts).encode("utf-8", "surrogatepass")


def _layout_crc(layout: tuple[str, str, str]) -> int:
    start = _LAYOUT_CRC.get(layout)
    if start is None:
        start = _LAYOUT_CRC[layout] = zlib.crc32("\0".join(layout).encode())
    return start


def _signed(crc: int) -> int:
    # Kept as a signed 32-bit value, which SQLite stores in 4 bytes rather than 6.
    return crc - (1 << 32) if crc >= 1 << 31 else crc


def _reading_crc(rid: int, layout: tuple[str, str, str], data: Any, texts: bytes | None) -> int:
    """CRC-32 of a reading's id, its layout (kind, sensor, fields), packed numbers and texts:
    a changed byte in any of them, or a row read with another's layout, shows."""
    crc = zlib.crc32(data, zlib.crc32(_ID.pack(rid), _layout_crc(layout)))
    return _signed(crc if texts is None else zlib.crc32(texts, crc))


def _array_crc(rid: int, name: str, dtype: str, data: Any) -> int:
    return _signed(zlib.crc32(data, zlib.crc32(_ID.pack(rid) + f"{name}\0{dtype}\0".encode())))


def _first_damaged(
    ids: list[int],
    lids: list[int],
    blobs: list[bytes],
    crcs: list[int | None],
    layouts: dict[int, tuple[str, str, str]],
    texts: dict[int, tuple[str | None, str | None]],
    user_texts: dict[int, list[tuple[str, str]]],
) -> int | None:
    """The id of the first row that does not match its checksum (with its note and region
    from `texts`), or None. `_reading_crc` for every row read, its loops run by map()."""
    starts = {lid: _layout_crc(layout) for lid, layout in layouts.items()}
    unknown = next((rid for rid, lid in zip(ids, lids) if lid not in starts), None)
    if unknown is not None:
        return unknown
    seeds = map(zlib.crc32, map(_ID.pack, ids), map(starts.__getitem__, lids))
    computed = list(map(zlib.crc32, blobs, seeds))
    if texts or user_texts:
        for i, rid in enumerate(ids):
            if rid in texts or rid in user_texts:
                note, region = texts.get(rid, (None, None))
                extra = _texts(note, region, user_texts.get(rid, ()))
                computed[i] = zlib.crc32(extra or b"", computed[i])
    missing = next((rid for rid, crc in zip(ids, crcs) if crc is None), None)
    if missing is not None:
        return missing
    bad = np.flatnonzero(
        np.array(computed, dtype=np.int64) != (np.array(crcs, dtype=np.int64) & 0xFFFFFFFF)
    )
    return ids[int(bad[0])] if bad.size else None


def _run_script(db: sqlite3.Connection, script: str) -> None:
    # executescript() would commit the migration's transaction half way.
    for statement in script.split(";"):
        if statement.strip():
            db.execute(statement)


_INSERT_READING = (
    "INSERT INTO readings (id, layout, note, ieee1789_region, data, crc) VALUES (?, ?, ?, ?, ?, ?)"
)


def _reading_id(session_id: int, seq: int, sensor: str) -> int:
    if not 0 <= seq < 2**_SEQ_BITS:
        raise StoreWriteError(f"a session holds at most {2**_SEQ_BITS} readings")
    return (session_id << (_SEQ_BITS + _PART_BITS)) | (seq << _PART_BITS) | _SENSORS.index(sensor)


def _session_range(session_id: int) -> tuple[int, int]:
    first = session_id << (_SEQ_BITS + _PART_BITS)
    return first, first + (1 << (_SEQ_BITS + _PART_BITS)) - 1


class _Layouts:
    """Layout ids by (kind, sensor, fields), which sessions use them, and the type of each
    session's own columns; what a rolled back transaction added is forgotten."""

    def __init__(self) -> None:
        self.ids: dict[tuple[str, str, str], int] = {}
        self.used: set[tuple[int, int]] = set()
        self.types: dict[tuple[int, str], str] = {}
        self.pending: dict[tuple[str, str, str], int] = {}
        self.pending_used: set[tuple[int, int]] = set()
        self.pending_types: dict[tuple[int, str], str] = {}

    def user_type(self, db: sqlite3.Connection, session_id: int, name: str, kind: str) -> None:
        """Records that the session's column `name` holds numbers or texts (`kind`); a value
        of the other kind is refused."""
        key = (session_id, name)
        known = self.types.get(key) or self.pending_types.get(key)
        if known is None:
            row = db.execute(
                "SELECT type FROM user_columns WHERE session_id = ? AND name = ?", key
            ).fetchone()
            if row is None:
                db.execute(
                    "INSERT INTO user_columns (session_id, name, type) VALUES (?, ?, ?)",
                    (*key, kind),
                )
            known = self.pending_types[key] = kind if row is None else str(row[0])
        if known != kind:
            raise ValueError(
                f"column {name!r} of session {session_id} holds {known}s: "
                f"a {kind} cannot be stored in it"
            )

    def id(self, db: sqlite3.Connection, session_id: int, key: tuple[str, str, str]) -> int:
        found = self.ids.get(key) or self.pending.get(key)
        if found is None:
            db.execute("INSERT OR IGNORE INTO layouts (kind, sensor, fields) VALUES (?, ?, ?)", key)
            row = db.execute(
                "SELECT id FROM layouts WHERE kind = ? AND sensor = ? AND fields = ?", key
            ).fetchone()
            found = self.pending[key] = int(row[0])
        if (session_id, found) not in self.used and (session_id, found) not in self.pending_used:
            db.execute(
                "INSERT OR IGNORE INTO session_layouts (session_id, layout) VALUES (?, ?)",
                (session_id, found),
            )
            self.pending_used.add((session_id, found))
        return found

    def committed(self, ok: bool) -> None:
        if ok:
            self.ids.update(self.pending)
            self.used |= self.pending_used
            self.types.update(self.pending_types)
        self.pending.clear()
        self.pending_used.clear()
        self.pending_types.clear()


_STRUCT_CODE = {"i8": "q", "i4": "i", "f8": "d"}


class _RowPlan:
    """How rows whose numbers have one shape (which keys, in which order, integers of which
    width) are packed: the order of the packed fields, their layout text and their struct."""

    __slots__ = ("fields", "order", "packer")

    def __init__(self, shape: tuple[str, ...], overrun: bool) -> None:
        named = [tuple(entry.split(":")) for entry in shape]
        # The caller's own numbers after ours, by name.
        last = len(_SCALAR_ORDER)
        order = sorted(
            range(len(named)), key=lambda i: (_SCALAR_ORDER.get(named[i][0], last), named[i][0])
        )
        head = [("utc_ms", "i8"), ("elapsed_s", "f8")] + ([("overrun_s", "f8")] if overrun else [])
        packed = head + [named[i] for i in order]
        self.order = order
        self.fields = " ".join(f"{k}:{c}" for k, c in packed)
        self.packer = struct.Struct("<" + "".join(_STRUCT_CODE[c] for _, c in packed))


_ROW_PLANS: dict[tuple[tuple[str, ...], bool], _RowPlan] = {}


# A readings row (id, layout, note, ieee1789_region, data, crc), with the texts of the
# caller's own columns.
_Row = tuple[tuple[int, int, str | None, str | None, bytes, int], list[tuple[str, str]]]


def _row(
    db: sqlite3.Connection,
    layouts: _Layouts,
    rid: int,
    kind: str,
    utc_ms: int,
    elapsed: float,
    overrun: float,
    scalars: dict[str, Any],
) -> _Row:
    """A readings row: its numbers packed in `_PACKED_KEYS` order (the caller's own after
    them), leaving out those it does not have (None, NaN, infinities) and an overrun of 0."""
    shape: list[str] = []
    numbers: list[Any] = []
    user_texts: list[tuple[str, str]] = []
    session_id = rid >> (_SEQ_BITS + _PART_BITS)
    for k, v in scalars.items():
        if v is None:
            continue
        if k not in _SCALAR_ORDER:
            if k in _RESERVED:
                continue  # the texts, below
            if isinstance(v, str):
                layouts.user_type(db, session_id, k, "text")
                user_texts.append((k, v))
                continue
            layouts.user_type(db, session_id, k, "number")
            k = _USER + k
        if k in _INT_KEYS or (k.startswith(_USER) and isinstance(v, (int, np.integer))):
            v = plain(v)
            if v is None:
                continue
            v = int(v)
            shape.append(f"{k}:i4" if -(2**31) <= v < 2**31 else f"{k}:i8")
        else:
            if type(v) is not float:
                v = plain(v)
                if v is None:
                    continue
                v = float(v)
            elif v - v != 0.0:  # NaN or an infinity: left out
                continue
            shape.append(f"{k}:f8")
        numbers.append(v)
    key = (tuple(shape), bool(overrun))
    plan = _ROW_PLANS.get(key)
    if plan is None:
        plan = _ROW_PLANS.setdefault(key, _RowPlan(*key))
    head = (
        (int(utc_ms), float(elapsed), float(overrun)) if overrun else (int(utc_ms), float(elapsed))
    )
    data = plan.packer.pack(*head, *[numbers[i] for i in plan.order])
    fields = plan.fields
    texts: list[str | None] = []
    for k in ("note", "ieee1789_region"):
        v = scalars.get(k)
        if v is not None:
            fields += f" {k}:{'t' if v else 'e'}"
        texts.append(v or None)
    layout = (kind, _SENSORS[rid & 3], fields)
    lid = layouts.id(db, session_id, layout)
    crc = _reading_crc(rid, layout, data, _texts(texts[0], texts[1], user_texts))
    return (rid, lid, texts[0], texts[1], data, crc), user_texts


def _check_extra(extra: dict[str, Any]) -> None:
    """Refuses, before anything is written, what a reading's extra values cannot be: a name
    of ours the store does not take from the caller, a name that is not a plain identifier,
    or a value that is neither a number nor a text."""
    for k, v in extra.items():
        if k in _SCALAR_ORDER or k in ("note", "ieee1789_region") or isinstance(v, np.ndarray):
            continue
        if k in _RESERVED:
            raise ValueError(f"{k!r} is a quantity or column of the reading itself")
        if not isinstance(k, str) or not _IDENTIFIER.fullmatch(k):
            raise ValueError(
                f"a column of your own needs a plain name (letters, digits, _; at most 64, "
                f"not starting with a digit): {k!r}"
            )
        if v is not None and not isinstance(v, (str, int, float, np.integer, np.floating)):
            raise TypeError(f"column {k!r} takes a number or a text, not {type(v).__name__}")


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


# "3" and "#3" name a session by its id, so no session may be named so.
_ID_TEXT = re.compile(r"#?[0-9]+")


def session_key(session: int | str) -> int | str:
    """The id (int) or the name (str) that `session` stands for."""
    if isinstance(session, bool) or not isinstance(session, (int, np.integer, str)):
        raise TypeError(f"a session is an id or a name, not {type(session).__name__}")
    if isinstance(session, str):
        text = session.strip()
        return int(text.lstrip("#")) if _ID_TEXT.fullmatch(text) else session
    return int(session)


def check_session_name(name: str) -> str:
    """`name` if a new session may take it: a bare number ("3", "#3") is an id, never a name."""
    if not isinstance(name, str):
        raise TypeError(f"a session name is a str, not {type(name).__name__}")
    if _ID_TEXT.fullmatch(name.strip()):
        raise ValueError(
            f"a session cannot be named {name!r}: a bare number stands for a session's id"
        )
    return name


def check_session_kind(kind: str | None) -> str | None:
    """`kind` if a session may have it: None (an ordinary recording) or a short identifier
    of lower-case letters, digits and hyphens ("qualification", "response-time")."""
    if kind is None:
        return None
    if not isinstance(kind, str):
        raise TypeError(f"a session kind is a str, not {type(kind).__name__}")
    if not _SESSION_KIND.fullmatch(kind):
        raise ValueError(
            f"a session kind is 1 to 32 lower-case letters, digits and hyphens, not {kind!r}"
        )
    return kind


def _open_readonly(path: Path, busy_timeout: float) -> sqlite3.Connection:
    """A connection that never writes: the file opened read-only, and where even the WAL's
    shared memory cannot be made beside it (a read-only directory or medium), opened as
    immutable, which is sound only while there is no WAL file whose commits it would miss."""
    if not path.is_file():
        raise StoreError(f"no store at {path}")
    uri = "file:" + urllib.parse.quote(str(path.absolute()))
    for flags in ("mode=ro", "immutable=1"):
        db = sqlite3.connect(
            f"{uri}?{flags}",
            uri=True,
            timeout=busy_timeout,
            isolation_level=None,
            check_same_thread=False,
        )
        try:
            db.execute("PRAGMA user_version").fetchone()
            return db
        except sqlite3.OperationalError:
            db.close()
            wal = path.with_name(path.name + "-wal")
            if flags != "mode=ro" or (wal.exists() and wal.stat().st_size > 0):
                raise
    raise AssertionError("not reached")


def default_path() -> Path:
    """The default store: sessions.sqlite in the user's data directory."""
    return Path(platformdirs.user_data_dir("orvex", appauthor=False)) / "sessions.sqlite"


def _now_text() -> str:
    return utc_text(time.time_ns() // 1_000_000)


# What one reading becomes before it is written: session, seq, kind, UTC ms, elapsed,
# overrun, and per sensor its scalars and arrays.
_Entry = tuple[int, int, str, int, float, float, list[tuple[str, dict[str, Any], dict[str, Any]]]]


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
    identification: str
    """What the instrument identified itself as (model, serial number, firmware)."""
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
    kind: str | None = None
    """What kind of run it is ("characterisation", "qualification", "response-time",
    "dimming-sweep", or a caller's own); None for an ordinary recording."""

    @classmethod
    def from_row(cls, r: dict[str, Any], counts: dict[str, int], **more: Any) -> SessionInfo:
        """The session a sessions row (its columns by name) describes; `more` joins its
        metadata."""
        return cls(
            id=r["id"],
            name=r["name"],
            start=r["started_utc"],
            end=r["ended_utc"],
            identification=r["identification"] or "",
            port=r["port"] or "",
            mode=r["mode"],
            counts=counts,
            ended=r["ended"],
            reason=r["reason"],
            command=r["command"] or "",
            metadata={k: r[k] for k in (*_SESSION_META, "host", "pid")} | more,
            kind=r.get("kind"),
        )

    @property
    def instrument(self) -> str:
        """The same as `identification` (its earlier name)."""
        return self.identification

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
    utc_ms: npt.NDArray[np.int64] | None = None
    """UTC start of each reading, milliseconds since the epoch."""
    user_columns: dict[str, str] = field(default_factory=dict)
    """The caller's own columns (`extra` values that are not quantities): "number" or
    "text" by name, in the order they first appeared; they come after the quantities."""

    def __len__(self) -> int:
        return len(self.columns["elapsed_s"])

    def to_dataframe(self) -> Any:
        """The columns as a `pandas.DataFrame` (needs pandas)."""
        try:
            import pandas  # type: ignore[import-untyped,unused-ignore]
        except ImportError:
            raise ImportError("to_dataframe() needs pandas: pip install pandas") from None
        n = len(self)
        if self.utc_ms is None:
            utc = pandas.to_datetime(self.columns["utc_time"], format="ISO8601", utc=True)
        else:
            utc = pandas.to_datetime(self.utc_ms, unit="ms", utc=True)
        columns: dict[str, Any] = {"utc_time": utc}
        for k, v in self.columns.items():
            if k == "utc_time":
                continue
            if v.dtype.kind == "U" and n and bool((v == v[0]).all()):
                # One value throughout (kind, sensor): broadcast in the type pandas gives it.
                v = pandas.Series(v[0], index=range(n), dtype=pandas.Series(v[:1]).dtype)
            columns[k] = v
        return pandas.DataFrame(columns)


@dataclass(frozen=True)
class StoredReading:
    """One row of a reading as the store keeps it (for copying it elsewhere unchanged): its
    packed numbers in the layout `fields`, texts, arrays (name, dtype, bytes, CRC) and CRC."""

    seq: int
    sensor: str
    kind: str
    fields: str
    note: str | None
    ieee1789_region: str | None
    data: bytes
    crc: int
    user_texts: tuple[tuple[str, str], ...] = ()
    arrays: tuple[tuple[str, str, bytes, int], ...] = ()

    def reading_id(self, session_id: int) -> int:
        """The id its checksums cover, in the session `session_id` of its own store."""
        return _reading_id(session_id, self.seq, self.sensor)


@dataclass(frozen=True)
class Committed:
    """What `Store.committed_after` found: rows in order, and the session's own columns."""

    session_id: int
    readings: list[StoredReading]
    user_columns: dict[str, str]

    @property
    def last_seq(self) -> int | None:
        return self.readings[-1].seq if self.readings else None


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
        with self._store._lock:  # the number and the row it gives are one unit
            seq = self.count
            self._store._insert([self._entry(seq, reading, timed, extra)])
            self.count += 1
        return seq

    def add_many(
        self,
        items: Sequence[tuple[Any, TimedLike | None, dict[str, Any] | None]],
        values: Sequence[dict[str, Any] | None] | None = None,
    ) -> None:
        """Stores readings (reading, timed, extra) in one commit: all of them or none.
        `values`, when given, holds each reading's `reading_dict` made already (for a
        reading of both sensors it is not used: each sensor makes its own)."""
        made = values if values is not None else [None] * len(items)
        with self._store._lock:
            entries = [self._entry(self.count + i, *item, made[i]) for i, item in enumerate(items)]
            self._store._insert(entries)
            self.count += len(entries)

    def _entry(
        self,
        seq: int,
        reading: Any,
        timed: TimedLike | None,
        extra: dict[str, Any] | None,
        values: dict[str, Any] | None = None,
    ) -> _Entry:
        if timed is None:
            utc_ms, elapsed, overrun = (
                time.time_ns() // 1_000_000,
                time.monotonic() - self._start,
                0.0,
            )
        else:
            utc_ms, elapsed, overrun = timed.utc_ms, timed.elapsed, timed.overrun
        kind = _kind(reading)
        if extra:
            _check_extra(extra)
        parts: list[tuple[str, dict[str, Any]]]
        if isinstance(reading, BothReading):
            parts = [("inner", reading_dict(reading.inner)), ("outer", reading_dict(reading.outer))]
        else:
            parts = [("", reading_dict(reading) if values is None else values)]
        rows: list[tuple[str, dict[str, Any], dict[str, Any]]] = []
        for sensor, part in parts:
            if extra and not extra.keys().isdisjoint(part):
                clash = sorted(k for k in extra if k in part)
                raise ValueError(f"the reading has its own {', '.join(map(repr, clash))}")
            both = {**part, **extra} if extra else part
            if type(reading) is SpotReading and not extra:
                rows.append((sensor, both, {}))  # a spot reading has no arrays
            else:
                scalars, arrays = split_arrays(both)
                rows.append((sensor, scalars, arrays))
        return (self.id, seq, kind, utc_ms, elapsed, overrun, rows)

    def end(self, ended: str = "completed", reason: str = "") -> None:
        """Records how the session ended (once; later calls change nothing)."""
        with self._store._lock:
            if self._ended:
                return
            self._store._end(self.id, ended, reason)
            self._ended = True


def _kind(reading: Any) -> str:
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
    """A SQLite file of sessions; created (or brought to the current schema) when opened.

    One store may be used from several threads: each call (an `add`, a listing, a read) is
    one unit under the store's lock, so calls from two threads take turns and never see
    each other's half-done work.

    `readonly=True` reads without ever writing: no file is created or changed, so a store
    on a read-only medium can be listed and exported; recording raises `StoreError`. A
    version 2 or 3 store is then read as it is (version 2 has no checksums to check; the
    kinds of a version 3 store's sessions are read from their readings, as its migration
    would), an older one is brought to the current schema in a copy in memory.
    """

    def __init__(
        self,
        path: str | os.PathLike[str] | None = None,
        *,
        busy_timeout: float = 30.0,
        durable: bool = False,
        readonly: bool = False,
    ) -> None:
        self.path = Path(path) if path is not None else default_path()
        self.readonly = readonly
        self._checksums = True
        self._kind_column = True
        self._lock = threading.RLock()
        self._layouts = _Layouts()
        failed = StoreError if readonly else StoreWriteError
        try:
            if readonly:
                self._db = _open_readonly(self.path, busy_timeout)
            else:
                self.path.parent.mkdir(parents=True, exist_ok=True)
                self._db = sqlite3.connect(
                    self.path, timeout=busy_timeout, isolation_level=None, check_same_thread=False
                )
        except (OSError, sqlite3.Error) as e:
            raise failed(f"cannot open the store {self.path}: {e}") from e
        try:
            if not readonly:
                # 16 KiB pages: a waveform's blobs span few of them, and the commit of a spot
                # reading writes one (set only while the file is new).
                self._db.execute("PRAGMA page_size=16384")
                self._db.execute("PRAGMA journal_mode=WAL")
                self._db.execute(f"PRAGMA synchronous={'FULL' if durable else 'NORMAL'}")
            self._db.execute("PRAGMA foreign_keys=ON")
            self._migrate()
        except BaseException as e:
            self._db.close()
            if isinstance(e, sqlite3.Error):
                raise failed(f"cannot use the store {self.path}: {e}") from e
            raise

    # --- schema -----------------------------------------------------------------------------
    @property
    def version(self) -> int:
        """The schema version of the file."""
        with self._lock:
            row = self._db.execute("PRAGMA user_version").fetchone()
        return int(row[0])

    def _migrate(self) -> None:
        found = self.version
        if not 0 <= found <= SCHEMA_VERSION:
            raise StoreError(
                f"{self.path} has schema version {found}; this orvex knows "
                f"up to {SCHEMA_VERSION}: update orvex to open it"
                if found > SCHEMA_VERSION
                else f"{self.path} has schema version {found}, which no orvex writes"
            )
        if found == SCHEMA_VERSION:
            return  # reading needs no write transaction
        if self.readonly and found in (2, 3):
            # Read as it is (version 2: no checksums, no own columns yet): the file may be
            # large.
            self._checksums = found > 2
            self._kind_column = False
            return
        if self.readonly:
            # Migrated in a copy in memory: the file stays as it is.
            memory = sqlite3.connect(":memory:", isolation_level=None, check_same_thread=False)
            self._db.backup(memory)
            self._db.close()
            self._db = memory
        with Store._Tx(self._db, self.path, self._layouts, self._lock):
            found = self.version  # another process may have migrated it meanwhile
            for version in range(found + 1, SCHEMA_VERSION + 1):
                MIGRATIONS[version](self._db)
                self._db.execute(f"PRAGMA user_version={version}")

    class _Tx:
        def __init__(
            self, db: sqlite3.Connection, path: Path, layouts: _Layouts, lock: threading.RLock
        ) -> None:
            self.db, self.path, self.layouts, self.lock = db, path, layouts, lock

        def __enter__(self) -> sqlite3.Connection:
            self.lock.acquire()
            try:
                self.db.execute("BEGIN IMMEDIATE")
            except sqlite3.Error as e:
                self.lock.release()
                raise StoreWriteError(f"cannot write to the store {self.path}: {e}") from e
            except BaseException:
                self.lock.release()
                raise
            return self.db

        def __exit__(
            self,
            exc_type: type[BaseException] | None,
            exc: BaseException | None,
            tb: types.TracebackType | None,
        ) -> None:
            try:
                self._finish(exc)
            finally:
                self.lock.release()

        def _finish(self, exc: BaseException | None) -> None:
            if exc is None:
                try:
                    self.db.execute("COMMIT")
                    self.layouts.committed(True)
                    return
                except sqlite3.Error as e:
                    self.layouts.committed(False)
                    if self.db.in_transaction:
                        self.db.execute("ROLLBACK")
                    raise StoreWriteError(f"cannot write to the store {self.path}: {e}") from e
            self.layouts.committed(False)
            if self.db.in_transaction:
                self.db.execute("ROLLBACK")
            if isinstance(exc, sqlite3.Error):
                raise StoreWriteError(f"cannot write to the store {self.path}: {exc}") from exc

    def _write(self) -> Store._Tx:
        """A write transaction, taken at once (so two writers queue, not deadlock)."""
        if self.readonly:
            raise StoreError(f"the store {self.path} was opened read-only")
        return Store._Tx(self._db, self.path, self._layouts, self._lock)

    # --- recording --------------------------------------------------------------------------
    def session(
        self,
        name: str,
        meter: Orvex | None = None,
        command: str | None = None,
        metadata: dict[str, Any] | None = None,
        *,
        kind: str | None = None,
    ) -> _SessionBlock:
        """A new session, recorded until the `with` block ends.

        With `meter`, the instrument's identification, channel, mode, synchronisation and
        speed are read and kept; `metadata` entries override them. `kind` says what kind of
        run it is (`SESSION_KINDS`, or a short identifier of your own: lower-case letters,
        digits and hyphens); None, an ordinary recording.
        """
        check_session_name(name)
        check_session_kind(kind)
        meta: dict[str, Any] = dict.fromkeys(_SESSION_META)
        if meter is not None:
            meta.update(meter.metadata())
        meta.update(metadata or {})
        meta = {k: meta.get(k) for k in _SESSION_META}
        with self._write() as db:
            cur = db.execute(
                f"INSERT INTO sessions (name, kind, started_utc, command, host, pid, "
                f"{', '.join(_SESSION_META)}) VALUES (?, ?, ?, ?, ?, ?, "
                f"{', '.join('?' * len(_SESSION_META))})",
                (
                    name,
                    kind,
                    _now_text(),
                    command,
                    socket.gethostname(),
                    os.getpid(),
                    *meta.values(),
                ),
            )
            session_id = int(cur.lastrowid or 0)
        return _SessionBlock(Session(self, session_id))

    def _insert(self, entries: Sequence[_Entry]) -> None:
        with self._write() as db:
            for session_id, seq, kind, utc_ms, elapsed, overrun, rows in entries:
                for sensor, scalars, arrays in rows:
                    rid = _reading_id(session_id, seq, sensor)
                    row, user_texts = _row(
                        db, self._layouts, rid, kind, utc_ms, elapsed, overrun, scalars
                    )
                    db.execute(_INSERT_READING, row)
                    if user_texts:
                        db.executemany(
                            "INSERT INTO user_texts (reading_id, name, value) VALUES (?, ?, ?)",
                            [(rid, name, value) for name, value in user_texts],
                        )
                    if arrays:
                        packed = [
                            (rid, name, a.dtype.str, np.ascontiguousarray(a).data)
                            for name, a in arrays.items()
                        ]
                        db.executemany(
                            "INSERT INTO arrays (reading_id, name, dtype, data, crc) "
                            "VALUES (?, ?, ?, ?, ?)",
                            [(*a, _array_crc(*a)) for a in packed],
                        )

    def _end(self, session_id: int, ended: str, reason: str) -> None:
        with self._write() as db:
            db.execute(
                "UPDATE sessions SET ended_utc = ?, ended = ?, reason = ? WHERE id = ?",
                (_now_text(), ended, reason, session_id),
            )

    # --- reading back -----------------------------------------------------------------------
    def sessions(self, *, session_kind: str | None = None) -> list[SessionInfo]:
        """Every session, oldest first; with `session_kind`, only the sessions of that kind
        (`SessionInfo.kind`)."""
        check_session_kind(session_kind)
        with self._lock:
            found = self._infos("", ())
        return found if session_kind is None else [i for i in found if i.kind == session_kind]

    def session_info(self, session: int | str) -> SessionInfo:
        """One session: by id (a number, or a text of digits such as "3" or "#3"), or by
        name (any other text; the latest of that name). No session can be named with a bare
        number, so the two are never confused; an older one that was is reached by its id."""
        key = session_key(session)
        with self._lock:
            if isinstance(key, int):
                found = self._infos("WHERE id = ?", (key,))
            else:
                found = self._infos("WHERE name = ?", (key,))
        if not found:
            what = f"with id {key}" if isinstance(key, int) else f"named {key!r}"
            raise StoreError(f"no session {what} in {self.path}")
        return found[-1]

    def _counts(self, session_id: int) -> dict[str, int]:
        """Readings by kind; a reading of both sensors counts once (its inner row)."""
        span = _session_range(session_id)
        kinds = dict(
            self._db.execute(
                "SELECT l.id, l.kind FROM layouts l JOIN session_layouts s ON s.layout = l.id "
                "WHERE s.session_id = ? AND l.sensor != 'outer'",
                (session_id,),
            ).fetchall()
        )
        if len(set(kinds.values())) == 1:
            # One kind: counting the rows is enough (both sensors: the inner ones).
            [(n,)] = self._db.execute(
                "SELECT COUNT(*) FROM readings WHERE id BETWEEN ? AND ? AND (id & 3) < 2", span
            ).fetchall()
            return {next(iter(kinds.values())): n}
        counts: dict[str, int] = {}
        for lid, n in self._db.execute(
            "SELECT layout, COUNT(*) FROM readings WHERE id BETWEEN ? AND ? GROUP BY layout", span
        ):
            if lid in kinds:
                counts[kinds[lid]] = counts.get(kinds[lid], 0) + n
        return counts

    def _session_rows(self, where: str, params: tuple[Any, ...]) -> list[dict[str, Any]]:
        cur = self._db.execute(f"SELECT * FROM sessions {where} ORDER BY id", params)
        names = [d[0] for d in cur.description]
        rows = [dict(zip(names, row)) for row in cur.fetchall()]
        if not self._kind_column and rows:
            # A version 3 file read as it is: the kinds its migration would give.
            kinds = _kinds_from_readings(self._db) if self._checksums else {}
            for r in rows:
                r["kind"] = kinds.get(r["id"])
        return rows

    def _infos(self, where: str, params: tuple[Any, ...]) -> list[SessionInfo]:
        return [
            SessionInfo.from_row(r, self._counts(r["id"]))
            for r in self._session_rows(where, params)
        ]

    def readings(self, session: int | str, *, arrays: bool = True) -> SessionReadings:
        """A session's readings as numpy columns (and each reading's arrays). Each row and
        array is checked against its checksum: a damaged one raises `StoreError` naming it."""
        with self._lock:
            info = self.session_info(session)
            try:
                return self._readings(info, arrays)
            except sqlite3.Error as e:
                raise StoreError(f"cannot read session {info.id} from {self.path}: {e}") from e

    def _damaged(self, info: SessionInfo, rid: int, what: str = "") -> StoreError:
        sensor = _SENSORS[rid & 3] if 0 <= rid & 3 < len(_SENSORS) else "?"
        return StoreError(
            f"reading {(rid >> _PART_BITS) & (2**_SEQ_BITS - 1)}"
            f"{f' ({sensor} sensor)' if sensor else ''}{what} of session {info.id} "
            f"({info.name!r}) in {self.path} is damaged: it no longer matches its checksum"
        )

    def _readings(self, info: SessionInfo, arrays: bool) -> SessionReadings:
        span = _session_range(info.id)
        layouts = {
            lid: (kind, sensor, fields)
            for lid, kind, sensor, fields in self._db.execute(
                "SELECT l.id, l.kind, l.sensor, l.fields FROM layouts l "
                "JOIN session_layouts s ON s.layout = l.id WHERE s.session_id = ?",
                (info.id,),
            )
        }
        # A version 2 file opened read-only has neither checksums nor own columns.
        checked = self._checksums
        crc = "crc" if checked else "NULL"
        user_columns = dict(
            self._db.execute(
                "SELECT name, type FROM user_columns WHERE session_id = ? ORDER BY id", (info.id,)
            ).fetchall()
            if checked
            else ()
        )
        user_texts: dict[int, list[tuple[str, str]]] = {}
        if "text" in user_columns.values():
            for rid, name, value in self._db.execute(
                "SELECT reading_id, name, value FROM user_texts WHERE reading_id BETWEEN ? AND ?",
                span,
            ):
                user_texts.setdefault(rid, []).append((name, value))
        rows = self._db.execute(
            f"SELECT id, layout, data, {crc} FROM readings WHERE id BETWEEN ? AND ? ORDER BY id",
            span,
        ).fetchall()
        # Texts only where a layout has them (a run of spot readings has none).
        texts: dict[int, tuple[str | None, str | None]] = {}
        if any(":t" in fields for _, _, fields in layouts.values()):
            texts = {
                rid: (note, region)
                for rid, note, region in self._db.execute(
                    "SELECT id, note, ieee1789_region FROM readings WHERE id BETWEEN ? AND ? "
                    "AND (note IS NOT NULL OR ieee1789_region IS NOT NULL)",
                    span,
                )
            }
        array_rows = (
            self._db.execute(
                f"SELECT reading_id, name, dtype, data, {crc} FROM arrays "
                "WHERE reading_id BETWEEN ? AND ?",
                span,
            )
            if arrays
            else ()
        )
        return assemble_readings(
            info,
            rows,
            layouts,
            texts,
            user_columns,
            user_texts,
            array_rows,
            lambda rid, what="": self._damaged(info, rid, what),
            checked=checked,
        )

    def reading_arrays(self, session: int | str, row: int) -> dict[str, npt.NDArray[Any]]:
        """The arrays of one reading: the one at `row` (from 0) of `readings()`, read alone
        (a long run's arrays need not all be in memory to show one of them)."""
        span = _session_range(self.session_info(session).id)
        found = self._db.execute(
            "SELECT id FROM readings WHERE id BETWEEN ? AND ? ORDER BY id LIMIT 1 OFFSET ?",
            (*span, row),
        ).fetchone()
        if row < 0 or found is None:
            raise IndexError(f"session {session!r} has no reading {row}")
        return {
            name: np.frombuffer(data, dtype=np.dtype(dtype))
            for name, dtype, data in self._db.execute(
                "SELECT name, dtype, data FROM arrays WHERE reading_id = ?", found
            )
        }

    def session_rows(self) -> list[dict[str, Any]]:
        """Every session's row as stored (its columns by name), oldest first: what a copy of
        the store elsewhere needs, without counting readings."""
        with self._lock:
            return self._session_rows("", ())

    def committed_after(
        self, session_id: int, seq: int = -1, *, limit: int = 1000, max_bytes: int = 1 << 26
    ) -> Committed:
        """The readings of a session committed with a sequence number above `seq`, in order,
        as stored (packed numbers, texts, arrays and their checksums): at most `limit`
        readings, and no more than about `max_bytes` of arrays (at least one reading). A
        reading is whole or absent: a reading of both sensors brings both rows."""
        if not self._checksums:
            raise StoreError(f"{self.path} has no checksums to copy: open it to migrate it")
        first = _reading_id(session_id, seq + 1, "") if seq + 1 < 2**_SEQ_BITS else None
        if first is None or limit < 1:
            return Committed(session_id, [], {})
        last = min(_session_range(session_id)[1], first + (limit << _PART_BITS) - 1)
        with self._lock:
            layouts = {
                lid: (kind, sensor, fields)
                for lid, kind, sensor, fields in self._db.execute(
                    "SELECT l.id, l.kind, l.sensor, l.fields FROM layouts l "
                    "JOIN session_layouts s ON s.layout = l.id WHERE s.session_id = ?",
                    (session_id,),
                )
            }
            rows = self._db.execute(
                "SELECT id, layout, note, ieee1789_region, data, crc FROM readings "
                "WHERE id BETWEEN ? AND ? ORDER BY id",
                (first, last),
            ).fetchall()
            if not rows:
                return Committed(session_id, [], {})
            # Rows committed after the query above are left for the next call.
            last = int(rows[-1][0])
            arrays: dict[int, list[tuple[str, str, bytes, int]]] = {}
            size, reading = 0, None
            for rid, name, dtype, data, crc in self._db.execute(
                "SELECT reading_id, name, dtype, data, crc FROM arrays "
                "WHERE reading_id BETWEEN ? AND ? ORDER BY reading_id",
                (first, last),
            ):
                if rid >> _PART_BITS != reading:
                    if size > max_bytes:  # enough: the rest from this reading on next time
                        last = (rid >> _PART_BITS << _PART_BITS) - 1
                        break
                    reading = rid >> _PART_BITS
                arrays.setdefault(rid, []).append((name, dtype, data, crc))
                size += len(data)
            user_texts: dict[int, list[tuple[str, str]]] = {}
            for rid, name, value in self._db.execute(
                "SELECT reading_id, name, value FROM user_texts "
                "WHERE reading_id BETWEEN ? AND ? ORDER BY reading_id, name",
                (first, last),
            ):
                user_texts.setdefault(rid, []).append((name, value))
            user_columns = dict(
                self._db.execute(
                    "SELECT name, type FROM user_columns WHERE session_id = ? ORDER BY id",
                    (session_id,),
                ).fetchall()
            )
        out = []
        for rid, lid, note, region, data, crc in rows:
            if rid > last:
                break
            kind, sensor, fields = layouts[lid]
            out.append(
                StoredReading(
                    seq=(rid >> _PART_BITS) & (2**_SEQ_BITS - 1),
                    sensor=sensor,
                    kind=kind,
                    fields=fields,
                    note=note,
                    ieee1789_region=region,
                    data=bytes(data),
                    crc=crc,
                    user_texts=tuple(user_texts.get(rid, ())),
                    arrays=tuple((n, d, bytes(b), c) for n, d, b, c in arrays.get(rid, ())),
                )
            )
        return Committed(session_id, out, user_columns)

    def integrity(self) -> str:
        """SQLite's integrity check of the file ("ok" when sound)."""
        with self._lock:
            return str(self._db.execute("PRAGMA integrity_check").fetchone()[0])

    def close(self) -> None:
        with self._lock:
            self._db.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def assemble_readings(
    info: SessionInfo,
    rows: Sequence[tuple[int, int, bytes, int | None]],
    layouts: dict[int, tuple[str, str, str]],
    texts: dict[int, tuple[str | None, str | None]],
    user_columns: dict[str, str],
    user_texts: dict[int, list[tuple[str, str]]],
    array_rows: Iterable[tuple[int, str, str, bytes, int | None]],
    damaged: Callable[..., StoreError],
    *,
    checked: bool = True,
) -> SessionReadings:
    """A session's columns from its stored rows (reading id, layout, packed numbers, CRC),
    ordered by id, as any store holding the station's rows reads them back. Rows and arrays
    are checked against their checksums; `damaged(rid, what)` is the error for one that fails."""
    ids_list, layouts_list, blobs, crcs = (
        (list(c) for c in zip(*rows)) if rows else ([], [], [], [])
    )
    first_bad = (
        _first_damaged(ids_list, layouts_list, blobs, crcs, layouts, texts, user_texts)
        if checked
        else None
    )
    if first_bad is not None:
        raise damaged(first_bad)
    layout_of = np.array(layouts_list, dtype=np.int64)
    n = len(blobs)
    columns = _unpack(blobs, layout_of, {k: v[2] for k, v in layouts.items()})
    utc_ms = columns.pop("utc_ms", np.zeros(0, dtype=np.int64))
    out: dict[str, npt.NDArray[Any]] = {
        "utc_time": _utc_texts(utc_ms),
        "elapsed_s": columns.pop("elapsed_s", np.zeros(n)),
        "overrun_s": columns.pop("overrun_s", np.zeros(n)),
    }
    for i, k in enumerate(("kind", "sensor")):
        names = {lid: v[i] for lid, v in layouts.items()}
        if len(set(names.values())) <= 1:
            out[k] = _repeat(next(iter(names.values()), ""), n)
        else:
            out[k] = np.array([names[lid] for lid in layout_of.tolist()], dtype=str)
    for k in VALUE_KEYS:
        if k in columns:
            out[k] = columns[k]
        elif k in ("note", "ieee1789_region"):
            marks = {
                m
                for _, _, fields in layouts.values()
                for m in (f" {k}:t", f" {k}:e")
                if m in fields
            }
            if not marks:
                continue  # no reading of this session has it
            if f" {k}:t" not in marks:
                out[k] = _repeat("", n)
            else:
                i = 0 if k == "note" else 1
                shown = [texts.get(rid, (None, None))[i] or "" for rid in ids_list]
                out[k] = np.array(shown, dtype=str)
    for name, kind in user_columns.items():
        if kind == "number":
            out[name] = columns.get(_USER + name, np.full(n, np.nan))
        else:
            have = [dict(user_texts.get(rid, ())).get(name, "") for rid in ids_list]
            out[name] = np.array(have, dtype=str).reshape(n)
    per_reading: list[dict[str, npt.NDArray[Any]]] = [{} for _ in range(n)]
    index = {rid: i for i, rid in enumerate(ids_list)}
    for rid, name, dtype, data, stored in array_rows:
        if rid not in index or (checked and stored != _array_crc(rid, name, dtype, data)):
            raise damaged(rid, f", its array {name!r},")
        per_reading[index[rid]][name] = np.frombuffer(data, dtype=np.dtype(dtype))
    return SessionReadings(info, out, per_reading, utc_ms, user_columns)


_VALUE_SET = frozenset(VALUE_KEYS)


# "00" to "99" and "000" to "999" as character codes.
_DIGITS2 = np.array([f"{i:02d}" for i in range(100)], dtype="U2").view(np.uint32).reshape(-1, 2)
_DIGITS3 = np.array([f"{i:03d}" for i in range(1000)], dtype="U3").view(np.uint32).reshape(-1, 3)


def _utc_texts(utc_ms: npt.NDArray[np.int64]) -> npt.NDArray[np.str_]:
    """`utc_text` of each time, built column-wise ("2026-01-31T12:00:00.250+00:00")."""
    n = utc_ms.size
    days, ms = np.divmod(utc_ms, 86_400_000)
    if not n or days.min() < -354_285 or days.max() > 2_932_896:  # outside years 1000-9999
        return np.array([utc_text(int(t)) for t in utc_ms.tolist()], dtype=str).reshape(n)
    unique, which = np.unique(days, return_inverse=True)
    dates = np.datetime_as_string(unique.astype("datetime64[D]")).astype("U10")
    # The characters as UCS-4 codes, viewed as strings at the end (no decoding).
    text = np.empty((n, 29), dtype=np.uint32)
    text[:, :10] = dates.view(np.uint32).reshape(-1, 10)[which]
    text[:, 23:] = [ord(c) for c in "+00:00"]
    for column, sep in ((10, "T"), (13, ":"), (16, ":"), (19, ".")):
        text[:, column] = ord(sep)
    ms = ms.astype(np.int32)
    for first, digits, value in (
        (11, _DIGITS2, ms // 3_600_000),
        (14, _DIGITS2, ms // 60_000 % 60),
        (17, _DIGITS2, ms // 1000 % 60),
        (20, _DIGITS3, ms % 1000),
    ):
        text[:, first : first + digits.shape[1]] = digits[value]
    return text.view("U29").reshape(n)


def _repeat(text: str, n: int) -> npt.NDArray[np.str_]:
    return np.full(n, text, dtype=f"<U{max(len(text), 1)}")


def _record_type(fields: str) -> np.dtype[Any]:
    """The numpy record type of a layout's fields ("utc_ms:i8 elapsed_s:f8 ...")."""
    packed = (f.split(":") for f in fields.split())
    return np.dtype([(k, "<" + code) for k, code in packed if code not in ("t", "e")])


def _unpack(
    blobs: list[bytes], layout_of: npt.NDArray[np.int64], fields: dict[int, str]
) -> dict[str, npt.NDArray[Any]]:
    """Columns of packed rows. A field some rows lack is NaN there (an overrun is 0);
    integer fields that every row has stay integers."""
    n = len(blobs)
    found: dict[str, npt.NDArray[Any]] = {}
    have: dict[str, npt.NDArray[np.bool_]] = {}
    for lid in np.unique(layout_of).tolist():
        rows = np.flatnonzero(layout_of == lid)
        chosen = blobs if rows.size == n else [blobs[i] for i in rows.tolist()]
        records = np.frombuffer(b"".join(chosen), dtype=_record_type(fields[lid]))
        if rows.size == n:
            found.update((k, _widened(records[k].copy())) for k in records.dtype.names or ())
            return found
        for k in records.dtype.names or ():
            if k not in found:
                found[k] = np.zeros(n, dtype=records.dtype[k])
                have[k] = np.zeros(n, dtype=bool)
            if found[k].dtype != records.dtype[k]:
                found[k] = found[k].astype(np.result_type(found[k], records.dtype[k]))
            found[k][rows] = records[k]
            have[k][rows] = True
    for k, column in list(found.items()):
        if not have[k].all() and k != "overrun_s":
            column = column.astype(np.float64)
            column[~have[k]] = np.nan
            found[k] = column
    return {k: _widened(c) for k, c in found.items()}


def _widened(column: npt.NDArray[Any]) -> npt.NDArray[Any]:
    return column.astype(np.int64) if column.dtype.kind == "i" else column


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


def iter_export_rows(data: SessionReadings) -> Iterator[list[Any]]:
    """Rows of a session's columns (for writers that go row by row)."""
    keys = list(data.columns)
    for i in range(len(data)):
        yield [data.columns[k][i] for k in keys]
