"""The live view's server without a browser: the token rule, the files it serves, what the
instrument thread does with settings, faults and recordings, and a clean stop."""

from __future__ import annotations

import asyncio
import http.client
import json
import logging
import os
import re
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
from collections.abc import Iterator
from contextlib import contextmanager
from importlib import resources
from typing import Any

import aiohttp
import pytest

from live_helpers import DISPLAY, live_server, wait_for
from orvex.views.live import LiveServer, Settings, SimSource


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
    static = resources.files("orvex.views.live") / "static"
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
        ({"op": "set", "__dict__": {}}, "unknown setting"),
        ({"op": "set", "flicker_interval": 1e300}, "waveform interval"),
        ({"op": "set", "flicker_interval": float("nan")}, "waveform interval"),
        ({"op": "set", "mode": float("inf")}, "mode"),
        ({"op": "set", "m": 2.5}, "M must be a whole number"),
        ({"op": "set", "running": "no"}, "running must be true or false"),
        ({"op": "set", "channel": True}, "channel must be a number"),
        ({"op": "set", "running": "false"}, "running must be true or false"),
        ({"op": "set", "jeita_repeat": 1}, "jeita_repeat must be true or false"),
        ({"op": "set", "mode": "7"}, "mode must be a number"),
        ({"op": "set", "n": 4096.5}, "N must be a whole number"),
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
    def session(
        self, name: str, meter: Any = None, command: str | None = None, kind: str | None = None
    ) -> Iterator[Any]:
        record: dict[str, Any] = {
            "name": name,
            "kind": kind,
            "readings": [],
            "ended": None,
            "open": True,
        }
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


@pytest.mark.parametrize("name", ["7", "#7", " 12 "])
def test_a_name_that_is_an_id_is_refused_and_the_recording_goes_on(name: str) -> None:
    store = FakeStore()
    with live_server(store=lambda: store) as s:
        wait_for(lambda: status(s)["connected"], what="the connection")
        request(s, "/api/command", {"op": "record", "start": True, "name": "run"})
        wait_for(lambda: store.sessions[0]["readings"], what="a reading stored")
        code, body = request(s, "/api/command", {"op": "record", "start": True, "name": name})
        assert code >= 400 and "bare number" in json.dumps(body)
        before = len(store.sessions[0]["readings"])
        wait_for(lambda: len(store.sessions[0]["readings"]) > before, what="more readings")
        assert [x["name"] for x in store.sessions] == ["run"]
        assert store.sessions[0]["open"] and status(s)["recording"] == "run"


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
    from orvex.views.live import is_loopback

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

    from orvex.views.live.worker import figures_message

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


def simulator_process(server: LiveServer) -> subprocess.Popen[bytes]:
    proc: subprocess.Popen[bytes] = source_of(server).simulator._proc
    return proc


def press_reconnect(server: LiveServer) -> None:
    assert request(server, "/api/command", {"op": "reconnect"})[0] == 200


def refuse_a_channel(server: LiveServer) -> None:
    code, body = request(server, "/api/command", {"op": "set", "channel": 150})
    assert code == 409 and "channel 150" in body["error"]


def refuse_a_mode_during_waveforms(server: LiveServer) -> None:
    assert (
        request(server, "/api/command", {"op": "set", "activity": "flicker", "n": 1024})[0] == 200
    )
    source_of(server).simulator.script("MDS,7", "ER02\r", count=None)
    code, body = request(server, "/api/command", {"op": "set", "mode": 7})
    assert code == 409 and "measure mode 7" in body["error"]


def stall_the_simulator(server: LiveServer) -> None:
    pid = simulator_process(server).pid
    os.kill(pid, signal.SIGSTOP)
    try:
        time.sleep(12)
    finally:
        os.kill(pid, signal.SIGCONT)


def end_the_simulator(server: LiveServer) -> None:
    proc = simulator_process(server)
    proc.kill()
    proc.wait()


@pytest.mark.parametrize(
    "upset, refused",
    [
        (press_reconnect, None),
        (refuse_a_channel, "MCH,150"),
        (refuse_a_mode_during_waveforms, "MDS,7"),
        (stall_the_simulator, None),
        (end_the_simulator, None),
    ],
    ids=["reconnect", "refused channel", "refused mode", "stall", "simulator gone"],
)
def test_the_live_view_survives_and_readings_go_on(upset: Any, refused: str | None) -> None:
    with live_server() as s:
        wait_for(lambda: status(s)["connected"], what="the connection")
        upset(s)
        seq = server_seq(s)
        wait_for(lambda: server_seq(s) > seq + 3, timeout=40, what="readings afterwards")
        assert s.worker._thread.is_alive()
        after = status(s)
        assert after["connected"] and after["fault"] == "" and after["channel"] == 0
        if refused is not None:  # forgotten: not asked for again
            sim = source_of(s).simulator
            sim.clear_wire()
            seq = server_seq(s)
            wait_for(lambda: server_seq(s) > seq + 2, what="more readings")
            assert refused not in sim.commands()
        stopping = time.monotonic()
    assert time.monotonic() - stopping < 5


def test_stopping_during_a_long_acquisition_ends_the_recording_at_once() -> None:
    store = FakeStore()
    # 65,536 samples at M = 4 take 85 s on the instrument, and so on this simulator.
    source = SimSource(display=dict(DISPLAY), acquisition_real_time=True)
    with live_server(source, store=lambda: store) as s:
        wait_for(lambda: status(s)["connected"], what="the connection")
        request(s, "/api/command", {"op": "record", "start": True, "name": "long"})
        wait_for(lambda: store.sessions[0]["readings"], what="a reading stored")
        sim = source.simulator
        sim.clear_wire()
        body = {"op": "set", "activity": "flicker", "n": 65536, "m": 4}
        assert request(s, "/api/command", body)[0] == 200
        wait_for(lambda: any("65536" in c for c in sim.commands()), what="the acquisition")
        time.sleep(0.5)
        stopping = time.monotonic()
    assert time.monotonic() - stopping < 5
    assert store.sessions[0]["ended"] == ("interrupted", "stopped")
    assert not store.sessions[0]["open"]


def raw_request(
    server: LiveServer, body: bytes | None, headers: dict[str, bytes]
) -> tuple[int, str]:
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
    try:
        conn.putrequest(
            "POST" if body is not None else "GET",
            "/api/command" if body is not None else "/api/status",
        )
        for name, value in headers.items():
            conn.putheader(name, value)
        conn.putheader("Content-Length", str(len(body or b"")))
        conn.endheaders(body)
        r = conn.getresponse()
        return r.status, r.read().decode("utf-8", "replace")
    finally:
        conn.close()


@pytest.mark.parametrize(
    "body, token, code",
    [
        (None, "é".encode(), 403),
        (None, b"\xff\xfe", 403),
        (b'{"op": "set", "mode": "\xff"}', None, 400),
        (b"[" * 100_000 + b"]" * 100_000, None, 400),
        (b'{"op": "set", "n": ' + b"[" * 50_000 + b"]" * 50_000 + b"}", None, 400),
    ],
    ids=["token not ASCII", "token not UTF-8", "body not UTF-8", "nested list", "nested value"],
)
def test_a_malformed_request_is_refused_in_one_log_line(
    server: LiveServer,
    caplog: pytest.LogCaptureFixture,
    body: bytes | None,
    token: bytes | None,
    code: int,
) -> None:
    headers = {"Content-Type": b"application/json", "X-Orvex-Token": token or server.token.encode()}
    with caplog.at_level(logging.INFO):
        got, text = raw_request(server, body, headers)
    assert got == code
    assert "Traceback" not in text and json.loads(text)["ok"] is False
    records = [r for r in caplog.records if r.name.startswith(("aiohttp", "orvex"))]
    assert len(records) == 1 and records[0].exc_info is None, records
    assert "\n" not in records[0].getMessage()
    assert status(server)["connected"]


def test_the_page_offers_every_sample_count_the_server_takes() -> None:
    from orvex.views.live.settings import MAX_SAMPLES

    page = (resources.files("orvex.views.live") / "static" / "index.html").read_text(
        encoding="utf-8"
    )
    select = re.search(r'<select id="n">(.*?)</select>', page, re.S)
    assert select is not None
    offered = [int(v) for v in re.findall(r"<option[^>]*>(\d+)</option>", select.group(1))]
    assert offered == [2**k for k in range(8, MAX_SAMPLES.bit_length())]
    assert offered[-1] == MAX_SAMPLES == 65536  # Pst LM at M = 4


class LiveProcess:
    """`orvex live` in a process of its own, as a user starts it."""

    def __init__(self, *extra: str) -> None:
        self.proc = subprocess.Popen(
            [sys.executable, "-m", "orvex", "live", "--sim", "--no-browser", "--http-port", "0"]
            + list(extra),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        assert self.proc.stdout is not None
        line = self.proc.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=(\S+)", line)
        assert match, line + self.proc.stderr.read() if self.proc.stderr else line
        self.port, self.token = int(match.group(1)), match.group(2)

    def api(self, path: str, body: Any = None) -> tuple[int, Any]:
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}",
            data=None if body is None else json.dumps(body).encode(),
            headers={"X-Orvex-Token": self.token, "Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())

    def simulator_pid(self) -> int:
        children = []
        for task in os.listdir(f"/proc/{self.proc.pid}/task"):
            with open(f"/proc/{self.proc.pid}/task/{task}/children") as f:
                children += [int(p) for p in f.read().split()]
        (pid,) = children
        return pid

    def readings(self, seconds: float) -> list[str]:
        """The types of the messages the stream brings in `seconds`."""

        async def listen() -> list[str]:
            seen: list[str] = []
            url = f"http://127.0.0.1:{self.port}/ws?token={self.token}"
            async with aiohttp.ClientSession() as session, session.ws_connect(url) as ws:
                end = asyncio.get_running_loop().time() + seconds
                while (left := end - asyncio.get_running_loop().time()) > 0:
                    try:
                        msg = await ws.receive(timeout=left)
                    except TimeoutError:
                        break
                    seen.append(json.loads(msg.data)["type"])
            return seen

        return asyncio.run(listen())

    def interrupt(self) -> tuple[int, float]:
        """Ctrl-C: (exit status, seconds to exit)."""
        start = time.monotonic()
        self.proc.send_signal(signal.SIGINT)
        code = self.proc.wait(timeout=60)
        return code, time.monotonic() - start

    def kill(self) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def connected(live: LiveProcess) -> bool:
    return bool(live.api("/api/status")[1]["connected"])


@pytest.mark.parametrize("upset", ["reconnect", "refused channel", "stall"])
def test_ctrl_c_after_an_upset_exits_at_once(upset: str) -> None:
    live = LiveProcess()
    try:
        wait_for(lambda: connected(live), what="the connection")
        if upset == "reconnect":
            assert live.api("/api/command", {"op": "reconnect"})[0] == 200
        elif upset == "refused channel":
            assert live.api("/api/command", {"op": "set", "channel": 150})[0] == 409
        else:
            pid = live.simulator_pid()
            os.kill(pid, signal.SIGSTOP)
            time.sleep(12)
            os.kill(pid, signal.SIGCONT)
        wait_for(lambda: connected(live), timeout=40, what="the instrument back")
        assert live.readings(1.5).count("spot") >= 3
        code, took = live.interrupt()
        assert code == 130 and took < 5, took
    finally:
        live.kill()


def test_ctrl_c_during_a_real_time_acquisition_ends_the_recording(tmp_path: Any) -> None:
    from orvex import Store

    path = tmp_path / "sessions.db"
    live = LiveProcess("--sim-real-time", "--store", str(path))
    try:
        wait_for(lambda: connected(live), what="the connection")
        assert live.api("/api/command", {"op": "record", "start": True, "name": "long"})[0] == 200
        body = {"op": "set", "activity": "flicker", "n": 65536, "m": 4}
        assert live.api("/api/command", body)[0] == 200
        # In real time the acquisition takes 85 s: none arrives meanwhile.
        assert "flicker" not in live.readings(2.0)
        code, took = live.interrupt()
        assert code == 130 and took < 5, took
    finally:
        live.kill()
    (info,) = Store(path).sessions()
    assert info.name == "long" and (info.ended, info.reason) == ("interrupted", "Ctrl-C")


def waveform_of(luminance: Any) -> Any:
    from types import SimpleNamespace

    import numpy as np

    lv = np.asarray(luminance, dtype=np.float64)
    return SimpleNamespace(
        luminance=lv,
        weighted_luminance=lv,
        sample_rate=3072.0,
        # The instrument's own spectrum: 0 to 200 Hz only.
        spectrum_frequency=np.linspace(0.0, 200.0, 267),
        spectrum_level=np.full(267, -60.0),
        flicker=None,
        peak_frequency=0.0,
        peak_level=-60.0,
        luminance_mean=float(lv.mean()),
        luminance_max=float(lv.max()),
        luminance_min=float(lv.min()),
    )


@pytest.mark.parametrize("n", [8192, 65536, 65537])
def test_a_long_waveform_is_shown_as_its_envelope_with_every_pulse(n: int) -> None:
    import numpy as np

    from orvex.views.live.worker import waveform_message

    lv = np.full(n, 100.0)
    lv[7::1000] = 160.0  # one-sample pulses, between any stride's samples
    lv[507::1000] = 40.0
    msg = waveform_message(waveform_of(lv), 0.0, 1, 1)
    shown = np.array(msg["lv"])
    assert shown.size <= 4096
    assert (shown == 160.0).sum() == (lv == 160.0).sum()
    assert (shown == 40.0).sum() == (lv == 40.0).sum()
    assert msg["dt"] * shown.size == pytest.approx(n / 3072.0)


@pytest.mark.parametrize("frequency, n", [(240.0, 4096), (480.0, 65536), (60.0, 1024)])
def test_the_page_spectrum_reaches_a_fast_pwm(frequency: float, n: int) -> None:
    import numpy as np

    from orvex.views.live.worker import waveform_message

    t = np.arange(n) / 3072.0
    lv = np.where((t * frequency) % 1.0 < 0.5, 150.0, 90.0)
    msg = waveform_message(waveform_of(lv), 0.0, 1, 1)
    freq, level = np.array(msg["freq"]), np.array(msg["level"])
    assert len(freq) <= 2048 and freq.max() == pytest.approx(1536.0, rel=0.01)
    assert freq[np.argmax(level)] == pytest.approx(frequency, abs=3072.0 / n)
    # A square wave of 25 % modulation: its fundamental is 4/pi x 25 % of the mean.
    assert level.max() == pytest.approx(20 * np.log10(4 / np.pi * 0.25), abs=1.0)


def test_every_setting_the_page_keeps_is_declared_with_its_type() -> None:
    from dataclasses import fields

    from orvex.views.live.settings import SETTINGS

    kept = {f.name: type(getattr(Settings(), f.name)) for f in fields(Settings)}
    declared = {name: d.kind for name, d in SETTINGS.items() if name != "channel"}
    assert declared == kept
    for d in SETTINGS.values():  # a default the table itself would refuse is a slip
        if d.name in kept:
            assert d.check(getattr(Settings(), d.name)) == getattr(Settings(), d.name)


def test_a_simulator_that_has_exited_is_replaced_though_its_link_names_a_live_line() -> None:
    """Pseudo-terminal numbers are reused: once the simulator has gone, the device its link
    names may serve another program, which must never be talked to."""
    from orvex_sim import Simulator

    source = SimSource(display=dict(DISPLAY))
    old = source.simulator
    try:
        with Simulator() as other:
            old._proc.kill()
            old._proc.wait()
            os.remove(old.link)
            os.symlink(other.port, old.link)  # as if the number had been taken again
            other.clear_wire()
            meter = source.open()
            try:
                assert source.simulator is not old and source.simulator.running
                assert meter.measure().luminance == pytest.approx(DISPLAY["Lv"], rel=0.05)
            finally:
                meter.close()
            assert other.commands() == []
    finally:
        source.close()
