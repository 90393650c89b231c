"""Sessions as orvex and its users' scripts wrote them before a session had a kind of its
own, and a store of schema version 3 holding them."""

import sqlite3

import orvex
from orvex.sessions.store import MIGRATIONS, Store

SPOT = orvex.SpotReading(mode=0, duration_ms=5, x=0.3127, y=0.329, luminance=100.0)

Q, RT, SW = (
    {"session_kind": "qualification"},
    {"session_kind": "response_time"},
    {"session_kind": "dimming_sweep"},
)
PROC = {"procedure": "greyscale", "step": 0}
# Sessions as orvex and its users' scripts wrote them before the kind was the session's:
# name, each reading's own columns, and the kind the migration gives the session.
OLD_SESSIONS = [
    ("qualify flicker", [Q, Q, Q], "qualification"),
    ("response time", [RT, RT], "response-time"),
    ("sweep dimming", [SW, SW], "dimming-sweep"),
    ("mark on some readings", [{}, Q, {"gray_level": 3}, Q], "qualification"),
    ("marks that disagree", [Q, SW], None),
    ("a mark that is no kind", [{"session_kind": "Lab Run"}], None),
    ("a mark that is a number", [{"session_kind": 3}], None),
    ("characterisation greyscale", [PROC, PROC], "characterisation"),
    ("characterisation greyscale gamut", [{**PROC, "settled": "yes"}, {}], "characterisation"),
    ("characterisation without procedure", [{"step": 0}], None),
    ("Characterisation greyscale", [PROC], None),
    ("my characterisation greyscale", [PROC], None),
    ("characterisation marked", [{**PROC, **RT}], "response-time"),
    ("plain", [{}, {}], None),
    ("empty", [], None),
]


def v3_store(path):
    """A store of schema version 3 with `OLD_SESSIONS`: written by this orvex, then the one
    thing version 4 added (the sessions' kind) taken out again. Its tables are checked to be
    those the migrations up to version 3 make."""
    with Store(path) as store:
        write_old_sessions(store)
    db = sqlite3.connect(path)
    db.execute("ALTER TABLE sessions DROP COLUMN kind")
    db.execute("PRAGMA user_version=3")
    db.commit()
    made = sqlite3.connect(":memory:")
    for version in (1, 2, 3):
        MIGRATIONS[version](made)

    def tables(c):
        return {
            name: c.execute(f"PRAGMA table_xinfo({name})").fetchall()
            for (name,) in c.execute("SELECT name FROM sqlite_schema WHERE type = 'table'")
        }

    assert tables(db) == tables(made)
    db.close()


def write_old_sessions(store):
    """`OLD_SESSIONS` into `store`, each session without a kind of its own."""
    for name, extras, _ in OLD_SESSIONS:
        with store.session(name) as s:
            for extra in extras:
                s.add(SPOT, extra=extra or None)
