"""The live page in a real (headless) Chromium against the simulator. Run with
scripts/test-browser; screenshots go to $ORVEX_SCREENSHOTS (default build/screenshots)."""

from __future__ import annotations

import io
import os
import re
import shutil
import tempfile
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from PIL import Image

from live_helpers import DISPLAY, live_server, wait_for
from orvex import Store
from orvex.views.live import LiveServer, Settings, SimSource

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
        # The display flickers 30 % (PWM, 100 Hz): percent flicker 30, index 0.15. Each sample
        # is the light averaged over its 1/3072 s, so the two samples of a period that hold
        # an edge (of 30.72) sit between the levels and take a little off the index.
        assert "30.00" in figures and "100.00" in figures
        index = float(re.search(r"Flicker index\s+([0-9.]+)", figures).group(1))
        assert index == pytest.approx(0.15, abs=0.15 * 2 / 30.72)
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


def feed(pg: Any, messages: list[dict[str, Any]]) -> None:
    pg.evaluate("(ms) => ms.forEach((m) => window.liveFeed(m))", messages)
    pg.evaluate("() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))")


def value_axis(pg: Any, chart: str) -> dict[str, Any]:
    """The labels a chart's value axis shows, the widest one's width, the axis's width and
    the range of its scale."""
    out: dict[str, Any] = pg.evaluate(
        """(name) => {
        const u = window.liveCharts[name], a = u.axes[1];
        const g = document.createElement('canvas').getContext('2d');
        g.font = a.font[0];
        const widths = a._values.map((v) => g.measureText(v).width);
        return { labels: a._values, widest: Math.max(...widths), size: a._size,
                 min: u.scales.y.min, max: u.scales.y.max }; }""",
        chart,
    )
    return out


@pytest.mark.parametrize(
    "quantity, low, high",
    [("cct", 10000.0, 13000.0), ("luminance", 20000.0, 25000.0)],
    ids=["CCT to 13,000 K", "Lv to 25,000"],
)
def test_the_trend_axis_shows_whole_labels_and_all_the_data(
    page: Any, quantity: str, low: float, high: float
) -> None:
    with live_server(settings=Settings(running=False)) as server:
        page.goto(server.url)
        page.wait_for_selector("text=● connected")
        step = (high - low) / 29
        readings = [
            {
                "type": "spot",
                "t": 1.7e9 + i,
                "seq": i,
                "mode": 1,
                "values": {"luminance": 100.0, "x": 0.28, "y": 0.29, "cct": 6500.0}
                | {quantity: high - i * step},
                "note": "",
            }
            for i in range(30)
        ]
        feed(page, readings)
        page.select_option("#trend-q", quantity)
        feed(page, [])
        axis = value_axis(page, "trend")
        assert axis["labels"] and axis["widest"] + 15 <= axis["size"], axis
        assert axis["min"] <= low and axis["max"] >= high, axis
        shot(page, f"trend-{quantity}")


@pytest.mark.parametrize("zoom", [False, True], ids=["whole diagram", "zoomed"])
def test_the_uv_diagram_keeps_its_axes_in_proportion(page: Any, zoom: bool) -> None:
    with live_server(settings=Settings(running=False)) as server:
        for width, height in [(1600, 900), (1000, 1200), (2200, 700)]:
            page.set_viewport_size({"width": width, "height": height})
            page.goto(server.url)
            page.wait_for_selector("text=● connected")
            track = [
                {
                    "type": "spot",
                    "t": 1.7e9 + i,
                    "seq": i,
                    "mode": 1,
                    "values": {"luminance": 100.0, "u_prime": 0.19 + i * 1e-4, "v_prime": 0.46},
                    "note": "",
                }
                for i in range(20)
            ]
            feed(page, track)
            if zoom:
                page.click("#uv-zoom")
                feed(page, [])
            view = page.evaluate("window.liveCharts.uv")
            assert view["perU"] == pytest.approx(view["perV"], rel=0.01), (width, height, view)
            # Square grid cells: the same step on both axes, in units and so in pixels.
            tu, tv = view["ticksU"], view["ticksV"]
            assert len(tu) >= 3 and len(tv) >= 3
            assert (tu[1] - tu[0]) * view["perU"] == pytest.approx((tv[1] - tv[0]) * view["perV"])
            u0, u1, v0, v1 = view["range"]
            assert u0 <= 0.19 and u1 >= 0.1919 and v0 <= 0.46 <= v1
            if not zoom:  # the whole locus is in view
                assert u0 <= 0.0 and u1 >= 0.62 and v0 <= 0.0 and v1 >= 0.58
            shot(page, f"uv-{'zoom' if zoom else 'full'}-{width}x{height}")


def wave_number(pg: Any) -> int:
    text = pg.locator("#wave-info").inner_text()
    return int(text.rsplit("#", 1)[1]) if "#" in text else 0


def test_a_fast_pwm_can_be_zoomed_and_its_spectrum_reaches_it(page: Any) -> None:
    display = dict(DISPLAY, flicker_freq=240.0, flicker_shape="pwm", flicker_depth=0.3)
    source = SimSource(display=display)
    with live_server(source, settings=Settings(activity="flicker", n=4096)) as server:
        page.goto(server.url)
        page.wait_for_selector("text=● connected")
        wait_for(lambda: wave_number(page) > 0, what="a waveform")
        # The strongest line of the spectrum shown is the PWM's 240 Hz.
        peak = page.evaluate("""() => { const [f, l] = window.liveCharts.spectrum.data;
            let k = 0; for (let i = 1; i < l.length; i++) if (l[i] > l[k]) k = i; return f[k]; }""")
        assert peak == pytest.approx(240.0, abs=1.0)
        shot(page, "pwm-240-whole")
        over = page.locator("#wave .u-over").bounding_box()
        y = over["y"] + over["height"] / 2
        page.mouse.move(over["x"] + over["width"] * 0.10, y)
        page.mouse.down()
        page.mouse.move(over["x"] + over["width"] * 0.13, y, steps=5)
        page.mouse.up()
        zoomed = page.evaluate(
            "[window.liveCharts.wave.scales.x.min, window.liveCharts.wave.scales.x.max]"
        )
        assert 0 < zoomed[1] - zoomed[0] < 100  # ms: a few periods of 4.2 ms
        seen = wave_number(page)
        wait_for(lambda: wave_number(page) > seen + 1, what="two more waveforms")
        kept = page.evaluate(
            "[window.liveCharts.wave.scales.x.min, window.liveCharts.wave.scales.x.max]"
        )
        assert kept == pytest.approx(zoomed)
        shot(page, "pwm-240-zoomed")
        page.mouse.dblclick(over["x"] + over["width"] / 2, y)
        seen = wave_number(page)
        wait_for(lambda: wave_number(page) > seen, what="another waveform")
        whole = page.evaluate(
            "[window.liveCharts.wave.scales.x.min, window.liveCharts.wave.scales.x.max]"
        )
        assert whole[0] <= 0.5 and whole[1] >= 1300  # the whole 1.33 s record


def swatch(pg: Any) -> str:
    colour: str = pg.evaluate(
        "getComputedStyle(document.getElementById('proc-swatch')).backgroundColor"
    )
    return colour


def test_a_greyscale_runs_from_the_page_with_its_progress_and_summary(page: Any) -> None:
    # A panel slow enough to settle that the run can be watched.
    panel = {"response": {"rise": 0.05, "fall": 0.05}}
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "sessions.db"
        with live_server(
            SimSource(panel=panel), store=lambda: Store(path), settings=Settings(running=False)
        ) as server:
            page.goto(server.url)
            page.wait_for_selector("text=● connected")
            page.select_option("#proc-kind", "characterise:greyscale")
            page.select_option("#proc-target", "gamma:2.2")
            page.select_option("#proc-source", "sim")
            page.click("#proc-run")
            page.wait_for_selector("#proc-step:has-text('of 21')")
            assert page.locator("#proc-run").inner_text() == "■ Stop procedure"
            # The swatch is the patch the step names: grey n/20 of full scale.
            wait_for(
                lambda: re.search(r"(\d+) of 21 · greyscale: grey", page.inner_text("#proc-step")),
                what="a grey step",
            )
            wait_for(lambda: "Lv" in page.inner_text("#proc-reading"), what="a reading")
            shot(page, "procedure-running")
            # Greyscale patches are greys: the swatch's three channels are equal.
            channels = re.fullmatch(r"rgb\((\d+), (\d+), (\d+)\)", swatch(page))
            assert channels and len(set(channels.groups())) == 1, swatch(page)
            page.wait_for_selector("#proc-state:has-text('s')", timeout=60000)
            page.wait_for_function(
                "() => !document.getElementById('proc-state').textContent.startsWith('running')",
                timeout=90000,
            )
            assert page.inner_text("#proc-run") == "▶ Run procedure"
            result = page.inner_text("#proc-result")
            assert "greyscale" in result and "gamma" in result.lower()
            assert re.match(r"(pass|fail|not judged) · \d+ s", page.inner_text("#proc-state"))
            assert "session 1" in page.inner_text("#proc-title")
            shot(page, "procedure-done")
        (info,) = Store(path).sessions()
        assert info.kind == "characterisation" and info.ended == "completed"


def test_the_live_page_shows_patches_on_its_own_patch_page(browser: Any) -> None:
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "sessions.db"
        with live_server(store=lambda: Store(path), settings=Settings(running=False)) as server:
            context = browser.new_context(viewport=VIEWPORT)
            live, patches = context.new_page(), context.new_page()
            live.goto(server.url)
            live.wait_for_selector("text=● connected")
            live.select_option("#proc-kind", "characterise:contrast")
            live.select_option("#proc-source", "browser")
            link = live.locator("#proc-hint a")
            assert link.get_attribute("href") == f"/patch?token={server.token}"
            patches.goto(server.patch_url)
            patches.wait_for_selector("text=waiting for the first patch")
            live.click("#proc-run")
            live.wait_for_function(
                "() => /^(pass|fail|not judged|done|failed)/"
                ".test(document.getElementById('proc-state').textContent)",
                timeout=60000,
            )
            state = live.inner_text("#proc-state")
            assert not state.startswith("failed"), live.inner_text("#proc-message")
            # The last patch (full-field black) is what the patch page shows now.
            shot(live, "procedure-browser-source")
            png = patches.screenshot()

            px = Image.open(io.BytesIO(png)).convert("RGB").getpixel((VIEWPORT["width"] // 2, 450))
            assert px == (0, 0, 0)
            context.close()
        (info,) = Store(path).sessions()
        assert info.kind == "characterisation" and info.ended == "completed"
        assert info.counts["spot"] >= 2 * 3


def test_a_run_stopped_from_the_page_says_so_and_keeps_its_readings(page: Any) -> None:
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "sessions.db"
        with live_server(
            SimSource(panel={}), store=lambda: Store(path), settings=Settings(running=False)
        ) as server:
            page.goto(server.url)
            page.wait_for_selector("text=● connected")
            page.select_option("#proc-kind", "characterise:all")
            page.click("#proc-run")
            wait_for(lambda: "Lv" in page.inner_text("#proc-reading"), what="a reading")
            page.click("#proc-run")
            page.wait_for_selector("#proc-state:has-text('stopped')", timeout=30000)
            assert "stopped from the page" in page.inner_text("#proc-message")
            assert page.inner_text("#proc-run") == "▶ Run procedure"
            assert page.locator("#proc-run").is_enabled()
            shot(page, "procedure-stopped")
        (info,) = Store(path).sessions()
        assert (info.ended, info.reason) == ("interrupted", "stopped from the page")
        assert info.counts["spot"] >= 1
