"""The greyscale procedure on a simulated gamma panel: the fitted gamma, white and levels
against the panel's own model (`Simulator.get("panel")`), and every reading stored."""

from __future__ import annotations

from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from orvex import Orvex
from orvex.procedures.characterisation import Greyscale
from orvex.sessions.store import Store

PANEL = {
    "tone": {"curve": "gamma", "gamma": 2.2},
    "white": [0.3127, 0.3290],
    "white_luminance": 200.0,
    "black_luminance": 0.2,
    "response": {"rise": 0.02, "fall": 0.02},
    "noise": {"luminance": 0.0005, "chromaticity": 0.00002, "seed": 7},
}


@pytest.fixture(scope="module")
def meter() -> Iterator[Orvex]:
    with Orvex.simulated(display=PANEL) as m:
        yield m


@pytest.fixture(scope="module")
def model(meter: Orvex) -> dict[str, Any]:
    assert meter.simulator is not None
    panel: dict[str, Any] = meter.simulator.get("panel")
    return panel


@pytest.fixture(scope="module")
def grey(meter: Orvex) -> Any:
    return Greyscale(target="gamma:2.2").run(meter, "sim")


def truth(model: dict[str, Any], code: int) -> float:
    black, white = model["black_luminance"], model["white_luminance"]
    return float(black + (white - black) * (code / 255) ** model["tone"]["gamma"])


def test_a_gamma_panel_fits_its_gamma_and_white(grey: Any, model: dict[str, Any]) -> None:
    figures = grey.figures
    assert figures.gamma is not None
    assert figures.gamma.gamma == pytest.approx(model["tone"]["gamma"], abs=0.01)
    white = grey.steps[-1].xyY
    assert white[:2] == pytest.approx(model["white"], abs=0.0002)
    assert len(grey.steps) == 21 and grey.passed is True and grey.notes == ()


def test_each_level_reads_the_models_luminance(grey: Any, model: dict[str, Any]) -> None:
    for step in grey.steps:
        code = step.step.patch.rgb[0]
        # Within the noise (0.05 %, 1 sd) and the settling band (0.5 %).
        assert step.xyY[2] == pytest.approx(truth(model, code), rel=0.006)
        assert step.settled and step.settle_time is not None and step.settle_time < 1.0


@pytest.mark.parametrize(
    "target, passed",
    [("gamma:2.2", True), ("gamma:2.6", False), ("srgb", None)],
    ids=["own gamma", "other gamma", "srgb"],
)
def test_the_gamma_check_follows_the_target(grey: Any, target: str, passed: bool | None) -> None:
    result = Greyscale(target=target).analyse(grey.steps)
    gamma = [c for c in result.checks if c.name == "fitted gamma"]
    if passed is None:
        assert gamma == []  # sRGB has no single exponent to hold the fit to
    else:
        assert gamma[0].passed is passed


def test_a_second_run_gives_the_same_figures_within_the_noise(meter: Orvex, grey: Any) -> None:
    again = Greyscale(target="gamma:2.2").run(meter, "sim")
    assert again.figures is not None and grey.figures is not None
    assert again.figures.gamma.gamma == pytest.approx(grey.figures.gamma.gamma, abs=0.005)
    assert again.figures.white == pytest.approx(grey.figures.white, rel=0.003)


def test_given_levels_are_measured_with_black_and_white(meter: Orvex) -> None:
    codes = [s.patch.rgb[0] for s in Greyscale(levels=[0.5, 0.25]).steps()]
    assert codes == [0, 64, 128, 255]
    with pytest.raises(ValueError, match="unknown target"):
        Greyscale(target="gamma-2.2")


def test_every_reading_is_stored_with_its_patch_and_settling(meter: Orvex, tmp_path: Path) -> None:
    path = tmp_path / "s.sqlite"
    result = Greyscale(levels=5, target="bt1886", window=10.0).run(meter, "sim", store=path)
    with Store(path, readonly=True) as store:
        info = store.session_info(result.session)
        data = store.readings(result.session)
    assert info.name == "characterisation greyscale" and info.ended == "completed"
    assert info.kind == "characterisation"
    cols = data.columns
    assert len(data) == sum(len(s.readings) for s in result.steps)
    assert set(cols["procedure"]) == {"greyscale"}
    for step in result.steps:
        rows = cols["step"] == step.index
        assert rows.sum() == len(step.readings)
        assert set(cols["patch_r"][rows]) == {step.step.patch.rgb[0]}
        assert set(cols["patch_window"][rows]) == {10.0}
        assert cols["settle_time_s"][rows][0] == pytest.approx(step.settle_time)
        assert list(cols["luminance_cd_m2"][rows]) == [r.reading.luminance for r in step.readings]
