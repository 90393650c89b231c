"""The simulator as a test fixture: scripted answers, its state, unplugging, shutdown."""
import pytest

from orvex_sim import Simulator


def ask(dev, line, timeout=1):
    return dev.SendRecvCommand(line, 200, timeout)


# --- scripts ------------------------------------------------------------------------------

@pytest.mark.parametrize("match, regex, line, scripted", [
    ("STR,1", False, "STR,1", True),
    ("STR,1", False, "STR,17", False),     # the whole command, never a prefix of it
    ("STR", False, "STR,1", False),
    (r"STR,1\d", True, "STR,17", True),
    (r"STR,1\d", True, "STR,1", False),
    (r"STR,1\d", True, "STR,170", False),  # a regular expression matches the whole line too
    (".*", True, "TYP", True),
])
def test_a_script_answers_only_the_commands_it_names(dev, sim, match, regex, line, scripted):
    sim.script(match, b"OK00,scripted\r", regex=regex)
    answer = ask(dev, line)
    assert (answer == (True, "OK00,scripted")) is scripted, answer


def test_a_reply_lost_once_then_normal_answers(dev, sim):
    sim.script("TYP", None)  # count=1: the next TYP only
    assert ask(dev, "TYP") == (False, "")
    assert [ask(dev, "TYP") for _ in range(2)] == [(True, "OK00,OX-1")] * 2
    assert sim.commands() == ["TYP"] * 3


def test_count_and_until_cleared(dev, sim):
    sim.script("TYP", b"ER10\r", count=2)
    assert [ask(dev, "TYP")[1] for _ in range(3)] == ["ER10", "ER10", "OK00,OX-1"]
    sim.script("TYP", b"ER11\r", count=None)
    assert [ask(dev, "TYP")[1] for _ in range(3)] == ["ER11"] * 3
    sim.clear_scripts()
    assert ask(dev, "TYP")[1] == "OK00,OX-1"


@pytest.mark.parametrize("args, kwargs, message", [
    (("",), {}, "match must name a command"),
    (("STR,(",), {"regex": True}, "not a regular expression"),
    (("TYP",), {"count": 0}, "count must be"),
    (("TYP",), {"count": 1.5}, "count must be"),
    (("TYP",), {"delay": -1}, "delay must be"),
    (("TYP",), {"chunk_gap": float("nan")}, "chunk_gap must be"),
])
def test_a_script_that_cannot_work_is_refused_before_it_is_sent(sim, args, kwargs, message):
    with pytest.raises(ValueError, match=message):
        sim.script(*args, **kwargs)
    assert sim.get("model") == "OX-1"  # the simulator still serves
