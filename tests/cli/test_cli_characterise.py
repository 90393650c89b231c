"""`orvex characterise` end to end on the simulated display: the summary, the store and the
report; and what it refuses before it opens anything."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

from cli_helpers import ROOT, orvex
from orvex.sessions.store import Store

PANEL = {"tone": {"curve": "gamma", "gamma": 2.2}, "white_luminance": 180.0}


@pytest.fixture
def panel(tmp_path: Path) -> Path:
    path = tmp_path / "panel.json"
    path.write_text(json.dumps(PANEL))
    return path


def test_a_characterisation_prints_stores_and_reports(tmp_path: Path, panel: Path) -> None:
    store, report = tmp_path / "s.sqlite", tmp_path / "r.html"
    done = orvex(
        "characterise",
        "greyscale",
        "gamut",
        "--source",
        "sim",
        "--sim-display",
        str(panel),
        "--target",
        "gamma:2.2",
        "--levels",
        "6",
        "--store",
        str(store),
        "-o",
        str(report),
        "--format",
        "json",
    )
    assert done.returncode == 0, done.stderr
    summary = json.loads(done.stdout)
    by_name = {p["procedure"]: p for p in summary["procedures"]}
    assert list(by_name) == ["greyscale", "gamut"]
    gamma = next(c for c in by_name["greyscale"]["checks"] if c["name"] == "fitted gamma")
    assert gamma["value"] == pytest.approx(2.2, abs=0.01) and gamma["passed"] is True
    assert summary["metadata"]["target"] == "gamma:2.2"
    with Store(store, readonly=True) as s:
        info = s.session_info(summary["metadata"]["session"])
        data = s.readings(info.id)
    assert info.ended == "completed" and "characterise" in info.command
    assert info.kind == "characterisation"
    assert set(data.columns["procedure"]) == {"greyscale", "gamut"}
    page = report.read_text()
    for heading in ("Summary", "Greyscale", "Gamut"):
        assert f"<h2>{heading}</h2>" in page
    assert page.count("data:image/png;base64,") == 4  # EOTF, gamma/CCT, ΔE, diagrams
    assert sorted(p.name for p in tmp_path.glob("r-*.png")) == [
        "r-eotf.png",
        "r-gamma-cct.png",
        "r-gamut.png",
        "r-greyscale-delta-e.png",
    ]


def test_all_writes_a_pdf_with_every_figure(tmp_path: Path) -> None:
    report = tmp_path / "display.pdf"
    done = orvex(
        "characterise",
        "all",
        "--source",
        "sim",
        "--target",
        "bt1886",
        "--no-chart",
        "--levels",
        "5",
        "--warmup-window",
        "1",
        "--warmup-interval",
        "0.2",
        "-o",
        str(report),
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    assert report.read_bytes().startswith(b"%PDF")
    assert {p.name.removeprefix("display-") for p in tmp_path.glob("display-*.png")} == {
        "warmup.png",
        "eotf.png",
        "gamma-cct.png",
        "greyscale-delta-e.png",
        "colour-delta-e.png",
        "gamut.png",
        "uniformity.png",
    }
    lines = done.stdout.splitlines()
    assert [line.split(":")[0] for line in lines if not line.startswith(" ")] == [
        "warmup",
        "greyscale",
        "colour",
        "gamut",
        "contrast",
        "uniformity",
    ]


@pytest.mark.parametrize(
    "args, message",
    [
        (["greyscale", "--source", "sim", "-o", "r.csv"], "HTML (.html) or PDF (.pdf)"),
        (["greyscale", "--source", "sim", "--port", "ttyACM9"], "not with --port"),
        (["greyscale"], "give --source"),
        (["greyscale", "--sim", "--target", "gamma-2"], "unknown target"),
        (["uniformity", "--sim", "--grid", "4x4"], "odd rows and columns"),
        (["greyscale", "--source", "network nowhere"], "HOST:PORT"),
        (["greyscale", "--sim", "--levels", "0,2"], "within 0..1"),
    ],
    ids=["report suffix", "sim with a port", "no source", "target", "grid", "network", "levels"],
)
def test_what_cannot_work_is_refused_first(tmp_path: Path, args: list[str], message: str) -> None:
    done = orvex("characterise", *args)
    assert done.returncode == 2, done.stderr
    assert message in done.stderr and done.stdout == ""


def test_a_source_that_stops_ends_the_run_with_what_was_stored(tmp_path: Path) -> None:
    # The manual source waits for Enter on standard input: one patch is confirmed, then
    # the input ends, as when the operator's terminal goes away.
    store = tmp_path / "s.sqlite"
    done = subprocess.run(
        [
            sys.executable,
            "-m",
            "orvex",
            "characterise",
            "contrast",
            "--no-ansi",
            "--sim",
            "--source",
            "manual",
            "--store",
            str(store),
        ],
        input="\n",
        capture_output=True,
        text=True,
        cwd=ROOT,
        timeout=120,
        check=False,
    )
    assert done.returncode == 3, done.stderr
    assert "patch source stopped" in done.stderr and "input is closed" in done.stderr
    assert done.stdout == ""
    with Store(store, readonly=True) as s:
        info = s.sessions()[-1]
        data = s.readings(info.id)
    assert info.ended == "failed"
    assert set(data.columns["step_name"]) == {"white"}  # the confirmed patch's readings


def test_the_command_line_names_the_procedures_without_loading_them() -> None:
    from orvex.procedures.characterisation import ALL
    from orvex.views.cli.commands.characterise import PROCEDURE_NAMES

    assert PROCEDURE_NAMES == ALL
    # Every command starts through the same parser: colour-science, scipy and matplotlib
    # (which a missing-library check imports itself) are loaded only by the command that uses them.
    loaded = subprocess.run(
        [
            sys.executable,
            "-c",
            "import sys, orvex.views.cli; "
            "print(sorted({'colour', 'scipy', 'matplotlib'} & set(sys.modules)))",
        ],
        capture_output=True,
        text=True,
        cwd=ROOT,
        timeout=60,
        check=True,
    )
    assert loaded.stdout.strip() == "[]"
