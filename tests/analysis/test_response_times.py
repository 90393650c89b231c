"""Response times against transitions whose times are known in closed form, sampled as the
instrument samples (tests/sampled_light.py): a first-order response (10-90 % time tau·ln 9)
and an underdamped second-order one (overshoot exp(−zeta·pi/sqrt(1 − zeta²)))."""

from __future__ import annotations

import csv
import io
import math

import numpy as np
import pytest

import sampled_light
from orvex.analysis.response import (
    DEFAULT_LEVELS,
    NoTransition,
    TransitionRecord,
    response_matrix,
    response_times,
)

FS = 3072.0
DT = 1.0 / FS
PHASES = np.linspace(0.0, 1.0, 9)


def _step(samples: float, phase: float, start: float, end: float, n: int = 0):
    tau = samples * DT / math.log(9.0)
    n = n or int(80 + 12 * samples)
    return tau, sampled_light.first_order_step(tau, (30 + phase) * DT, FS, n, start, end)


@pytest.mark.parametrize("samples", [5.5, 6.0, 8.0, 10.0, 12.0, 20.0, 40.0])
@pytest.mark.parametrize(("start", "end"), [(0.25, 250.0), (250.0, 0.25), (40.0, 41.5)])
def test_first_order_10_90_within_a_tenth_of_a_sample(samples, start, end):
    for phase in PHASES:
        tau, lv = _step(samples, phase, start, end)
        r = response_times(lv, FS)
        assert r.response.seconds == pytest.approx(tau * math.log(9.0), abs=0.1 * DT), phase
        assert r.response.tolerance == 0.1
        assert r.rising == (end > start)


@pytest.mark.parametrize("samples", [0.0, 1.0, 3.0, 4.5])
def test_faster_than_the_record_says_so(samples):
    if samples:
        _, lv = _step(samples, 0.37, 1.0, 200.0)
    else:
        lv = np.r_[np.full(40, 1.0), np.full(60, 200.0)]  # an instant change at a boundary
    r = response_times(lv, FS)
    assert r.response.seconds is None
    assert r.response.note.startswith("faster than the record can resolve: under 1.63 ms")


def test_initial_perceived_and_complete_of_a_first_order_transition():
    """Closed forms: initial tau·ln(0.97/0.03), complete (1 %) tau·ln(99); no overshoot, so the
    perceived response ends where the initial one does."""
    tau, lv = _step(30.0, 0.2, 10.0, 210.0)
    r = response_times(lv, FS)
    assert r.initial.seconds == pytest.approx(tau * math.log(0.97 / 0.03), abs=0.1 * DT)
    assert r.perceived.seconds == pytest.approx(r.initial.seconds, abs=1e-9)
    assert r.complete.seconds == pytest.approx(tau * math.log(99.0), abs=0.2 * DT)
    assert (r.initial.tolerance, r.complete.tolerance) == (0.03, 0.01)
    assert r.overshoot == pytest.approx(0.0, abs=1e-6)


@pytest.mark.parametrize(("zeta", "start", "end"), [(0.5, 20.0, 220.0), (0.3, 220.0, 20.0)])
def test_overshoot_and_perceived_response(zeta, start, end):
    omega = 2 * math.pi * 40.0  # slow against the sample period: the peak's mean is its value
    t0 = 30.3 * DT
    lv = sampled_light.second_order_step(zeta, omega, t0, FS, 1200, start, end)
    r = response_times(lv, FS)
    expected = 100.0 * math.exp(-zeta * math.pi / math.sqrt(1.0 - zeta * zeta))
    assert r.overshoot == pytest.approx(expected, abs=0.3)
    peak = t0 + math.pi / (omega * math.sqrt(1.0 - zeta * zeta))
    assert r.initial.end < peak < r.perceived.end
    assert r.perceived.seconds > r.initial.seconds


def test_latency_from_the_presentation():
    tau, lv = _step(12.0, 0.6, 5.0, 100.0)
    presented = 25.0 * DT
    r = response_times(lv, FS, presented=presented)
    # the change starts at 30.6 samples; the initial response 3 % of the way in
    expected = 5.6 * DT + tau * math.log(1.0 / 0.97)
    assert r.latency is not None
    assert r.latency.seconds == pytest.approx(expected, abs=0.1 * DT)


@pytest.mark.parametrize(
    ("lv", "presented", "needs"),
    [
        (np.full(200, 80.0), None, "no transition"),
        (80.0 + np.random.default_rng(3).normal(0, 1, 200), None, "no transition"),
        (_step(8.0, 0.0, 1.0, 90.0)[1], 1.0 * DT, "must start at least 3 samples before"),
    ],
)
def test_no_times_without_a_transition(lv, presented, needs):
    with pytest.raises(NoTransition, match=needs):
        response_times(lv, FS, presented=presented)


@pytest.mark.parametrize(("samples", "settled"), [(150, False), (400, True)])
def test_a_record_that_ends_too_soon_is_refused(samples, settled):
    # tau · ln 9 = 60 samples; the change at sample 30. A record of 150 samples ends 4.4 tau
    # after it, its last tenth still 1.5 % of the step short of the final level: a 10-90 %
    # time taken against that end level would come out about 6 % short. 400 samples end
    # 13.5 tau after the change, where the light has settled.
    tau = 60.0 * DT / math.log(9.0)
    lv = sampled_light.first_order_step(tau, 30 * DT, FS, samples, 0.0, 100.0)
    if not settled:
        with pytest.raises(NoTransition, match="ends before the light settles"):
            response_times(lv, FS)
        return
    r = response_times(lv, FS)
    assert r.response.seconds == pytest.approx(60.0 * DT, abs=0.1 * DT)
    assert r.complete.seconds is not None


@pytest.mark.parametrize(
    ("kwargs", "problem"),
    [({"tolerance": 0.0}, "tolerance"), ({"complete_tolerance": 0.6}, "complete")],
)
def test_tolerances_outside_the_step_are_refused(kwargs, problem):
    with pytest.raises(ValueError, match=problem):
        response_times(_step(8.0, 0.0, 1.0, 90.0)[1], FS, **kwargs)


OSRTT_HEADER = [
    "Starting RGB",
    "End RGB",
    "Complete Response Time (ms)",
    "Initial Response Time - 3% (ms)",
    "Perceived Response Time - 3% (ms)",
    "Overshoot (%)",
    "Visual Response Rating",
    "Input Lag (ms)",
]


def _records(skip=()):
    """Each transition of the default levels with its own first-order time (10 + start/51 +
    end/102 samples), presented 25 samples into the record."""
    out = {}
    for a in DEFAULT_LEVELS:
        for b in DEFAULT_LEVELS:
            if a != b and (a, b) not in skip:
                samples = 10.0 + a / 51 + b / 102
                tau = samples * DT / math.log(9.0)
                lv = sampled_light.first_order_step(tau, 30.5 * DT, FS, 400, 1.0 + a, 1.0 + b)
                out[(a, b)] = TransitionRecord(lv, FS, 25.0 * DT)
    return out


def test_matrix_tables_and_its_osrtt_csv():
    m = response_matrix(_records())
    table = m.table("response")
    assert np.isnan(np.diag(table)).all()
    for i, a in enumerate(DEFAULT_LEVELS):
        for j, b in enumerate(DEFAULT_LEVELS):
            if a != b:
                assert table[i, j] == pytest.approx(
                    (10.0 + a / 51 + b / 102) * DT * 1e3, abs=0.1 * DT * 1e3
                )
    rows = list(csv.reader(io.StringIO(m.osrtt_csv())))
    assert rows[0] == OSRTT_HEADER
    assert [(int(r[0]), int(r[1])) for r in rows[1:]] == [
        (a, b) for a in DEFAULT_LEVELS for b in DEFAULT_LEVELS if a != b
    ]
    first = rows[1]
    assert float(first[3]) == pytest.approx(m.table("initial")[0, 1], abs=1e-3)
    assert first[6] == ""  # no visual response rating is computed


def test_missing_and_unreadable_transitions_are_kept_as_such():
    records = _records(skip={(0, 255)})
    records[(51, 0)] = TransitionRecord(np.full(300, 4.0), FS, 25.0 * DT)
    m = response_matrix(records)
    assert m.missing == ((0, 255),)
    assert "no transition" in str(m.results[(51, 0)])
    rows = {(r[0], r[1]): r for r in csv.reader(io.StringIO(m.osrtt_csv()))}
    assert rows[("0", "255")][2:] == [""] * 6 and rows[("51", "0")][2:] == [""] * 6


def test_any_list_of_levels():
    levels = (0, 128, 255)
    records = {}
    for a in levels:
        for b in levels:
            if a != b:
                tau = 8.0 * DT / math.log(9.0)
                lv = sampled_light.first_order_step(tau, 30.5 * DT, FS, 300, 1.0 + a, 1.0 + b)
                records[(a, b)] = TransitionRecord(lv, FS)
    m = response_matrix(records, levels)
    assert m.table("response").shape == (3, 3)
    assert not m.missing
    with pytest.raises(ValueError, match="outside the levels"):
        response_matrix(records, (0, 255))


@pytest.mark.parametrize(("tau_ms", "refused"), [(10.0, False), (20.0, False), (45.0, True)])
def test_a_slow_change_in_a_short_record_is_refused_not_shortened(tau_ms, refused):
    # 1024 samples with the change 50 ms in end 283 ms after it: 28 time constants of 10 ms,
    # 14 of 20 ms, 6.3 of 45 ms, where the light is still 0.2 % short of its final level.
    tau = tau_ms / 1e3
    lv = sampled_light.first_order_step(tau, 0.05, FS, 1024, 0.0, 100.0)
    if refused:
        with pytest.raises(NoTransition, match="still lag the final level"):
            response_times(lv, FS)
    else:
        assert response_times(lv, FS).response.seconds == pytest.approx(
            tau * math.log(9.0), abs=0.1 * DT
        )


@pytest.mark.parametrize("seed", range(8))
def test_noise_at_the_end_of_a_settled_record_is_no_lag(seed):
    # A 5 ms change, settled long before the record ends, read with 1 % of the step in noise.
    lv = sampled_light.first_order_step(0.005, 0.05, FS, 1024, 0.0, 100.0)
    noisy = lv + np.random.default_rng(seed).normal(0.0, 1.0, lv.size)
    try:
        r = response_times(noisy, FS)
    except NoTransition as e:  # noise can hide where the change starts: not what is tested
        assert "lag" not in str(e)
    else:
        assert r.response.seconds is not None
