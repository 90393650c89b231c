"""Procedures run from the live page: their progress, their stored session, their summary,
their stop, and what is refused while one holds the instrument."""

from __future__ import annotations

import json
import math
import re
import threading
import urllib.error
import urllib.request
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any

import pytest

from live_helpers import live_server, wait_for
from orvex import Store
from orvex.views.live import LiveServer, Settings, SimSource


def post(server: LiveServer, body: Any) -> tuple[int, Any]:
    req = urllib.request.Request(
        f"http://127.0.0.1:{server.port}/api/command",
        data=json.dumps(body).encode(),
        headers={"Content-Type": "application/json", "X-Orvex-Token": server.token},
        method="POST",
    )
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, json.loads(r.read())
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read())


class Heard:
    """Every message the worker publishes, kept for the test (and still sent on)."""

    def __init__(self, server: LiveServer) -> None:
        self.messages: list[dict[str, Any]] = []
        self._lock = threading.Lock()
        worker = server.worker
        forward = worker._publish

        def publish(message: dict[str, Any]) -> None:
            with self._lock:
                self.messages.append(message)
            forward(message)

        worker._publish = publish

    def of(self, kind: str) -> list[dict[str, Any]]:
        with self._lock:
            return [m for m in self.messages if m["type"] == kind]

    def end(self) -> dict[str, Any] | None:
        ends = self.of("procedure_end")
        return ends[-1] if ends else None


@contextmanager
def panel_server(
    tmp_path: Any, panel: dict[str, Any] | None = None
) -> Iterator[tuple[LiveServer, Heard, Any]]:
    """A live view of a simulated instrument in front of a display under test (the ideal
    default panel unless `panel` says otherwise), recording into a store in `tmp_path`."""
    path = tmp_path / "sessions.db"
    source = SimSource(panel=panel or {})
    with live_server(source, store=lambda: Store(path), settings=Settings(running=False)) as s:
        heard = Heard(s)
        wait_for(lambda: s.worker.state.connected, what="the connection")
        yield s, heard, path


def finished(heard: Heard, timeout: float = 60.0) -> dict[str, Any]:
    end: dict[str, Any] = wait_for(heard.end, timeout, "the procedure's end")
    return end


def row(end: dict[str, Any], name: str) -> dict[str, str]:
    (found,) = [r for r in end["rows"] if r["name"] == name]
    return found


def test_a_greyscale_from_the_page_shows_its_steps_stores_them_and_fits_the_panel(
    tmp_path: Any,
) -> None:
    with panel_server(tmp_path) as (s, heard, path):
        code, body = post(
            s,
            {
                "op": "procedure",
                "kind": "characterise",
                "procedures": ["greyscale"],
                "target": "gamma:2.2",
                "source": "sim",
            },
        )
        assert code == 200 and body["result"]["title"] == "characterisation greyscale"
        end = finished(heard)
        assert end["state"] == "done", end
        progress = heard.of("procedure")
        # Every level was announced before it went up and again once settled, in order,
        # with the patch the page paints and the readings taken while it settled.
        settled = [p for p in progress if p["detail"].startswith("settled after")]
        assert [p["index"] for p in settled] == list(range(1, 22))
        assert {p["total"] for p in settled} == {21}
        # The progress bar counts the steps finished: a step going up is not yet.
        assert all(p["done"] == p["index"] for p in settled)
        going_up = [p for p in progress if p["detail"] == "settling"]
        assert len(going_up) >= 21 and all(p["done"] == p["index"] - 1 for p in going_up)
        assert settled[-1]["patch"] == [255, 255, 255] and settled[0]["patch"] == [0, 0, 0]
        white = settled[-1]["reading"]
        assert white["lv"] == pytest.approx(250.0, rel=1e-4)
        assert (white["x"], white["y"]) == pytest.approx((0.3127, 0.3290), abs=2e-4)
        # The ideal panel is a power law of 2.2 above its black: the fit says so.
        gamma = [r for r in end["rows"] if "gamma" in r["name"].lower()]
        assert gamma, end["rows"]
        assert any(r["value"] != "—" and abs(float(r["value"]) - 2.2) < 0.01 for r in gamma), gamma
        assert end["outcome"] in ("pass", "fail", "not judged")
        status = s.worker.snapshot()
        assert status["procedure"] is None and status["recording"] is None
    (info,) = Store(path).sessions()
    assert info.kind == "characterisation" and info.ended == "completed"
    assert info.name == "characterisation greyscale" and info.id == end["session"]
    readings = Store(path).readings(info.id)
    assert set(readings.columns["step"]) == set(range(21))
    # Each level's settling readings are kept, not only the one the analysis uses.
    assert len(readings) >= 21 * 3


def test_a_stop_from_the_page_ends_the_run_and_keeps_what_it_read(tmp_path: Any) -> None:
    with panel_server(tmp_path) as (s, heard, path):
        post(s, {"op": "procedure", "kind": "characterise", "procedures": ["all"]})
        wait_for(lambda: any(p["reading"] for p in heard.of("procedure")), what="a first reading")
        # While it runs, nothing else may use the instrument, and the page hears why.
        for command in (
            {"op": "set", "activity": "flicker"},
            {"op": "record", "start": True, "name": "other"},
            {"op": "procedure", "kind": "qualify"},
        ):
            code, body = post(s, command)
            assert code == 409 and body["kind"] == "Busy", body
            assert "is running: stop it first" in body["error"]
        assert s.worker.state.settings.activity == "spot"
        code, body = post(s, {"op": "procedure_stop"})
        assert (code, body["result"]) == (200, True)
        end = finished(heard, 20)
        assert end["state"] == "stopped" and end["message"] == "stopped from the page"
        # The page's own readings come back once the instrument is free.
        post(s, {"op": "set", "running": True})
        seq = s.worker._seq
        wait_for(lambda: s.worker._seq > seq + 2, what="spot readings after the run")
        # Nothing to stop now.
        assert post(s, {"op": "procedure_stop"}) == (200, {"ok": True, "result": False})
    (info,) = Store(path).sessions()
    assert (info.ended, info.reason) == ("interrupted", "stopped from the page")
    assert info.kind == "characterisation" and info.counts["spot"] >= 1


def test_stopping_the_live_view_during_a_run_ends_its_session_as_interrupted(
    tmp_path: Any,
) -> None:
    with panel_server(tmp_path) as (s, heard, path):
        post(s, {"op": "procedure", "kind": "characterise", "procedures": ["warmup"]})
        wait_for(lambda: any(p["reading"] for p in heard.of("procedure")), what="a reading")
    (info,) = Store(path).sessions()
    assert info.ended == "interrupted" and "the live view stopped" in info.reason


@pytest.mark.parametrize(
    ("command", "says"),
    [
        ({"kind": "calibrate"}, "kind must be one of"),
        ({"kind": "characterise", "procedures": ["greyscale", "dance"]}, "procedures must be"),
        ({"kind": "characterise", "procedures": []}, "procedures must be"),
        ({"kind": "characterise", "target": "gamma:9"}, "target must be"),
        ({"kind": "characterise", "target": "pq:5"}, "target must be"),
        ({"kind": "response-time", "levels": [0, 300]}, "levels must be"),
        ({"kind": "response-time", "levels": [10, 10]}, "levels must be"),
        ({"kind": "response-time", "levels": [0, True]}, "levels must be"),
        ({"kind": "sweep", "steps": 1}, "steps must be"),
        ({"kind": "sweep", "steps": True}, "steps must be"),
        ({"kind": "qualify", "source": "network"}, "source must be one of"),
        ({"kind": "qualify", "speed": 2}, "unknown procedure option 'speed'"),
        ({"kind": "qualify", "name": "12"}, "bare number"),
    ],
)
def test_a_bad_procedure_is_refused_before_anything_is_shown(
    tmp_path: Any, command: dict[str, Any], says: str
) -> None:
    with panel_server(tmp_path) as (s, heard, path):
        code, body = post(s, {"op": "procedure", **command})
        assert code == 400 and says in body["error"], body
        assert s.worker.snapshot()["procedure"] is None
        assert heard.of("procedure") == []
    assert Store(path).sessions() == []


def test_the_sim_source_needs_a_display_under_test(tmp_path: Any) -> None:
    with live_server(store=lambda: Store(tmp_path / "s.db"), settings=Settings(running=False)) as s:
        wait_for(lambda: s.worker.state.connected, what="the connection")
        assert s.worker.snapshot()["procedures"]["sources"] == ["browser"]
        code, body = post(s, {"op": "procedure", "kind": "characterise", "source": "sim"})
        assert code == 400 and "--sim-display" in body["error"]


def test_a_run_is_refused_while_the_page_records(tmp_path: Any) -> None:
    with panel_server(tmp_path) as (s, heard, path):
        assert post(s, {"op": "record", "start": True, "name": "by hand"})[0] == 200
        code, body = post(s, {"op": "procedure", "kind": "qualify"})
        assert code == 400 and "stop the recording first" in body["error"]
        assert s.worker.state.recording == "by hand"


def test_a_response_time_matrix_from_the_page_gives_the_panel_s_first_order_times(
    tmp_path: Any,
) -> None:
    rise, fall = 0.004, 0.002
    panel = {"response": {"rise": rise, "fall": fall}}
    with panel_server(tmp_path, panel) as (s, heard, path):
        post(s, {"op": "procedure", "kind": "response-time", "levels": [0, 255]})
        end = finished(heard)
        assert end["state"] == "done", end
        announced = [(p["index"], p["step"]) for p in heard.of("procedure") if p["step"]]
        assert announced == [(1, "0 → 255"), (2, "255 → 0")]
        for name, tau in (("0 → 255", rise), ("255 → 0", fall)):
            value = row(end, name)["value"]
            ms = float(re.fullmatch(r"([\d.]+) ms", value)[1])  # type: ignore[index]
            # A first-order change takes tau · ln 9 from 10 % to 90 %: within a tenth of a
            # sample (1/3072 s), and the page's rounding to 0.01 ms.
            tenth = 0.1 / 3072 * 1e3
            assert ms == pytest.approx(tau * math.log(9) * 1e3, abs=tenth + 0.005), (name, value)
    (info,) = Store(path).sessions()
    assert info.kind == "response-time" and info.counts["waveform"] == 2


def test_a_dimming_sweep_from_the_page_finds_the_panel_s_knee(tmp_path: Any) -> None:
    panel = {"pwm": {"knee": 0.5, "frequency": 240.0}}
    with panel_server(tmp_path, panel) as (s, heard, path):
        post(s, {"op": "procedure", "kind": "sweep", "steps": 4})
        end = finished(heard, 90)
        assert end["state"] == "done", end
        assert row(end, "PWM knee")["value"].startswith("PWM below a knee between 0.25 and 0.5")
        assert "PWM 240.0 Hz, duty 50.0 %" in row(end, "brightness 0.25")["note"]
        assert float(row(end, "brightness 1")["value"]) == pytest.approx(0.0, abs=0.05)
    (info,) = Store(path).sessions()
    assert info.kind == "dimming-sweep" and info.counts["waveform"] == 4


def test_an_instrument_lost_during_a_run_ends_it_as_failed_and_the_page_reconnects(
    tmp_path: Any,
) -> None:
    with panel_server(tmp_path) as (s, heard, path):
        post(s, {"op": "procedure", "kind": "characterise", "procedures": ["greyscale"]})
        wait_for(lambda: any(p["reading"] for p in heard.of("procedure")), what="a reading")
        source = s.worker.source
        assert isinstance(source, SimSource)
        source.simulator.hangup()
        end = finished(heard, 30)
        assert end["state"] == "failed" and "did not answer" in end["message"]
        assert any(f["lost"] for f in heard.of("fault"))
        wait_for(lambda: s.worker.state.connected, 30, "the reconnection")
        assert s.worker.snapshot()["procedure"] is None
        # The instrument is the page's again: a new run may start.
        code, _ = post(s, {"op": "procedure", "kind": "characterise", "procedures": ["contrast"]})
        assert code == 200
        assert finished_again(heard)["state"] == "done"
    infos = Store(path).sessions()
    assert [(i.ended, i.kind) for i in infos] == [
        ("failed", "characterisation"),
        ("completed", "characterisation"),
    ]
    assert "did not answer" in infos[0].reason and infos[0].counts["spot"] >= 1


def finished_again(heard: Heard) -> dict[str, Any]:
    end: dict[str, Any] = wait_for(
        lambda: (ends := heard.of("procedure_end"))[1:] and ends[-1], 60, "the second run's end"
    )
    return end


def test_the_live_view_starts_without_colour_science() -> None:
    # The characterisations bring colour-science (over a second to load): the live view
    # loads it when a characterisation is first asked for, not before it serves the page.
    import subprocess
    import sys

    code = "import sys, orvex.views.live.server; print('colour' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "False"
