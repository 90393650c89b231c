"""A session's kind in the central store: forwarded with the session, read back, chosen by,
and given by the migration from version 1 to the sessions already there."""

import json

import psycopg
import pytest

from cli_helpers import orvex
from kind_helpers import OLD_SESSIONS, SPOT, v3_store, write_old_sessions
from orvex.sessions.central import CentralStore, Forwarder
from orvex.sessions.central.schema import MIGRATIONS, SCHEMA_VERSION, migrate
from orvex.sessions.store import Store

EXPECTED = [(name, kind) for name, _, kind in OLD_SESSIONS]


def test_the_kind_is_forwarded_and_chosen_by(central, tmp_path):
    path = tmp_path / "s.sqlite"
    with Store(path) as store:
        for name, kind in [("q", "qualification"), ("plain", None), ("rt", "response-time")]:
            with store.session(name, kind=kind) as s:
                s.add(SPOT)
    Forwarder(path, central, "bench-k").sync()
    with CentralStore(central) as c:
        assert [(i.name, i.kind) for i in c.sessions()] == [
            ("q", "qualification"),
            ("plain", None),
            ("rt", "response-time"),
        ]
        assert [i.name for i in c.sessions(session_kind="response-time")] == ["rt"]
        assert c.session_info("q").kind == "qualification"
        with pytest.raises(ValueError, match="session kind"):
            c.sessions(session_kind="Response time")
    done = orvex(
        "sessions", "--central", central, "--format", "json", "--session-kind", "qualification"
    )
    assert done.returncode == 0, done.stderr
    assert [(s["name"], s["kind"]) for s in json.loads(done.stdout)["sessions"]] == [
        ("q", "qualification")
    ]


def test_a_version_3_station_store_is_forwarded_with_the_kinds_its_readings_say(central, tmp_path):
    path = tmp_path / "v3.sqlite"
    v3_store(path)
    before = path.read_bytes()
    Forwarder(path, central, "bench-old").sync()  # opens the station store read-only
    assert path.read_bytes() == before
    with CentralStore(central) as c:
        assert [(i.name, i.kind) for i in c.sessions()] == EXPECTED


def _columns(db):
    return db.execute(
        "SELECT table_name, column_name, data_type, is_nullable, column_default"
        " FROM information_schema.columns WHERE table_schema = 'orvex'"
        " ORDER BY table_name, ordinal_position"
    ).fetchall()


def test_a_version_1_central_store_gives_its_sessions_the_kinds_their_readings_say(
    pg_server, central, tmp_path
):
    # Sessions forwarded without a kind, then the central store taken back to version 1.
    path = tmp_path / "s.sqlite"
    with Store(path) as store:
        write_old_sessions(store)
    Forwarder(path, central, "bench-old").sync()
    with psycopg.connect(central, autocommit=True) as db:
        db.execute("ALTER TABLE orvex.sessions DROP COLUMN kind")
        db.execute("UPDATE orvex.meta SET value = '1' WHERE key = 'schema_version'")
        with psycopg.connect(pg_server.url(pg_server.new_database())) as fresh:
            fresh.execute("CREATE SCHEMA orvex")
            fresh.execute("CREATE TABLE orvex.meta (key text PRIMARY KEY, value text NOT NULL)")
            MIGRATIONS[1](fresh)
            assert _columns(db) == _columns(fresh)
        assert migrate(db) == 1 and SCHEMA_VERSION == 2
    with CentralStore(central) as c:
        assert [(i.name, i.kind) for i in c.sessions()] == EXPECTED
    # The station goes on forwarding into the migrated store, with kinds.
    with Store(path) as store, store.session("after", kind="dimming-sweep") as s:
        s.add(SPOT)
    Forwarder(path, central, "bench-old").sync()
    with CentralStore(central) as c:
        assert c.session_info("after").kind == "dimming-sweep"
