"""Option groups shared by the commands (instrument, simulated display, controls, output,
plot), each value checked against its real range while the command line is read, before
any port is opened."""

from __future__ import annotations

import argparse
import math
import os
import sys
from collections.abc import Callable
from typing import Any

from orvex.instrument import settings
from orvex.instrument.device import SIMULATED_DISPLAY, Orvex
from orvex.instrument.errors import NoAnswerError, OutputError, UsageError
from orvex.instrument.ports import scan_ports
from orvex.instrument.records import MeasureMode
from orvex.sessions.store import default_path, session_key
from orvex_sim import load_panel

INT32_MAX = 2**31 - 1

MODE_NAMES = {
    "xylv": MeasureMode.XYLV,
    "colour": MeasureMode.COLOUR,
    "flicker": MeasureMode.FLICKER,
    "xyz": MeasureMode.XYZ,
    "jeita": MeasureMode.JEITA,
}
SENSOR_NAMES = settings.SENSOR.names
MAX_INTERVAL_S = 86400.0
MAX_TIMEOUT_S = 86400.0
MAX_FLICKER_FREQ = 10000.0


def integer(
    low: int, high: int = INT32_MAX, names: dict[str, int] | None = None
) -> Callable[[str], int]:
    """An argument type: a whole number from `low` to `high`, or one of `names`."""

    def parse(text: str) -> int:
        if names and text.lower() in names:
            return int(names[text.lower()])
        try:
            value = int(text, 10)
        except ValueError:
            choices = f"one of {', '.join(names)} or " if names else ""
            raise argparse.ArgumentTypeError(f"{text!r} is not {choices}a whole number") from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError(f"must be from {low} to {high}, not {value}")
        return value

    return parse


def number(low: float, high: float) -> Callable[[str], float]:
    """An argument type: a finite number from `low` to `high`."""

    def parse(text: str) -> float:
        try:
            value = float(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        if not math.isfinite(value) or not low <= value <= high:
            raise argparse.ArgumentTypeError(f"must be from {low:g} to {high:g}, not {text}")
        return value

    return parse


def setting_option(setting: settings.Setting) -> dict[str, Any]:
    """The type, help, value name and default of the argument that sets `setting`."""
    default = "" if setting.default is None else f" (default {setting.default:g})"
    return {
        "type": setting.argument(),
        "help": f"{setting.help}, {setting.range_text}{default}",
        "metavar": setting.metavar,
        "default": setting.default,
    }


def chromaticity(text: str) -> float:
    """An argument type: a chromaticity coordinate, between 0 and 1 (both excluded)."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not 0.0 < value < 1.0:
        raise argparse.ArgumentTypeError(f"must lie between 0 and 1, not {text}")
    return value


def panel_file(text: str) -> dict[str, Any]:
    """An argument type: a display under test, from a JSON or TOML file; the word
    "default" is the default panel (a file of that name is ./default)."""
    if text == "default":
        return {}
    try:
        return load_panel(text)
    except ValueError as exc:
        raise argparse.ArgumentTypeError(str(exc)) from None


def add_display_options(parser: argparse.ArgumentParser, prefix: str) -> None:
    """The simulated display: luminance, flicker and colour flicker, or a panel under test."""
    group = parser.add_argument_group("simulated display" + (" (with --sim)" if prefix else ""))
    group.add_argument(
        f"--{prefix}display",
        type=panel_file,
        metavar="FILE",
        help="a display under test instead: its model (primaries, tone curves, response, "
        "PWM dimming, ...) from a JSON or TOML file, or 'default' for the default panel "
        "(BT.709/D65, 250 cd/m², γ 2.2); the plain display's options then do not apply",
    )
    group.add_argument(
        f"--{prefix}lv",
        type=number(0.0, 1e6),
        default=SIMULATED_DISPLAY["Lv"],
        metavar="CD_M2",
        help="luminance, 0 to 1e6 (default %(default)s cd/m²)",
    )
    group.add_argument(
        f"--{prefix}flicker-freq",
        type=number(0.0, MAX_FLICKER_FREQ),
        metavar="HZ",
        default=SIMULATED_DISPLAY["flicker_freq"],
        help="flicker frequency (default %(default)s Hz)",
    )
    group.add_argument(
        f"--{prefix}flicker-depth",
        type=number(0.0, 1.0),
        metavar="FRACTION",
        default=SIMULATED_DISPLAY["flicker_depth"],
        help="the luminance swings by this fraction of its level, 0 to 1 (default %(default)s)",
    )
    group.add_argument(
        f"--{prefix}flicker-shape",
        choices=("sine", "pwm"),
        default=SIMULATED_DISPLAY["flicker_shape"],
        help="flicker waveform (default %(default)s)",
    )
    group.add_argument(
        f"--{prefix}colour-depth",
        type=number(0.0, 1.0),
        metavar="FRACTION",
        default=SIMULATED_DISPLAY["colour_depth"],
        help="colour flicker: the light mixes in a second colour of the same luminance, its "
        "share swinging sinusoidally from 0 to FRACTION, 0 to 1 (default %(default)s: none)",
    )
    group.add_argument(
        f"--{prefix}colour-freq",
        type=number(0.0, MAX_FLICKER_FREQ),
        metavar="HZ",
        default=SIMULATED_DISPLAY["colour_freq"],
        help="colour flicker frequency (default %(default)s Hz)",
    )
    group.add_argument(
        f"--{prefix}colour-to",
        type=chromaticity,
        nargs=2,
        metavar=("X", "Y"),
        default=[SIMULATED_DISPLAY["colour_x"], SIMULATED_DISPLAY["colour_y"]],
        help="chromaticity of the second colour (default "
        f"{SIMULATED_DISPLAY['colour_x']} {SIMULATED_DISPLAY['colour_y']}: illuminant A)",
    )
    group.add_argument(
        f"--{prefix}real-time",
        action="store_true",
        help="acquisitions take as long as on the instrument (N × M / 3072 s), e.g. to try "
        "Ctrl-C during one",
    )


def display(args: argparse.Namespace, prefix: str) -> dict[str, Any]:
    """The simulated display the options describe."""
    p = prefix.replace("-", "_")
    return {
        **SIMULATED_DISPLAY,
        "Lv": getattr(args, f"{p}lv"),
        "flicker_freq": getattr(args, f"{p}flicker_freq"),
        "flicker_depth": getattr(args, f"{p}flicker_depth"),
        "flicker_shape": getattr(args, f"{p}flicker_shape"),
        "colour_x": getattr(args, f"{p}colour_to")[0],
        "colour_y": getattr(args, f"{p}colour_to")[1],
        "colour_freq": getattr(args, f"{p}colour_freq"),
        "colour_depth": getattr(args, f"{p}colour_depth"),
    }


def simulator_state(args: argparse.Namespace, prefix: str) -> dict[str, Any]:
    """The simulator state the options describe: the display and the acquisition timing."""
    p = prefix.replace("-", "_")
    state = {
        "display": display(args, prefix),
        "acquisition_real_time": bool(getattr(args, f"{p}real_time")),
    }
    panel = getattr(args, f"{p}display", None)
    return state if panel is None else {**state, "panel": panel}


def instrument_options() -> argparse.ArgumentParser:
    """Port or simulator, the controls set before measuring, and the wire trace."""
    where = argparse.ArgumentParser(add_help=False)
    target = where.add_argument_group("instrument")
    choice = target.add_mutually_exclusive_group()
    choice.add_argument(
        "--port",
        metavar="NAME",
        help="serial port of the instrument, e.g. ttyACM0, /dev/ttyUSB0, a "
        "/dev/serial/by-id name or a link to the device elsewhere "
        "(default: the only instrument found)",
    )
    choice.add_argument(
        "--sim", action="store_true", help="measure a simulated instrument started for this command"
    )
    target.add_argument(
        "--timeout",
        type=number(0.001, MAX_TIMEOUT_S),
        metavar="SECONDS",
        help="give up when the whole command, from opening the port to the "
        "last reading, has not finished after SECONDS; the call under "
        "way is cut short as by Ctrl-C and what was taken is written "
        "(exit 3, or 5 for a repeated run). The instrument's own reply "
        "time-outs apply as well",
    )
    target.add_argument(
        "-v",
        "--trace",
        action="store_true",
        help="log every exchange with the instrument (command, reply, time) to standard error",
    )
    add_display_options(where, "sim-")
    controls = where.add_argument_group("settings made before measuring")
    for setting in (
        settings.CHANNEL,
        settings.SENSOR,
        settings.AVERAGING,
        settings.SYNC_MODE,
        settings.SYNC_FREQUENCY,
        settings.SYNC_SPEED,
    ):
        controls.add_argument(setting.option, **setting_option(setting))
    controls.add_argument(
        "--zero", action="store_true", help="zero calibration first (cover the sensor)"
    )
    return where


def output_options() -> argparse.ArgumentParser:
    """Format and destination."""
    parent = argparse.ArgumentParser(add_help=False)
    out = parent.add_argument_group("output")
    out.add_argument(
        "--format",
        choices=("table", "csv", "json"),
        default=None,
        help="table, or csv / json with a metadata header (default: as the suffix of "
        "-o FILE says, .csv, .json or .jsonl; otherwise table)",
    )
    out.add_argument(
        "-o", "--output", metavar="FILE", help="write to FILE instead of standard output"
    )
    parent.set_defaults(results_out=True)  # the commands whose results these options direct
    return parent


def plot_options(what: str) -> argparse.ArgumentParser:
    """A picture saved beside the result."""
    parent = argparse.ArgumentParser(add_help=False)
    parent.add_argument(
        "--plot",
        metavar="FILE.png",
        help=f"also save a picture: {what}; the suffix gives the format "
        f"(png, pdf, svg, ...; needs matplotlib)",
    )
    return parent


STORE_HELP = "the store (default: sessions.sqlite in the user's data directory)"


def stored_session_options(parser: argparse.ArgumentParser) -> None:
    """SESSION and --store, for the commands that read a stored session back."""
    parser.add_argument(
        "session",
        metavar="SESSION",
        type=session_argument,
        help="the session: its id as a number (3 or #3), or its name (the latest of that "
        "name); a bare number is always an id, and no session can be named with one",
    )
    parser.add_argument("--store", metavar="FILE", help=STORE_HELP)


def session_argument(text: str) -> int | str:
    """A SESSION argument as the id (int) or the name (str) it stands for."""
    return session_key(text)


def sampling_options(parser: argparse.ArgumentParser, default_n: int) -> None:
    """-N samples, -M clock periods per sample."""
    parser.add_argument(
        "-N",
        type=integer(1),
        default=default_n,
        dest="n",
        help="samples (default %(default)s; a power of two gives the flicker spectrum too)",
    )
    parser.add_argument(
        "-M",
        type=integer(1),
        default=1,
        dest="m",
        help="one sample every M periods of the sampling clock (default 1)",
    )


def check_instrument_options(args: argparse.Namespace) -> None:
    """Checks the option combinations argparse cannot."""
    if getattr(args, "sync", None) is not None:
        if args.sync in (4, 5) and args.sync_frequency is None:
            raise UsageError(f"--sync {args.sync} needs --sync-frequency")
    elif getattr(args, "sync_frequency", None) is not None:
        raise UsageError("--sync-frequency needs --sync 4 or 5")


SUFFIX_FORMATS = {".csv": "csv", ".json": "json", ".jsonl": "json"}


def json_lines_file(args: argparse.Namespace) -> bool:
    """Whether -o names a JSON Lines file (FILE.jsonl)."""
    output: str | None = getattr(args, "output", None)
    return output is not None and os.path.splitext(output)[1].lower() == ".jsonl"


def check_paths(args: argparse.Namespace) -> None:
    """Settles the output format (--format, else the suffix of -o) and refuses output and
    plot paths that cannot work, before anything is opened: one naming the store or
    another output, a folder, standard output when it is closed."""
    output: str | None = getattr(args, "output", None)
    picture: str | None = getattr(args, "plot", None)
    results = getattr(args, "results_out", False)
    if results and args.format is None:
        suffix = os.path.splitext(output)[1].lower() if output else ""
        args.format = SUFFIX_FORMATS.get(suffix, "table")
    if output is not None:
        _check_folder(output)
        _check_not_kept(args, output, "-o")
    elif results and sys.stdout is None:
        raise OutputError("cannot write to standard output: it is closed (give -o FILE)")
    if picture is None:
        return
    try:
        from matplotlib.figure import Figure
    except ImportError:
        raise UsageError("--plot needs matplotlib: pip install 'matplotlib>=3.8'") from None
    suffix = os.path.splitext(picture)[1].lower().lstrip(".")
    formats = sorted(Figure().canvas.get_supported_filetypes())
    if suffix not in formats:
        raise UsageError(
            f"--plot {picture}: give the picture's format as its suffix, one of "
            f"{', '.join(formats)}"
        )
    if output is not None and _same_file(output, picture):
        raise UsageError(
            f"-o and --plot name the same file ({picture}): the picture would overwrite the data"
        )
    _check_not_kept(args, picture, "--plot")
    _check_folder(picture)


def _check_not_kept(args: argparse.Namespace, path: str, option: str) -> None:
    # The store (with its journal files) outlives the command: no output may replace it.
    store: str | None = getattr(args, "store", None)
    if store is None and not hasattr(args, "session"):  # a session is read from the default
        return
    kept = store or str(default_path())
    for name in (kept, kept + "-wal", kept + "-shm", kept + "-journal"):
        if _same_file(path, name):
            raise UsageError(
                f"{option} names the store {kept}: writing {path} would destroy its sessions"
            )


def _same_file(a: str, b: str) -> bool:
    if os.path.exists(a) and os.path.exists(b):
        return os.path.samefile(a, b)
    return os.path.realpath(a) == os.path.realpath(b)


def _check_folder(path: str) -> None:
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise OutputError(f"cannot write {path}: no folder {folder}")
    if os.path.isdir(path):
        raise OutputError(f"cannot write {path}: it is a folder")
    if not os.access(path if os.path.exists(path) else folder, os.W_OK):
        raise OutputError(f"cannot write {path}: permission denied")


def open_meter(args: argparse.Namespace) -> Orvex:
    """The instrument the options name (not yet connected)."""
    if args.sim:
        return Orvex.simulated(**simulator_state(args, "sim-"))
    port = args.port
    if port is None:
        found = [s for s in scan_ports() if s.identification is not None]
        if len(found) != 1:
            raise NoAnswerError(
                "no instrument found: give --port NAME (or --sim); `orvex ports --probe` "
                "asks every serial port"
                if not found
                else f"{len(found)} instruments found ({', '.join(s.port for s in found)}): "
                f"choose one with --port"
            )
        port = found[0].port
    return Orvex(port)


def apply_controls(meter: Orvex, args: argparse.Namespace) -> None:
    """Makes the settings the options ask for, in a fixed order."""
    if args.channel is not None:
        meter.set_channel(args.channel)
    if args.sensor is not None:
        meter.set_sensor(args.sensor)
    if args.sync is not None:
        frequency = "" if args.sync_frequency is None else f"{args.sync_frequency:g}"
        meter.set_sync(args.sync, frequency, args.sync_speed)
    if args.avg is not None:
        meter.set_averaging(args.avg)
    if args.zero:
        meter.zero_calibrate()
