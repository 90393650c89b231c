"""python -m orvex_sim: prints the port of a simulated instrument and serves until stopped."""
from __future__ import annotations

import argparse
import json
import signal
import sys

from .instrument import Instrument
from .server import Server, main_control, serve


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m orvex_sim",
        description="Simulated display colorimeter and flicker meter on a pseudo-terminal. "
                    "Prints the device path to pass to tkOrvex.Connect, then serves until "
                    "interrupted.")
    parser.add_argument("--control", metavar="STATE_JSON", help=argparse.SUPPRESS)
    return parser


def main(argv=None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.control is not None:
        main_control(json.loads(args.control))
        return 0
    server = Server(Instrument())
    print(server.open(), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        serve(server)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
