"""A reply that comes after its exchange gave up (a time-out, an interruption) is never taken
as the answer to a later command: the next exchange sends a probe and lets everything up to
the probe's reply pass first, or, when that has not come by its deadline, fails clearly
without sending its command."""

import _thread
import threading
import time

import pytest

import pyORVEX_cpp

STALE_LV = 123.0
STALE_SPOT = f"OK00,P0,0,0.3127,0.3290,{STALE_LV},0,0\r".encode()
BUSY = "the instrument is still busy with an earlier command"


def interrupt_after(seconds):
    """Raises KeyboardInterrupt in the main thread after `seconds`, as Ctrl-C would."""
    timer = threading.Timer(seconds, _thread.interrupt_main)
    timer.start()
    return timer


def measure_interrupted(dev):
    interrupt_after(0.3)
    with pytest.raises(KeyboardInterrupt):
        dev.Measure()


def measure_timed_out(dev):
    rec = dev.Measure()  # the reply is due after the 10 s time-out (at most 11 s)
    assert not rec.bRet and rec.dt == 0


def fresh_spot(dev):
    rec = dev.Measure()
    assert rec.bRet, rec.ErrorCode
    assert rec.Lv != pytest.approx(STALE_LV)


def fresh_mode_query(dev):
    assert dev.GetMeasureMode() == (True, 0)


@pytest.mark.parametrize(
    "delay, first, then",
    [
        pytest.param(11.3, measure_timed_out, fresh_spot, id="time-out then measure"),
        pytest.param(11.3, measure_timed_out, fresh_mode_query, id="time-out then status query"),
        pytest.param(1.5, measure_interrupted, fresh_spot, id="interrupt then measure"),
        pytest.param(1.5, measure_interrupted, fresh_mode_query, id="interrupt then status query"),
    ],
)
def test_the_call_after_a_lost_wait_gets_its_own_reply(sim, dev, delay, first, then):
    assert dev.SetMeasureMode(0)
    sim.script("MES,1", STALE_SPOT, delay=delay)
    first(dev)
    then(dev)


def test_an_interrupted_real_time_waveform_does_not_answer_a_later_jeita_reading(sim, dev):
    sim.set(acquisition_real_time=True)
    rec = pyORVEX_cpp.WaveformData()
    rec.LvDatas, rec.FlickerDatas = [], []
    interrupt_after(0.3)
    with pytest.raises(KeyboardInterrupt):
        dev.MeasureWaveForm(8192, 1, rec)  # 2.7 s of sampling
    # The restore and the JEITA reading wait for the waveform to pass (or fail clearly).
    dev.SetMeasureMode(8)
    reading = dev.Measure()
    assert reading.bRet, reading.ErrorCode
    assert reading.jeita != 0.0


def test_a_call_whose_deadline_comes_before_the_late_reply_fails_clearly_and_sends_nothing(
    sim, dev
):
    assert dev.SetMeasureMode(0)
    sim.script("MES,1", STALE_SPOT, delay=4.0)
    measure_interrupted(dev)
    sim.clear_wire()
    assert dev.SendRecvCommand("STR,0", 100, 0) == (False, BUSY)
    rec = dev.Measure()  # waits for the late reply within its own 10 s, then measures
    # The probe went out once; its reply follows the late one.
    assert sim.commands() == ["TYP", "MES,1"]
    assert rec.bRet and rec.Lv != pytest.approx(STALE_LV)


def test_a_reply_that_never_comes_costs_the_next_command_one_probe(sim, dev):
    sim.script("MDS,6", None)  # the instrument drops it: no reply, ever
    t0 = time.monotonic()
    assert not dev.SetMeasureMode(6)
    lost = time.monotonic() - t0
    t1 = time.monotonic()
    assert dev.SetMeasureMode(7)
    waited = time.monotonic() - t1
    # The probe's prompt reply shows that nothing is still to come: one round trip.
    assert waited < lost / 4
    assert sim.get("measure_mode") == 7
    assert sim.commands()[-3:] == ["MDS,6", "TYP", "MDS,7"]


def test_without_a_failure_the_wire_is_unchanged(sim, dev):
    assert dev.SetMeasureMode(0)
    assert dev.Measure().bRet
    assert dev.GetMeasureMode() == (True, 0)
    assert sim.commands() == ["MDS,0", "MES,1", "STR,0"]
