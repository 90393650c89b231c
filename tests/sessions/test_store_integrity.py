"""A byte changed in the file behind SQLite's back (which keeps no checksums of its own) is a
clear error naming the reading, not a wrong number; a store of version 2 is migrated with
every value kept and checksummed."""

import sqlite3
import struct
from pathlib import Path

import numpy as np
import pytest

import orvex
from cli_helpers import orvex as run_orvex
from orvex.sessions.store import SCHEMA_VERSION, Store, StoreError

V2_FIXTURE = Path(__file__).with_name("data") / "store_v2.sql"


@pytest.fixture(scope="module")
def wave():
    with orvex.Orvex(simulator=True) as meter:
        return meter.waveform(256)


@pytest.fixture
def kept(tmp_path, wave):
    """A closed store (its WAL folded into the file): session 1 "spots" of four spot
    readings, one with a note and own columns, and session 2 "wave" of one waveform."""
    path = tmp_path / "s.sqlite"
    with Store(path) as store:
        with store.session("spots") as s:
            for i in range(4):
                r = orvex.SpotReading(
                    mode=0,
                    duration_ms=5,
                    x=0.3127,
                    y=0.329,
                    luminance=123.456 + i,
                    note="lamp warm-up" if i == 2 else "",
                )
                extra = {"panel": "PANEL-A7", "gain": 0.123456789} if i == 2 else None
                s.add(r, extra=extra)
        with store.session("wave") as s:
            s.add(wave)
    return path


def _flip(path, pattern, offset=0):
    """Changes one byte where `pattern` is in the file (in every copy of it: an indexed
    text is in its index too, and SQLite's own check would see the two differ)."""
    data = bytearray(path.read_bytes())
    at = data.find(pattern)
    assert at >= 0, "the pattern is not in the file"
    while at >= 0:
        data[at + offset] ^= 0x10
        at = data.find(pattern, at + 1)
    path.write_bytes(bytes(data))


@pytest.mark.parametrize(
    "pattern, offset, session, message",
    [
        (struct.pack("<d", 124.456), 7, 1, r"reading 1 of session 1 \('spots'\)"),
        (b"lamp warm-up", 3, 1, r"reading 2 of session 1 \('spots'\)"),
        (b"PANEL-A7", 6, 1, r"reading 2 of session 1 \('spots'\)"),
        (struct.pack("<d", 0.123456789), 7, 1, r"reading 2 of session 1 \('spots'\)"),
        (b"u.gain:f8 note:t", 2, 1, r"reading 2 of session 1"),
        ("waveform-samples", 9, 2, r"reading 0, its array 'luminance_cd_m2', of session 2"),
    ],
    ids=["number", "note", "own-text", "own-number", "layout", "array"],
)
def test_a_changed_byte_is_an_error_naming_the_reading(
    kept, wave, pattern, offset, session, message
):
    if pattern == "waveform-samples":
        pattern = wave.luminance.tobytes()[:32]
    _flip(kept, pattern, offset)
    with Store(kept) as store:
        assert store.integrity() == "ok"  # SQLite sees nothing wrong
        with pytest.raises(StoreError, match=message + r".* is damaged"):
            store.readings(session)
        other = 3 - session  # the other session is untouched and reads as stored
        assert len(store.readings(other)) == {1: 4, 2: 1}[other]


def test_a_damaged_reading_stops_the_export_with_the_store_exit_code(kept, tmp_path):
    _flip(kept, struct.pack("<d", 124.456), 7)
    out = run_orvex("export", "1", "--store", str(kept), "-o", str(tmp_path / "e.csv"))
    assert out.returncode == 7, out.stderr
    assert "reading 1 of session 1 ('spots')" in out.stderr and "damaged" in out.stderr
    assert not (tmp_path / "e.csv").exists()


def _v2_store(path):
    db = sqlite3.connect(path)
    db.executescript(V2_FIXTURE.read_text())
    db.execute("PRAGMA user_version=2")
    db.close()


def _decoded_v2(script):
    """Each reading of the version 2 fixture decoded as the guide says (the layout's fields
    as a numpy record type), by reading id."""
    old = sqlite3.connect(":memory:")
    old.executescript(script)
    fields = dict(old.execute("SELECT id, fields FROM layouts"))
    out = {}
    for rid, layout, note, region, data in old.execute(
        "SELECT id, layout, note, ieee1789_region, data FROM readings ORDER BY id"
    ):
        packed = [f.split(":") for f in fields[layout].split() if f[-2:] not in (":t", ":e")]
        record = np.frombuffer(data, dtype=[(k, "<" + c) for k, c in packed])[0]
        out[rid] = ({k: record[k].item() for k, _ in packed}, note, region)
    arrays = {
        (rid, name): np.frombuffer(blob, dtype=dtype)
        for rid, name, dtype, blob in old.execute(
            "SELECT reading_id, name, dtype, data FROM arrays"
        )
    }
    return out, arrays


@pytest.mark.parametrize("readonly", [False, True], ids=["migrated", "read-only"])
def test_a_version_2_store_opens_with_every_value_and_checksums(tmp_path, readonly):
    path = tmp_path / "v2.sqlite"
    _v2_store(path)
    decoded, arrays = _decoded_v2(V2_FIXTURE.read_text())
    before = path.read_bytes()
    with Store(path, readonly=readonly) as store:
        # Read-only, the file is read as it is; opened to write, it is migrated.
        assert store.version == (2 if readonly else SCHEMA_VERSION) and SCHEMA_VERSION == 4
        assert store.integrity() == "ok"
        infos = store.sessions()
        assert [i.name for i in infos] == ["spots", "mixed", "noted"]
        assert [i.kind for i in infos] == [None] * 3  # ordinary recordings
        seen = 0
        for info in infos:
            data = store.readings(info.id)
            ids = sorted(rid for rid in decoded if rid >> 32 == info.id)
            assert len(data) == len(ids)
            for i, rid in enumerate(ids):
                values, note, region = decoded[rid]
                for key, value in values.items():
                    if key == "utc_ms":
                        assert data.utc_ms[i] == value
                    else:
                        assert data.columns[key][i] == value, key
                if "note" in data.columns:
                    assert data.columns["note"][i] == (note or "")
                if region is not None:
                    assert data.columns["ieee1789_region"][i] == region
                for (arid, name), a in arrays.items():
                    if arid == rid:
                        np.testing.assert_array_equal(data.arrays[i][name], a)
                seen += 1
        assert seen == len(decoded) == 14
        assert store.readings("noted").columns["note"].tolist() == ["", "lamp, warm", "é\nline"]
    if readonly:
        assert path.read_bytes() == before
        return
    # The migrated rows carry checksums: a changed byte in one of them now shows.
    _flip(path, struct.pack("<d", 20.0), 7)  # luminance of the second "noted" reading
    with Store(path) as store:
        with pytest.raises(StoreError, match=r"reading 1 of session 3 \('noted'\)"):
            store.readings("noted")
        with store.session("after") as s:  # and the store takes readings with own columns
            s.add(
                orvex.SpotReading(mode=0, duration_ms=5, x=0.3, y=0.3, luminance=9.5),
                extra={"gray_level": 7},
            )
        assert store.readings("after").columns["gray_level"].tolist() == [7]


def test_a_row_changed_by_another_program_while_the_store_is_open_is_caught(tmp_path):
    store = Store(tmp_path / "s.sqlite")
    with store.session("open") as s:
        for i in range(3):
            s.add(orvex.SpotReading(mode=0, duration_ms=5, x=0.3, y=0.3, luminance=10.0 + i))
    other = sqlite3.connect(tmp_path / "s.sqlite")
    [(rid, data)] = other.execute("SELECT id, data FROM readings WHERE id & 4").fetchall()
    other.execute("UPDATE readings SET data = ? WHERE id = ?", (data[:-1] + b"\x7f", rid))
    other.commit()
    other.close()
    with pytest.raises(StoreError, match=r"reading 1 of session 1 \('open'\) .* is damaged"):
        store.readings(1)
