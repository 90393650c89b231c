"""Serves the simulated instrument on the master side of a pseudo-terminal.

One process, one event loop: command bytes from the line, control requests from the
parent (JSON lines), and timed writes of replies. Scripted overrides let a test replace the
answer to a command with any bytes, timing, chunking, silence or a hangup.
"""
from __future__ import annotations

import fcntl
import json
import os
import select
import selectors
import sys
import termios
import time
import tty
from collections import deque
from dataclasses import dataclass, field
from typing import Optional

from .instrument import Instrument, Reply
from .script import Script


HANGUP_GAP = 0.05
DRAIN_QUIET = 0.02

# The state Linux gives a freshly plugged USB serial port (ttyACM, ttyUSB), and gives it
# again on every plug-in: canonical input with echo, CR read as LF, XON/XOFF flow control,
# LF written as CR LF; modem lines ignored.
PLUGGED_IFLAG = termios.ICRNL | termios.IXON
PLUGGED_OFLAG = termios.OPOST | termios.ONLCR
PLUGGED_CFLAG = termios.CS8 | termios.CREAD | termios.HUPCL | termios.CLOCAL
PLUGGED_LFLAG = (termios.ISIG | termios.ICANON | termios.ECHO | termios.ECHOE | termios.ECHOK
                 | termios.ECHOCTL | termios.ECHOKE | termios.IEXTEN)
PLUGGED_SPEED = termios.B9600
LINE_WORDS = ("iflag", "oflag", "cflag", "lflag")  # the first four termios entries


@dataclass
class _Write:
    due: float
    data: bytes = b""
    hangup: bool = False


@dataclass
class Server:
    instrument: Instrument
    master: int = -1
    slave: int = -1
    path: str = ""
    wire: bytearray = field(default_factory=bytearray)
    pending_line: bytearray = field(default_factory=bytearray)
    scripts: list[Script] = field(default_factory=list)
    writes: deque = field(default_factory=deque)
    busy_until: float = 0.0
    hung_up: bool = False

    def open(self, raw_line: bool = False) -> str:
        """Opens the pseudo-terminal; its line starts as a freshly plugged port's, or raw.

        A termios call on the master acts on the slave: the line has one state, the one the
        driver sees; the master side itself passes bytes unchanged.
        """
        self.master, self.slave = os.openpty()
        if raw_line:
            tty.setraw(self.slave)
        else:
            self.set_line(iflag=PLUGGED_IFLAG, oflag=PLUGGED_OFLAG, cflag=PLUGGED_CFLAG,
                          lflag=PLUGGED_LFLAG, speed=PLUGGED_SPEED)
        fl = fcntl.fcntl(self.master, fcntl.F_GETFL)
        fcntl.fcntl(self.master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        self.path = os.ttyname(self.slave)
        return self.path

    def line(self) -> dict:
        """The line's flag words, as the driver left them."""
        attrs = termios.tcgetattr(self.slave)
        return dict(zip(LINE_WORDS, attrs[:4]))

    def set_line(self, speed: Optional[int] = None, **words: int) -> None:
        """Replaces the given flag words (iflag, oflag, cflag, lflag) and the speed."""
        attrs = termios.tcgetattr(self.slave)
        for name, value in words.items():
            attrs[LINE_WORDS.index(name)] = value
        if speed is not None:
            attrs[2] = (attrs[2] & ~termios.CBAUD) | speed
            attrs[4] = attrs[5] = speed
        termios.tcsetattr(self.slave, termios.TCSANOW, attrs)

    # --- line side -------------------------------------------------------------------
    def on_bytes(self, data: bytes) -> None:
        self.wire += data
        for byte in data:
            if byte == 13:
                line = self.pending_line.decode("latin-1")
                self.pending_line.clear()
                self.on_line(line)
            else:
                self.pending_line.append(byte)

    def _take_script(self, line: str) -> Optional[Script]:
        for script in self.scripts:
            if script.matches(line):
                if script.take():
                    self.scripts.remove(script)
                return script
        return None

    def on_line(self, line: str) -> None:
        now = time.monotonic()
        start = max(now, self.busy_until)
        script = self._take_script(line) if line else None
        if script is not None:
            self._schedule_script(script, start)
            return
        reply = self.instrument.handle_line(line)
        if reply is None:
            return
        self._schedule(start + reply.delay, reply.data)

    def _schedule(self, due: float, data: bytes, hangup: bool = False) -> None:
        self.writes.append(_Write(due, data, hangup))
        self.busy_until = due

    def _schedule_script(self, script: Script, start: float) -> None:
        due = start + script.delay
        for i, piece in enumerate(script.pieces()):
            self._schedule(due + i * script.chunk_gap, piece)
        if script.hangup:
            # A moment after the last byte, so the driver has read it before the line drops.
            self._schedule(self.busy_until + HANGUP_GAP, b"", hangup=True)

    def next_due(self) -> Optional[float]:
        return self.writes[0].due if self.writes else None

    def flush_due(self) -> None:
        now = time.monotonic()
        while self.writes and self.writes[0].due <= now and not self.hung_up:
            w = self.writes[0]
            if w.hangup:
                self.hangup()
                return
            if w.data:
                try:
                    n = os.write(self.master, w.data)
                except BlockingIOError:
                    return
                except OSError:
                    self.hangup()
                    return
                w.data = w.data[n:]
                if w.data:
                    return
            self.writes.popleft()

    def hangup(self) -> None:
        if self.hung_up:
            return
        self.hung_up = True
        self.writes.clear()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def drain(self) -> None:
        """Takes in what the driver has written so far (the pty delivers it a moment late)."""
        while not self.hung_up:
            ready, _, _ = select.select([self.master], [], [], DRAIN_QUIET)
            if not ready:
                return
            try:
                data = os.read(self.master, 65536)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                return
            if not data:
                return
            self.on_bytes(data)

    # --- control side ----------------------------------------------------------------
    def control(self, request: dict):
        op = request["op"]
        if op == "ping":
            return self.path
        if op == "script":
            self.scripts.append(Script.from_wire(request["script"]))
            return None
        if op == "clear_scripts":
            self.scripts.clear()
            return None
        if op == "wire":
            self.drain()
            return self.wire.decode("latin-1")
        if op == "clear_wire":
            self.drain()
            self.wire.clear()
            return None
        if op == "hangup":
            self._schedule(time.monotonic() + float(request.get("after", 0.0)), b"", hangup=True)
            return None
        if op == "set":
            self.instrument.state.update(request["values"])
            return None
        if op == "get":
            return {k: self.instrument.state[k] for k in request["keys"]}
        if op == "line":
            return self.line()
        if op == "set_line":
            self.set_line(**request["words"])
            return None
        raise ValueError(f"unknown control request {op!r}")


def serve(server: Server, control_in=None, control_out=None) -> None:
    """Runs until the control stream closes (parent gone) or forever without one."""
    sel = selectors.DefaultSelector()
    line_events = selectors.EVENT_READ
    sel.register(server.master, line_events, "line")
    if control_in is not None:
        sel.register(control_in.fileno(), selectors.EVENT_READ, "control")
    control_buf = bytearray()
    while True:
        server.flush_due()
        if server.hung_up:
            if line_events:
                sel.unregister(server.master)
                line_events = 0
        else:
            blocked = bool(server.writes) and server.writes[0].due <= time.monotonic()
            wanted = selectors.EVENT_READ | (selectors.EVENT_WRITE if blocked else 0)
            if wanted != line_events:
                sel.modify(server.master, wanted, "line")
                line_events = wanted
        due = server.next_due()
        timeout = None if due is None else max(0.0, due - time.monotonic())
        for key, mask in sel.select(timeout):
            if key.data == "line":
                if not mask & selectors.EVENT_READ:
                    continue
                try:
                    data = os.read(server.master, 65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if data:
                    server.on_bytes(data)
                continue
            chunk = os.read(control_in.fileno(), 65536)
            if not chunk:
                return
            control_buf += chunk
            while b"\n" in control_buf:
                raw, _, rest = control_buf.partition(b"\n")
                control_buf = bytearray(rest)
                try:
                    result = {"ok": True, "result": server.control(json.loads(raw))}
                except Exception as exc:  # reported to the parent, never fatal
                    result = {"ok": False, "error": f"{type(exc).__name__}: {exc}"}
                control_out.write((json.dumps(result) + "\n").encode())
                control_out.flush()


def main_control(state: dict, raw_line: bool = False) -> None:
    server = Server(Instrument(**state))
    path = server.open(raw_line)
    sys.stdout.buffer.write((path + "\n").encode())
    sys.stdout.buffer.flush()
    serve(server, sys.stdin.buffer, sys.stdout.buffer)
