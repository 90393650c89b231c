"""Forwarding a station's store to the central store: every committed session and reading,
in order, exactly once, resumable from where it stopped.

The station's progress is kept centrally, in each session's `next_seq`, and moved in the
same transaction as the readings it counts: it can never say more or less than the central
store holds, whatever failed between a commit and its acknowledgement. Every row carries its
key (station, session, sequence, sensor) and is inserted with ON CONFLICT DO NOTHING, so a
batch sent twice (a retry, a second forwarder) leaves one copy. A session's end is sent only
after all of its readings.
"""

from __future__ import annotations

import json
import os
import sqlite3
import threading
import time
from collections.abc import Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import psycopg
from psycopg import sql
from psycopg.types.json import Jsonb

from ..store import (
    _INT_KEYS,
    _SESSION_META,
    Committed,
    Store,
    StoredReading,
    StoreError,
    _record_type,
)
from . import schema
from .connection import CentralError, connect, ensure_schema, failure, station_name

__all__ = ["Forwarder", "SyncResult"]

# Batches at least this large go through COPY into a staging table; smaller ones (a live
# run's reading or two) are plain inserts, which cost one round trip.
COPY_ROWS = 32
_PARTS = {"": 0, "inner": 1, "outer": 2}
_READING_COLUMNS = (
    "station",
    "session_id",
    "seq",
    "part",
    "layout",
    "utc_ms",
    *schema.NUMBER_KEYS,
    "note",
    "ieee1789_region",
    "user_texts",
    "data",
    "crc",
)
_READING_TYPES = (
    "text",
    "int8",
    "int4",
    "int2",
    "int4",
    "int8",
    *("int8" if k in _INT_KEYS else "float8" for k in schema.NUMBER_KEYS),
    "text",
    "text",
    "jsonb",
    "bytea",
    "int4",
)
_ARRAY_COLUMNS = ("station", "session_id", "seq", "part", "name", "dtype", "data", "crc")
_ARRAY_TYPES = ("text", "int8", "int4", "int2", "text", "text", "bytea", "int4")
_SESSION_COLUMNS = ("name", "kind", "started_utc", *_SESSION_META, "command", "host", "pid")


def _insert(table: str, columns: Sequence[str], conflict: str = "DO NOTHING") -> sql.Composed:
    return sql.SQL("INSERT INTO {} ({}) VALUES ({}) ON CONFLICT {}").format(
        sql.Identifier(schema.SCHEMA, table),
        sql.SQL(", ").join(map(sql.Identifier, columns)),
        sql.SQL(", ").join(sql.Placeholder() * len(columns)),
        sql.SQL(conflict),
    )


_INSERT_READING = _insert("readings", _READING_COLUMNS)
_NUMBER_SET = frozenset(schema.NUMBER_KEYS)
_INSERT_ARRAY = _insert("arrays", _ARRAY_COLUMNS)


@dataclass
class SyncResult:
    """What one pass forwarded."""

    sessions: int = 0
    readings: int = 0
    ended: int = 0
    behind: dict[int, int] = field(default_factory=dict)
    """Sessions with readings still to send when the pass stopped early (by id: next seq)."""


class Forwarder:
    """Sends the sessions of the station store at `store` to the central store at `url`.

    `sync()` forwards everything committed so far and returns; `follow()` keeps doing so
    until told to stop, reconnecting after the server or the network fails. Opens the station
    store read-only: the run that writes it never waits for the forwarder.
    """

    def __init__(
        self,
        store: str | os.PathLike[str] | Store,
        url: str,
        station: str | None = None,
        *,
        batch: int = 5000,
        max_bytes: int = 32 << 20,
        timeout: float = 5.0,
    ) -> None:
        self.url = url
        self.station = station_name(station)
        self.batch = batch
        self.max_bytes = max_bytes
        self.timeout = timeout
        self._own_store = not isinstance(store, Store)
        self._store_path = store.path if isinstance(store, Store) else Path(store)
        self._store: Store | None = store if isinstance(store, Store) else None
        self._db: psycopg.Connection | None = None
        self._layouts: dict[tuple[str, str, str], int] = {}
        self._staged = False
        self.forwarded = 0

    # --- connections --------------------------------------------------------------------
    def _station_store(self) -> Store:
        if self._store is None:
            self._store = Store(self._store_path, readonly=True)
        return self._store

    def _central(self) -> psycopg.Connection:
        if self._db is None or self._db.closed or self._db.broken:
            self._drop()
            db = connect(self.url, timeout=self.timeout)
            try:
                ensure_schema(db)
                self._register(db)
            except BaseException:
                db.close()
                raise
            self._db = db
        return self._db

    def _register(self, db: psycopg.Connection) -> None:
        """Makes sure the station is known: its owner adds it, with its role; a station role
        finds its own row (row-level security hides the others)."""
        row = db.execute(
            "SELECT role FROM orvex.stations WHERE station = %s", (self.station,)
        ).fetchone()
        if row is not None:
            return
        try:
            db.execute(
                "INSERT INTO orvex.stations (station) VALUES (%s) ON CONFLICT DO NOTHING",
                (self.station,),
            )
        except psycopg.errors.InsufficientPrivilege:
            raise CentralError(
                f"the station {self.station!r} is not registered in the central store under "
                "this role: its owner adds it (orvex sync --to URL --add-station NAME --role ROLE)"
            ) from None

    def _drop(self) -> None:
        if self._db is not None:
            try:
                self._db.close()
            except psycopg.Error:
                pass
        self._db = None
        self._staged = False

    def close(self) -> None:
        self._drop()
        if self._own_store and self._store is not None:
            self._store.close()
            self._store = None

    def __enter__(self) -> Forwarder:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    # --- one pass ---------------------------------------------------------------------------
    def sync(self, *, deadline: float | None = None) -> SyncResult:
        """Forwards every session and reading committed in the station store now. Raises
        `CentralError` when the central store cannot be reached or refuses; what was sent
        before stays sent, and the next pass goes on from there."""
        try:
            return self._sync(deadline)
        except psycopg.Error as e:
            self._drop()
            raise failure(f"forwarding station {self.station!r} stopped", e) from None
        except sqlite3.Error as e:
            raise StoreError(f"cannot read the station store {self._store_path}: {e}") from e

    def _sync(self, deadline: float | None) -> SyncResult:
        result = SyncResult()
        rows = self._station_store().session_rows()
        db = self._central()
        central = {
            sid: (name, started, next_seq, ended)
            for sid, name, started, next_seq, ended in db.execute(
                "SELECT session_id, name, started_utc, next_seq, ended FROM orvex.sessions "
                "WHERE station = %s",
                (self.station,),
            )
        }
        for row in rows:
            sid = int(row["id"])
            have = central.get(sid)
            if have is None:
                self._add_session(db, row)
                next_seq, ended = 0, None
                result.sessions += 1
            else:
                name, started, next_seq, ended = have
                if (name, started) != (row["name"], row["started_utc"]):
                    raise CentralError(
                        f"session {sid} of station {self.station!r} is centrally {name!r}, "
                        f"started {started}, but {row['name']!r}, started {row['started_utc']} "
                        f"in {self._store_path}: is another store forwarded under this "
                        "station's name?"
                    )
            if ended is not None:
                continue
            while True:
                if deadline is not None and time.monotonic() > deadline:
                    result.behind[sid] = next_seq
                    return result
                found = self._station_store().committed_after(
                    sid, next_seq - 1, limit=self.batch, max_bytes=self.max_bytes
                )
                if not found.readings:
                    break
                self._send(db, found)
                n = sum(1 for r in found.readings if r.sensor != "outer")
                result.readings += n
                self.forwarded += n
                next_seq = (found.last_seq or 0) + 1
            # The row was read before its readings: an end it shows came after all of them.
            if row["ended"] is not None:
                db.execute(
                    "UPDATE orvex.sessions SET ended_utc = %s, ended = %s, reason = %s,"
                    " updated = now() WHERE station = %s AND session_id = %s AND ended IS NULL",
                    (row["ended_utc"], row["ended"], row["reason"] or "", self.station, sid),
                )
                result.ended += 1
                self._notify(db, sid, next_seq)
        return result

    def _add_session(self, db: psycopg.Connection, row: dict[str, Any]) -> None:
        columns = ("station", "session_id", *_SESSION_COLUMNS, "started")
        values = [self.station, int(row["id"]), *(row[k] for k in _SESSION_COLUMNS)]
        values.append(row["started_utc"])
        db.execute(_insert("sessions", columns), values)

    def _notify(self, db: psycopg.Connection, sid: int, next_seq: int) -> None:
        db.execute(
            "SELECT pg_notify(%s, %s)",
            (
                schema.CHANNEL,
                json.dumps({"station": self.station, "session_id": sid, "next_seq": next_seq}),
            ),
        )

    # --- one batch --------------------------------------------------------------------------
    def _send(self, db: psycopg.Connection, found: Committed) -> None:
        """One transaction: the batch's layouts, own columns, readings, arrays, the session's
        progress and a notice; all of it or none."""
        sid = found.session_id
        new_layouts: dict[tuple[str, str, str], int] = {}
        with db.transaction():
            layout_ids = {
                key: self._layout(db, key, new_layouts)
                for key in {(r.kind, r.sensor, r.fields) for r in found.readings}
            }
            for i, (name, kind) in enumerate(found.user_columns.items()):
                db.execute(
                    _insert("user_columns", ("station", "session_id", "name", "type", "ord")),
                    (self.station, sid, name, kind, i),
                )
            readings = self._reading_rows(sid, found.readings, layout_ids)
            arrays = [
                (self.station, sid, r.seq, _PARTS[r.sensor], name, dtype, data, crc)
                for r in found.readings
                for name, dtype, data, crc in r.arrays
            ]
            self._write(db, "readings", _READING_COLUMNS, _READING_TYPES, readings)
            self._write(db, "arrays", _ARRAY_COLUMNS, _ARRAY_TYPES, arrays)
            last = found.readings[-1]
            utc_ms = int(np.frombuffer(last.data[:8], dtype="<i8")[0])
            db.execute(
                "UPDATE orvex.sessions SET next_seq = GREATEST(next_seq, %s), last_utc_ms = %s,"
                " updated = now() WHERE station = %s AND session_id = %s",
                (last.seq + 1, utc_ms, self.station, sid),
            )
            self._notify(db, sid, last.seq + 1)
        self._layouts.update(new_layouts)  # known only once committed

    def _layout(
        self,
        db: psycopg.Connection,
        key: tuple[str, str, str],
        new: dict[tuple[str, str, str], int],
    ) -> int:
        found = self._layouts.get(key)
        if found is None:
            db.execute(
                "INSERT INTO orvex.layouts (kind, sensor, fields) VALUES (%s, %s, %s)"
                " ON CONFLICT DO NOTHING",
                key,
            )
            row = db.execute(
                "SELECT id FROM orvex.layouts WHERE kind = %s AND sensor = %s AND fields = %s",
                key,
            ).fetchone()
            assert row is not None
            found = new[key] = int(row[0])
        return found

    def _reading_rows(
        self, sid: int, readings: list[StoredReading], layout_ids: dict[tuple[str, str, str], int]
    ) -> list[tuple[Any, ...]]:
        """The rows for orvex.readings: keys, the packed row as it is, and its numbers as
        plain columns (unpacked a layout at a time)."""
        n = len(readings)
        numbers: dict[str, list[Any]] = {}
        by_fields: dict[str, list[int]] = {}
        for i, r in enumerate(readings):
            by_fields.setdefault(r.fields, []).append(i)
        utc = [0] * n
        for fields, rows in by_fields.items():
            records = np.frombuffer(
                b"".join(readings[i].data for i in rows), dtype=_record_type(fields)
            )
            for i, t in zip(rows, records["utc_ms"].tolist()):
                utc[i] = t
            for k in records.dtype.names or ():
                if k in _NUMBER_SET:
                    column = numbers.setdefault(k, [None] * n)
                    for i, v in zip(rows, records[k].tolist()):
                        column[i] = v
        empty = [None] * n
        plain = [numbers.get(k, empty) for k in schema.NUMBER_KEYS]
        out = []
        for i, r in enumerate(readings):
            out.append(
                (
                    self.station,
                    sid,
                    r.seq,
                    _PARTS[r.sensor],
                    layout_ids[(r.kind, r.sensor, r.fields)],
                    utc[i],
                    *(column[i] for column in plain),
                    r.note,
                    r.ieee1789_region,
                    Jsonb(dict(r.user_texts)) if r.user_texts else None,
                    r.data,
                    r.crc,
                )
            )
        return out

    def _write(
        self,
        db: psycopg.Connection,
        table: str,
        columns: Sequence[str],
        types: Sequence[str],
        rows: list[tuple[Any, ...]],
    ) -> None:
        if not rows:
            return
        if len(rows) < COPY_ROWS:
            with db.cursor() as cur:
                cur.executemany(_INSERT_READING if table == "readings" else _INSERT_ARRAY, rows)
            return
        self._stage(db)
        stage = sql.Identifier(f"stage_{table}")
        names = sql.SQL(", ").join(map(sql.Identifier, columns))
        with db.cursor() as cur:
            with cur.copy(
                sql.SQL("COPY {} ({}) FROM STDIN (FORMAT BINARY)").format(stage, names)
            ) as copy:
                copy.set_types(list(types))
                for row in rows:
                    copy.write_row(row)
            cur.execute(
                sql.SQL("INSERT INTO {} ({}) SELECT {} FROM {} ON CONFLICT DO NOTHING").format(
                    sql.Identifier(schema.SCHEMA, table), names, names, stage
                )
            )

    def _stage(self, db: psycopg.Connection) -> None:
        if not self._staged:
            for table in ("readings", "arrays"):
                db.execute(
                    sql.SQL(
                        "CREATE TEMP TABLE IF NOT EXISTS {} (LIKE {}) ON COMMIT DELETE ROWS"
                    ).format(sql.Identifier(f"stage_{table}"), sql.Identifier(schema.SCHEMA, table))
                )
            self._staged = True

    # --- beside a run -----------------------------------------------------------------------
    def follow(
        self,
        stop: threading.Event,
        *,
        poll: float = 0.1,
        retry: float = 5.0,
        on_error: Any = None,
        final: float = 10.0,
    ) -> SyncResult:
        """Forwards as readings are committed until `stop` is set, then once more (for at
        most `final` seconds). A failure (server down, network cut) is reported to
        `on_error` and retried, waiting longer each time up to `retry` seconds; the station
        store keeps everything meanwhile."""
        total = SyncResult()
        wait = poll
        while True:
            stopping = stop.is_set()
            try:
                done = self.sync(deadline=time.monotonic() + final if stopping else None)
                total.sessions += done.sessions
                total.readings += done.readings
                total.ended += done.ended
                total.behind = done.behind
                wait = poll
            except StoreError as e:  # the server, the network, or the station's own file
                if on_error is not None:
                    on_error(e)
                if stopping:
                    raise
                wait = min(retry, max(wait * 2, 0.25))
            if stopping:
                return total
            stop.wait(wait)
