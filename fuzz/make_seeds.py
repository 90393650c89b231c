"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/): a few realistic
replies each. Run it again after changing a seed here; the files are kept in the
repository."""

import math
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def samples(rate, interval, values):
    return b"%d,%d," % (rate, interval) + b",".join(b"%.4f" % v for v in values) + b"\r"


JAD = ";".join(f"{r:.2f}" for r in [100.0] * 9 + [23.47] + [100.0] * 50)
SEEDS = {
    # First byte: how many bytes the trace shows.
    "trace_text": {
        "short": b"\x78OK00\r",
        "controls": b"\x78OK00,\x01\xff\\\r\n\t",
        "cut": b"\x05OK00,1234567890\r",
    },
    "reply": {
        "mode": b"OK00,3\r",
        "mode_spaced": b"  OK00,8\r",
        "aux_list": b"OK00,2,3,5\r",
        "aux_list_full": b"OK00,16," + b",".join(b"%d" % i for i in range(16)) + b"\r",
        "sync_freq": b"OK00,59.94Hz\r",
        "sync_period": b"OK00,16.67ms\r",
        "channel_name": b"OK00,  Panel A  \r",
        "identification": b"OK00,OX-1 SN10437 V1.20\r",
        "refused": b"ER02\r",
    },
    "measure_parse": {
        "xylv": b"OK00,P0,0,0.3127,0.329,100,0.197833,0.468336\r",
        "colour": b"OK00,P0,0,95.047,100,108.883,6504,0.0032,0.197833,0.468336,100,0.3127,0.329\r",
        "colour_short": b"OK00,P0,0,6504,0.0032,100,0.197833,0.468336\r",
        "flicker": b"OK00,P0,12.50\r",
        "xyz": b"OK00,P1,0,95.047,100,108.883,0.3127,0.329\r",
        "jeita": b"OK00,P0," + JAD.encode() + b"\r",
        "jeita_out_of_range": b"OK04,P0," + JAD.encode() + b"\r",
        "both": b"OK00,P1,0,0.3127,0.329,97,0.197833,0.468336\r"
        b"OK00,P0,0,0.3127,0.329,100,0.197833,0.468336\r",
        "refused": b"ER97\r",
        "refused_both": b"ER97\rER97\r",
    },
    # Stored elements, then the calibration's matrices (see calibration_matrices).
    "calibration_items": {
        "identity": b"\n".join(
            b"OK00,%s\r" % (b"1.000000e+00" if i % 4 == 0 else b"0.000000e+00") for i in range(9)
        )
        + b"\0",
        "matrix": b"\n".join(
            b"OK00,%.6e\r" % v
            for v in [1.02, -0.013, 0.004, 0.021, 0.987, -0.002, -0.001, 0.006, 1.043]
        )
        + b"\0",
        "spaced": b"\n".join(b"  OK00, +9.5e-01\r" for _ in range(9)) + b"\0",
        "refused": b"ER02\r\0",
    },
    "analysis": {
        # base rate, interval, then the samples: a 50 Hz sine on 100 cd/m2.
        "block_64": samples(
            3000, 1, [100 + 5 * math.sin(2 * math.pi * 50 * i / 3000) for i in range(64)]
        ),
        "direct_128": samples(3072, 4, [80 + 20 * (i % 16 < 8) for i in range(128)]),
        "weighted_66": samples(3000, 2, [50 + math.cos(i / 3) for i in range(66)]),
    },
}


def calibration_matrices(target, measured):
    """The end of a calibration_items input that gives these 3 x 4 (x, y, Y) matrices
    (rows of columns). The target reads its numbers from the end backwards: a selector byte
    (not 0), then per element, column by column, a kind byte and its bytes."""
    taken = [1]
    for matrix in (target, measured):
        for c in range(4):
            for r in range(3):
                v = matrix[r][c]
                e = max(0, math.ceil(math.log2(v)))  # v = f * 2**e with f in [0, 1]
                bits = round(v / 2**e * 0xFFFFFFFF)
                fraction = [bits >> 24 & 255, bits >> 16 & 255, bits >> 8 & 255, bits & 255]
                taken += [0] + fraction if e == 0 else [1] + fraction + [e + 128]
    return bytes(reversed(taken))


TARGET = [[0.64, 0.30, 0.15, 0.3127], [0.33, 0.60, 0.06, 0.3290], [21.0, 72.0, 7.0, 100.0]]
MEASURED = [[0.63, 0.31, 0.16, 0.3100], [0.34, 0.59, 0.07, 0.3300], [20.0, 70.0, 8.0, 98.0]]
SEEDS["calibration_items"]["matrices"] = (
    SEEDS["calibration_items"]["matrix"][:-1] + b"\n" + calibration_matrices(TARGET, MEASURED)
)


def jeita_seed(start, stop, interval, samples, exact=False):
    return (
        bytes([1 if exact else 0])
        + struct.pack("<3d", start, stop, interval)
        + struct.pack(f"<{len(samples)}d", *samples)
    )


def sine(n, rate, freq, depth):
    return [100.0 * (1 + depth * math.sin(2 * math.pi * freq * i / rate)) for i in range(n)]


SEEDS["jeita_spectrum"] = {
    "grid_007_256": jeita_seed(0.42, 65.0, 0.07, sine(256, 17.92, 1.0, 0.1)),
    "grid_1hz_128": jeita_seed(6.0, 65.0, 1.0, sine(128, 128.0, 30.0, 0.05)),
    "steady_64": jeita_seed(0.5, 65.0, 0.5, [100.0] * 64),
    "odd_count": jeita_seed(0.42, 65.0, 0.07, sine(6, 17.92, 1.0, 0.1), exact=True),
}

SEEDS["waveform_replies"] = {
    "jaa_labelled": b"OK00,JAA:P0," + b",".join(b"%.9g" % v for v in sine(64, 3072.0, 30.0, 0.2)),
    "jaa_plain": b"OK00,P0," + b",".join(b"%.9g" % v for v in sine(32, 3072.0, 50.0, 0.1)),
    "wdr_block": b"OK00,64," + b",".join(b"%.9g" % v for v in sine(64, 3000.0, 60.0, 0.05)),
    "jwa": b"OK00,P0," + b";".join(b"95.047,%.6g,108.883" % v for v in sine(16, 1536.0, 30.0, 0.2)),
    "jeita_grid": b"OK00,0.42,65,0.07\r",
    "jeita_block": b"OK00,64," + b",".join([b"100."] * 32 + [b"99.5"] * 32),
    "refused": b"ER76",
}

for target, files in SEEDS.items():
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (folder / name).write_bytes(data)
