"""Every #include in src/ points to the same layer or one below it, as the README's tree
shows: a wrong-direction include fails here."""

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parent.parent / "src"

# (path prefix under src/, layer); the first matching prefix names a file's layer.
LAYER_OF = [
    ("common/", "common"),
    ("link/serial_port.", "transport"),
    ("link/line_hooks.", "transport"),
    ("link/", "link"),
    ("records/", "records"),
    ("dsp/", "dsp"),
    ("commands/settings/", "settings"),
    ("commands/status/", "status"),
    ("commands/raw/", "raw"),
    ("commands/measure/", "measure"),
    ("commands/waveform/", "waveform"),
    ("commands/calibration/", "calibration"),
    ("device/", "device"),
    ("python/", "python"),
]

BELOW_FAMILIES = {"common", "link", "records", "dsp"}
# What each layer may include besides itself.
ALLOWED = {
    "common": set(),
    "transport": {"common"},
    "link": {"common", "transport"},
    "records": {"common"},
    "dsp": {"common", "records"},
    # Command families: each talks through the link; the mode switch and the channel
    # selection of the settings, and the status reads, serve the families above them.
    "settings": BELOW_FAMILIES,
    "status": BELOW_FAMILIES | {"settings"},
    "raw": BELOW_FAMILIES,
    "measure": BELOW_FAMILIES | {"settings", "status"},
    "waveform": BELOW_FAMILIES | {"settings", "status"},
    "calibration": BELOW_FAMILIES | {"settings", "status"},
    "device": BELOW_FAMILIES
    | {"transport", "settings", "status", "raw", "measure", "waveform", "calibration"},
    "python": set(),  # everything: see below
}
EVERY_LAYER = {layer for _, layer in LAYER_OF}
ALLOWED["python"] = EVERY_LAYER - {"python"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def layer_of(path: str) -> str | None:
    for prefix, layer in LAYER_OF:
        if path.startswith(prefix):
            return layer
    return None


def sources() -> list[Path]:
    return sorted(p for p in SRC.rglob("*") if p.suffix in (".hpp", ".cpp", ".h"))


def test_every_source_file_has_a_layer():
    unplaced = [
        str(p.relative_to(SRC)) for p in sources() if layer_of(str(p.relative_to(SRC))) is None
    ]
    assert unplaced == []


def wrong_direction(root: Path) -> list[str]:
    """The includes under root that leave their layer's allowed set."""
    found = []
    for path in sorted(p for p in root.rglob("*") if p.suffix in (".hpp", ".cpp", ".h")):
        rel = str(path.relative_to(root))
        own = layer_of(rel)
        for target in INCLUDE.findall(path.read_text()):
            if not (root / target).exists():
                found.append(f"{rel}: {target} (no such file under src/)")
                continue
            their = layer_of(target)
            if their != own and their not in ALLOWED.get(own or "", set()):
                found.append(f"{rel} ({own}) includes {target} ({their})")
    return found


def test_includes_point_down_the_layers():
    assert wrong_direction(SRC) == []


@pytest.mark.parametrize(
    "including, included",
    [
        ("dsp/x.hpp", "commands/waveform/y.hpp"),
        ("link/x.hpp", "device/y.hpp"),
        ("commands/raw/x.cpp", "commands/measure/y.hpp"),
        ("link/serial_port.cpp", "link/link.hpp"),
    ],
)
def test_a_wrong_direction_include_is_found(tmp_path, including, included):
    (tmp_path / included).parent.mkdir(parents=True, exist_ok=True)
    (tmp_path / included).write_text("#pragma once\n")
    (tmp_path / including).parent.mkdir(parents=True, exist_ok=True)
    (tmp_path / including).write_text(f'#include "{included}"\n')
    assert len(wrong_direction(tmp_path)) == 1
