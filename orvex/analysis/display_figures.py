"""Display characterisation figures from readings (xyY, Y in cd/m²): greyscale (luminance,
gamma, tracking, CCT and Duv, ΔE), colour patches (ΔE2000 for SDR targets, ΔE ITP for HDR),
contrast (full field and ANSI checkerboard), uniformity over a grid, warm-up; and the patch
lists a characterisation shows (greyscale, primaries and secondaries, a 24-patch colour
chart), each with its target xyY for the measured white and black.

Conventions:
- Signals are R′G′B′ code values normalised to 0..1; `code_values` turns them into 8- or
  10-bit codes (full or limited range).
- The target of a patch is what a display that follows the target EOTF exactly would show:
  each channel through the EOTF (with the measured black and white where the target uses
  them), added through the target colourspace's RGB → XYZ matrix. A grey therefore sits at
  the colourspace's white chromaticity (D65 for BT.709, P3 D65 and BT.2020).
- ΔE2000 takes the target white as the reference white (see colour_difference); ΔE ITP is
  the figure of HDR (PQ and HLG) targets.
- A figure that needs what the readings lack is None with a note saying why, or raises a
  ValueError subclass naming the missing condition; never a NaN.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Literal

import numpy as np
import numpy.typing as npt
import scipy.optimize  # type: ignore[import-untyped, unused-ignore]

from ._colour_science import colour
from .colour_difference import D65_XY, delta_e_2000, delta_e_itp, xyY_to_XYZ
from .eotf import (
    HDR_REFERENCE_WHITE,
    FloatArray,
    GammaFit,
    NotEnoughLevels,
    Target,
    eotf_tracking,
    fit_gamma,
    point_gamma,
)
from .gamut import REFERENCE_GAMUTS

__all__ = [
    "CCT_MAX_DUV",
    "COLOUR_CHART",
    "DEFAULT_GREYSCALE_LEVELS",
    "AnsiContrast",
    "ColourPatchFigures",
    "Contrast",
    "GreyscaleFigures",
    "GreyscaleLevel",
    "InvalidReadings",
    "Patch",
    "UniformityFigures",
    "UniformityTolerances",
    "WarmUpFigures",
    "ansi_contrast",
    "code_values",
    "colour_chart_patches",
    "colour_patch_figures",
    "full_field_contrast",
    "greyscale_figures",
    "greyscale_levels",
    "greyscale_patches",
    "primary_patches",
    "target_xyY",
    "uniformity_figures",
    "warm_up_figures",
]

DEFAULT_GREYSCALE_LEVELS = 21
"""Greyscale steps by default: 0 to 100 % in 5 % steps."""
CCT_MAX_DUV = 0.05
"""Largest distance Duv from the Planckian locus (CIE 1960 uv) at which a CCT is given: "the
concept of correlated colour temperature should not be used" beyond ΔC = 5·10⁻² (CIE
S 017:2020, ILV term 17-23-068, Note 1)."""
CCT_RANGE_K = (1000.0, 100000.0)
"""CCTs outside this range (the range of colour-science's Ohno 2013 tables) are not given."""
COLOUR_CHART = "ColorChecker24 - After November 2014"
"""colour-science's data set for the 24-patch colour chart (xyY under its own illuminant)."""
MIN_WARM_UP_FIT_READINGS = 4
"""Fewest readings an exponential (three parameters) is fitted to."""

Signal = tuple[float, float, float]
XyY = tuple[float, float, float]


class InvalidReadings(ValueError):
    """Readings that cannot give the figure asked for (shape, values, missing conditions)."""


def _readings(xyY: npt.ArrayLike, what: str) -> FloatArray:
    a = np.asarray(xyY, dtype=np.float64)
    if a.ndim < 1 or a.shape[-1] != 3:
        raise InvalidReadings(f"{what} must be xyY triplets (last axis 3), not shape {a.shape}")
    try:
        xyY_to_XYZ(a, what)
    except ValueError as exc:
        raise InvalidReadings(str(exc)) from None
    return a


def _frozen(a: npt.ArrayLike) -> FloatArray:
    # Figures are frozen: their arrays are copies no caller can change afterwards.
    out = np.array(a, dtype=np.float64)
    out.setflags(write=False)
    return out


def _colourspace(name: str) -> colour.RGB_Colourspace:
    try:
        space: colour.RGB_Colourspace = colour.RGB_COLOURSPACES[REFERENCE_GAMUTS[name]]
        return space
    except KeyError:
        known = ", ".join(REFERENCE_GAMUTS)
        raise ValueError(f"unknown colourspace {name!r}: use one of {known}") from None


# --- patch lists -------------------------------------------------------------------------


def greyscale_levels(count: int = DEFAULT_GREYSCALE_LEVELS) -> FloatArray:
    """`count` evenly spaced greyscale signals from 0 (black) to 1 (white), both included."""
    if count < 2:
        raise ValueError(f"a greyscale needs at least black and white (2 levels), not {count}")
    return np.linspace(0.0, 1.0, count)


def code_values(
    signal: npt.ArrayLike, bits: Literal[8, 10] = 8, signal_range: str = "full"
) -> npt.NDArray[np.int64]:
    """Integer codes of signals 0..1: full range 0..2ⁿ−1, or limited (narrow) range as
    ITU-R BT.709 / BT.2100 quantise, black 16·2ⁿ⁻⁸ and white 235·2ⁿ⁻⁸ (64 and 940 at 10
    bits). Rounded to the nearest code."""
    if bits not in (8, 10):
        raise ValueError(f"codes are 8 or 10 bits, not {bits}")
    v = np.asarray(signal, dtype=np.float64)
    if not np.isfinite(v).all() or (v < 0).any() or (v > 1).any():
        raise ValueError("signals must be finite and within 0..1")
    if signal_range == "full":
        codes = v * (2**bits - 1)
    elif signal_range == "limited":
        scale = 2 ** (bits - 8)
        codes = scale * (16 + 219 * v)
    else:
        raise ValueError(f"a signal range is 'full' or 'limited', not {signal_range!r}")
    out: npt.NDArray[np.int64] = np.rint(codes).astype(np.int64)
    return out


def target_xyY(
    signal: npt.ArrayLike, target: Target, white: float, black: float, colourspace: str = "BT.709"
) -> FloatArray:
    """Target xyY (Y in cd/m²) of R′G′B′ signals (last axis 3, 0..1) on a display following
    `target` in `colourspace` with measured `white` and `black` luminance in cd/m². Where the
    target gives no light at all, the chromaticity is the colourspace's white."""
    space = _colourspace(colourspace)
    rgb = target.channel_luminance(signal, white, black)
    xyz = np.einsum("ij,...j->...i", space.matrix_RGB_to_XYZ, rgb)
    out = np.asarray(colour.XYZ_to_xyY(xyz), dtype=np.float64)
    dark = out[..., 2] <= 0
    out[dark] = [space.whitepoint[0], space.whitepoint[1], 0.0]
    return out


@dataclass(frozen=True)
class Patch:
    """One patch to show and its target."""

    name: str
    """What the patch is ("grey 50 %", "red", "dark skin", ...)."""
    signal: Signal
    """R′G′B′ signal, each 0..1 (see `code_values` for 8/10-bit codes)."""
    target_xyY: XyY
    """Target chromaticity x, y and luminance Y in cd/m²."""
    clipped: bool = False
    """True when the colour lies outside the target colourspace and was clipped into it
    (its target is the clipped colour's)."""

    def codes(self, bits: Literal[8, 10] = 8, signal_range: str = "full") -> tuple[int, ...]:
        """The signal as integer R, G, B codes (see `code_values`)."""
        return tuple(int(c) for c in code_values(self.signal, bits, signal_range))


def _patches(
    names: Sequence[str],
    signals: FloatArray,
    target: Target,
    white: float,
    black: float,
    colourspace: str,
    clipped: Sequence[bool] | None = None,
) -> tuple[Patch, ...]:
    xyY = target_xyY(signals, target, white, black, colourspace)
    flags = [False] * len(names) if clipped is None else list(clipped)
    return tuple(
        Patch(
            name,
            (float(s[0]), float(s[1]), float(s[2])),
            (float(t[0]), float(t[1]), float(t[2])),
            bool(flag),
        )
        for name, s, t, flag in zip(names, signals, xyY, flags, strict=True)
    )


def greyscale_patches(
    target: Target,
    white: float,
    black: float,
    levels: npt.ArrayLike | None = None,
    colourspace: str = "BT.709",
) -> tuple[Patch, ...]:
    """Grey patches at `levels` (signals 0..1; `greyscale_levels()` by default), with their
    targets for a display of measured `white` and `black` cd/m²."""
    v = greyscale_levels() if levels is None else np.asarray(levels, dtype=np.float64).ravel()
    names = [f"grey {100 * level:g} %" for level in v]
    return _patches(names, np.repeat(v[:, None], 3, axis=1), target, white, black, colourspace)


_PRIMARIES = {
    "red": (1, 0, 0),
    "green": (0, 1, 0),
    "blue": (0, 0, 1),
    "cyan": (0, 1, 1),
    "magenta": (1, 0, 1),
    "yellow": (1, 1, 0),
}


def primary_patches(
    target: Target, white: float, black: float, colourspace: str = "BT.709", level: float = 1.0
) -> tuple[Patch, ...]:
    """Red, green, blue, cyan, magenta and yellow at signal `level` (1 = full drive)."""
    if not 0 < level <= 1:
        raise ValueError(f"a patch level is within (0, 1], not {level}")
    signals = level * np.array(list(_PRIMARIES.values()), dtype=np.float64)
    return _patches(list(_PRIMARIES), signals, target, white, black, colourspace)


def colour_chart_patches(
    target: Target, white: float, black: float, colourspace: str = "BT.709"
) -> tuple[Patch, ...]:
    """The 24 patches of the colour chart (colour-science's `COLOUR_CHART` data), as signals
    of `colourspace` and `target`, each with its target.

    The chart's xyY (relative to its perfect white, under the chart's illuminant) are
    adapted to the colourspace's white (Bradford) and turned into linear RGB. Channels below
    0 or above 1 are clipped and the patch flagged `clipped`. SDR targets encode the linear
    RGB as relative light (1 = the display's white); HDR targets place the chart's perfect
    white at HDR Reference White (203 cd/m², Report ITU-R BT.2408).
    """
    space = _colourspace(colourspace)
    chart = colour.CCS_COLOURCHECKERS[COLOUR_CHART]
    names = list(chart.data)
    xyz = colour.xyY_to_XYZ(np.array(list(chart.data.values()), dtype=np.float64))
    rgb = np.asarray(
        colour.XYZ_to_RGB(
            xyz, space, illuminant=chart.illuminant, chromatic_adaptation_transform="Bradford"
        ),
        dtype=np.float64,
    )
    outside = ((rgb < 0) | (rgb > 1)).any(axis=1)
    rgb = np.clip(rgb, 0.0, 1.0)
    light = rgb * HDR_REFERENCE_WHITE if target.hdr else rgb
    signals = target.encode(light, white)
    return _patches(names, signals, target, white, black, colourspace, outside.tolist())


# --- greyscale ---------------------------------------------------------------------------


@dataclass(frozen=True)
class GreyscaleLevel:
    """Figures of one greyscale level."""

    signal: float
    """Signal of the level, 0..1."""
    luminance: float
    """Measured luminance, in cd/m²."""
    x: float
    """Measured chromaticity x (CIE 1931)."""
    y: float
    """Measured chromaticity y (CIE 1931)."""
    target_luminance: float
    """Target luminance, in cd/m²."""
    tracking: float | None
    """Measured / target luminance (1 = on target); None where the target is 0 cd/m²."""
    point_gamma: float | None
    """log((L − L_black)/(L_white − L_black)) / log(signal); None at black, white, and where
    the level reads at or below black."""
    cct: float | None
    """Correlated colour temperature, in kelvin (Ohno 2013); None without light, beyond
    `CCT_MAX_DUV` from the Planckian locus, or outside `CCT_RANGE_K`."""
    duv: float | None
    """Signed distance from the Planckian locus in CIE 1960 uv (positive above it, towards
    green); None without light."""
    delta_e_2000: float
    """ΔE2000 against the target grey (white-point chromaticity, target luminance), with the
    target white as reference white."""
    delta_e_itp: float | None
    """ΔE ITP against the target grey, for HDR targets; None for SDR targets."""
    note: str = ""
    """Why a figure of this level is None ("" when none is, or when only ΔE ITP is, for an
    SDR target)."""


@dataclass(frozen=True)
class GreyscaleFigures:
    """A measured greyscale against its target."""

    target: Target
    """The target the levels are judged against."""
    white: float
    """Measured white luminance the target is scaled to, in cd/m²."""
    black: float
    """Measured black luminance the target is scaled to, in cd/m²."""
    white_xy: tuple[float, float]
    """Target white chromaticity (CIE 1931 x, y): the chromaticity of every target grey."""
    reference_white: float
    """Luminance of the reference white for ΔE2000, in cd/m²: the target's luminance at
    signal 1 (the measured white for SDR and HLG targets, the PQ peak for PQ)."""
    levels: tuple[GreyscaleLevel, ...]
    """Figures of each level, in the order given."""
    gamma: GammaFit | None
    """Gamma fitted over the levels between black and white (see `eotf.fit_gamma`); None
    when too few levels can be used (see `gamma_note`)."""
    gamma_note: str = ""
    """Why there is no fitted gamma ("" when there is)."""

    @property
    def max_delta_e_2000(self) -> float:
        """Largest ΔE2000 over the levels."""
        return max(level.delta_e_2000 for level in self.levels)

    @property
    def max_delta_e_itp(self) -> float | None:
        """Largest ΔE ITP over the levels (HDR targets), None for SDR targets."""
        values = [lv.delta_e_itp for lv in self.levels if lv.delta_e_itp is not None]
        return max(values) if values else None

    def column(self, name: str) -> list[float | None]:
        """One figure of every level, by field name ("luminance", "cct", ...)."""
        if name not in GreyscaleLevel.__dataclass_fields__:
            raise KeyError(f"no greyscale figure {name!r}")
        return [getattr(level, name) for level in self.levels]


def _only_level(signal: FloatArray, luminance: FloatArray, at: float, what: str) -> float:
    hits = np.flatnonzero(signal == at)
    if hits.size != 1:
        found = "none" if hits.size == 0 else f"{hits.size}"
        raise InvalidReadings(
            f"the {what} luminance is taken from the level at signal {at:g}: the greyscale "
            f"has {found}; include it once or pass {what}= explicitly"
        )
    return float(luminance[hits[0]])


def _cct_duv(
    xy: FloatArray, lit: npt.NDArray[np.bool_]
) -> tuple[list[float | None], list[float | None], list[str]]:
    cct: list[float | None] = [None] * len(xy)
    duv: list[float | None] = [None] * len(xy)
    notes = [""] * len(xy)
    index = np.flatnonzero(lit)
    for i in np.flatnonzero(~lit):
        notes[int(i)] = "no light: no CCT or Duv"
    if index.size == 0:
        return cct, duv, notes
    uv = colour.xy_to_UCS_uv(xy[index])
    result = np.atleast_2d(colour.temperature.uv_to_CCT_Ohno2013(uv))
    for i, (t, d) in zip(index, result, strict=True):
        k = int(i)
        duv[k] = float(d)
        if abs(d) > CCT_MAX_DUV:
            notes[k] = f"Duv {d:.3f} is beyond ±{CCT_MAX_DUV}: no CCT (CIE S 017 17-23-068)"
        elif not CCT_RANGE_K[0] <= t <= CCT_RANGE_K[1]:
            notes[k] = f"CCT {t:.0f} K is outside {CCT_RANGE_K[0]:g}-{CCT_RANGE_K[1]:g} K"
        else:
            cct[k] = float(t)
    return cct, duv, notes


def greyscale_figures(
    signal: npt.ArrayLike,
    xyY: npt.ArrayLike,
    target: Target,
    *,
    white: float | None = None,
    black: float | None = None,
    white_xy: tuple[float, float] = D65_XY,
) -> GreyscaleFigures:
    """Figures of a greyscale: levels at `signal` (0..1) read as `xyY` (Y in cd/m²), against
    `target` with target white chromaticity `white_xy`.

    `white` and `black` (cd/m²) default to the readings at signal 1 and 0, which the
    greyscale must then hold once each. Raises `InvalidReadings` for readings of the wrong
    shape or values, or without the white and black the target is scaled to.
    """
    v = np.asarray(signal, dtype=np.float64).ravel()
    readings = _readings(xyY, "greyscale readings").reshape(-1, 3)
    if v.size != len(readings):
        raise InvalidReadings(f"{v.size} signals but {len(readings)} readings")
    if v.size == 0:
        raise InvalidReadings("no greyscale levels")
    if not np.isfinite(v).all() or (v < 0).any() or (v > 1).any():
        raise InvalidReadings("greyscale signals must be within 0..1")
    lum = readings[:, 2]
    w = _only_level(v, lum, 1.0, "white") if white is None else float(white)
    b = _only_level(v, lum, 0.0, "black") if black is None else float(black)
    if not (math.isfinite(w) and math.isfinite(b)) or b < 0 or w <= b:
        raise InvalidReadings(f"white ({w:g} cd/m²) must be above black ({b:g} cd/m²) >= 0")

    expected = target.luminance(v, w, b)
    reference_white = float(target.luminance([1.0], w, b)[0])
    grey = np.column_stack([np.full(v.size, white_xy[0]), np.full(v.size, white_xy[1]), expected])
    de2000 = delta_e_2000(readings, grey, (*white_xy, reference_white))
    itp = delta_e_itp(readings, grey) if target.hdr else None
    tracking = eotf_tracking(v, lum, target, w, b)
    points = point_gamma(v, lum, w, b)
    cct, duv, notes = _cct_duv(readings[:, :2], lum > 0)
    try:
        gamma: GammaFit | None = fit_gamma(v, lum, w, b)
        gamma_note = ""
    except NotEnoughLevels as exc:
        gamma, gamma_note = None, str(exc)

    levels = []
    for i in range(v.size):
        why = [notes[i]] if notes[i] else []
        if tracking[i] is None:
            why.append("target is 0 cd/m²: no tracking")
        if points[i] is None and 0 < v[i] < 1:
            why.append("reads at or below black: no point gamma")
        levels.append(
            GreyscaleLevel(
                float(v[i]),
                float(lum[i]),
                float(readings[i, 0]),
                float(readings[i, 1]),
                float(expected[i]),
                tracking[i],
                points[i],
                cct[i],
                duv[i],
                float(de2000[i]),
                None if itp is None else float(itp[i]),
                "; ".join(why),
            )
        )
    return GreyscaleFigures(
        target, w, b, white_xy, reference_white, tuple(levels), gamma, gamma_note
    )


# --- colour patches ----------------------------------------------------------------------


@dataclass(frozen=True, eq=False)
class ColourPatchFigures:
    """Measured colour patches against their targets."""

    measured_xyY: FloatArray
    """Readings, one xyY row per patch (Y in cd/m²)."""
    target_xyY: FloatArray
    """Targets, one xyY row per patch (Y in cd/m²)."""
    reference_white: XyY
    """Reference white of ΔE2000 (the target white), xyY with Y in cd/m²."""
    delta_e_2000: FloatArray
    """ΔE2000 of each patch against its target."""
    delta_e_itp: FloatArray | None
    """ΔE ITP of each patch against its target, for HDR targets; None for SDR targets."""
    hdr: bool
    """True when the target is HDR and ΔE ITP is the figure to judge by."""
    names: tuple[str, ...] = ()
    """Patch names, when given."""

    @property
    def delta_e(self) -> FloatArray:
        """The figure to judge by: ΔE ITP for HDR targets, ΔE2000 for SDR targets."""
        return self.delta_e_itp if self.delta_e_itp is not None else self.delta_e_2000

    @property
    def mean_delta_e(self) -> float:
        """Mean of `delta_e` over the patches."""
        return float(np.mean(self.delta_e))

    @property
    def max_delta_e(self) -> float:
        """Largest `delta_e` over the patches."""
        return float(np.max(self.delta_e))


def colour_patch_figures(
    measured_xyY: npt.ArrayLike,
    target_xyY: npt.ArrayLike,
    target: Target,
    reference_white: XyY,
    names: Sequence[str] = (),
) -> ColourPatchFigures:
    """ΔE2000 (and ΔE ITP for an HDR `target`) of each measured patch against its target,
    both as xyY rows with Y in cd/m²; `reference_white` is the target white (xyY)."""
    measured = _readings(measured_xyY, "patch readings").reshape(-1, 3)
    targets = _readings(target_xyY, "patch targets").reshape(-1, 3)
    if measured.shape != targets.shape:
        raise InvalidReadings(f"{len(measured)} readings but {len(targets)} targets")
    if measured.size == 0:
        raise InvalidReadings("no patches")
    if names and len(names) != len(measured):
        raise InvalidReadings(f"{len(names)} names for {len(measured)} patches")
    white = _readings(reference_white, "the reference white")
    try:
        de2000 = delta_e_2000(measured, targets, white)
    except ValueError as exc:
        raise InvalidReadings(str(exc)) from None
    itp = delta_e_itp(measured, targets) if target.hdr else None
    return ColourPatchFigures(
        _frozen(measured),
        _frozen(targets),
        (float(white[0]), float(white[1]), float(white[2])),
        _frozen(de2000),
        None if itp is None else _frozen(itp),
        target.hdr,
        tuple(names),
    )


# --- contrast ----------------------------------------------------------------------------


@dataclass(frozen=True)
class Contrast:
    """Full-field contrast: a white field's luminance over a black field's."""

    white: float
    """White field luminance, in cd/m²."""
    black: float
    """Black field luminance, in cd/m²."""
    ratio: float | None
    """white / black (n:1); None when black reads 0 (see `note`)."""
    note: str = ""
    """Why there is no ratio ("" when there is)."""


_NO_BLACK = (
    "black reads 0 cd/m², below what the instrument resolves: the contrast is not bounded by "
    "this reading"
)


def _contrast(white: float, black: float) -> tuple[float | None, str]:
    if not (math.isfinite(white) and math.isfinite(black)) or black < 0:
        raise InvalidReadings(f"luminances must be finite and not negative: {white}, {black}")
    if white <= black:
        raise InvalidReadings(f"white ({white:g} cd/m²) must read above black ({black:g} cd/m²)")
    if black == 0:
        return None, _NO_BLACK
    return white / black, ""


def full_field_contrast(white: float, black: float) -> Contrast:
    """Contrast of a full white field of `white` cd/m² over a full black field of `black`."""
    ratio, note = _contrast(float(white), float(black))
    return Contrast(float(white), float(black), ratio, note)


@dataclass(frozen=True, eq=False)
class AnsiContrast:
    """ANSI checkerboard contrast: 4×4 rectangles, mean of the 8 white over the 8 black."""

    mean_white: float
    """Mean luminance of the 8 white rectangles, in cd/m²."""
    mean_black: float
    """Mean luminance of the 8 black rectangles, in cd/m²."""
    ratio: float | None
    """mean_white / mean_black (n:1); None when the black rectangles all read 0."""
    white: FloatArray = field(repr=False, default_factory=lambda: np.empty(0))
    """The 8 white readings, in cd/m², row by row."""
    black: FloatArray = field(repr=False, default_factory=lambda: np.empty(0))
    """The 8 black readings, in cd/m², row by row."""
    note: str = ""
    """Why there is no ratio ("" when there is)."""


def ansi_contrast(readings: npt.ArrayLike, top_left_white: bool = True) -> AnsiContrast:
    """ANSI contrast of 16 luminance readings (cd/m²) of a 4×4 checkerboard, row by row from
    the top left (shape (16,) or (4, 4)); the top-left rectangle is white unless
    `top_left_white` is False. Raises `InvalidReadings` when a white rectangle reads no
    brighter than a black one: the pattern's phase is then not the one given."""
    lum = np.asarray(readings, dtype=np.float64)
    if lum.size != 16 or lum.shape not in ((16,), (4, 4)):
        raise InvalidReadings(f"an ANSI checkerboard has 16 readings (4×4), not {lum.shape}")
    lum = lum.reshape(4, 4)
    if not np.isfinite(lum).all() or (lum < 0).any():
        raise InvalidReadings("checkerboard luminances must be finite and not negative")
    rows, cols = np.indices((4, 4))
    white_cells = ((rows + cols) % 2 == 0) == top_left_white
    whites, blacks = lum[white_cells], lum[~white_cells]
    if whites.min() <= blacks.max():
        raise InvalidReadings(
            f"a white rectangle reads {whites.min():g} cd/m², no more than a black one "
            f"({blacks.max():g} cd/m²): is the top-left rectangle "
            f"{'black' if top_left_white else 'white'}?"
        )
    mean_white, mean_black = float(whites.mean()), float(blacks.mean())
    ratio, note = _contrast(mean_white, mean_black)
    return AnsiContrast(mean_white, mean_black, ratio, _frozen(whites), _frozen(blacks), note)


# --- uniformity --------------------------------------------------------------------------


@dataclass(frozen=True)
class UniformityTolerances:
    """Pass limits of a uniformity grid, each against the centre reading.

    The defaults are user defaults of this tool, not a published standard's limits: set the
    limits your own requirements give."""

    luminance_percent: float = 10.0
    """Largest |luminance deviation| from the centre, in percent."""
    delta_uv: float = 0.010
    """Largest Δu′v′ from the centre's chromaticity (CIE 1976)."""
    source: str = "user default"
    """Where the limits come from, for the report."""


@dataclass(frozen=True, eq=False)
class UniformityFigures:
    """A grid of readings of one uniform field against its centre."""

    luminance: FloatArray
    """Measured luminance of each grid point (rows × columns), in cd/m²."""
    luminance_deviation: FloatArray
    """100·(L − L_centre)/L_centre of each point, in percent."""
    delta_uv: FloatArray
    """Δu′v′ of each point from the centre's chromaticity (CIE 1976)."""
    centre: tuple[int, int]
    """Row and column of the centre reading."""
    tolerances: UniformityTolerances
    """Limits judged against."""

    @property
    def max_luminance_deviation(self) -> float:
        """Largest |luminance deviation| over the grid, in percent."""
        return float(np.abs(self.luminance_deviation).max())

    @property
    def max_delta_uv(self) -> float:
        """Largest Δu′v′ from the centre over the grid."""
        return float(self.delta_uv.max())

    @property
    def luminance_passed(self) -> bool:
        """Every point within the luminance tolerance."""
        return self.max_luminance_deviation <= self.tolerances.luminance_percent

    @property
    def colour_passed(self) -> bool:
        """Every point within the Δu′v′ tolerance."""
        return self.max_delta_uv <= self.tolerances.delta_uv

    @property
    def passed(self) -> bool:
        """Both tolerances met."""
        return self.luminance_passed and self.colour_passed


def uniformity_figures(
    xyY: npt.ArrayLike,
    tolerances: UniformityTolerances = UniformityTolerances(),
    centre: tuple[int, int] | None = None,
) -> UniformityFigures:
    """Uniformity of a rows × columns grid of xyY readings (shape (N, M, 3), Y in cd/m²)
    against its centre: the middle point of a grid with odd N and M, or `centre` (row,
    column) for any grid. Raises `InvalidReadings` when the centre is ambiguous or dark."""
    grid = _readings(xyY, "uniformity readings")
    if grid.ndim != 3 or grid.shape[0] < 1 or grid.shape[1] < 1:
        raise InvalidReadings(f"a uniformity grid is rows × columns × xyY, not {grid.shape}")
    rows, cols = grid.shape[:2]
    if centre is None:
        if rows % 2 == 0 or cols % 2 == 0:
            raise InvalidReadings(
                f"a {rows}×{cols} grid has no middle point: pass centre=(row, column)"
            )
        centre = (rows // 2, cols // 2)
    r, c = centre
    if not (0 <= r < rows and 0 <= c < cols):
        raise InvalidReadings(f"centre {centre} is outside the {rows}×{cols} grid")
    lum = grid[..., 2]
    if lum[r, c] <= 0:
        raise InvalidReadings("the centre reads no light: deviations from it are undefined")
    if (lum <= 0).any():
        raise InvalidReadings("a grid point reads no light: its chromaticity is undefined")
    uv = colour.xy_to_Luv_uv(grid[..., :2])
    deviation = 100.0 * (lum - lum[r, c]) / lum[r, c]
    delta = np.hypot(*(uv - uv[r, c]).transpose(2, 0, 1))
    return UniformityFigures(_frozen(lum), _frozen(deviation), _frozen(delta), (r, c), tolerances)


# --- warm-up -----------------------------------------------------------------------------


@dataclass(frozen=True)
class WarmUpFigures:
    """How a display's white settles after it is switched on."""

    time_to_stable: float | None
    """Seconds from the first reading to the first reading from which every later reading
    stays within ±`band_percent` % of the settled luminance and within Δu′v′ `band_uv` of
    the settled u′v′ (settled: the mean over the record's last `window` seconds); None when
    the record is shorter than the window or still moves in it (see `stable_note`)."""
    luminance_drift_percent: float
    """100·(L_last − L_first)/L_first, in percent."""
    uv_drift: float
    """Δu′v′ between the first and last readings."""
    time_constant: float | None
    """τ, in seconds, of L(t) = L∞ − A·exp(−(t − t₀)/τ) fitted to the luminance by least
    squares; None when it cannot be fitted (see `fit_note`)."""
    settled_luminance: float | None
    """L∞ of the fit, in cd/m² (None with `time_constant`)."""
    band_percent: float
    """Luminance band used for stability, ± percent of the settled luminance."""
    band_uv: float
    """Chromaticity band used for stability: largest Δu′v′ from the settled u′v′."""
    window: float
    """Length of the final window that defines the settled state, in seconds."""
    stable_note: str = ""
    """Why there is no time to stable ("" when there is)."""
    fit_note: str = ""
    """Why there is no time constant ("" when there is)."""


def _stable_from(
    t: FloatArray, lum: FloatArray, uv: FloatArray, band: float, band_uv: float, window: float
) -> tuple[int | None, str]:
    if t[-1] - t[0] < window:
        return None, f"the record ({t[-1] - t[0]:g} s) is shorter than the {window:g} s window"
    last = t >= t[-1] - window
    level = lum[last].mean()
    centre = uv[last].mean(axis=0)
    inside = (np.abs(lum - level) <= band / 100.0 * level) & (np.hypot(*(uv - centre).T) <= band_uv)
    if not inside[last].all():
        return None, (
            f"still moving in the last {window:g} s: luminance and u′v′ do not stay within "
            f"±{band:g} % and {band_uv:g} of their mean there"
        )
    outside = np.flatnonzero(~inside)
    return (0 if outside.size == 0 else int(outside[-1]) + 1), ""


def _exponential(t: FloatArray, settled: float, step: float, tau: float) -> FloatArray:
    return settled - step * np.exp(-t / tau)


WARM_UP_CHANGE_OVER_SE = 3.0
"""How many standard errors a fitted warm-up's change must span to count as one."""


def _fit_warm_up(t: FloatArray, lum: FloatArray) -> tuple[float | None, float | None, str]:
    if t.size < MIN_WARM_UP_FIT_READINGS:
        return (
            None,
            None,
            (
                f"an exponential fit needs at least {MIN_WARM_UP_FIT_READINGS} readings; "
                f"the record holds {t.size}"
            ),
        )
    span = float(t[-1] - t[0])
    if float(np.ptp(lum)) <= 1e-9 * float(np.abs(lum).max()):
        return None, None, "the luminance does not change: no warm-up to fit"
    elapsed = t - t[0]
    guess = (float(lum[-1]), float(lum[-1] - lum[0]), span / 3.0)
    try:
        params, covariance = scipy.optimize.curve_fit(
            _exponential,
            elapsed,
            lum,
            p0=guess,
            bounds=([-np.inf, -np.inf, span * 1e-6], [np.inf, np.inf, span * 1e3]),
            maxfev=10000,
        )
    except (RuntimeError, ValueError) as exc:
        return None, None, f"the exponential fit did not converge: {exc}"
    settled, change, tau = (float(p) for p in params)
    # Noise alone fits an exponential too (to its first few readings): a change the fit cannot
    # tell from zero at three standard errors is no warm-up, whatever time constant it gives.
    change_se = float(np.sqrt(covariance[1, 1])) if np.isfinite(covariance[1, 1]) else math.inf
    if abs(change) < WARM_UP_CHANGE_OVER_SE * change_se:
        return (
            None,
            None,
            (
                f"the luminance does not change beyond its noise (a fitted change of "
                f"{abs(change):.3g} ± {change_se:.2g} cd/m²): no warm-up to fit"
            ),
        )
    if tau > span:
        return (
            None,
            None,
            (
                f"the fitted time constant ({tau:.0f} s) is longer than the record ({span:.0f} s): "
                "record until the display settles"
            ),
        )
    return tau, settled, ""


def warm_up_figures(
    time_s: npt.ArrayLike,
    xyY: npt.ArrayLike,
    *,
    band_percent: float = 0.5,
    band_uv: float = 0.001,
    window: float = 300.0,
) -> WarmUpFigures:
    """Warm-up figures of readings `xyY` (Y in cd/m²) taken at `time_s` seconds (increasing).

    Stability: the settled state is the mean luminance and u′v′ of the last `window`
    seconds, which must itself stay within the band; the display is stable from the first
    reading after which every reading stays within ±`band_percent` % of the settled
    luminance and within Δu′v′ `band_uv` of the settled u′v′. A plateau before a later step
    is therefore not taken as stable. The defaults (±0.5 %, 0.001, 300 s) are user defaults
    of this tool, not a standard's. Raises `InvalidReadings` for unordered times,
    dark readings, or fewer than 2 readings.
    """
    t = np.asarray(time_s, dtype=np.float64).ravel()
    readings = _readings(xyY, "warm-up readings").reshape(-1, 3)
    if t.size != len(readings):
        raise InvalidReadings(f"{t.size} times but {len(readings)} readings")
    if t.size < 2:
        raise InvalidReadings("a warm-up record needs at least 2 readings")
    if not np.isfinite(t).all() or (np.diff(t) <= 0).any():
        raise InvalidReadings("reading times must be finite and strictly increasing")
    if not (band_percent > 0 and band_uv > 0 and window > 0):
        raise ValueError("the stability band and window must be positive")
    lum = readings[:, 2]
    if (lum <= 0).any():
        raise InvalidReadings("a warm-up reading has no light: the white field is not shown")
    uv = np.asarray(colour.xy_to_Luv_uv(readings[:, :2]), dtype=np.float64)
    k, stable_note = _stable_from(t, lum, uv, band_percent, band_uv, window)
    stable = None if k is None else float(t[k] - t[0])
    tau, settled, fit_note = _fit_warm_up(t, lum)
    return WarmUpFigures(
        stable,
        float(100.0 * (lum[-1] - lum[0]) / lum[0]),
        float(np.hypot(*(uv[-1] - uv[0]))),
        tau,
        settled,
        float(band_percent),
        float(band_uv),
        float(window),
        stable_note,
        fit_note,
    )
