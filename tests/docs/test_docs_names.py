"""Every name the docs give from the package (`orvex.Store`, `orvex.svm.svm`, `from orvex
import Orvex, ...`) is there after a plain `import orvex`, as the docs use it."""

import json
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
DOTTED = re.compile(r"(?<![\w/.])orvex(?:\.[A-Za-z_]\w*)+")
FROM_IMPORT = re.compile(r"^from orvex import ([\w, ]+)$", re.MULTILINE)
# Run in a fresh interpreter: the tests' own imports must not make a name look public.
RESOLVE = """
import functools, json, sys
import orvex
missing = []
for name in json.loads(sys.argv[1]):
    try:
        functools.reduce(getattr, name.split(".")[1:], orvex)
    except AttributeError:
        missing.append(name)
print(json.dumps(missing))
"""


def names_in(text: str) -> set[str]:
    names = {m.rstrip(".") for m in DOTTED.findall(text)}
    for group in FROM_IMPORT.findall(text):
        names.update(f"orvex.{n.strip()}" for n in group.split(",") if n.strip())
    return names


def missing(names: set[str]) -> list[str]:
    """The names that do not resolve. Names are resolved in one fresh interpreter for each
    attribute they start from: one name's import must not make another's look there."""
    groups: dict[str, list[str]] = {}
    for name in sorted(names):
        groups.setdefault(name.split(".")[1], []).append(name)
    result: list[str] = []
    for group in groups.values():
        out = subprocess.run(
            [sys.executable, "-c", RESOLVE, json.dumps(group)],
            capture_output=True,
            text=True,
            timeout=120,
        )
        assert out.returncode == 0, out.stderr
        result += json.loads(out.stdout)
    return sorted(result)


def test_every_name_the_docs_give_is_there():
    names = set().union(*(names_in(p.read_text()) for p in PAGES))
    assert "orvex.Store" in names and "orvex.svm.svm" in names  # the docs were read
    assert missing(names) == []


def test_a_name_that_is_not_there_is_told():
    text = "`orvex.flicker_figures` and `orvex.svm.no_such` and\nfrom orvex import Orvex, Nope\n"
    names = names_in(text)
    assert names == {"orvex.flicker_figures", "orvex.svm.no_such", "orvex.Orvex", "orvex.Nope"}
    assert missing(names) == ["orvex.Nope", "orvex.svm.no_such"]
