"""A simulated instrument on a pseudo-terminal, for tests, demos and scripts.

    from orvex_sim import Simulator
    with Simulator() as sim:
        dev = pyORVEX_cpp.tkOrvex()
        dev.Connect(sim.port)

The simulator runs in its own process, as an instrument on its own line would: its timing
does not depend on what the caller's interpreter is doing. It exits when the process that
started it goes away.
"""
from __future__ import annotations

import json
import os
import subprocess
import sys
from typing import IO, Any, Iterable, Optional

from .script import Bytes, Script

__all__ = ["Script", "Simulator", "SimulatorError"]

class SimulatorError(RuntimeError):
    pass


class Simulator:
    """Starts a simulated instrument; `port` is the device path to connect to.

    The line starts in the state Linux gives a freshly plugged USB serial port (canonical,
    echo, CR read as LF, XON/XOFF), or raw with `raw_line=True`. Other keyword arguments
    set entries of the instrument state (see `get`/`set`).
    """

    def __init__(self, *, raw_line: bool = False, **state: Any) -> None:
        env = dict(os.environ)
        pkg_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [pkg_parent, env.get("PYTHONPATH")]))
        self._proc = subprocess.Popen(
            [sys.executable, "-m", "orvex_sim", "--control", json.dumps(state)]
            + (["--raw-line"] if raw_line else []),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        assert self._proc.stdin is not None and self._proc.stdout is not None
        self._stdin: IO[bytes] = self._proc.stdin
        self._stdout: IO[bytes] = self._proc.stdout
        line = self._stdout.readline()
        if not line:
            self._proc.wait()
            raise SimulatorError("the simulator did not start")
        self.port: str = line.decode().strip()

    # --- requests ----------------------------------------------------------------------
    def _call(self, op: str, **fields: Any) -> Any:
        if self._proc.poll() is not None:
            raise SimulatorError("the simulator has exited")
        self._stdin.write((json.dumps({"op": op, **fields}) + "\n").encode())
        self._stdin.flush()
        line = self._stdout.readline()
        if not line:
            raise SimulatorError("the simulator has exited")
        answer = json.loads(line)
        if not answer["ok"]:
            raise SimulatorError(answer["error"])
        return answer["result"]

    def script(self, match: str, reply: Optional[Bytes] = None, *, delay: float = 0.0,
               chunks: Optional[Iterable[Bytes]] = None, chunk_gap: float = 0.0,
               count: Optional[int] = 1, hangup: bool = False, regex: bool = False) -> None:
        """Overrides the answer to the next `count` commands named by `match`.

        `match` is the whole command line without its CR: "STR,1" answers "STR,1" and never
        "STR,17". With `regex=True` it is a regular expression the whole line must match
        (r"STR,\\d+", ".*"). `reply` is sent exactly as given (add the CR yourself; None sends
        nothing: a lost reply), after `delay` seconds; `chunks` sends pieces `chunk_gap`
        seconds apart instead; `hangup` closes the line after the reply. count=None keeps
        the override until `clear_scripts`. The first script that matches answers.
        """
        script = Script.build(match, reply, delay=delay, chunks=chunks, chunk_gap=chunk_gap,
                              count=count, hangup=hangup, regex=regex)
        self._call("script", script=script.to_wire())

    def clear_scripts(self) -> None:
        self._call("clear_scripts")

    def hangup(self, after: float = 0.0) -> None:
        """Closes the line (the driver sees a hangup), now or `after` seconds from now."""
        self._call("hangup", after=after)

    def wire(self) -> bytes:
        """Every byte received from the driver since start or the last `clear_wire`."""
        wire: str = self._call("wire")
        return wire.encode("latin-1")

    def commands(self) -> list[str]:
        """The received bytes split into command lines at each CR (CRs removed)."""
        return self.wire().decode("latin-1").split("\r")[:-1]

    def clear_wire(self) -> None:
        self._call("clear_wire")

    def line(self) -> dict[str, int]:
        """The line's termios flag words: iflag, oflag, cflag, lflag."""
        words: dict[str, int] = self._call("line")
        return words

    def set_line(self, **words: int) -> None:
        """Replaces termios flag words of the line (iflag, oflag, cflag, lflag), e.g. to
        start it in another state before connecting."""
        self._call("set_line", words=words)

    def set(self, **values: Any) -> None:
        """Changes entries of the instrument state."""
        self._call("set", values=values)

    def get(self, *keys: str) -> Any:
        """One state entry, or a dict of several."""
        values = self._call("get", keys=list(keys))
        return values[keys[0]] if len(keys) == 1 else values

    # --- lifetime ----------------------------------------------------------------------
    def close(self) -> None:
        if self._proc.poll() is None:
            try:
                self._stdin.close()
            except OSError:
                pass
            try:
                self._proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._stdout.close()

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass
