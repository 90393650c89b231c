"""The `orvex` command line: list instruments, take spot readings, waveforms and JEITA
spectra, and serve a simulator. One module per command in `orvex.cli.commands`."""

from __future__ import annotations

import argparse
import signal
import sys
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from types import FrameType
from typing import NoReturn

from rich.console import Console

import pyORVEX_cpp
from orvex_sim import SimulatorError

from ..errors import (
    EXIT_CODES,
    EXIT_MEASUREMENT,
    EXIT_OUTPUT,
    EXIT_PORT,
    CutShortError,
    OrvexError,
    OutputError,
    UsageError,
    exit_code_for,
    exit_code_for_signal,
)
from ..ports import escaped
from .commands import COMMANDS
from .context import Context
from .options import check_instrument_options, check_paths

__all__ = ["build_parser", "main"]


class Interrupted(BaseException):
    """SIGTERM or SIGHUP arrived; `signum` says which."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class CommandTimeout(Exception):
    """The command ran longer than --timeout."""


class OneLineParser(argparse.ArgumentParser):
    """Reports a usage error on one line of standard error, then exits with code 2."""

    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{self.prog}: {message} (see {self.prog} --help)\n")


def exit_code_epilog() -> str:
    """The exit-code table as the help shows it."""
    return "exit codes:\n" + "\n".join(
        f"  {code:<3}  {meaning}" if len(code) <= 3 else f"  {code}\n       {meaning}"
        for code, meaning in EXIT_CODES
    )


def build_parser() -> argparse.ArgumentParser:
    """The parser of the whole command line."""
    parser = OneLineParser(
        prog="orvex",
        description="Display colorimeter and flicker meter on the command line.",
        epilog=exit_code_epilog(),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "--version",
        action="version",
        version=f"orvex (pyORVEX_cpp {pyORVEX_cpp.tkOrvex().GetLibVer()})",
    )
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for command in COMMANDS:
        command.register(sub)
    return parser


@contextmanager
def _signals(timeout: float | None) -> Iterator[None]:
    """SIGTERM and SIGHUP stop the command as Ctrl-C does; --timeout arms SIGALRM."""

    def stop(signum: int, frame: FrameType | None) -> None:
        raise Interrupted(signum)

    def expire(signum: int, frame: FrameType | None) -> None:
        raise CommandTimeout(f"the command did not finish within --timeout {timeout:g} s")

    saved = {s: signal.signal(s, stop) for s in (signal.SIGTERM, signal.SIGHUP)}
    if timeout is not None:
        saved[signal.SIGALRM] = signal.signal(signal.SIGALRM, expire)
        signal.setitimer(signal.ITIMER_REAL, timeout)
    try:
        yield
    finally:
        if timeout is not None:
            signal.setitimer(signal.ITIMER_REAL, 0)
        for s, handler in saved.items():
            signal.signal(s, handler)


def _say(text: str) -> None:
    print("orvex: " + " ".join(str(text).split()), file=sys.stderr, flush=True)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs one command; returns its exit code (see `orvex --help`)."""
    argv = list(sys.argv[1:] if argv is None else argv)
    try:
        args = build_parser().parse_args(argv)
    except SystemExit as e:  # --help, --version or a usage error, already reported
        return e.code if isinstance(e.code, int) else 0
    ctx = Context(Console(stderr=True), argv)
    command = {c.NAME: c for c in COMMANDS}[args.command]
    try:
        check_instrument_options(args)
        check_paths(args)
        with _signals(getattr(args, "timeout", None)):
            code: int = command.run(args, ctx)
        return code
    except BrokenPipeError:
        # The reader of standard output went away (`| head -0`): nothing is left buffered
        # (results are written unbuffered), so exit quietly as SIGPIPE would.
        return exit_code_for_signal(signal.SIGPIPE)
    except KeyboardInterrupt:
        _say("interrupted")
        return exit_code_for_signal(signal.SIGINT)
    except Interrupted as e:
        _say(f"stopped by {e}")
        return exit_code_for_signal(e.signum)
    except CommandTimeout as e:
        _say(str(e))
        return EXIT_PORT
    except (OrvexError, UsageError, OutputError, CutShortError) as e:
        code = exit_code_for(e)
        cause = e.cause if isinstance(e, CutShortError) else e
        if ctx.wire.hung_up and not isinstance(e, CutShortError) and isinstance(cause, OrvexError):
            _say(f"{e} (the port hung up: was the instrument unplugged?)")
            return EXIT_PORT
        _say(str(e))
        return code
    except UnicodeDecodeError as e:  # the driver decodes the instrument's text strictly
        _say(f"the instrument sent text that is not UTF-8: {escaped(bytes(e.object))}")
        return EXIT_MEASUREMENT
    except SimulatorError as e:
        _say(f"the simulator failed: {e}")
        return EXIT_PORT
    except OSError as e:  # a picture that could not be written, or the port itself
        _say(str(e))
        return EXIT_OUTPUT if e.filename == getattr(args, "plot", None) else EXIT_PORT
