"""What a failure says: a reply that came but could not be read is a failed measurement, not a
silent instrument; a status code comes with its meaning where the protocol gives one; and a
steady display has no strongest flicker line."""

import pytest

import orvex
from cli_helpers import orvex as run
from orvex_sim import Simulator


@pytest.fixture(scope="module")
def meter():
    with orvex.Orvex(simulator=True) as m:
        yield m


@pytest.mark.parametrize(
    "call, reply",
    [
        (lambda m: m.measure(0), b"OK00,P0,0,abc,0.33\r"),  # four fields, not five
        (lambda m: m.measure(0), b"OK00,abc\r"),  # nothing after the skipped characters
        (lambda m: m.measure(7), b"OK00,P0,0,1,2,3,4,5,6\r"),
        (lambda m: m.measure(1), b"OK00,P0,0,1,2,3\r"),
        (lambda m: (m.set_mode(0), m.measure_both()), b"OK00,P1,0,0.3\rOK00,P0,0,0.3\r"),
    ],
    ids=["four-fields", "no-fields", "xyz-six", "colour-three", "both-short"],
)
def test_a_reply_without_the_modes_values_is_a_failed_measurement(meter, call, reply):
    meter.simulator.script("MES,1", reply)
    with pytest.raises(orvex.MeasurementError) as info:
        call(meter)
    shown = reply.decode().rstrip("\r")
    assert "did not hold the values of measure mode" in str(info.value)
    assert repr(shown) in str(info.value)
    assert info.value.exit_code == 1
    assert meter.measure(0).luminance is not None  # and the next reading is fine


def test_the_command_line_exits_1_for_a_reply_it_could_not_read():
    with Simulator() as sim:
        sim.script("MES,1", b"OK00,P0,0,0.31,0.33\r")
        out = run("measure", "--port", sim.port)
    assert out.returncode == 1, out.stderr
    assert "did not hold the values of measure mode 0" in out.stderr
    assert "did not answer" not in out.stderr


@pytest.mark.parametrize(
    "command, reply, shown",
    [
        ("WDR", b"ER76\r", "ER76 (no direct waveform reads: this instrument samples"),
        ("CMW,15,0.329000", b"ER10\r", "ER10 (declined; for the balance colour (items 14 to 16)"),
    ],
)
def test_a_refusal_says_what_its_code_means_where_the_protocol_says_it(
    meter, command, reply, shown
):
    meter.simulator.script(command, reply)
    with pytest.raises(orvex.RefusedError) as info:
        meter.raw(command)
    assert shown in str(info.value)
    assert info.value.code == reply.decode().strip()


def test_a_steady_display_has_no_strongest_line():
    out = run("waveform", "--sim", "--sim-flicker-depth", "0", "-N", "1024")
    assert out.returncode == 0, out.stderr
    line = next(t for t in out.stdout.splitlines() if "driver's strongest line" in t)
    assert "none (a steady level)" in line
    assert "inf" not in out.stdout
