"""The luminance waveform, its flicker spectrum and the visually weighted waveform.

    python examples/waveform.py [--port ttyACM0] [-n 2048] [-m 1]
"""
from __future__ import annotations

import sys

import pyORVEX_cpp
from _device import arguments, connected


def main() -> int:
    parser = arguments("The luminance waveform and its flicker spectrum.")
    parser.add_argument("-n", type=int, default=2048, help="samples wanted (default 2048)")
    parser.add_argument("-m", type=int, default=1,
                        help="sampling interval in clock periods (default 1)")
    args = parser.parse_args()

    # On the simulator: a 30 Hz flicker of depth 0.2, and a little noise so that the
    # spectrum has a floor between its lines.
    flicker = {"flicker_freq": 30.0, "flicker_depth": 0.2}
    with connected(args.port, display=flicker, waveform_noise=0.001) as (dev, _):
        rec = pyORVEX_cpp.WaveformData()
        # A new record has no sample arrays and would be refused: assigning lists creates
        # them. Empty lists will do, the arrays grow to hold what the instrument sends.
        rec.LvDatas = []
        rec.FlickerDatas = []
        if not dev.MeasureWaveForm(args.n, args.m, rec):
            print("MeasureWaveForm failed:", rec.ErrorCode)
            return 1

        samples = rec.LvDatas  # a new list of copies on each read
        print(f"{rec.lvLen} samples over {samples[-1].time * 1000:.1f} ms: "
              f"Lv max {rec.Lv_max:.3f} min {rec.Lv_min:.3f} mean {rec.Lv_ave:.3f}")
        for s in samples[:3]:
            print(f"  t={s.time * 1000:7.3f} ms  Lv={s.Lv:.3f}  weightedLv={s.weightedLv:.3f}")

        lines = rec.FlickerDatas
        print(f"{rec.flickerLen} spectrum lines from {lines[0].freq:.2f} to {lines[-1].freq:.2f} Hz")
        top = max(lines, key=lambda line: line.flicker)
        print(f"strongest line: {top.flicker:.2f} dB at {top.freq:.2f} Hz")
        print(f"flicker_max {rec.flicker_max:.2f} dB, freq {rec.freq:.2f} Hz")
    return 0


if __name__ == "__main__":
    sys.exit(main())
