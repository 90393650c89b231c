"""The `orvex live` command: options, the start-up lines, and a clean stop on Ctrl-C."""
from __future__ import annotations

import argparse
import asyncio
import contextlib
import sys
import webbrowser
from typing import Any

__all__ = ["register", "run"]


def register(subparsers: Any) -> argparse.ArgumentParser:
    """Adds `live` to the command line's sub-commands."""
    p: argparse.ArgumentParser = subparsers.add_parser(
        "live", help="a live view of the instrument in the browser",
        description="Serves a page that shows the instrument live (spot readings, flicker, "
                    "JEITA) and records sessions on request. Stop with Ctrl-C.")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--port", help="serial port of the instrument (e.g. ttyACM0)")
    where.add_argument("--sim", action="store_true", help="use a simulated instrument")
    p.add_argument("--host", default="127.0.0.1",
                   help="address to listen on (default 127.0.0.1: this computer only)")
    p.add_argument("--http-port", type=int, default=8765, metavar="N",
                   help="TCP port of the page (default 8765; 0 picks a free one)")
    p.add_argument("--no-browser", action="store_true", help="do not open a browser")
    p.add_argument("--store", metavar="PATH", help="session store file (default: the user's)")
    return p


def _store_factory(path: str | None) -> Any:
    def make() -> Any:
        import orvex
        store_cls = getattr(orvex, "Store", None)
        if store_cls is None:
            raise ValueError("this installation has no session store")
        return store_cls(path) if path else store_cls()
    return make


def run(args: argparse.Namespace, ctx: Any = None) -> int:
    """Serves until Ctrl-C (or SIGTERM); returns 128 + the signal's number."""
    from .server import LiveServer, is_loopback
    from .worker import PortSource, SimSource, Source

    err = getattr(ctx, "console", None)
    def say(text: str) -> None:
        if err is not None and hasattr(err, "print"):
            err.print(text, highlight=False, markup=False)
        else:
            print(text, file=sys.stderr, flush=True)

    if not args.sim and not args.port:
        from ..ports import find_instruments
        found = find_instruments()
        if not found:
            say("orvex live: no instrument found: connect one, or give --port NAME or --sim")
            return 3
        args.port = found[0].port
    source: Source = SimSource() if args.sim else PortSource(args.port)
    server = LiveServer(source, host=args.host, port=args.http_port,
                        store=_store_factory(args.store))
    if not is_loopback(args.host):
        say(f"WARNING: listening on {args.host}: anyone who can reach this computer and has "
            "the token below can change the instrument's settings.")

    def ready() -> None:
        print(f"orvex live: {server.url}", flush=True)
        say("Ctrl-C stops it (the port is released and a recording is closed).")
        if not args.no_browser:
            with contextlib.suppress(webbrowser.Error, OSError):  # the URL is printed anyway
                webbrowser.open(server.url)

    try:
        return asyncio.run(server.serve_until_signal(ready))
    except OSError as e:
        source.close()
        say(f"orvex live: cannot listen on {args.host}:{args.http_port}: {e.strerror or e}")
        return 3
