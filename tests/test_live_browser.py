"""The live page in a real (headless) Chromium against the simulator. Run with
scripts/test-browser; screenshots go to $ORVEX_SCREENSHOTS (default build/screenshots)."""

from __future__ import annotations

import os
import shutil
import tempfile
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from live_helpers import DISPLAY, live_server, wait_for
from orvex.live import LiveServer, Settings, SimSource

pytestmark = pytest.mark.browser
playwright_api = pytest.importorskip("playwright.sync_api")

SHOTS = Path(os.environ.get("ORVEX_SCREENSHOTS", "build/screenshots"))
VIEWPORT = {"width": 1600, "height": 900}


def chromium_path() -> str:
    found = (
        os.environ.get("ORVEX_CHROMIUM")
        or shutil.which("chromium")
        or shutil.which("chromium-browser")
    )
    if not found:
        pytest.skip("no chromium installed (scripts/test-browser installs it)")
    return found


@pytest.fixture(scope="module")
def browser() -> Iterator[Any]:
    with playwright_api.sync_playwright() as p:
        b = p.chromium.launch(
            executable_path=chromium_path(), args=["--no-sandbox", "--disable-gpu"]
        )
        yield b
        b.close()


@pytest.fixture
def page(browser: Any) -> Iterator[Any]:
    context = browser.new_context(viewport=VIEWPORT)
    pg = context.new_page()
    errors: list[str] = []
    pg.on("pageerror", lambda e: errors.append(str(e)))
    yield pg
    context.close()
    assert errors == [], errors


def shot(pg: Any, name: str) -> None:
    SHOTS.mkdir(parents=True, exist_ok=True)
    pg.screenshot(path=str(SHOTS / f"{name}.png"))


def sim_of(server: LiveServer) -> Any:
    src = server.worker.source
    assert isinstance(src, SimSource)
    return src.simulator


def big_number(pg: Any, quantity: str) -> str:
    text: str = pg.locator(f'#numbers .bignum[data-q="{quantity}"] .value').inner_text()
    return text


def test_numbers_follow_the_display(page: Any) -> None:
    with live_server() as server:
        page.goto(server.url)
        page.wait_for_selector("text=● connected")
        wait_for(lambda: big_number(page, "luminance") == "120.00", what="Lv on screen")
        assert big_number(page, "x") == "0.3127"
        sim_of(server).set(display=dict(DISPLAY, Lv=250.5, x=0.30, y=0.60))
        wait_for(lambda: big_number(page, "luminance") == "250.50", what="the new Lv")
        assert big_number(page, "x") == "0.3000" and big_number(page, "y") == "0.6000"
        # u' = 4x / (-2x + 12y + 3), v' = 9y / (-2x + 12y + 3) = 1.2 / 9.6, 5.4 / 9.6.
        assert big_number(page, "u_prime") == "0.1250"
        assert big_number(page, "v_prime") == "0.5625"
        shot(page, "spot")


def test_a_mode_chosen_in_the_page_reaches_the_instrument(page: Any) -> None:
    with live_server() as server:
        page.goto(server.url)
        page.wait_for_selector("text=● connected")
        sim = sim_of(server)
        sim.clear_wire()
        page.select_option("#mode", "7")
        wait_for(lambda: "MDS,7" in sim.commands(), what="MDS,7 on the wire")
        wait_for(lambda: page.locator("#st-mode").inner_text() == "XYZ", what="mode shown")
        wait_for(lambda: big_number(page, "X") != "–", what="an XYZ reading")
        assert page.locator('#numbers .bignum[data-q="cct"]').count() == 0


def test_a_flicker_acquisition_draws_waveform_and_figures(page: Any) -> None:
    with live_server() as server:
        page.goto(server.url)
        page.wait_for_selector("text=● connected")
        page.click("button[data-activity=flicker]")
        page.select_option("#n", "2048")
        wait_for(
            lambda: "N=2048" in page.locator("#wave-info").inner_text(),
            what="a 2048-sample acquisition",
        )
        figures = page.locator("#figures").inner_text()
        # The display flickers 30 % (PWM, 100 Hz): percent flicker 30, index 0.15.
        assert "30.00" in figures and "0.1500" in figures and "100.00" in figures
        assert "above low risk" in figures
        # The waveform's canvas has been drawn on: not a single colour.
        colours = page.evaluate("""() => {
            const c = document.querySelector('#wave canvas');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            const seen = new Set();
            for (let i = 0; i < d.length; i += 4 * 97) seen.add(d[i] << 16 | d[i+1] << 8 | d[i+2]);
            return seen.size; }""")
        assert colours > 3
        shot(page, "flicker")


def test_recording_creates_a_session_with_the_readings(page: Any) -> None:
    orvex = pytest.importorskip("orvex")
    store_cls = getattr(orvex, "Store", None)
    if store_cls is None:
        pytest.skip("needs the session store")
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "sessions.db"
        with live_server(store=lambda: store_cls(path), settings=Settings(interval=0.1)) as server:
            page.goto(server.url)
            page.wait_for_selector("text=● connected")
            page.fill("#session-name", "panel warm-up")
            page.click("#record")
            page.wait_for_selector("#st-rec:has-text('panel warm-up')")
            wait_for(
                lambda: int(page.locator("#st-rec").inner_text().rsplit("·", 1)[1]) >= 5,
                what="five readings counted in the status line",
            )
            shot(page, "recording")
            page.click("#record")
            page.wait_for_selector("#st-rec", state="hidden")
            recorded = server.worker.state.recorded
        sessions = store_cls(path).sessions()
        assert [s.name for s in sessions] == ["panel warm-up"]
        assert sessions[0].ended == "completed"
        assert sessions[0].counts == {"spot": recorded}
        readings = store_cls(path).readings(sessions[0].id)
        assert len(readings) == recorded > 0
        assert set(readings.columns["luminance_cd_m2"]) == {120.0}


def test_a_hang_up_is_shown_and_the_page_recovers(page: Any) -> None:
    with live_server() as server:
        page.goto(server.url)
        page.wait_for_selector("text=● connected")
        sim_of(server).hangup()
        alert = page.locator("#fault")
        alert.wait_for(state="visible")
        assert "did not answer" in alert.inner_text()
        page.wait_for_selector("text=● no instrument")
        shot(page, "hang-up")
        page.wait_for_selector("text=● connected", timeout=30000)
        assert "reconnected" in alert.inner_text()
        before = page.evaluate("liveStats.spot.count")
        wait_for(
            lambda: page.evaluate("liveStats.spot.count") > before + 3,
            what="readings after the reconnection",
        )


def test_without_the_token_the_page_says_so_and_controls_are_refused(page: Any) -> None:
    with live_server() as server:
        page.goto(f"http://127.0.0.1:{server.port}/")
        alert = page.locator("#fault")
        alert.wait_for(state="visible")
        assert "token" in alert.inner_text()
        status = page.evaluate("""async () => (await fetch('/api/command', {method: 'POST',
            body: JSON.stringify({op: 'set', mode: 7})})).status""")
        assert status == 403
        assert server.worker.state.settings.mode == 1
