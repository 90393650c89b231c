"""Response times measured on the simulated panel, whose response model is the truth: a
first-order change of time constant tau has a 10-90 % time of tau·ln 9; its overshoot is the
model's percentage of the step."""

from __future__ import annotations

import csv
import io
import json
import math

import pytest

import orvex
from cli_helpers import orvex as run_orvex
from orvex.procedures.response_time import measure_response_times
from orvex.procedures.sources.sim import SimSource
from orvex.sessions.store import Store

LEVELS = (0, 128, 255)
DT = 1.0 / 3072.0


def _run(response, **kwargs):
    with orvex.Orvex.simulated(display={"response": response}) as meter:
        meter.connect()
        panel = meter.simulator.get("panel")
        run = measure_response_times(meter, SimSource(meter), LEVELS, **kwargs)
    return panel, run


@pytest.fixture(scope="module")
def first_order():
    return _run({"rise": 0.004, "fall": 0.0025, "latency": 0.002})


def test_10_90_is_the_panels_tau_ln9(first_order):
    panel, run = first_order
    assert not run.warnings and not run.matrix.missing
    table = run.matrix.table("response")
    for i, a in enumerate(LEVELS):
        for j, b in enumerate(LEVELS):
            if a != b:
                tau = panel["response"]["rise" if b > a else "fall"]
                assert table[i, j] == pytest.approx(tau * math.log(9.0) * 1e3, abs=0.1 * DT * 1e3)


def test_latency_bounds_hold_the_panels(first_order):
    panel, run = first_order
    tau = panel["response"]["rise"]
    # the initial response starts 3 % of the way in: tau·ln(1/0.97) after the panel's latency
    truth = panel["response"]["latency"] + tau * math.log(1.0 / 0.97)
    low, high = run.latency_bounds((0, 255))
    assert low - DT <= truth <= high + DT


def test_overshoot_and_perceived_response():
    _, run = _run({"rise": 0.003, "fall": 0.003, "overshoot": 8.0})
    over = run.matrix.table("overshoot")
    assert over[0, 2] == pytest.approx(8.0, abs=0.3)  # 0 -> 255 rises: overshoots
    assert over[2, 0] == pytest.approx(0.0, abs=0.05)  # falls: no undershoot in this model
    assert run.matrix.table("perceived")[0, 2] > run.matrix.table("initial")[0, 2]


def test_a_source_without_presentation_times_still_gives_times():
    with orvex.Orvex.simulated(display={"response": {"rise": 0.004, "fall": 0.004}}) as meter:
        sim = SimSource(meter)
        run = measure_response_times(meter, lambda p: (sim.show(p), None)[1], (0, 255))
    assert run.latency_bounds((0, 255)) is None
    assert run.matrix.table("response")[0, 1] == pytest.approx(
        0.004 * math.log(9.0) * 1e3, abs=0.1 * DT * 1e3
    )


def test_stored_with_the_times(tmp_path):
    path = tmp_path / "s.sqlite"
    with orvex.Orvex.simulated(display={"response": {"rise": 0.004, "fall": 0.004}}) as meter:
        with Store(path) as store, store.session("rt", meter) as session:
            run = measure_response_times(meter, SimSource(meter), (0, 255), session=session)
    with Store(path, readonly=True) as store:
        (info,) = store.sessions()
        data = store.readings(info.id, arrays=False)
    assert list(zip(data.columns["start_level"], data.columns["end_level"])) == [(0, 255), (255, 0)]
    assert set(data.columns["session_kind"]) == {"response_time"}
    assert data.columns["response_ms"][0] == pytest.approx(run.matrix.table("response")[0, 1])


def test_the_command(tmp_path):
    panel = tmp_path / "panel.json"
    panel.write_text(json.dumps({"response": {"rise": 0.005, "fall": 0.005}}))
    out, png = tmp_path / "rt.csv", tmp_path / "rt.png"
    done = run_orvex(
        "response-time", "--sim", "--sim-display", str(panel), "--levels", "0,255",
        "-o", str(out), "--heatmap", str(png), "--store", str(tmp_path / "s.sqlite"),
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    announced = [line for line in done.stderr.splitlines() if "transition" in line]
    assert announced == ["orvex: transition 1/2: 0 -> 255", "orvex: transition 2/2: 255 -> 0"]
    with Store(tmp_path / "s.sqlite", readonly=True) as store:
        assert [i.kind for i in store.sessions()] == ["response-time"]
    rows = list(csv.reader(io.StringIO(out.read_text())))
    assert rows[0][:3] == ["Starting RGB", "End RGB", "Complete Response Time (ms)"]
    assert [r[:2] for r in rows[1:]] == [["0", "255"], ["255", "0"]]
    # the initial response (3 % to 97 %) of a first-order change: tau·ln(0.97/0.03)
    assert float(rows[1][3]) == pytest.approx(5.0 * math.log(0.97 / 0.03), abs=0.1)
    assert png.read_bytes().startswith(b"\x89PNG")


@pytest.mark.parametrize(("lead", "samples"), [("0.5", "1024"), ("0.1", "256")])
def test_a_lead_longer_than_the_record_is_refused_before_measuring(lead, samples):
    # 1024 samples last 0.333 s and 256 samples 0.0833 s at 3072 samples/s: no room after.
    done = run_orvex(
        "response-time", "--sim", "--levels", "0,255", "--lead", lead, "--samples", samples
    )
    assert done.returncode == 2, done.stderr
    assert f"--lead {lead} s leaves no room" in done.stderr and "Traceback" not in done.stderr


def test_the_command_needs_a_source():
    done = run_orvex("response-time", "--port", "/dev/null")
    assert done.returncode == 2 and "--source" in done.stderr


def test_a_source_that_fails_loses_nothing_taken(tmp_path):
    """The source gives out on its fifth patch (the start level of the third transition)."""
    from orvex.procedures.sources import PatchSourceError

    path = tmp_path / "s.sqlite"
    shown = []
    with orvex.Orvex.simulated(display={"response": {"rise": 0.004, "fall": 0.004}}) as meter:
        sim = SimSource(meter)

        def source(patch):
            shown.append(patch)
            if len(shown) == 5:
                raise PatchSourceError("the pattern generator went away")
            return sim.show(patch)

        with pytest.raises(PatchSourceError, match="went away"):
            with Store(path) as store, store.session("rt", meter) as session:
                measure_response_times(meter, source, LEVELS, session=session)
    with Store(path, readonly=True) as store:
        (info,) = store.sessions()
        data = store.readings(info.id, arrays=False)
    assert list(zip(data.columns["start_level"], data.columns["end_level"])) == [(0, 128), (0, 255)]
    assert info.ended == "failed"
