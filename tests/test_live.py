"""The live view's server without a browser: the token rule, the files it serves, what the
instrument thread does with settings, faults and recordings, and a clean stop."""

from __future__ import annotations

import asyncio
import json
import os
import re
import signal
import socket
import subprocess
import sys
import urllib.error
import urllib.request
from collections.abc import Iterator
from contextlib import contextmanager
from importlib import resources
from typing import Any

import aiohttp
import pytest

from live_helpers import live_server, wait_for
from orvex.live import LiveServer, Settings, SimSource


def request(
    server: LiveServer, path: str, body: Any = None, *, token: str | None = ""
) -> tuple[int, Any]:
    """(status, parsed JSON or text); token "" means the server's own, None none at all."""
    headers = {"Content-Type": "application/json"}
    if token is not None:
        headers["X-Orvex-Token"] = token or server.token
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(
        f"http://127.0.0.1:{server.port}{path}",
        data=data,
        headers=headers,
        method="POST" if data else "GET",
    )
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            status, text = r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        status, text = e.code, e.read().decode()
    try:
        return status, json.loads(text)
    except json.JSONDecodeError:
        return status, text


def status(server: LiveServer) -> dict[str, Any]:
    return request(server, "/api/status")[1]  # type: ignore[no-any-return]


@pytest.fixture(scope="module")
def server() -> Iterator[LiveServer]:
    with live_server(settings=Settings(running=False)) as s:
        wait_for(lambda: status(s)["connected"], what="the connection")
        yield s


def source_of(server: LiveServer) -> SimSource:
    src = server.worker.source
    assert isinstance(src, SimSource)
    return src


@pytest.mark.parametrize("token", [None, "wrong-token", ""], ids=["none", "wrong", "own"])
def test_controls_need_the_token(server: LiveServer, token: str | None) -> None:
    sim = source_of(server).simulator
    sim.clear_wire()
    code, body = request(server, "/api/command", {"op": "set", "mode": 7}, token=token)
    sent = sim.commands()
    if token == "":
        assert code == 200 and body["ok"]
        assert "MDS,7" in sent
        request(server, "/api/command", {"op": "set", "mode": 1})
    else:
        assert code == 403 and not body["ok"]
        assert not any(c.startswith("MDS") for c in sent), sent
        assert request(server, "/api/status", token=token)[0] == 403


def test_stream_needs_the_token(server: LiveServer) -> None:
    async def handshake(query: str) -> int | str:
        async with aiohttp.ClientSession() as session:
            try:
                async with session.ws_connect(f"http://127.0.0.1:{server.port}/ws{query}") as ws:
                    msg = await ws.receive(timeout=10)
                    return str(json.loads(msg.data)["type"])
            except aiohttp.WSServerHandshakeError as e:
                return e.status

    assert asyncio.run(handshake("")) == 403
    assert asyncio.run(handshake("?token=nope")) == 403
    assert asyncio.run(handshake(f"?token={server.token}")) == "hello"


def test_page_and_its_files_ship_in_the_package(server: LiveServer) -> None:
    static = resources.files("orvex.live") / "static"
    page = (static / "index.html").read_text(encoding="utf-8")
    linked = re.findall(r'(?:src|href)="/static/([^"]+)"', page)
    assert {"uPlot.iife.min.js", "uPlot.min.css", "live.js", "live.css"} <= set(linked)
    assert "MIT License" in (static / "uPlot.LICENSE").read_text(encoding="utf-8")
    for name in linked:
        code, text = request(server, f"/static/{name}", token=None)
        assert code == 200 and text == (static / name).read_text(encoding="utf-8")
    code, text = request(server, "/", token=None)
    assert code == 200 and "orvex live" in text


@pytest.mark.parametrize(
    "path",
    ["/static/..%2fserver.py", "/static/../server.py", "/static/.hidden.js", "/static/worker.py"],
)
def test_nothing_outside_the_static_files_is_served(server: LiveServer, path: str) -> None:
    assert request(server, path, token=None)[0] == 404


@pytest.mark.parametrize(
    "command, error",
    [
        ({"op": "set", "mode": 5}, "mode must be one of"),
        ({"op": "set", "n": 1}, "N must be"),
        ({"op": "set", "resolution": 50}, "resolution"),
        ({"op": "set", "activity": "dance"}, "activity"),
        ({"op": "set", "colour": 1}, "unknown setting"),
        ({"op": "set", "running": "false"}, "running must be true or false"),
        ({"op": "set", "jeita_repeat": 1}, "jeita_repeat must be true or false"),
        ({"op": "set", "mode": "7"}, "mode must be a whole number"),
        ({"op": "set", "n": 4096.5}, "n must be a whole number"),
        ({"op": "record", "start": True, "name": "  "}, "name"),
        ({"op": "launch"}, "unknown command"),
    ],
)
def test_bad_commands_are_refused_before_the_instrument_hears_them(
    server: LiveServer, command: dict[str, Any], error: str
) -> None:
    sim = source_of(server).simulator
    sim.clear_wire()
    code, body = request(server, "/api/command", command)
    assert code == 400 and error in body["error"]
    assert sim.commands() == []


def test_a_refused_setting_is_shown_and_the_server_goes_on(server: LiveServer) -> None:
    sim = source_of(server).simulator
    sim.script("MDS,7", "ER02\r")
    code, body = request(server, "/api/command", {"op": "set", "mode": 7})
    assert code == 409 and "did not accept measure mode 7" in body["error"]
    after = status(server)
    assert after["connected"] and "measure mode 7" in after["fault"]
    assert after["settings"]["mode"] == 1  # the setting the instrument kept
    assert request(server, "/api/command", {"op": "set", "mode": 0})[0] == 200


class FakeStore:
    """Stands in for the session store: keeps what a session was given."""

    def __init__(self) -> None:
        self.sessions: list[dict[str, Any]] = []

    @contextmanager
    def session(self, name: str, meter: Any = None, command: str | None = None) -> Iterator[Any]:
        record: dict[str, Any] = {"name": name, "readings": [], "ended": None, "open": True}
        self.sessions.append(record)

        class Session:
            def add(self, reading: Any) -> None:
                assert record["open"]
                record["readings"].append(reading)

            def end(self, how: str, reason: str) -> None:
                record["ended"] = (how, reason)

        try:
            yield Session()
        finally:
            record["open"] = False


def test_recording_ends_with_the_reason_on_a_hang_up_and_reconnects() -> None:
    store = FakeStore()
    with live_server(store=lambda: store) as s:
        wait_for(lambda: status(s)["connected"], what="the connection")
        assert (
            request(s, "/api/command", {"op": "record", "start": True, "name": "warm-up"})[0] == 200
        )
        wait_for(lambda: len(store.sessions[0]["readings"]) >= 5, what="readings stored")
        source_of(s).simulator.hangup()
        wait_for(lambda: not store.sessions[0]["open"], what="the session to close")
        how, reason = store.sessions[0]["ended"]
        assert how == "failed" and "did not answer" in reason
        wait_for(lambda: status(s)["connected"], what="the reconnection")
        assert status(s)["recording"] is None
        n = len(store.sessions[0]["readings"])
        assert all(
            r.luminance == pytest.approx(120.0, rel=1e-4) for r in store.sessions[0]["readings"]
        )
        # Readings go on after the reconnection, into no session.
        seq = server_seq(s)
        wait_for(lambda: server_seq(s) > seq + 3, what="readings after the reconnection")
        assert len(store.sessions[0]["readings"]) == n


def test_a_hang_up_ends_a_stored_session_as_failed(tmp_path: Any) -> None:
    from orvex import Store

    path = tmp_path / "sessions.db"
    with live_server(store=lambda: Store(path)) as s:
        wait_for(lambda: status(s)["connected"], what="the connection")
        request(s, "/api/command", {"op": "record", "start": True, "name": "soak"})
        wait_for(lambda: s.worker.state.recorded >= 3, what="readings stored")
        source_of(s).simulator.hangup()
        wait_for(lambda: status(s)["recording"] is None, what="the session to close")
    (info,) = Store(path).sessions()
    assert info.name == "soak" and info.ended == "failed"
    assert "did not answer" in info.reason
    assert info.counts["spot"] >= 3


def server_seq(server: LiveServer) -> int:
    return server.worker._seq


def test_stopping_closes_the_recording_as_interrupted() -> None:
    store = FakeStore()
    with live_server(store=lambda: store) as s:
        wait_for(lambda: status(s)["connected"], what="the connection")
        request(s, "/api/command", {"op": "record", "start": True, "name": "run"})
        wait_for(lambda: store.sessions[0]["readings"], what="a reading stored")
        sim = source_of(s).simulator
    assert store.sessions[0]["ended"] == ("interrupted", "stopped")
    assert not store.sessions[0]["open"]
    assert sim._proc.poll() is not None  # the simulator (and so the port) is gone


def test_ctrl_c_releases_the_port_and_exits_130() -> None:
    env = dict(os.environ)
    proc = subprocess.Popen(
        [sys.executable, "-m", "orvex", "live", "--sim", "--no-browser", "--http-port", "0"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        assert proc.stdout is not None
        line = proc.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=\S+", line)
        assert match, line
        port = int(match.group(1))
        socket.create_connection(("127.0.0.1", port), timeout=10).close()
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=60) == 130
        with pytest.raises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=10).close()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


@pytest.mark.parametrize(
    "host, loopback",
    [
        ("127.0.0.1", True),
        ("localhost", True),
        ("::1", True),
        ("127.1.2.3", True),
        ("0.0.0.0", False),
        ("::", False),
        ("192.168.1.20", False),
        ("lab-pc.local", False),
    ],
)
def test_which_hosts_count_as_this_computer_only(host: str, loopback: bool) -> None:
    from orvex.live import is_loopback

    assert is_loopback(host) is loopback


@pytest.mark.parametrize(
    "perception, shown",
    [
        (None, {}),
        (
            {"svm": 1.25, "svm_note": "", "pst_lm": None, "pst_lm_note": "not enough data: 1.3 s"},
            {"svm": 1.25, "svm_note": "", "pst_lm": None, "pst_lm_note": "not enough data: 1.3 s"},
        ),
        (
            {"svm": float("nan"), "pst_lm": 0.4},
            {"svm": None, "svm_note": "", "pst_lm": 0.4, "pst_lm_note": ""},
        ),
    ],
)
def test_perception_figures_are_shown_where_waveforms_carry_them(
    perception: dict[str, Any] | None, shown: dict[str, Any]
) -> None:
    from types import SimpleNamespace

    from orvex.live.worker import figures_message

    wave = SimpleNamespace(
        peak_frequency=100.0,
        peak_level=-13.0,
        luminance_mean=120.0,
        luminance_max=156.0,
        luminance_min=84.0,
    )
    if perception is not None:
        wave.perception = SimpleNamespace(as_dict=lambda: perception)
    out = figures_message(None, wave)  # type: ignore[arg-type]
    assert {k: v for k, v in out.items() if k.startswith(("svm", "pst"))} == shown
    assert out["mean"] == 120.0
