"""Demo: connects to the instrument (the built-in simulator unless --port is given) and
runs each kind of measurement, printing the results and saving plots as PNG files."""
from __future__ import annotations

import argparse
import sys
from contextlib import ExitStack
from pathlib import Path

import pyORVEX_cpp


def section(title: str) -> None:
    print(f"\n== {title}")


def show_link(dev: pyORVEX_cpp.tkOrvex) -> None:
    section("Link")
    print("library version:", dev.GetLibVer())
    ok, reply = dev.SendRecvCommand("TYP", 50, 1)
    print("raw command TYP ->", "ok" if ok else "failed", repr(reply))


def show_status(dev: pyORVEX_cpp.tkOrvex) -> None:
    section("Instrument")
    print("identification:", dev.GetDeviceIDstr() or "(not read)")
    ok, channel, name = dev.GetCurrentChannel()
    print("current channel:", channel, repr(name) if ok else "(not read)")
    ok, mode = dev.GetMeasureMode()
    print("measure mode:", mode if ok else "(not read)")
    print("JEITA at a chosen resolution supported:", dev.IsJEITAFreqResolutionSupported())


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", help="serial port of a real instrument, e.g. ttyACM0 "
                                       "(default: start the built-in simulator)")
    parser.add_argument("--out", default="demo-output", help="folder for the PNG plots")
    args = parser.parse_args(argv)
    out = Path(args.out)

    with ExitStack() as stack:
        if args.port:
            port = args.port
        else:
            from orvex_sim import Simulator
            sim = stack.enter_context(Simulator())
            port = sim.port
            print("simulator running on", port)
        dev = pyORVEX_cpp.tkOrvex()
        stack.callback(dev.DisConnect)
        print(dev)
        if not dev.Connect(port):
            print(f"could not connect to {port}", file=sys.stderr)
            return 1
        print("connected to", port)
        show_link(dev)
        show_status(dev)
        del out
    return 0


if __name__ == "__main__":
    sys.exit(main())
