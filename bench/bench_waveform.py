"""Waveform and JEITA benchmarks against the simulator, as ratios measured in one run.

    .venv/bin/python bench/bench_waveform.py
    (from a build tree: PYTHONPATH=build/dev:sim python bench/bench_waveform.py)

(a) MeasureWaveForm of the largest direct waveform one reply can hold (65,536 samples, the
    largest power of two within the 999,999-character reply; 2**17 would not fit), whole
    call including the reading of the samples and the flicker analysis, divided by the time
    a plain client (os.write, bulk os.read) takes for the same command exchanges with the
    same simulator (goal: at most 1.5);
(b) MeasureJEITAByFreqResolution at 0.07 Hz (set-up, MES,1 and 512 block reads of 64
    samples, then the window, transform and weighting), divided likewise (goal: at most 1.5).
Both sides are timed alternately so that they see the same load; medians are printed.
"""

from __future__ import annotations

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
import pyORVEX_cpp
from common import PlainClient, interleaved
from orvex_sim import Simulator

N = 65_536
RESOLUTION = 0.07
JEITA_BLOCKS = 2**15 // 64


def prepared_waveform() -> pyORVEX_cpp.WaveformData:
    rec = pyORVEX_cpp.WaveformData()
    rec.LvDatas = [pyORVEX_cpp.WaveformLvData()]
    rec.FlickerDatas = [pyORVEX_cpp.WaveformFlickerData()]
    return rec


def main() -> None:
    with Simulator(waveform_noise=0.001) as sim:
        sim.set(display={**sim.get("display"), "flicker_freq": 30.0, "flicker_depth": 0.2})
        dev = pyORVEX_cpp.tkOrvex()
        assert dev.Connect(sim.port)
        plain = PlainClient(sim.port)

        # the instrument refuses a waveform whose reply would not fit the driver's buffer
        assert dev.SetMeasureMode(8)
        assert dev.SendRecvCommand(f"JAA,{2 * N},1", 1_000_000, 20) == (False, "ER02")
        ok, reply = dev.SendRecvCommand(f"JAA,{N},1", 1_000_000, 20)
        assert ok
        assert dev.SetMeasureMode(0)

        rec = prepared_waveform()

        def driver_waveform():
            assert dev.MeasureWaveForm(N, 1, rec) and rec.lvLen == N

        def plain_waveform():
            assert plain.exchange(b"STR,0\r").startswith(b"OK00")
            assert plain.exchange(b"WDR\r").startswith(b"ER")
            assert plain.exchange(b"MDS,8\r").startswith(b"OK00")
            assert plain.exchange(f"JAA,{N},1\r".encode()).count(b",") == N + 1
            assert plain.exchange(b"MDS,0\r").startswith(b"OK00")

        t_drv, t_plain = interleaved(driver_waveform, plain_waveform, 9)
        print(
            f"(a) MeasureWaveForm of {N} samples ({len(reply) + 1} bytes in the reply): "
            f"driver {t_drv * 1e3:.1f} ms, plain client {t_plain * 1e3:.1f} ms, "
            f"ratio {t_drv / t_plain:.2f} (goal <= 1.5)"
        )
        print(
            f"    flicker maximum {rec.flicker_max:.2f} dB at {rec.freq:.2f} Hz, "
            f"{rec.flickerLen} lines"
        )

        jeita = pyORVEX_cpp.JEITAResult()

        def driver_jeita():
            assert dev.MeasureJEITAByFreqResolution(RESOLUTION, jeita), jeita.ErrorCode

        def plain_jeita():
            assert plain.exchange(b"ACS,0.07,15\r").startswith(b"OK00,")
            assert plain.exchange(b"MES,1\r").startswith(b"OK")
            for b in range(1, JEITA_BLOCKS + 1):
                assert plain.exchange(f"WDR,{b},0\r".encode()).startswith(b"OK00")

        t_drv, t_plain = interleaved(driver_jeita, plain_jeita, 9)
        print(
            f"(b) MeasureJEITAByFreqResolution at {RESOLUTION} Hz ({JEITA_BLOCKS} blocks): "
            f"driver {t_drv * 1e3:.1f} ms, plain client {t_plain * 1e3:.1f} ms, "
            f"ratio {t_drv / t_plain:.2f} (goal <= 1.5)"
        )
        print(f"    JEITA {jeita.JEITA:.2f} dB, {jeita.FreqResultLen} lines")
        plain.close()
        dev.DisConnect()


if __name__ == "__main__":
    main()
