"""Reading the central store back: the station store's objects, for every station.

    with CentralStore("postgresql://lab-db/orvex?sslmode=verify-full") as central:
        for info in central.sessions(station="bench-3", kind="waveform"):
            data = central.readings(info.id)        # a SessionReadings, as Store gives
            data.to_dataframe()

A session's id here is its central id (stations' own ids repeat); `metadata["station"]` and
`metadata["station_session_id"]` say where it came from. Every row and array is checked
against the checksum its station computed before it is handed out.
"""

from __future__ import annotations

import collections
import contextlib
import dataclasses
import datetime
import threading
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt
import psycopg
from psycopg import sql

from ..store import (
    _SEQ_BITS,
    _SESSION_META,
    SessionInfo,
    SessionReadings,
    StoreError,
    assemble_readings,
    check_session_kind,
    session_key,
)
from . import schema
from .connection import CentralError, connect, describe, failure

__all__ = ["CentralStore"]

_SHIFT = _SEQ_BITS + 2


def _counts(
    rows: list[tuple[int, int, bytes, int]], layouts: dict[int, tuple[str, str, str]]
) -> dict[str, int]:
    """Readings by kind; one of both sensors counts once (its inner row)."""
    per_layout = collections.Counter(lid for rid, lid, _, _ in rows if rid & 3 < 2)
    counts: dict[str, int] = {}
    for lid, n in per_layout.items():
        counts[layouts[lid][0]] = counts.get(layouts[lid][0], 0) + n
    return counts


_PART_NAMES = ("", "inner", "outer")


class CentralStore(contextlib.AbstractContextManager["CentralStore"]):
    """The sessions of every station in the central store at `url`, read-only; `station`
    limits it to one station's. Threads may share one: each call is one unit under its lock.
    """

    def __init__(self, url: str, *, station: str | None = None, timeout: float = 5.0) -> None:
        self.url = url
        self.station = station
        self.path = describe(url)  # what messages call it, as they name a station's file
        self._lock = threading.RLock()
        self._db = connect(url, timeout=timeout)
        try:
            found = schema.version(self._db)
        except psycopg.Error as e:
            self._db.close()
            raise failure(f"cannot read the central store {self.path}", e) from None
        if found != schema.SCHEMA_VERSION:
            self._db.close()
            raise CentralError(
                f"the central store {self.path} has no orvex sessions yet"
                if found == 0
                else f"the central store {self.path} has schema version {found}; this orvex "
                f"reads version {schema.SCHEMA_VERSION}"
            )

    def _query(self, query: Any, params: Any = ()) -> list[tuple[Any, ...]]:
        with self._lock:
            try:
                with self._db.cursor(binary=True) as cur:
                    cur.execute(query, params)
                    return cur.fetchall()
            except psycopg.Error as e:
                raise failure(f"cannot read the central store {self.path}", e) from None

    # --- sessions ----------------------------------------------------------------------------
    def sessions(
        self,
        *,
        station: str | None = None,
        kind: str | None = None,
        since: datetime.datetime | None = None,
        until: datetime.datetime | None = None,
        name: str | None = None,
        session_kind: str | None = None,
    ) -> list[SessionInfo]:
        """Sessions oldest first: of `station` (or every one this role may read), having
        readings of `kind`, started at or after `since` and before `until`, named `name`
        (SQL LIKE patterns: % and _), of the kind of run `session_kind`."""
        where: list[sql.Composable] = []
        params: list[Any] = []
        for column, value, op in (
            ("station", station or self.station, "="),
            ("kind", check_session_kind(session_kind), "="),
            ("started", since, ">="),
            ("started", until, "<"),
            ("name", name, "LIKE"),
        ):
            if value is not None:
                where.append(sql.SQL("s.{} {} %s").format(sql.Identifier(column), sql.SQL(op)))
                params.append(value)
        if kind is not None:
            where.append(
                sql.SQL(
                    "EXISTS (SELECT FROM orvex.readings r JOIN orvex.layouts l ON l.id = r.layout"
                    " WHERE r.station = s.station AND r.session_id = s.session_id"
                    " AND l.kind = %s)"
                )
            )
            params.append(kind)
        return self._infos(where, params)

    def _infos(
        self, where: Sequence[sql.Composable], params: list[Any], *, counted: bool = True
    ) -> list[SessionInfo]:
        columns = (
            "id",
            "station",
            "session_id",
            "name",
            "kind",
            "started_utc",
            "ended_utc",
            "ended",
            "reason",
            "command",
            "next_seq",
            "last_utc_ms",
            *_SESSION_META,
            "host",
            "pid",
        )
        query = sql.SQL("SELECT {} FROM orvex.sessions s {} ORDER BY s.started, s.id").format(
            sql.SQL(", ").join(sql.SQL("s.{}").format(sql.Identifier(c)) for c in columns),
            sql.SQL("WHERE ") + sql.SQL(" AND ").join(where) if where else sql.SQL(""),
        )
        rows = [dict(zip(columns, row)) for row in self._query(query, params)]
        counts: dict[int, dict[str, int]] = {}
        if rows and counted:
            for cid, kind, n in self._query(
                "SELECT s.id, l.kind, count(*) FROM orvex.sessions s"
                " JOIN orvex.readings r USING (station, session_id)"
                " JOIN orvex.layouts l ON l.id = r.layout"
                " WHERE s.id = ANY(%s) AND r.part < 2 GROUP BY s.id, l.kind",
                ([r["id"] for r in rows],),
            ):
                counts.setdefault(cid, {})[kind] = n
        return [
            SessionInfo.from_row(
                r,
                counts.get(r["id"], {}),
                station=r["station"],
                station_session_id=r["session_id"],
                forwarded=r["next_seq"],
                last_utc_ms=r["last_utc_ms"],
            )
            for r in rows
        ]

    def session_info(self, session: int | str, *, counted: bool = True) -> SessionInfo:
        """One session: by central id (a number, "3" or "#3"), or by name (the latest)."""
        key = session_key(session)
        where = [sql.SQL("s.id = %s") if isinstance(key, int) else sql.SQL("s.name = %s")]
        params: list[Any] = [key]
        if self.station is not None:
            where.append(sql.SQL("s.station = %s"))
            params.append(self.station)
        found = self._infos(where, params, counted=counted)
        if not found:
            what = f"with id {key}" if isinstance(key, int) else f"named {key!r}"
            raise StoreError(f"no session {what} in the central store {self.path}")
        return found[-1]

    # --- readings ----------------------------------------------------------------------------
    def readings(self, session: int | str, *, arrays: bool = True) -> SessionReadings:
        """A session's readings as numpy columns (and each reading's arrays), as the
        station's own store gives them; a row or array that no longer matches its
        station's checksum raises `StoreError` naming it."""
        with self._lock:
            info = self.session_info(session, counted=False)  # counted from the rows below
            station, sid = info.metadata["station"], info.metadata["station_session_id"]
            key = (station, sid)
            rid = sql.SQL("(session_id << {}) | (seq::bigint << 2) | part").format(
                sql.Literal(_SHIFT)
            )
            rows = [
                (r, lid, bytes(d), crc)
                for r, lid, d, crc in self._query(
                    sql.SQL(
                        "SELECT {}, layout, data, crc FROM orvex.readings"
                        " WHERE station = %s AND session_id = %s ORDER BY seq, part"
                    ).format(rid),
                    key,
                )
            ]
            used = {lid for _, lid, _, _ in rows}
            layouts = {
                lid: (kind, sensor, fields)
                for lid, kind, sensor, fields in self._query(
                    "SELECT id, kind, sensor, fields FROM orvex.layouts WHERE id = ANY(%s)",
                    (sorted(used),),
                )
            }
            info = dataclasses.replace(info, counts=_counts(rows, layouts))
            texts = {
                r: (note, region)
                for r, note, region in (
                    ()
                    if not any(":t" in fields for _, _, fields in layouts.values())
                    else self._query(
                        sql.SQL(
                            "SELECT {}, note, ieee1789_region FROM orvex.readings"
                            " WHERE station = %s AND session_id = %s"
                            " AND (note IS NOT NULL OR ieee1789_region IS NOT NULL)"
                        ).format(rid),
                        key,
                    )
                )
            }
            user_columns = dict(
                self._query(
                    "SELECT name, type FROM orvex.user_columns"
                    " WHERE station = %s AND session_id = %s ORDER BY ord",
                    key,
                )
            )
            user_texts: dict[int, list[tuple[str, str]]] = {}
            if "text" in user_columns.values():
                for r, found in self._query(
                    sql.SQL(
                        "SELECT {}, user_texts FROM orvex.readings"
                        " WHERE station = %s AND session_id = %s AND user_texts IS NOT NULL"
                    ).format(rid),
                    key,
                ):
                    user_texts[r] = sorted(found.items())
            array_rows = (
                self._query(
                    sql.SQL(
                        "SELECT {}, name, dtype, data, crc FROM orvex.arrays"
                        " WHERE station = %s AND session_id = %s"
                    ).format(rid),
                    key,
                )
                if arrays
                else []
            )

        def damaged(r: int, what: str = "") -> StoreError:
            part = _PART_NAMES[r & 3] if r & 3 < 3 else "?"
            return StoreError(
                f"reading {(r >> 2) & (2**_SEQ_BITS - 1)}{f' ({part} sensor)' if part else ''}"
                f"{what} of session {info.id} ({info.name!r}, station {station!r}) in the "
                f"central store {self.path} is damaged: it no longer matches its checksum"
            )

        return assemble_readings(
            info,
            rows,
            layouts,
            texts,
            user_columns,
            user_texts,
            [(r, n, dt, bytes(d), c) for r, n, dt, d, c in array_rows],
            damaged,
        )

    def reading_arrays(self, session: int | str, row: int) -> dict[str, npt.NDArray[Any]]:
        """The arrays of the reading at `row` (from 0) of `readings()`, read alone."""
        info = self.session_info(session)
        key = (info.metadata["station"], info.metadata["station_session_id"])
        found = self._query(
            "SELECT seq, part FROM orvex.readings WHERE station = %s AND session_id = %s"
            " ORDER BY seq, part LIMIT 1 OFFSET %s",
            (*key, max(row, 0)),
        )
        if row < 0 or not found:
            raise IndexError(f"session {session!r} has no reading {row}")
        return {
            name: np.frombuffer(bytes(data), dtype=np.dtype(dtype))
            for name, dtype, data in self._query(
                "SELECT name, dtype, data FROM orvex.arrays WHERE station = %s"
                " AND session_id = %s AND seq = %s AND part = %s",
                (*key, *found[0]),
            )
        }

    # --- the lab -----------------------------------------------------------------------------
    def stations(self) -> list[dict[str, Any]]:
        """Each station this role may read: its sessions, its latest session (running or
        not) with how far it has been forwarded, and that session's last reading."""
        out = []
        for station, count, last in self._query(
            "SELECT st.station, count(s.id), max(s.id) FROM orvex.stations st"
            " LEFT JOIN orvex.sessions s USING (station) GROUP BY st.station ORDER BY st.station"
        ):
            entry: dict[str, Any] = {"station": station, "sessions": count, "latest": None}
            if last is not None:
                # Not counted by kind: its forwarded count says as much, and costs nothing.
                info = self._infos([sql.SQL("s.id = %s")], [last], counted=False)
                if info:
                    entry["latest"] = info[0]
                    entry["last_reading"] = self.last_reading(last)
            out.append(entry)
        return out

    def last_reading(self, session: int) -> dict[str, Any] | None:
        """The last reading of a session (central id) as plain values, None before the first."""
        columns = ("seq", "sensor", "kind", "utc_ms", *schema.NUMBER_KEYS, "note")
        rows = self._query(
            sql.SQL(
                "SELECT {} FROM orvex.reading_values WHERE session = %s"
                " ORDER BY seq DESC, sensor LIMIT 1"
            ).format(sql.SQL(", ").join(map(sql.Identifier, columns))),
            (session,),
        )
        if not rows:
            return None
        return {k: v for k, v in zip(columns, rows[0]) if v is not None}

    def close(self) -> None:
        with self._lock:
            self._db.close()

    def __exit__(self, *exc: object) -> None:
        self.close()
