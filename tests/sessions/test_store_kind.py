"""A session's kind: what kind of run it is, kept with the session, refused when it is not
a short identifier, listed and chosen by; and a store of version 3 migrated with the kind
its readings say."""

import json
import sqlite3

import pytest

import orvex
from cli_helpers import csv_parts
from cli_helpers import orvex as run_orvex
from kind_helpers import OLD_SESSIONS, v3_store
from orvex.sessions.store import SCHEMA_VERSION, SESSION_KINDS, Store

SPOT = orvex.SpotReading(mode=0, duration_ms=5, x=0.3127, y=0.329, luminance=100.0)


@pytest.mark.parametrize("kind", [None, *SESSION_KINDS, "lab-7", "x" * 32])
def test_a_session_keeps_its_kind(tmp_path, kind):
    path = tmp_path / "s.sqlite"
    with Store(path) as store, store.session("run", kind=kind) as s:
        s.add(SPOT)
    with Store(path) as store:
        assert store.session_info("run").kind == kind
    with Store(path, readonly=True) as store:
        assert [i.kind for i in store.sessions()] == [kind]


@pytest.mark.parametrize(
    ("kind", "error"),
    [
        ("", ValueError),
        ("Qualification", ValueError),
        ("response_time", ValueError),
        ("dimming sweep", ValueError),
        ("x" * 33, ValueError),
        ("qualifié", ValueError),
        ("sweep\n", ValueError),
        (3, TypeError),
    ],
)
def test_a_kind_that_is_not_a_short_identifier_is_refused_and_nothing_written(
    tmp_path, kind, error
):
    with Store(tmp_path / "s.sqlite") as store:
        with pytest.raises(error, match="session kind"):
            store.session("run", kind=kind)
        assert store.sessions() == []
        with pytest.raises(error, match="session kind"):
            store.sessions(session_kind=kind)


@pytest.fixture
def kinds(tmp_path):
    """A store with sessions of three kinds and an ordinary recording."""
    path = tmp_path / "s.sqlite"
    with Store(path) as store:
        for name, kind in [
            ("q1", "qualification"),
            ("plain", None),
            ("rt", "response-time"),
            ("q2", "qualification"),
        ]:
            with store.session(name, kind=kind) as s:
                s.add(SPOT)
    return path


def test_sessions_lists_those_of_the_kind_asked_for(kinds):
    with Store(kinds) as store:
        assert [i.name for i in store.sessions(session_kind="qualification")] == ["q1", "q2"]
        assert [i.name for i in store.sessions(session_kind="dimming-sweep")] == []
        assert [i.kind for i in store.sessions()] == [
            "qualification",
            None,
            "response-time",
            "qualification",
        ]


def test_the_listing_shows_the_kind_and_chooses_by_it(kinds):
    table = run_orvex("sessions", str(kinds))
    assert table.returncode == 0, table.stderr
    line = next(row for row in table.stdout.splitlines() if " rt " in row)
    assert "response-time" in line
    listed = run_orvex("sessions", str(kinds), "--format", "json")
    assert listed.returncode == 0, listed.stderr
    rows = json.loads(listed.stdout)["sessions"]
    assert [(r["name"], r["kind"]) for r in rows] == [
        ("q1", "qualification"),
        ("plain", None),
        ("rt", "response-time"),
        ("q2", "qualification"),
    ]
    chosen = run_orvex("sessions", str(kinds), "--format", "csv", "--session-kind", "qualification")
    assert chosen.returncode == 0, chosen.stderr
    header, *rows = csv_parts(chosen.stdout)[1]
    kind = header.index("kind")
    assert [(r[header.index("name")], r[kind]) for r in rows] == [
        ("q1", "qualification"),
        ("q2", "qualification"),
    ]
    everything = run_orvex("sessions", str(kinds), "--format", "csv")
    header, *rows = csv_parts(everything.stdout)[1]
    assert [r[header.index("kind")] for r in rows] == [
        "qualification",
        "",
        "response-time",
        "qualification",
    ]
    wrong = run_orvex("sessions", str(kinds), "--session-kind", "Qualification")
    assert wrong.returncode == 2 and "lower-case letters" in wrong.stderr


def test_an_export_names_the_kind_with_the_other_session_fields(kinds, tmp_path):
    out = tmp_path / "e.json"
    done = run_orvex("export", "rt", "--store", str(kinds), "--format", "json", "-o", str(out))
    assert done.returncode == 0, done.stderr
    first = json.loads(out.read_text().splitlines()[0])
    assert first["type"] == "metadata" and first["name"] == "rt"
    assert first["kind"] == "response-time"


# --- a store of version 3 ------------------------------------------------------------------


@pytest.mark.parametrize("readonly", [False, True], ids=["migrated", "read-only"])
def test_a_version_3_store_gives_each_session_the_kind_its_readings_say(tmp_path, readonly):
    path = tmp_path / "v3.sqlite"
    v3_store(path)
    before = path.read_bytes()
    with Store(path, readonly=readonly) as store:
        assert store.version == (3 if readonly else SCHEMA_VERSION) and SCHEMA_VERSION == 4
        infos = store.sessions()
        assert [(i.name, i.kind) for i in infos] == [(n, k) for n, _, k in OLD_SESSIONS]
        assert [i.name for i in store.sessions(session_kind="characterisation")] == [
            "characterisation greyscale",
            "characterisation greyscale gamut",
        ]
        # The readings keep their own mark as they had it.
        data = store.readings("response time")
        assert data.columns["session_kind"].tolist() == ["response_time"] * 2
        assert {r["kind"] for r in store.session_rows()} == {k for _, _, k in OLD_SESSIONS}
    if readonly:
        assert path.read_bytes() == before
        return
    db = sqlite3.connect(path)
    stored = dict(db.execute("SELECT name, kind FROM sessions"))
    db.close()
    assert stored == {n: k for n, _, k in OLD_SESSIONS}
    with Store(path) as store:  # and the migrated store takes sessions of a kind
        with store.session("after", kind="qualification") as s:
            s.add(SPOT)
        assert store.session_info("after").kind == "qualification"
        assert store.integrity() == "ok"
