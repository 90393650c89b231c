"""The flicker qualification on the simulator playing waveforms of the shared reference table
(../shared/references/flicker/reference.csv): its figures come back within the table's
tolerances (SVM within 1 % of the closed form, Pst LM within 1 % of the reference meters),
its verdict, its session, its report and its command."""

from __future__ import annotations

import csv
import json
import re
import statistics
from pathlib import Path

import pytest

import orvex
from cli_helpers import orvex as run_orvex
from orvex.analysis.qualification import LIMIT_SETS
from orvex.procedures.qualify import flicker_plan, qualify_flicker
from orvex.sessions.store import Store
from orvex.views.qualify_report import write_qualification_report

REFERENCE = Path(__file__).resolve().parents[2].parent / "shared" / "references" / "flicker"
EU = LIMIT_SETS["eu-ecodesign"]


def reference_values(case_id: str, sources: tuple[str, ...]) -> list[float]:
    """The table's values for `case_id` from the named sources (the part of ref_id after
    the colon)."""
    with (REFERENCE / "reference.csv").open(newline="") as f:
        rows = [(row["ref_id"].partition(":"), row["expected_value"]) for row in csv.DictReader(f)]
    return [
        float(value) for (case, _, source), value in rows if case == case_id and source in sources
    ]


def reference_case(case_id: str) -> dict[str, str]:
    with (REFERENCE / "reference.csv").open(newline="") as f:
        return next(row for row in csv.DictReader(f) if row["case_id"] == case_id)


# The simulator's "sine" is 1 + m sin (the table's sine); its "pwm" is 1 ± depth for half a
# period each, the table's rect_pp with d = 2·depth.
def sim_display(case: dict[str, str]) -> dict[str, object]:
    m = float(case["modulation"])
    shape = "sine" if case["shape"] == "sine" else "pwm"
    depth = m if shape == "sine" else m / 2.0
    return {
        "Lv": 100.0,
        "flicker_shape": shape,
        "flicker_freq": float(case["frequency_hz"]),
        "flicker_depth": depth,
    }


@pytest.fixture(scope="module")
def svm_run():
    """100 Hz sine of m = 0.25628, the IEC TR 63158 SVM = 1 point (closed form at 3072/s)."""
    case = reference_case("svm_sine_100Hz_m0.25628_3072_bandlim")
    with orvex.Orvex.simulated(display=sim_display(case)) as meter:
        return qualify_flicker(meter, [EU, LIMIT_SETS["ieee1789-low-risk"]])


def test_svm_from_the_reference_point(svm_run):
    expected = reference_values("svm_sine_100Hz_m0.25628_3072_bandlim", ("svm_closed_visible",))
    assert expected
    assert svm_run.figures["svm"] == pytest.approx(statistics.mean(expected), rel=0.01)
    # SVM 1 is over the ecodesign limit of 0.4; 25.6 % at 100 Hz is above IEEE low risk (8 %)
    assert svm_run.verdict.outcome == "fail"
    outcomes = {str(v.limit): v.outcome for v in svm_run.verdict.verdicts}
    assert outcomes == {
        "pst_lm ≤ 1": "pass",
        "svm ≤ 0.4": "fail",
        "ieee1789_region within 'low risk'": "fail",
    }
    assert svm_run.figures["frequency_hz"] == pytest.approx(100.0, rel=1e-3)
    assert svm_run.consistency.agree, str(svm_run.consistency)


@pytest.mark.parametrize("case_id", ["pst_tab_rect_8.8Hz_768", "pst_tab_rect_0.9167Hz_768"])
def test_pst_lm_from_the_reference_table(case_id):
    """IEC TR 61547-1 rectangular points: the two reference meters' Pst LM at 768/s."""
    case = reference_case(case_id)
    meters = reference_values(case_id, ("aalto_flickermeter", "philips_flickermeter"))
    assert len(meters) == 2
    with orvex.Orvex.simulated(display=sim_display(case)) as meter:
        q = qualify_flicker(meter, [EU], flicker_plan())
    assert q.figures["pst_lm"] == pytest.approx(statistics.mean(meters), rel=0.01)
    pst = q.record("pst")
    assert pst is not None and pst.plan.settings()["M"] == 4
    assert pst.plan.acquisition_s >= 80.0


def test_a_failed_record_leaves_its_figure_unjudged():
    with orvex.Orvex.simulated() as meter:
        meter.connect()
        assert meter.simulator is not None
        meter.simulator.script(r"ACS,.*", b"ER10\r", regex=True, count=None)
        q = qualify_flicker(meter, [EU])
    jeita = q.record("jeita")
    assert jeita is not None and jeita.result is None and jeita.error
    assert q.figures["jeita_db"] is None
    assert q.record("wide").result is not None and q.record("pst").result is not None
    assert any("record jeita" in w and "failed" in w for w in q.warnings)


def test_stored_as_one_qualification_session(tmp_path):
    path = tmp_path / "s.sqlite"
    with orvex.Orvex.simulated(display={"flicker_depth": 0.2}) as meter:
        with Store(path) as store, store.session("qualify", meter) as session:
            q = qualify_flicker(meter, [EU], flicker_plan(colour=True), session=session)
    with Store(path, readonly=True) as store:
        (info,) = store.sessions()
        data = store.readings(info.id, arrays=False)
    assert len(data) == len(q.records) == 5
    assert set(data.columns["session_kind"]) == {"qualification"}
    assert list(data.columns["record"]) == ["wide", "pst", "jeita", "spot-jeita", "colour"]
    assert info.counts == {"waveform": 2, "jeita": 1, "spot": 1, "colour_waveform": 1}


@pytest.mark.parametrize("suffix", [".html", ".pdf"])
def test_report(svm_run, tmp_path, suffix):
    files = write_qualification_report(svm_run, tmp_path / f"q{suffix}")
    page = files[0].read_bytes()
    if suffix == ".pdf":
        assert page.startswith(b"%PDF")
    else:
        text = page.decode()
        for part in (
            "Verdict",
            "2019/2020",
            "IEEE Std 1789-2015",
            "Warnings",
            "65536",
            "Consistency",
        ):
            assert part in text
    assert {f.name for f in files[1:]} == {"q-wide.png", "q-pst.png", "q-jeita.png"}


def test_the_command(tmp_path):
    limits = tmp_path / "ours.toml"
    limits.write_text("[limits]\npercent_flicker = 50.0\nsvm = 2.0\n")
    out, report = tmp_path / "q.json", tmp_path / "q.html"
    done = run_orvex(
        "qualify",
        "flicker",
        "--sim",
        "--sim-flicker-depth",
        "0.1",
        "--sim-flicker-freq",
        "300",
        "--limits",
        str(limits),
        "--format",
        "json",
        "-o",
        str(out),
        "--report",
        str(report),
        "--store",
        str(tmp_path / "s.sqlite"),
    )
    assert done.returncode == 0, done.stderr
    body = json.loads(out.read_text())
    assert body["outcome"] == "pass"
    assert [v["limit"] for v in body["verdicts"]] == ["percent_flicker ≤ 50", "svm ≤ 2"]
    assert "stored as session 1 (qualification, 4 records)" in done.stderr
    with Store(tmp_path / "s.sqlite", readonly=True) as store:
        assert [i.kind for i in store.sessions()] == ["qualification"]
    assert report.exists()


@pytest.mark.parametrize(
    ("limits", "code", "said"),
    [("eu-ecodesign", 1, ""), ("nonsense", 2, "no limit set 'nonsense'")],
)
def test_the_command_says_no_unless_it_passes(limits, code, said):
    done = run_orvex(
        "qualify", "flicker", "--sim", "--sim-flicker-depth", "0.5", "--limits", limits
    )
    assert done.returncode == code, done.stderr
    assert said in done.stderr


def test_the_table_shows_each_judged_value_to_four_digits():
    done = run_orvex("qualify", "flicker", "--sim")
    assert done.returncode == 0, done.stderr
    judged = re.findall(r"(?:pass|fail): ([0-9][0-9.e+-]*)", done.stdout)
    assert len(judged) == 2, done.stdout  # Pst LM and SVM; the IEEE 1789 region is a text
    for value in judged:
        digits = value.split("e")[0].replace(".", "").lstrip("0")
        assert 1 <= len(digits) <= 4, value


@pytest.mark.parametrize("suffix", [".pdf", ".html"])
def test_an_output_named_as_a_report_gets_the_report(tmp_path, suffix):
    # `-o q.pdf` is a report, never the verdict table written into a file named .pdf.
    target = tmp_path / f"q{suffix}"
    done = run_orvex("qualify", "flicker", "--sim", "-o", str(target))
    assert done.returncode == 0, done.stderr
    head = target.read_bytes()[:5]
    assert head == b"%PDF-" if suffix == ".pdf" else head.lower().startswith(b"<!doc")
    assert (tmp_path / "q-wide.png").exists()
