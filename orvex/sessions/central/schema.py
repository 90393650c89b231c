"""The central store's tables in PostgreSQL, its schema version and the migrations to it.

Rule of this file: only here is the central schema written down. Everything lives in the
schema `orvex`; its version is in `orvex.meta`. A station's rows are the station store's own
(packed numbers, texts, arrays and the checksums the station computed), keyed by (station,
session, sequence, sensor), so a second delivery of a row is a no-op and a row read back can
be checked against the checksum its station gave it. Beside the packed numbers each reading
has them as plain columns, for SQL; the view `orvex.reading_values` names them.

Row-level security: a role in `orvex_station` mapped to a station in `orvex.stations` reads
and writes only that station's rows; `orvex_reader` reads every station's.
"""

from __future__ import annotations

from collections.abc import Callable

import psycopg
from psycopg import sql

from ..store import (
    _CHARACTERISATION_NAME,
    _INT_KEYS,
    _MARK,
    _PROCEDURE,
    _SESSION_KIND,
    _TEXT_KEYS,
    KIND_CHARACTERISATION,
    VALUE_KEYS,
)

__all__ = [
    "MIGRATIONS",
    "NUMBER_KEYS",
    "READER_ROLE",
    "SCHEMA",
    "SCHEMA_VERSION",
    "STATION_ROLE",
    "migrate",
    "version",
]

SCHEMA = "orvex"
SCHEMA_VERSION = 2
STATION_ROLE = "orvex_station"
READER_ROLE = "orvex_reader"
# Channel of the notice each forwarded batch sends (payload: station, session, next seq).
CHANNEL = "orvex_readings"

# The numbers of a reading, as plain columns beside the packed row.
NUMBER_KEYS: tuple[str, ...] = (
    "elapsed_s",
    "overrun_s",
    *(k for k in VALUE_KEYS if k not in _TEXT_KEYS),
)
# Any advisory lock number will do, as long as it is ours alone.
_MIGRATION_LOCK = 0x6F72_7665_78_01


def _number_columns() -> sql.Composable:
    return sql.SQL(", ").join(
        sql.SQL("{} {}").format(
            sql.Identifier(k), sql.SQL("bigint" if k in _INT_KEYS else "double precision")
        )
        for k in NUMBER_KEYS
    )


def _v1(db: psycopg.Connection) -> None:
    own = sql.SQL("station IN (SELECT s.station FROM orvex.stations s WHERE s.role = current_user)")
    statements: list[sql.SQL | sql.Composed] = [
        sql.SQL(
            "CREATE TABLE orvex.stations ("
            " station text PRIMARY KEY CHECK (station ~ '^[A-Za-z0-9][A-Za-z0-9._-]{0,62}$'),"
            " role name UNIQUE,"
            " added timestamptz NOT NULL DEFAULT now())"
        ),
        sql.SQL(
            "CREATE TABLE orvex.layouts ("
            " id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
            " kind text NOT NULL, sensor text NOT NULL, fields text NOT NULL,"
            " UNIQUE (kind, sensor, fields))"
        ),
        # next_seq: every reading of the session below it is here (the station's progress,
        # moved in the same transaction as the readings it counts).
        sql.SQL(
            "CREATE TABLE orvex.sessions ("
            " id bigint GENERATED ALWAYS AS IDENTITY UNIQUE,"
            " station text NOT NULL REFERENCES orvex.stations,"
            " session_id bigint NOT NULL,"
            " name text NOT NULL, started_utc text NOT NULL, started timestamptz NOT NULL,"
            " ended_utc text, ended text, reason text NOT NULL DEFAULT '',"
            " identification text, port text, simulator integer, channel integer,"
            " channel_name text, mode integer, sync_mode integer, sync_parameter text,"
            " speed_mode integer, library_version text, command text, host text, pid integer,"
            " next_seq bigint NOT NULL DEFAULT 0, last_utc_ms bigint,"
            " updated timestamptz NOT NULL DEFAULT now(),"
            " PRIMARY KEY (station, session_id))"
        ),
        sql.SQL(
            "CREATE TABLE orvex.user_columns ("
            " station text NOT NULL, session_id bigint NOT NULL, name text NOT NULL,"
            " type text NOT NULL CHECK (type IN ('number', 'text')), ord integer NOT NULL,"
            " PRIMARY KEY (station, session_id, name),"
            " FOREIGN KEY (station, session_id) REFERENCES orvex.sessions ON DELETE CASCADE)"
        ),
        sql.SQL(
            "CREATE TABLE orvex.readings ("
            " station text NOT NULL, session_id bigint NOT NULL, seq integer NOT NULL,"
            " part smallint NOT NULL CHECK (part BETWEEN 0 AND 2),"
            " layout integer NOT NULL REFERENCES orvex.layouts,"
            " utc_ms bigint NOT NULL, {numbers},"
            " note text, ieee1789_region text, user_texts jsonb,"
            " data bytea NOT NULL, crc integer NOT NULL,"
            " PRIMARY KEY (station, session_id, seq, part),"
            " FOREIGN KEY (station, session_id) REFERENCES orvex.sessions ON DELETE CASCADE)"
        ).format(numbers=_number_columns()),
        sql.SQL(
            "CREATE TABLE orvex.arrays ("
            " station text NOT NULL, session_id bigint NOT NULL, seq integer NOT NULL,"
            " part smallint NOT NULL, name text NOT NULL, dtype text NOT NULL,"
            " data bytea NOT NULL, crc integer NOT NULL,"
            " PRIMARY KEY (station, session_id, seq, part, name),"
            " FOREIGN KEY (station, session_id, seq, part) REFERENCES orvex.readings"
            " ON DELETE CASCADE)"
        ),
        # Samples do not compress: storing them as they are saves the attempt.
        sql.SQL("ALTER TABLE orvex.arrays ALTER COLUMN data SET STORAGE EXTERNAL"),
        sql.SQL("ALTER TABLE orvex.readings ALTER COLUMN data SET STORAGE EXTERNAL"),
        sql.SQL(
            "CREATE VIEW orvex.reading_values WITH (security_invoker = true) AS"
            " SELECT r.station, s.id AS session, s.name AS session_name, r.seq,"
            " CASE r.part WHEN 1 THEN 'inner' WHEN 2 THEN 'outer' ELSE '' END AS sensor,"
            " l.kind, to_timestamp(r.utc_ms / 1000.0) AS utc_time, r.utc_ms, {columns},"
            " r.note, r.ieee1789_region, r.user_texts"
            " FROM orvex.readings r"
            " JOIN orvex.sessions s USING (station, session_id)"
            " JOIN orvex.layouts l ON l.id = r.layout"
        ).format(
            columns=sql.SQL(", ").join(
                sql.SQL("r.{}").format(sql.Identifier(k)) for k in NUMBER_KEYS
            )
        ),
        sql.SQL(
            "DO $$ BEGIN"
            " IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'orvex_station') THEN"
            "  CREATE ROLE orvex_station NOLOGIN; END IF;"
            " IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'orvex_reader') THEN"
            "  CREATE ROLE orvex_reader NOLOGIN; END IF;"
            " END $$"
        ),
        sql.SQL("GRANT USAGE ON SCHEMA orvex TO orvex_station, orvex_reader"),
        sql.SQL("GRANT SELECT ON ALL TABLES IN SCHEMA orvex TO orvex_station, orvex_reader"),
        sql.SQL(
            "GRANT INSERT ON orvex.sessions, orvex.readings, orvex.arrays, orvex.user_columns,"
            " orvex.layouts TO orvex_station"
        ),
        sql.SQL(
            "GRANT UPDATE (ended_utc, ended, reason, next_seq, last_utc_ms, updated)"
            " ON orvex.sessions TO orvex_station"
        ),
    ]
    for table in ("sessions", "readings", "arrays", "user_columns"):
        name = sql.Identifier(SCHEMA, table)
        statements += [
            sql.SQL("ALTER TABLE {} ENABLE ROW LEVEL SECURITY").format(name),
            sql.SQL(
                "CREATE POLICY own_station ON {} TO orvex_station USING ({}) WITH CHECK ({})"
            ).format(name, own, own),
            sql.SQL(
                "CREATE POLICY every_station ON {} FOR SELECT TO orvex_reader USING (true)"
            ).format(name),
        ]
    for statement in statements:
        db.execute(statement)


def _v2(db: psycopg.Connection) -> None:
    """A session's kind, as the station store has it since its version 4; sessions already
    here get the one their readings say, as a station's migration gives it."""
    kind_pattern = f"^{_SESSION_KIND.pattern}$"
    db.execute(
        sql.SQL("ALTER TABLE orvex.sessions ADD COLUMN kind text CHECK (kind ~ {})").format(
            sql.Literal(kind_pattern)
        )
    )
    db.execute(
        "UPDATE orvex.sessions s SET kind = a.kind FROM ("
        " SELECT r.station, r.session_id,"
        "  replace(min(r.user_texts->>%(mark)s), '_', '-') AS kind"
        " FROM orvex.user_columns c JOIN orvex.readings r USING (station, session_id)"
        " WHERE c.name = %(mark)s AND c.type = 'text' AND r.user_texts->>%(mark)s IS NOT NULL"
        " GROUP BY r.station, r.session_id"
        " HAVING count(DISTINCT r.user_texts->>%(mark)s) = 1) a"
        " WHERE s.station = a.station AND s.session_id = a.session_id AND a.kind ~ %(pattern)s",
        {"mark": _MARK, "pattern": kind_pattern},
    )
    db.execute(
        "UPDATE orvex.sessions s SET kind = %s"
        " WHERE s.kind IS NULL AND left(s.name, %s) = %s AND EXISTS (SELECT FROM"
        " orvex.user_columns c WHERE c.station = s.station AND c.session_id = s.session_id"
        " AND c.name = %s)",
        (
            KIND_CHARACTERISATION,
            len(_CHARACTERISATION_NAME),
            _CHARACTERISATION_NAME,
            _PROCEDURE,
        ),
    )


# Each entry brings the central store from the version before it to its own.
MIGRATIONS: dict[int, Callable[[psycopg.Connection], None]] = {1: _v1, 2: _v2}


def version(db: psycopg.Connection) -> int:
    """The schema version of the central store (0: it has none yet)."""
    found = db.execute("SELECT to_regclass('orvex.meta') IS NOT NULL").fetchone()
    if not found or not found[0]:
        return 0
    row = db.execute("SELECT value FROM orvex.meta WHERE key = 'schema_version'").fetchone()
    return int(row[0]) if row else 0


def migrate(db: psycopg.Connection) -> int:
    """Brings the central store to `SCHEMA_VERSION` (one transaction, one migrator at a time)
    and returns the version it had; refuses a newer one."""
    with db.transaction():
        db.execute("SELECT pg_advisory_xact_lock(%s)", (_MIGRATION_LOCK,))
        found = version(db)
        if found > SCHEMA_VERSION:
            raise psycopg.errors.FeatureNotSupported(
                f"the central store has schema version {found}; this orvex knows up to "
                f"{SCHEMA_VERSION}: update orvex to use it"
            )
        if found < SCHEMA_VERSION:
            db.execute("CREATE SCHEMA IF NOT EXISTS orvex")
            db.execute(
                "CREATE TABLE IF NOT EXISTS orvex.meta (key text PRIMARY KEY, value text NOT NULL)"
            )
            for v in range(found + 1, SCHEMA_VERSION + 1):
                MIGRATIONS[v](db)
            db.execute(
                "INSERT INTO orvex.meta VALUES ('schema_version', %s)"
                " ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
                (str(SCHEMA_VERSION),),
            )
            db.execute("GRANT SELECT ON orvex.meta TO orvex_station, orvex_reader")
    return found
