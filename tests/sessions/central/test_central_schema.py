"""The central store's schema: made once by its owner, its version kept, a newer one
refused, and a station role that may not make it told so; and what the station store hands
the forwarder: whole readings, in order, in bounded batches."""

import numpy as np
import psycopg
import pytest

import orvex as ox
from cli_helpers import orvex
from orvex.sessions.central import SCHEMA_VERSION, CentralError, CentralStore, Forwarder
from orvex.sessions.central.schema import migrate, version
from orvex.sessions.store import Store


def _spot(luminance):
    return ox.SpotReading(mode=0, duration_ms=5, x=0.31, y=0.33, luminance=luminance)


def test_init_makes_the_schema_once_and_add_station_lets_its_role_in(
    pg_server, monkeypatch, tmp_path
):
    monkeypatch.setenv("PGPASSFILE", str(pg_server.passfile))
    dbname = pg_server.new_database()
    url = pg_server.url(dbname)
    first = orvex("sync", "--to", url, "--init")
    assert first.returncode == 0 and f"version {SCHEMA_VERSION} (was 0)" in first.stderr
    again = orvex("sync", "--to", url, "--init")
    assert f"version {SCHEMA_VERSION} (was {SCHEMA_VERSION})" in again.stderr
    role = f"st_{dbname}"
    added = orvex("sync", "--to", url, "--add-station", "bench-q", "--role", role)
    assert added.returncode == 0, added.stderr
    with pg_server.admin(dbname) as db:  # the owner gives the role its password
        db.execute(
            psycopg.sql.SQL("ALTER ROLE {} PASSWORD 'q-pass-1'").format(
                psycopg.sql.Identifier(role)
            )
        )
    with pg_server.passfile.open("a") as f:
        f.write(f"{pg_server.dir}:{pg_server.port}:{dbname}:{role}:q-pass-1\n")
    path = tmp_path / "q.sqlite"
    with Store(path) as store, store.session("q") as s:
        s.add(_spot(1.0))
    done = orvex(
        "sync", "--to", pg_server.url(dbname, user=role), "--store", path, "--station", "bench-q"
    )
    assert done.returncode == 0 and "1 readings" in done.stderr, done.stderr
    taken = orvex("sync", "--to", url, "--add-station", "bench-r", "--role", role)
    assert taken.returncode != 0 and "already writes station 'bench-q'" in taken.stderr


def test_a_newer_schema_is_refused_and_an_older_one_left_alone(central, tmp_path):
    with psycopg.connect(central, autocommit=True) as db:
        assert version(db) == SCHEMA_VERSION
        assert migrate(db) == SCHEMA_VERSION  # nothing to do
        db.execute("UPDATE orvex.meta SET value = '99' WHERE key = 'schema_version'")
    with pytest.raises(
        CentralError, match=f"schema version 99; this orvex reads version {SCHEMA_VERSION}$"
    ):
        CentralStore(central)
    path = tmp_path / "s.sqlite"
    with Store(path) as store, store.session("s") as s:
        s.add(_spot(1.0))
    with pytest.raises(
        CentralError, match=f"schema version 99; this orvex knows up to {SCHEMA_VERSION}:"
    ):
        Forwarder(path, central, "st").sync()


def test_a_station_role_cannot_make_the_schema(pg_server, monkeypatch, tmp_path):
    monkeypatch.setenv("PGPASSFILE", str(pg_server.passfile))
    dbname = pg_server.new_database()
    with psycopg.connect(pg_server.url(dbname), autocommit=True) as db:
        migrate(db)
        db.execute("DROP SCHEMA orvex CASCADE")  # roles stay: as on a fresh database
    with psycopg.connect(pg_server.url(dbname), autocommit=True) as db:
        db.execute(f"CREATE ROLE lonely_{dbname} LOGIN PASSWORD 'l-pass' IN ROLE orvex_station")
        db.execute("REVOKE CREATE ON SCHEMA public FROM PUBLIC")
        db.execute(f"REVOKE CREATE ON DATABASE {dbname} FROM PUBLIC")
    with pg_server.passfile.open("a") as f:
        f.write(f"{pg_server.dir}:{pg_server.port}:{dbname}:lonely_{dbname}:l-pass\n")
    path = tmp_path / "s.sqlite"
    with Store(path) as store, store.session("s") as s:
        s.add(_spot(1.0))
    with pytest.raises(CentralError, match="its owner runs 'orvex sync --to URL --init'"):
        Forwarder(path, pg_server.url(dbname, user=f"lonely_{dbname}"), "st-x").sync()


@pytest.fixture
def mixed(tmp_path):
    """A session of 20 readings: spot, both sensors and 4096-sample waveforms in turn."""
    with ox.Orvex.simulated() as m:
        both, wave = m.measure_both(), m.waveform(4096)
    store = Store(tmp_path / "m.sqlite")
    with store.session("mixed") as s:
        for i in range(20):
            s.add([_spot(float(i)), both, wave][i % 3])
    yield store
    store.close()


@pytest.mark.parametrize(("limit", "max_bytes"), [(1, 1 << 30), (4, 1 << 30), (50, 1), (7, 60_000)])
def test_committed_after_gives_whole_readings_in_order_in_bounded_batches(mixed, limit, max_bytes):
    seqs, rows, after = [], 0, -1
    while True:
        found = mixed.committed_after(1, after, limit=limit, max_bytes=max_bytes)
        if not found.readings:
            break
        batch = sorted({r.seq for r in found.readings})
        assert batch[0] == after + 1 and batch == list(range(batch[0], batch[-1] + 1))
        assert len(batch) <= limit
        # A reading's arrays join the batch only while those before them are within bounds.
        sizes = [sum(len(a[2]) for a in r.arrays) for r in found.readings if r.arrays]
        assert sum(sizes[:-1]) <= max_bytes
        for r in found.readings:
            if r.kind == "both":
                assert {x.sensor for x in found.readings if x.seq == r.seq} == {"inner", "outer"}
        seqs += batch
        rows += len(found.readings)
        after = batch[-1]
    assert seqs == list(range(20))
    assert rows == 20 + 7  # the readings of both sensors have a row each
    data = mixed.readings(1)
    waves = [i for i, k in enumerate(data.columns["kind"].tolist()) if k == "waveform"]
    found = mixed.committed_after(1, -1, limit=100)
    sent = [r for r in found.readings if r.kind == "waveform"]
    assert len(sent) == len(waves)
    assert {a[0] for a in sent[0].arrays} == set(data.arrays[waves[0]])
    for name, dtype, raw, _ in sent[0].arrays:
        np.testing.assert_array_equal(
            np.frombuffer(raw, dtype=dtype), data.arrays[waves[0]][name], err_msg=name
        )
