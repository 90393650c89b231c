"""The dimming sweep on the simulated OLED-like panel, whose PWM model is the truth: below its
knee the light is on at the knee's level with duty level / knee at the panel's frequency,
above it steady at level times full white."""

from __future__ import annotations

import json

import pytest

import orvex
from cli_helpers import orvex as run_orvex
from orvex.analysis.qualification import LIMIT_SETS
from orvex.procedures.sources.sim import SimSource
from orvex.procedures.sweep import patch_setter, sweep_dimming
from orvex.sessions.store import Store

PANEL = {"pwm": {"knee": 0.35, "frequency": 240.0}}


@pytest.fixture(scope="module")
def swept():
    with orvex.Orvex.simulated(display=PANEL) as meter:
        meter.connect()
        panel = meter.simulator.get("panel")
        sweep = sweep_dimming(
            meter, meter.simulator.set_brightness, None, [LIMIT_SETS["eu-ecodesign"]]
        )
    return panel, sweep


def test_knee_within_one_step(swept):
    panel, sweep = swept
    knee = panel["pwm"]["knee"]
    assert sweep.knee.below < knee <= sweep.knee.above
    assert sweep.knee.step == pytest.approx(0.1)


def test_pwm_figures_and_luminance_follow_the_panel(swept):
    panel, sweep = swept
    knee, freq = panel["pwm"]["knee"], panel["pwm"]["frequency"]
    resolved = [s for s in sweep.steps if s.pwm is not None]
    assert [s.level for s in resolved][:2] == [0.1, 0.2]
    for s in resolved:
        assert s.pwm.frequency == pytest.approx(freq, rel=1e-3)
        assert s.pwm.duty == pytest.approx(s.level / knee, abs=5e-3)
    for s in sweep.steps:
        # the mean light is the level times full white, PWM or not
        assert s.luminance == pytest.approx(s.level * panel["white_luminance"], rel=5e-3)
        if s.level >= knee:
            assert s.pwm is None and "steady or DC-like" in s.pwm_note


def test_each_step_judged_and_the_missing_figure_said(swept):
    _, sweep = swept
    low = sweep.steps[0].qualification
    svm = next(v for v in low.verdict.verdicts if v.limit.figure == "svm")
    pst = next(v for v in low.verdict.verdicts if v.limit.figure == "pst_lm")
    assert svm.outcome == "fail"  # full on/off PWM at 240 Hz is far over SVM 0.4
    assert pst.outcome == "not judged" and pst.value is None


def test_levels_set_as_grey_patches():
    shown = []
    with orvex.Orvex.simulated(display=True) as meter:
        sim = SimSource(meter)

        def source(patch):
            shown.append(patch.rgb)
            return sim.show(patch)

        sweep = sweep_dimming(meter, patch_setter(source), [0.2, 1.0], settle_s=0.05)
    assert shown == [(51, 51, 51), (255, 255, 255)]
    assert sweep.steps[1].luminance == pytest.approx(250.0, rel=5e-3)  # the default panel's white


def test_stored_with_the_level(tmp_path):
    path = tmp_path / "s.sqlite"
    with orvex.Orvex.simulated(display=PANEL) as meter:
        meter.connect()
        with Store(path) as store, store.session("sweep", meter) as session:
            sweep_dimming(meter, meter.simulator.set_brightness, [0.2, 0.8], session=session)
    with Store(path, readonly=True) as store:
        data = store.readings(store.sessions()[0].id, arrays=False)
    assert list(data.columns["brightness"]) == [0.2, 0.8]
    assert set(data.columns["session_kind"]) == {"dimming_sweep"}


@pytest.mark.parametrize("levels", [[0.5, 1.5], [0.2, float("nan")]])
def test_levels_outside_0_to_1_are_refused(levels):
    with orvex.Orvex.simulated() as meter, pytest.raises(ValueError, match="0..1"):
        sweep_dimming(meter, lambda level: None, levels)


def test_the_command(tmp_path):
    panel = tmp_path / "oled.json"
    panel.write_text(json.dumps({"pwm": {"knee": 0.45, "frequency": 480.0}}))
    out, png = tmp_path / "sweep.json", tmp_path / "sweep.png"
    done = run_orvex(
        "sweep", "dimming", "--sim", "--sim-display", str(panel), "--steps", "10",
        "--settle", "0.01", "--format", "json", "-o", str(out), "--plot", str(png),
        "--store", str(tmp_path / "s.sqlite"),
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    # Each step is announced as it begins.
    steps = [line for line in done.stderr.splitlines() if line.startswith("orvex: step ")]
    assert steps[0] == "orvex: step 1/10: brightness 0.1"
    assert steps[-1] == "orvex: step 10/10: brightness 1" and len(steps) == 10
    with Store(tmp_path / "s.sqlite", readonly=True) as store:
        assert [i.kind for i in store.sessions()] == ["dimming-sweep"]
    knee = json.loads(out.read_text())["knee"]
    assert knee["below"] < 0.45 <= knee["above"]
    assert png.read_bytes().startswith(b"\x89PNG")
