"""`orvex colour-waveform`: X, Y, Z over time with x, y, Lv per sample."""
from __future__ import annotations

import argparse
from typing import Any

from ...errors import EXIT_OK
from .. import options
from ..context import Context
from . import waveform

NAME = "colour-waveform"


def register(subparsers: argparse._SubParsersAction[Any]) -> None:
    """Adds the command."""
    p = subparsers.add_parser(
        NAME, parents=[options.instrument_options(), options.output_options(),
                       options.plot_options("the luminance waveform, its spectrum and the "
                                            "IEEE 1789-2015 chart")],
        help="colour waveform (X, Y, Z with x, y, Lv per sample)",
        description="Samples X, Y and Z over time, with x, y and Lv per sample and the "
                    "flicker figures of the luminance.")
    options.sampling_options(p, 1024)


def run(args: argparse.Namespace, ctx: Context) -> int:
    """Samples, then writes the result and the picture."""
    meta, result = waveform.sample(args, ctx, colour=True)
    waveform.write(args, ctx, meta, result)
    return EXIT_OK
