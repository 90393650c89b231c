"""CIE colour formulas of the simulated instrument (pure functions, standard library only)."""

from __future__ import annotations

import math

# McCamy's epicentre of the isotemperature lines in the xy diagram.
_MCCAMY_XE, _MCCAMY_YE = 0.3320, 0.1858

# Ohno's polynomial for the distance of the Planckian locus from (0.292, 0.24) in uv,
# as a function of the angle seen from that point.
_OHNO_CENTRE = (0.292, 0.24)
_OHNO_K = (-0.471106, 1.925865, -2.4243787, 1.5317403, -0.5179722, 0.0893944, -0.00616793)


def xy_from_xyz(X: float, Y: float, Z: float) -> tuple[float, float]:
    s = X + Y + Z
    return X / s, Y / s


def upvp_from_xyz(X: float, Y: float, Z: float) -> tuple[float, float]:
    """CIE 1976 u', v'."""
    d = X + 15.0 * Y + 3.0 * Z
    return 4.0 * X / d, 9.0 * Y / d


def uv_from_xyz(X: float, Y: float, Z: float) -> tuple[float, float]:
    """CIE 1960 u, v (v = 2/3 v')."""
    u, vp = upvp_from_xyz(X, Y, Z)
    return u, 2.0 * vp / 3.0


def cct_mccamy(x: float, y: float) -> float:
    """Correlated colour temperature in kelvin (McCamy's cubic; good from about 2000 K to
    12500 K near the Planckian locus)."""
    n = (x - _MCCAMY_XE) / (y - _MCCAMY_YE)
    return ((-449.0 * n + 3525.0) * n - 6823.3) * n + 5520.33


def duv_ohno(u: float, v: float) -> float:
    """Signed distance from the Planckian locus in the CIE 1960 uv diagram (positive above
    the locus), by Ohno's polynomial approximation."""
    du, dv = u - _OHNO_CENTRE[0], v - _OHNO_CENTRE[1]
    lfp = math.hypot(du, dv)
    a = math.acos(du / lfp)
    lbb = sum(k * a**i for i, k in enumerate(_OHNO_K))
    return lfp - lbb


def colour_of_xyz(X: float, Y: float, Z: float) -> dict[str, float]:
    """Everything the instrument reports about one colour."""
    x, y = xy_from_xyz(X, Y, Z)
    up, vp = upvp_from_xyz(X, Y, Z)
    u, v = uv_from_xyz(X, Y, Z)
    return {
        "X": X,
        "Y": Y,
        "Z": Z,
        "x": x,
        "y": y,
        "Lv": Y,
        "ud": up,
        "vd": vp,
        "tcp": cct_mccamy(x, y),
        "duv": duv_ohno(u, v),
    }
