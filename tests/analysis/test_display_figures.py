"""Display characterisation figures on synthetic readings with closed-form truth, and the
patch lists against the standards' published numbers."""

import numpy as np
import pytest

from orvex.analysis._colour_science import colour
from orvex.analysis.colour_difference import D65_XY
from orvex.analysis.display_figures import (
    CCT_MAX_DUV,
    InvalidReadings,
    UniformityTolerances,
    ansi_contrast,
    code_values,
    colour_chart_patches,
    colour_patch_figures,
    full_field_contrast,
    greyscale_figures,
    greyscale_levels,
    greyscale_patches,
    primary_patches,
    target_xyY,
    uniformity_figures,
    warm_up_figures,
)
from orvex.analysis.eotf import parse_target


def grey_readings(luminance, xy=D65_XY):
    lum = np.asarray(luminance, dtype=float)
    return np.column_stack([np.full(lum.size, xy[0]), np.full(lum.size, xy[1]), lum])


# --- patch lists ---------------------------------------------------------------------------


def test_default_greyscale_is_21_levels_in_5_percent_steps():
    assert greyscale_levels() == pytest.approx(np.arange(21) * 0.05)
    assert greyscale_levels(5) == pytest.approx([0, 0.25, 0.5, 0.75, 1])
    with pytest.raises(ValueError, match="at least black and white"):
        greyscale_levels(1)


@pytest.mark.parametrize(
    ("signal", "bits", "signal_range", "expected"),
    [
        # ITU-R BT.709 / BT.2100 narrow range: black 16 / 64, white 235 / 940.
        ([0.0, 1.0], 8, "limited", [16, 235]),
        ([0.0, 1.0], 10, "limited", [64, 940]),
        ([0.0, 1.0], 8, "full", [0, 255]),
        ([0.0, 1.0], 10, "full", [0, 1023]),
        # 50 % at 10 bits: 502 in narrow range and 512 in full range, as a calibration
        # forum thread (lightillusion.com, "Target Luminance for 50% ST 2084 PQ?") quotes.
        ([0.5], 10, "limited", [502]),
        ([0.5], 10, "full", [512]),
    ],
)
def test_code_values(signal, bits, signal_range, expected):
    assert code_values(signal, bits, signal_range).tolist() == expected


@pytest.mark.parametrize(
    ("bits", "signal_range", "message"),
    [(12, "full", "8 or 10 bits"), (8, "video", "'full' or 'limited'")],
)
def test_code_values_refuse_unknown_formats(bits, signal_range, message):
    with pytest.raises(ValueError, match=message):
        code_values([0.5], bits, signal_range)


def test_greyscale_patches_carry_bt1886_targets_at_the_white_chromaticity():
    patches = greyscale_patches(parse_target("bt1886"), 100.0, 0.1, levels=[0, 0.5, 1])
    assert [p.name for p in patches] == ["grey 0 %", "grey 50 %", "grey 100 %"]
    assert [p.signal for p in patches] == [(0, 0, 0), (0.5, 0.5, 0.5), (1, 1, 1)]
    g = 2.4  # BT.1886 Annex 1, written out
    a = (100 ** (1 / g) - 0.1 ** (1 / g)) ** g
    b = 0.1 ** (1 / g) / (100 ** (1 / g) - 0.1 ** (1 / g))
    for p in patches:
        x, y, lum = p.target_xyY
        assert (x, y) == pytest.approx(D65_XY)
        assert lum == pytest.approx(a * (p.signal[0] + b) ** g)
    assert patches[1].codes(10, "limited") == (502, 502, 502)


# Luminance coefficients the standards publish: BT.709 item 3.2 (0.2126, 0.7152, 0.0722) and
# BT.2020 Table 4 (0.2627, 0.6780, 0.0593).
@pytest.mark.parametrize(
    ("space", "primaries", "weights"),
    [
        ("BT.709", [(0.64, 0.33), (0.30, 0.60), (0.15, 0.06)], (0.2126, 0.7152, 0.0722)),
        ("BT.2020", [(0.708, 0.292), (0.170, 0.797), (0.131, 0.046)], (0.2627, 0.6780, 0.0593)),
    ],
)
def test_primaries_sit_at_the_colourspace_primaries_with_its_luminance_weights(
    space, primaries, weights
):
    patches = primary_patches(parse_target("gamma:2.2"), 100.0, 0.0, space)
    assert [p.name for p in patches] == ["red", "green", "blue", "cyan", "magenta", "yellow"]
    for p, xy, w in zip(patches[:3], primaries, weights, strict=True):
        assert p.target_xyY[:2] == pytest.approx(xy, abs=1e-4)
        assert p.target_xyY[2] == pytest.approx(100 * w, abs=0.01)
    cyan, magenta, yellow = (p.target_xyY[2] for p in patches[3:])
    assert (cyan, magenta, yellow) == pytest.approx(
        (
            100 * (weights[1] + weights[2]),
            100 * (weights[0] + weights[2]),
            100 * (weights[0] + weights[1]),
        ),
        abs=0.02,
    )


def test_primaries_at_a_lower_drive_follow_the_eotf():
    full = primary_patches(parse_target("gamma:2.4"), 100.0, 0.0, level=1.0)
    half = primary_patches(parse_target("gamma:2.4"), 100.0, 0.0, level=0.5)
    for f, h in zip(full, half, strict=True):
        assert h.target_xyY[2] == pytest.approx(f.target_xyY[2] * 0.5**2.4)
        assert h.target_xyY[:2] == pytest.approx(f.target_xyY[:2])


def test_black_of_the_other_channels_adds_to_a_primary():
    # A display with black: red at full drive shows red plus the black of green and blue.
    lum = 0.1
    red = primary_patches(parse_target("gamma:2.2"), 100.0, lum)[0]
    assert red.target_xyY[2] == pytest.approx(0.2126 * 100 + (0.7152 + 0.0722) * lum, abs=0.01)


def test_colour_chart_has_24_patches_and_flags_cyan_outside_bt709():
    # The chart's cyan lies outside BT.709/sRGB (its linear red is negative there) and
    # inside BT.2020: the one patch clipped in BT.709, none in BT.2020.
    sdr = colour_chart_patches(parse_target("bt1886"), 100.0, 0.05, "BT.709")
    assert len(sdr) == 24
    assert [p.name for p in sdr if p.clipped] == ["cyan"]
    wide = colour_chart_patches(parse_target("bt1886"), 100.0, 0.05, "BT.2020")
    assert not any(p.clipped for p in wide)
    assert all(0 <= c <= 1 for p in sdr + wide for c in p.signal)


def test_colour_chart_neutrals_are_grey_targets():
    # The neutral row lies close to the D65 white once adapted, each darker than the last.
    patches = colour_chart_patches(parse_target("gamma:2.2"), 100.0, 0.0, "BT.709")
    neutrals = patches[18:]
    lum = [p.target_xyY[2] for p in neutrals]
    assert lum == sorted(lum, reverse=True)
    for p in neutrals:
        assert np.hypot(*(np.array(p.target_xyY[:2]) - D65_XY)) < 0.01
    # Its white (about 90 % reflectance) on a 100 cd/m² display.
    assert 85 < lum[0] < 95


def test_hdr_colour_chart_places_its_white_near_hdr_reference_white():
    # BT.2408 HDR Reference White, 203 cd/m², is the chart's perfect white: its white patch
    # (about 90 %) sits a little below.
    for target in ("pq:1000", "hlg"):
        white = colour_chart_patches(parse_target(target), 1000.0, 0.005, "BT.2020")[18]
        assert 0.85 * 203 < white.target_xyY[2] < 203


def test_target_xyY_refuses_an_unknown_colourspace():
    with pytest.raises(ValueError, match="unknown colourspace 'NTSC'"):
        target_xyY([[1, 1, 1]], parse_target("srgb"), 100, 0.1, "NTSC")


# --- greyscale -----------------------------------------------------------------------------


def test_a_pure_gamma_22_greyscale_fits_22_and_tracks_its_target():
    v = greyscale_levels()
    white, black = 120.0, 0.0
    lum = white * v**2.2
    figures = greyscale_figures(v, grey_readings(lum), parse_target("gamma:2.2"))
    assert figures.gamma is not None
    assert figures.gamma.gamma == pytest.approx(2.2, abs=1e-6)
    assert figures.white == white and figures.black == black
    levels = figures.levels
    assert [lv.tracking for lv in levels[1:]] == pytest.approx([1.0] * 20)
    assert levels[0].tracking is None and "no tracking" in levels[0].note
    assert [lv.point_gamma for lv in levels[1:-1]] == pytest.approx([2.2] * 19, abs=1e-9)
    assert figures.max_delta_e_2000 == pytest.approx(0.0, abs=1e-6)
    assert figures.max_delta_e_itp is None  # an SDR target


def test_tracking_against_bt1886_is_the_ratio_to_its_equation():
    # A pure 2.2 display judged against BT.1886 (black 0: L_W·V^2.4): ratio V^(2.2 − 2.4).
    v = np.array([0.0, 0.25, 0.5, 1.0])
    figures = greyscale_figures(v, grey_readings(100 * v**2.2), parse_target("bt1886"))
    assert figures.column("tracking")[1:] == pytest.approx(v[1:] ** (2.2 - 2.4))


def test_grey_levels_give_the_published_cct_and_duv_of_d65():
    # D65 (x, y) = (0.3127, 0.3290): CCT about 6504 K, the 6500 K it was defined at under
    # the old radiation constant c2 = 1.438e-2 m·K rescaled to today's 1.4388e-2
    # (6500 × 1.4388 / 1.438 = 6503.6 K); D65 lies just above the Planckian locus.
    v = np.array([0.0, 0.5, 1.0])
    figures = greyscale_figures(v, grey_readings([0.1, 21.6, 100.0]), parse_target("bt1886"))
    for level in figures.levels:
        assert level.cct == pytest.approx(6500 * 1.4388 / 1.438, abs=2)
        assert 0 < level.duv < 0.005


@pytest.mark.parametrize("cct", [2700.0, 5000.0, 9300.0])
def test_planckian_greys_give_back_their_temperature(cct):
    xy = colour.UCS_uv_to_xy(colour.temperature.CCT_to_uv_Ohno2013([cct, 0.0]))
    v = np.array([0.0, 1.0])
    figures = greyscale_figures(v, grey_readings([0.2, 100.0], tuple(xy)), parse_target("srgb"))
    assert figures.levels[1].cct == pytest.approx(cct, rel=1e-3)
    assert figures.levels[1].duv == pytest.approx(0.0, abs=1e-4)


def test_no_cct_far_from_the_planckian_locus_or_without_light():
    # A green grey (Duv beyond 0.05) and a level without light.
    xy_green = colour.UCS_uv_to_xy(colour.temperature.CCT_to_uv_Ohno2013([6500.0, 0.06]))
    readings = np.array([[0.0, 0.0, 0.0], [*xy_green, 50.0], [*D65_XY, 100.0]])
    figures = greyscale_figures([0.0, 0.5, 1.0], readings, parse_target("gamma:2.2"))
    black, green, white = figures.levels
    assert black.cct is None and black.duv is None and "no light" in black.note
    assert green.cct is None and green.duv == pytest.approx(0.06, abs=1e-3)
    assert f"±{CCT_MAX_DUV}" in green.note
    assert white.cct is not None and white.note == ""


def test_delta_e_2000_of_greys_is_against_the_target_white():
    # Every level 10 % bright on a gamma 2.2 target: the white itself is on target (the
    # target is scaled to it) and the 50 % grey is a lightness error against it.
    v = np.array([0.0, 0.5, 1.0])
    lum = 100.0 * v**2.2 * np.array([1.0, 1.1, 1.0])
    figures = greyscale_figures(v, grey_readings(lum), parse_target("gamma:2.2"))
    assert figures.reference_white == 100.0
    assert figures.levels[2].delta_e_2000 == pytest.approx(0.0, abs=1e-9)
    assert figures.levels[1].delta_e_2000 > 1.0


def test_hdr_greyscale_gives_delta_e_itp():
    target = parse_target("pq:1000")
    v = np.array([0.0, 0.5, 0.58, 0.75])
    lum = target.luminance(v, 1000.0, 0.005)
    lum[0] = 0.005
    figures = greyscale_figures(v, grey_readings(lum), target, white=1000.0)
    assert [lv.delta_e_itp for lv in figures.levels[1:]] == pytest.approx([0, 0, 0], abs=1e-6)
    # PQ's black is 0 cd/m²: the display's 0.005 cd/m² is the one error, seen in ITP.
    assert figures.max_delta_e_itp == figures.levels[0].delta_e_itp > 1.0


def test_a_greyscale_without_its_white_needs_the_white_given():
    v = np.array([0.0, 0.5])
    with pytest.raises(InvalidReadings, match="white="):
        greyscale_figures(v, grey_readings([0.1, 20.0]), parse_target("bt1886"))
    figures = greyscale_figures(v, grey_readings([0.1, 20.0]), parse_target("bt1886"), white=90)
    assert figures.white == 90.0
    assert figures.gamma is None and "at least 2 levels" in figures.gamma_note


@pytest.mark.parametrize(
    ("signal", "xyY", "message"),
    [
        ([0.0, 1.0], [[0.3, 0.3, 1.0]], "2 signals but 1 readings"),
        ([0.0, 1.0], [[0.3, 0.3, 1.0], [0.3, 0.3, -1.0]], "cannot be negative"),
        ([0.0, 1.2], [[0.3, 0.3, 1.0], [0.3, 0.3, 2.0]], "within 0..1"),
        ([0.0, 1.0], [[0.3, 0.3, 1.0], [0.3, 0.3, 1.0]], "must be above black"),
        ([0.0, 1.0], [[0.3, 0.3], [0.3, 0.3]], "triplets"),
    ],
    ids=["count", "negative", "signal", "flat", "shape"],
)
def test_bad_greyscale_readings_are_refused_by_name(signal, xyY, message):
    with pytest.raises(InvalidReadings, match=message):
        greyscale_figures(signal, xyY, parse_target("bt1886"))


# --- colour patches ------------------------------------------------------------------------


def test_colour_patch_figures_judge_sdr_by_delta_e_2000_and_hdr_by_itp():
    white = (*D65_XY, 100.0)
    targets = np.array([p.target_xyY for p in primary_patches(parse_target("srgb"), 100.0, 0.2)])
    measured = targets * [1, 1, 1.05]
    sdr = colour_patch_figures(measured, targets, parse_target("srgb"), white)
    assert sdr.delta_e_itp is None and not sdr.hdr
    assert sdr.delta_e is sdr.delta_e_2000 and (sdr.delta_e_2000 > 0).all()
    hdr = colour_patch_figures(measured, targets, parse_target("pq"), white)
    assert hdr.hdr and hdr.delta_e is hdr.delta_e_itp
    assert hdr.max_delta_e >= hdr.mean_delta_e > 0


def test_colour_patch_figures_keep_their_own_read_only_arrays():
    white = (*D65_XY, 100.0)
    readings = np.array([[0.64, 0.33, 21.0], [0.30, 0.60, 71.0]])
    figures = colour_patch_figures(readings, readings.copy(), parse_target("srgb"), white)
    readings[0, 2] = 50.0  # the caller's array stays the caller's
    assert readings.flags.writeable and figures.measured_xyY[0, 2] == 21.0
    with pytest.raises(ValueError, match="read-only"):
        figures.delta_e_2000[0] = 1.0


def test_colour_patch_figures_refuse_mismatched_inputs():
    white = (*D65_XY, 100.0)
    with pytest.raises(InvalidReadings, match="2 readings but 1 targets"):
        colour_patch_figures([white, white], [white], parse_target("srgb"), white)
    with pytest.raises(InvalidReadings, match="1 names for 2 patches"):
        colour_patch_figures([white, white], [white, white], parse_target("srgb"), white, ["a"])


# --- contrast ------------------------------------------------------------------------------


def test_full_field_contrast():
    assert full_field_contrast(100.0, 0.1).ratio == pytest.approx(1000.0)
    none = full_field_contrast(100.0, 0.0)
    assert none.ratio is None and "not bounded" in none.note
    with pytest.raises(InvalidReadings, match="above black"):
        full_field_contrast(0.1, 0.1)


def checkerboard(white, black, top_left_white=True):
    rows, cols = np.indices((4, 4))
    lit = ((rows + cols) % 2 == 0) == top_left_white
    return np.where(lit, white, black).astype(float)


def test_ansi_contrast_is_mean_white_over_mean_black():
    board = checkerboard(100.0, 0.5)
    board[0, 0], board[3, 3] = 110.0, 90.0  # brighter and darker whites average out
    board[0, 1] = 0.7  # one black lifted by flare
    figures = ansi_contrast(board.ravel())
    assert figures.mean_white == pytest.approx(100.0)
    assert figures.mean_black == pytest.approx((7 * 0.5 + 0.7) / 8)
    assert figures.ratio == pytest.approx(100.0 / ((7 * 0.5 + 0.7) / 8))


def test_ansi_contrast_follows_the_phase_it_is_given():
    board = checkerboard(80.0, 0.4, top_left_white=False)
    assert ansi_contrast(board, top_left_white=False).ratio == pytest.approx(200.0)
    with pytest.raises(InvalidReadings, match="is the top-left rectangle black"):
        ansi_contrast(board)


@pytest.mark.parametrize("readings", [np.ones(15), np.ones((2, 8))], ids=["15", "2x8"])
def test_ansi_contrast_needs_a_4_by_4_board(readings):
    with pytest.raises(InvalidReadings, match="16 readings"):
        ansi_contrast(readings)


# --- uniformity ----------------------------------------------------------------------------


def grid_from_uv(lum, du):
    """A grid of readings with luminance `lum` and u′ moved by `du` from D65."""
    u0, v0 = colour.xy_to_Luv_uv(np.array(D65_XY))
    uv = np.stack([u0 + np.asarray(du), np.full(np.shape(du), v0)], axis=-1)
    xy = colour.Luv_uv_to_xy(uv)
    return np.concatenate([xy, np.asarray(lum, dtype=float)[..., None]], axis=-1)


def test_uniformity_of_a_known_3_by_3_grid():
    lum = np.array([[85, 95, 90], [100, 100, 104], [92, 96, 88]], dtype=float)
    du = np.array([[0.004, 0, 0], [0, 0, 0], [0, 0, -0.012]])
    figures = uniformity_figures(grid_from_uv(lum, du))
    assert figures.centre == (1, 1)
    assert figures.luminance_deviation == pytest.approx(lum - 100.0)
    assert figures.delta_uv == pytest.approx(np.abs(du), abs=1e-9)
    assert figures.max_luminance_deviation == pytest.approx(15.0)
    assert figures.max_delta_uv == pytest.approx(0.012)
    # Against the user defaults (±10 %, Δu′v′ 0.010) both fail; wider limits pass.
    assert not figures.luminance_passed and not figures.colour_passed and not figures.passed
    wide = uniformity_figures(grid_from_uv(lum, du), UniformityTolerances(15.0, 0.012, "ours"))
    assert wide.passed and wide.tolerances.source == "ours"


def test_an_even_grid_needs_its_centre_named():
    lum = np.full((2, 4), 100.0)
    lum[0, 1] = 80.0
    grid = grid_from_uv(lum, np.zeros((2, 4)))
    with pytest.raises(InvalidReadings, match="no middle point"):
        uniformity_figures(grid)
    figures = uniformity_figures(grid, centre=(1, 1))
    assert figures.luminance_deviation[0, 1] == pytest.approx(-20.0)
    with pytest.raises(InvalidReadings, match="outside"):
        uniformity_figures(grid, centre=(2, 0))


def test_a_dark_grid_point_is_refused():
    lum = np.full((3, 3), 100.0)
    lum[0, 0] = 0.0
    with pytest.raises(InvalidReadings, match="no light"):
        uniformity_figures(grid_from_uv(lum, np.zeros((3, 3))))


# --- warm-up -------------------------------------------------------------------------------


def white_readings(lum, du=None):
    lum = np.asarray(lum, dtype=float)
    return grid_from_uv(lum, np.zeros(lum.shape) if du is None else du)


@pytest.mark.parametrize("tau", [120.0, 600.0, 900.0])
def test_an_exponential_warm_up_gives_back_its_time_constant(tau):
    t = np.arange(0.0, 3600.0, 10.0)
    lum = 150.0 - 30.0 * np.exp(-t / tau)
    figures = warm_up_figures(t, white_readings(lum))
    assert figures.time_constant == pytest.approx(tau, rel=1e-6)
    assert figures.settled_luminance == pytest.approx(150.0, rel=1e-6)
    assert figures.luminance_drift_percent == pytest.approx(100 * (lum[-1] - 120.0) / 120.0)
    assert figures.fit_note == ""


def test_a_falling_warm_up_fits_too():
    t = np.arange(0.0, 1800.0, 5.0)
    lum = 200.0 + 25.0 * np.exp(-t / 300.0)
    assert warm_up_figures(t, white_readings(lum)).time_constant == pytest.approx(300.0, rel=1e-6)


def test_time_to_stable_is_where_luminance_and_colour_stop_moving():
    # Luminance steps to its final level at 600 s, colour at 900 s: stable from 900 s.
    t = np.arange(0.0, 2400.0, 10.0)
    lum = np.where(t < 600, 90.0, 100.0)
    du = np.where(t < 900, 0.003, 0.0)
    figures = warm_up_figures(t, white_readings(lum, du), window=300.0)
    assert figures.time_to_stable == pytest.approx(900.0)
    assert figures.uv_drift == pytest.approx(0.003, abs=1e-9)
    only_luminance = warm_up_figures(t, white_readings(lum), window=300.0)
    assert only_luminance.time_to_stable == pytest.approx(600.0)


def test_no_time_to_stable_while_the_last_window_still_moves():
    t = np.arange(0.0, 500.0, 10.0)
    lum = np.where(t < 300, 90.0, 100.0)  # the step falls inside the last 300 s
    figures = warm_up_figures(t, white_readings(lum), window=300.0)
    assert figures.time_to_stable is None
    assert "still moving" in figures.stable_note


def test_a_record_too_short_for_its_time_constant_gives_none():
    t = np.arange(0.0, 300.0, 10.0)
    lum = 150.0 - 30.0 * np.exp(-t / 3000.0)
    figures = warm_up_figures(t, white_readings(lum))
    assert figures.time_constant is None and figures.settled_luminance is None
    assert "longer than the record" in figures.fit_note


@pytest.mark.parametrize("seed", [1, 2, 3, 4, 5])
def test_noise_alone_is_no_warm_up(seed):
    # A steady 250 cd/m² read with 0.1 % noise, a reading a second: an exponential fitted to
    # it follows a few readings' noise, and its time constant means nothing.
    t = np.arange(0.0, 70.0, 1.0)
    lum = 250.0 + np.random.default_rng(seed).normal(0.0, 0.25, t.size)
    figures = warm_up_figures(t, white_readings(lum), window=60.0)
    assert figures.time_constant is None and figures.settled_luminance is None
    assert "does not change beyond its noise" in figures.fit_note


@pytest.mark.parametrize("seed", [0, 1, 2, 3, 4])
@pytest.mark.parametrize(
    ("change", "within"),
    # 0.5 % of the light (five times the readings' noise) is found, its time constant
    # loosely; 2 % gives it within 15 % (over 50 seeds here: 8.6 to 11.5 s).
    [(1.25, None), (5.0, 0.15)],
)
def test_a_small_warm_up_is_found_through_the_noise(seed, change, within):
    t = np.arange(0.0, 70.0, 1.0)
    noise = np.random.default_rng(seed).normal(0.0, 0.25, t.size)
    lum = 250.0 - change * np.exp(-t / 10.0) + noise
    figures = warm_up_figures(t, white_readings(lum), window=60.0)
    assert figures.fit_note == "" and figures.time_constant is not None
    if within is not None:
        assert figures.time_constant == pytest.approx(10.0, rel=within)
        assert figures.settled_luminance == pytest.approx(250.0, abs=0.2)


def test_a_steady_display_has_nothing_to_fit():
    t = np.arange(0.0, 900.0, 30.0)
    figures = warm_up_figures(t, white_readings(np.full(t.size, 100.0)))
    assert figures.time_constant is None and "does not change" in figures.fit_note
    assert figures.time_to_stable == 0.0
    assert figures.luminance_drift_percent == 0.0


def test_no_time_to_stable_in_a_record_shorter_than_the_window():
    t = np.arange(0.0, 200.0, 10.0)
    figures = warm_up_figures(t, white_readings(np.full(t.size, 100.0)), window=300.0)
    assert figures.time_to_stable is None and "shorter than" in figures.stable_note


def test_a_plateau_before_the_last_step_is_not_stable():
    # Flat at 90 for 400 s (longer than the window), then 100: stable from the step only.
    t = np.arange(0.0, 1500.0, 10.0)
    lum = np.where(t < 400, 90.0, 100.0)
    assert warm_up_figures(t, white_readings(lum), window=300.0).time_to_stable == 400.0


@pytest.mark.parametrize(
    ("t", "lum", "message"),
    [
        ([0.0, 20.0, 10.0], [1.0, 1.0, 1.0], "strictly increasing"),
        ([0.0], [1.0], "at least 2 readings"),
        ([0.0, 10.0], [1.0, 0.0], "no light"),
        ([0.0, 10.0, 20.0], [1.0, 1.0], "3 times but 2 readings"),
    ],
    ids=["unordered", "one reading", "dark", "count"],
)
def test_bad_warm_up_records_are_refused_by_name(t, lum, message):
    with pytest.raises(InvalidReadings, match=message):
        warm_up_figures(t, white_readings(lum))
