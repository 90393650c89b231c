"""Demo part: a luminance waveform, a colour waveform and a JEITA measurement, printed and
plotted (PNG files): luminance and weighted luminance over time, the flicker spectrum, the
colour waveform and the JEITA weighted spectrum.

    run(dev, out_dir, sim)     from the main demo (sim: the simulator, or None)
    python demo/waveforms.py   on its own, against the built-in simulator
"""

from __future__ import annotations

import math
import sys
from pathlib import Path

import pyORVEX_cpp

# With the simulator: a display that visibly flickers, in luminance and a little in colour
# (towards illuminant A at 15 Hz), and a little sensor noise so the spectra show a floor
# instead of exact zeros.
SIM_FLICKER = {"flicker_freq": 30.0, "flicker_depth": 0.2, "flicker_shape": "sine"}
SIM_COLOUR_FLICKER = {"colour_freq": 15.0, "colour_depth": 0.05}
SIM_NOISE = 0.001

WAVEFORM_N, WAVEFORM_M = 2048, 1  # 2/3 s at 3072 samples per second
COLOUR_N, COLOUR_M = 1024, 2  # 2/3 s at 1536 samples per second
JEITA_RESOLUTION = 0.07  # Hz


def _prepared_waveform() -> pyORVEX_cpp.WaveformData:
    rec = pyORVEX_cpp.WaveformData()
    rec.LvDatas = []  # creates the arrays; they grow to what the instrument sends
    rec.FlickerDatas = []
    return rec


def _prepared_colour() -> pyORVEX_cpp.WaveformxyLvData:
    rec = pyORVEX_cpp.WaveformxyLvData()
    rec.Samples = []
    rec.FlickerDatas = []
    return rec


def _save(fig, path: Path, saved: list) -> None:
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    saved.append(path)
    print("  plot:", path)


def colour_figure(c: dict):
    """X, Y, Z, x and y against time, from the arrays of a colour waveform record."""
    from matplotlib.figure import Figure

    fig = Figure(figsize=(9, 7))
    top, *chroma = fig.subplots(3, 1, sharex=True)
    t = c["time"] * 1000
    for name in ("X", "Y", "Z"):
        top.plot(t, c[name], lw=0.9, label=name)
    top.set(ylabel="tristimulus (cd/m²)", title=f"Colour waveform, {t.size} samples")
    top.legend(loc="upper right")
    top.grid(alpha=0.3)
    # Each chromaticity axis follows its data: on 0 to 1 a colour flicker of a few
    # thousandths is a flat line. A thousandth at least, so that noise is not blown up.
    for ax, name, colour in zip(chroma, ("x", "y"), ("C3", "C2")):
        v = c[name]
        middle, half = (v.max() + v.min()) / 2, max((v.max() - v.min()) * 0.55, 0.0005)
        ax.plot(t, v, lw=0.9, color=colour)
        ax.set(ylabel=f"chromaticity {name}", ylim=(middle - half, middle + half))
        ax.ticklabel_format(axis="y", useOffset=False)
        ax.grid(alpha=0.3)
    chroma[-1].set(xlabel="time (ms)")
    return fig


def run(dev: pyORVEX_cpp.tkOrvex, out_dir: Path, sim=None) -> list[Path]:
    """Runs the three measurements on a connected device and saves their plots in out_dir.
    Returns the paths of the PNG files written."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    saved: list[Path] = []
    restore = None
    if sim is not None:
        restore = {"display": sim.get("display"), "waveform_noise": sim.get("waveform_noise")}
        sim.set(
            display={**restore["display"], **SIM_FLICKER, **SIM_COLOUR_FLICKER},
            waveform_noise=SIM_NOISE,
        )
        d = SIM_FLICKER
        print(
            f"simulated display: {d['flicker_shape']} flicker at {d['flicker_freq']:g} Hz, "
            f"depth {d['flicker_depth']:g} (expected line level "
            f"{20 * math.log10(d['flicker_depth'] / math.sqrt(2)):.2f} dB)"
        )
    try:
        # --- luminance waveform -------------------------------------------------------
        print(f"\n== Luminance waveform (N={WAVEFORM_N}, M={WAVEFORM_M})")
        wave = _prepared_waveform()
        if dev.MeasureWaveForm(WAVEFORM_N, WAVEFORM_M, wave):
            print(
                f"samples: {wave.lvLen}   Lv max {wave.Lv_max:.3f}  min {wave.Lv_min:.3f}  "
                f"mean {wave.Lv_ave:.3f}"
            )
            print(
                f"flicker maximum {wave.flicker_max:.2f} dB, peak frequency {wave.freq:.2f} Hz, "
                f"{wave.flickerLen} spectrum lines"
            )
            a = wave.arrays()  # numpy arrays of each field, copied once
            t = a["time"] * 1000
            fig, ax = plt.subplots(figsize=(9, 4))
            ax.plot(t, a["Lv"], lw=0.9, label="Lv")
            ax.plot(t, a["weightedLv"], lw=1.4, label="weighted Lv")
            ax.set(
                xlabel="time (ms)",
                ylabel="luminance (cd/m²)",
                title=f"Luminance waveform, {wave.lvLen} samples",
            )
            ax.legend(loc="upper right")
            ax.grid(alpha=0.3)
            _save(fig, out_dir / "waveform.png", saved)

            fig, ax = plt.subplots(figsize=(9, 4))
            ax.plot(a["freq"], a["flicker"], lw=0.9)
            peak = int(a["flicker"].argmax())
            ax.plot(
                [a["freq"][peak]],
                [a["flicker"][peak]],
                "o",
                color="C3",
                label=f"maximum {wave.flicker_max:.2f} dB, peak at {wave.freq:.2f} Hz",
            )
            ax.set(
                xlabel="frequency (Hz)",
                ylabel="level (dB re steady component)",
                title="Flicker spectrum",
                xlim=(0, 200),
            )
            ax.legend(loc="upper right")
            ax.grid(alpha=0.3)
            _save(fig, out_dir / "flicker_spectrum.png", saved)
        else:
            print("failed:", wave.ErrorCode)

        # --- colour waveform ----------------------------------------------------------
        print(f"\n== Colour waveform (N={COLOUR_N}, M={COLOUR_M})")
        colour = _prepared_colour()
        if dev.MeasureWaveformWithxyLv(COLOUR_N, COLOUR_M, colour):
            c = colour.arrays()
            print(
                f"samples: {colour.sampleLen}   first: x {c['x'][0]:.4f} y {c['y'][0]:.4f} "
                f"Lv {c['Lv'][0]:.3f} (X {c['X'][0]:.3f} Y {c['Y'][0]:.3f} Z {c['Z'][0]:.3f})"
            )
            print(
                f"Lv max {colour.Lv_max:.3f}  min {colour.Lv_min:.3f}  mean {colour.Lv_ave:.3f}; "
                f"flicker maximum {colour.flicker_max:.2f} dB at {colour.freq:.2f} Hz"
            )
            _save(colour_figure(c), out_dir / "colour_waveform.png", saved)
        else:
            print("failed:", colour.ErrorCode)

        # --- JEITA --------------------------------------------------------------------
        print(f"\n== JEITA at {JEITA_RESOLUTION} Hz resolution")
        jeita = pyORVEX_cpp.JEITAResult()
        if dev.MeasureJEITAByFreqResolution(JEITA_RESOLUTION, jeita):
            j = jeita.arrays()
            freqs, levels = j["freq"], j["level"]
            top = int(levels.argmax())
            print(
                f"JEITA {jeita.JEITA:.2f} dB at {freqs[top]:.2f} Hz; grid {jeita.FreqStart:.2f} to "
                f"{jeita.FreqStop:.2f} Hz in steps of {jeita.FreqInterval:.4f} Hz "
                f"({jeita.FreqResultLen} lines)"
            )
            fig, ax = plt.subplots(figsize=(9, 4))
            ax.plot(freqs, levels, lw=0.9)
            ax.plot(
                [freqs[top]],
                [levels[top]],
                "o",
                color="C3",
                label=f"JEITA {jeita.JEITA:.2f} dB at {freqs[top]:.2f} Hz",
            )
            ax.set(
                xlabel="frequency (Hz)",
                ylabel="weighted level (dB)",
                title="JEITA weighted spectrum",
            )
            ax.legend(loc="upper right")
            ax.grid(alpha=0.3)
            _save(fig, out_dir / "jeita_spectrum.png", saved)
        else:
            print("failed:", jeita.ErrorCode)
    finally:
        plt.close("all")
        if restore is not None:
            sim.set(**restore)
    return saved


if __name__ == "__main__":
    from orvex_sim import Simulator

    out = Path(sys.argv[1] if len(sys.argv) > 1 else "demo-output")
    with Simulator() as simulator:
        device = pyORVEX_cpp.tkOrvex()
        if not device.Connect(simulator.port):
            sys.exit("could not connect to the simulator")
        run(device, out, simulator)
        device.DisConnect()
