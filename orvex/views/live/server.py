"""The live view's web server: the page, its static files, a WebSocket stream of readings,
and the controls, all on one asyncio loop; the instrument runs on the worker's thread."""

from __future__ import annotations

import asyncio
import hmac
import ipaddress
import json
import logging
import secrets
import signal
from collections.abc import Callable
from importlib import resources
from typing import Any

from aiohttp import WSMsgType, web

from orvex.analysis.flicker import ieee1789_limits
from orvex.output.formats import plain
from orvex.procedures.sources.browser import BrowserSource
from orvex.procedures.sources.page import PatchPage
from orvex.procedures.sources.sim import SimSource as SimPatches

from .stations import Stations
from .worker import Message, Settings, Source, Worker

__all__ = ["LiveServer", "is_loopback"]

STATIC = resources.files("orvex.views.live") / "static"
CLIENT_QUEUE = 64
# Requests still open when the server stops get this long (a stop must take no longer).
SHUTDOWN_S = 0.5
log = logging.getLogger("orvex.views.live")
# Messages a slow tab must still get; readings it may miss (the next one replaces them).
_KEEP = frozenset({"status", "fault", "notice", "hello", "procedure_end"})
_CONTENT_TYPES = {
    ".js": "text/javascript",
    ".css": "text/css",
    ".html": "text/html",
    ".png": "image/png",
    ".svg": "image/svg+xml",
}


def is_loopback(host: str) -> bool:
    """True for a host name or address that only this machine reaches."""
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def _ieee1789_lines() -> dict[str, list[list[float]]]:
    """The two limit lines of the IEEE 1789-2015 chart, from the one definition in
    `orvex.analysis.flicker`, on a grid fine enough to show their bends."""
    grid = sorted(
        {
            1.0,
            2.0,
            5.0,
            10.0,
            20.0,
            50.0,
            89.999,
            90.0,
            100.0,
            200.0,
            500.0,
            1000.0,
            1250.0,
            2000.0,
            3000.0,
        }
    )
    noel, low = [], []
    for f in grid:
        a, b = ieee1789_limits(f)
        if a is not None:
            noel.append([f, a])
        if b is not None:
            low.append([f, b])
    return {"noel": noel, "low_risk": low}


class _Client:
    def __init__(self, ws: web.WebSocketResponse) -> None:
        self.ws = ws
        self.queue: asyncio.Queue[str] = asyncio.Queue(CLIENT_QUEUE)


class LiveServer:
    """Serves one instrument to any number of browser tabs.

    Every request but the page itself and its static files needs `token` (in the URL's
    query, or the X-Orvex-Token header): the page can change the instrument's settings,
    and any other web page open in the same browser could otherwise post to it.
    """

    def __init__(
        self,
        source: Source,
        *,
        host: str = "127.0.0.1",
        port: int = 0,
        token: str | None = None,
        store: Callable[[], Any] | None = None,
        settings: Settings | None = None,
        central: str | None = None,
    ) -> None:
        self.host = host
        self.port = port
        self.token = token or secrets.token_urlsafe(18)
        self._clients: set[_Client] = set()
        self._loop: asyncio.AbstractEventLoop | None = None
        # Where the page's procedures show patches: the patch page beside this one, and the
        # simulator's display under test when it has one.
        patch_sources: dict[str, Callable[[], Any]] = {}
        if getattr(source, "has_panel", False):
            patch_sources["sim"] = lambda: SimPatches(source)
        patch_sources["browser"] = lambda: BrowserSource(self)
        self.worker = Worker(
            source,
            self._publish_threadsafe,
            store=store,
            settings=settings,
            patch_sources=patch_sources,
        )
        self._runner: web.AppRunner | None = None
        # The browser patch source's page, served beside the live view.
        self.patch_page = PatchPage(self.token)
        # The lab's stations, from the central store (--central): a page of their own.
        self.stations = Stations(central, _dumps) if central else None

    # --- URLs ---------------------------------------------------------------------------
    @property
    def url(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{host}:{self.port}/?token={self.token}"

    @property
    def patch_url(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{host}:{self.port}/patch?token={self.token}"

    # --- the app ------------------------------------------------------------------------
    def app(self) -> web.Application:
        app = web.Application(middlewares=[self._security])
        app.router.add_get("/", self._page)
        app.router.add_get("/static/{name}", self._static)
        app.router.add_get("/favicon.ico", self._no_icon)
        app.router.add_get("/ws", self._ws)
        app.router.add_get("/api/status", self._status)
        app.router.add_post("/api/command", self._command)
        self.patch_page.add_routes(app)
        if self.stations is not None:
            self.stations.routes(app, self._page)
        return app

    def _authorised(self, request: web.Request) -> bool:
        given = request.headers.get("X-Orvex-Token") or request.query.get("token", "")
        # The token is ASCII: anything else (a header in another encoding) is simply wrong.
        if not given.isascii():
            log.warning("refused %s %s: the token is not ASCII", request.method, request.path)
            return False
        return hmac.compare_digest(given.encode(), self.token.encode())

    @web.middleware
    async def _security(
        self, request: web.Request, handler: Callable[[web.Request], Any]
    ) -> web.StreamResponse:
        if request.path.startswith(("/api/", "/ws")) and not self._authorised(request):
            return web.json_response(
                {
                    "ok": False,
                    "error": "this needs the token that "
                    "orvex live printed (open the URL it printed)",
                },
                status=403,
            )
        response: web.StreamResponse = await handler(request)
        response.headers.setdefault("X-Content-Type-Options", "nosniff")
        response.headers.setdefault("Referrer-Policy", "no-referrer")
        response.headers.setdefault("Cache-Control", "no-store")
        return response

    async def _page(self, request: web.Request) -> web.Response:
        page = "stations.html" if request.path == "/stations" else "index.html"
        html = (STATIC / page).read_text(encoding="utf-8")
        return web.Response(
            text=html,
            content_type="text/html",
            headers={
                "Content-Security-Policy": "default-src 'self'; connect-src 'self' ws: wss:; "
                "style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"
            },
        )

    async def _static(self, request: web.Request) -> web.Response:
        name = request.match_info["name"]
        suffix = name[name.rfind(".") :] if "." in name else ""
        item = STATIC / name
        if (
            "/" in name
            or name.startswith(".")
            or suffix not in _CONTENT_TYPES
            or not item.is_file()
        ):
            raise web.HTTPNotFound()
        return web.Response(body=item.read_bytes(), content_type=_CONTENT_TYPES[suffix])

    async def _no_icon(self, request: web.Request) -> web.Response:
        return web.Response(status=204)

    async def _status(self, request: web.Request) -> web.Response:
        return web.json_response(self.worker.snapshot(), dumps=_dumps)

    async def _command(self, request: web.Request) -> web.Response:
        try:
            command = json.loads(await request.read())
        except (ValueError, RecursionError) as e:  # not UTF-8, not JSON, or nested too deep
            why = "nested too deeply" if isinstance(e, RecursionError) else "not JSON"
            log.warning("refused %s %s: the body is %s", request.method, request.path, why)
            return web.json_response({"ok": False, "error": f"the body is {why}"}, status=400)
        if not isinstance(command, dict):
            return web.json_response({"ok": False, "error": "not an object"}, status=400)
        try:
            result = await asyncio.wrap_future(self.worker.submit(command))
        except (ValueError, TypeError) as e:
            return web.json_response({"ok": False, "error": str(e)}, status=400)
        except Exception as e:  # the instrument refused or failed: say why
            return web.json_response(
                {"ok": False, "error": str(e) or type(e).__name__, "kind": type(e).__name__},
                status=409,
            )
        return web.json_response({"ok": True, "result": result})

    async def _ws(self, request: web.Request) -> web.WebSocketResponse:
        ws = web.WebSocketResponse(heartbeat=20, compress=False)
        await ws.prepare(request)
        client = _Client(ws)
        self._clients.add(client)
        hello = {"type": "hello", "ieee1789": _ieee1789_lines()}
        await ws.send_str(json.dumps(hello))
        await ws.send_str(json.dumps(self.worker.snapshot()))
        sender = asyncio.create_task(self._send_loop(client))
        try:
            async for msg in ws:
                if msg.type == WSMsgType.ERROR:
                    break
        finally:
            self._clients.discard(client)
            sender.cancel()
        return ws

    async def _send_loop(self, client: _Client) -> None:
        try:
            while True:
                text = await client.queue.get()
                await client.ws.send_str(text)
        except (ConnectionError, RuntimeError, asyncio.CancelledError):
            return

    # --- publishing (called from the instrument thread) ---------------------------------
    def _publish_threadsafe(self, message: Message) -> None:
        loop = self._loop
        if loop is not None and not loop.is_closed():
            text = _dumps(message)
            try:
                loop.call_soon_threadsafe(self._broadcast, text, message["type"] in _KEEP)
            except RuntimeError:  # the loop has just closed
                pass

    def _broadcast(self, text: str, keep: bool) -> None:
        for client in self._clients:
            q = client.queue
            if q.full():
                if not keep:
                    continue
                q.get_nowait()
            q.put_nowait(text)

    # --- lifetime ---------------------------------------------------------------------------
    async def start(self) -> None:
        """Binds the port and starts the instrument thread."""
        self._loop = asyncio.get_running_loop()
        self._runner = web.AppRunner(
            self.app(), handle_signals=False, access_log=None, shutdown_timeout=SHUTDOWN_S
        )
        await self._runner.setup()
        site = web.TCPSite(self._runner, self.host, self.port, reuse_address=True)
        await site.start()
        server = site._server
        if self.port == 0 and server is not None:
            sockets = getattr(server, "sockets", None) or []
            if sockets:
                self.port = int(sockets[0].getsockname()[1])
        self.worker.start()

    async def stop(self, reason: str = "stopped") -> None:
        """Stops the thread (recording closed, port released), then the web server."""
        await asyncio.get_running_loop().run_in_executor(None, self.worker.stop, reason)
        for client in list(self._clients):
            await client.ws.close()
        await self.patch_page.close()
        if self._runner is not None:
            await self._runner.cleanup()
            self._runner = None
        self.worker.source.close()

    @staticmethod
    def _signalled(got: asyncio.Future[int], number: int) -> None:
        if not got.done():
            got.set_result(number)

    async def serve_until_signal(self, on_ready: Callable[[], None] | None = None) -> int:
        """Runs until SIGINT, SIGTERM or SIGHUP; returns 128 + the signal's number."""
        loop = asyncio.get_running_loop()
        got: asyncio.Future[int] = loop.create_future()
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            loop.add_signal_handler(sig, self._signalled, got, int(sig))
        await self.start()
        if on_ready is not None:
            on_ready()
        try:
            number = await got
        finally:
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                loop.remove_signal_handler(sig)
        names = {signal.SIGINT: "Ctrl-C", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}
        await self.stop(names.get(signal.Signals(number), "signal"))
        return 128 + number


def _dumps(message: Any) -> str:
    try:
        return json.dumps(message, allow_nan=False, default=_json_default)
    except ValueError:  # NaN or infinity: JSON has no such numbers
        return json.dumps(plain(message))


def _json_default(value: Any) -> Any:
    if hasattr(value, "item"):
        return value.item()
    raise TypeError(f"{type(value).__name__} is not JSON")
