import pytest

import pyORVEX_cpp
from orvex_sim import Simulator


@pytest.fixture
def sim():
    with Simulator() as s:
        yield s


@pytest.fixture
def dev(sim):
    """A device connected to a fresh simulator, with the handshake cleared from the log."""
    d = pyORVEX_cpp.tkOrvex()
    assert d.Connect(sim.port)
    sim.clear_wire()
    yield d
    d.DisConnect()
