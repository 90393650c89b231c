"""The colour waveform: X, Y, Z per sample with x, y and Lv, and its flicker spectrum.

    python examples/colour_waveform.py [--port ttyACM0] [-n 1024] [-m 2]
"""
from __future__ import annotations

import sys

import pyORVEX_cpp
from _device import arguments, connected


def main() -> int:
    parser = arguments("The colour waveform and its flicker spectrum.")
    parser.add_argument("-n", type=int, default=1024, help="samples wanted (default 1024)")
    parser.add_argument("-m", type=int, default=2,
                        help="sampling interval in periods of the 3072 Hz clock (default 2)")
    args = parser.parse_args()

    flicker = {"flicker_freq": 30.0, "flicker_depth": 0.2}
    with connected(args.port, display=flicker, waveform_noise=0.001) as (dev, _):
        rec = pyORVEX_cpp.WaveformxyLvData()
        rec.Samples = []       # the arrays must exist; they grow as needed
        rec.FlickerDatas = []
        # Switches to measure mode 8 for the measurement and back afterwards.
        if not dev.MeasureWaveformWithxyLv(args.n, args.m, rec):
            print("MeasureWaveformWithxyLv failed:", rec.ErrorCode)
            return 1

        samples = rec.Samples
        print(f"{rec.sampleLen} samples, {args.m / 3072 * 1000:.3f} ms apart: "
              f"Lv max {rec.Lv_max:.3f} min {rec.Lv_min:.3f} mean {rec.Lv_ave:.3f}")
        for s in samples[:3]:
            print(f"  t={s.time * 1000:7.3f} ms  x={s.x:.4f} y={s.y:.4f} Lv={s.Lv:.3f}  "
                  f"X={s.X:.3f} Y={s.Y:.3f} Z={s.Z:.3f}")
        top = max(rec.FlickerDatas, key=lambda line: line.flicker)
        print(f"strongest line: {top.flicker:.2f} dB at {top.freq:.2f} Hz "
              f"({rec.flickerLen} lines); flicker_max {rec.flicker_max:.2f} dB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
