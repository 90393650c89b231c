#!/usr/bin/env python3
"""Writes the type stub of pyORVEX_cpp from the built module.

    python scripts/gen_stubs.py            rewrite src/python/pyORVEX_cpp.pyi
    python scripts/gen_stubs.py --check    exit 1 with a diff when that file is out of date

Classes, methods and properties come from the module in registration order, with the
signatures pybind11 writes at the head of each docstring and the docstrings themselves.
The tables below add what those signatures cannot say: names for the positional-only
parameters, the parameters that accept None, the element types of tuples and lists, and the
matrix arguments. A generic type that pybind11 leaves (tuple, list, object) must be resolved
by a table entry, and every entry must match a member of the module, so a new or renamed
method cannot slip into the stub untyped.
"""

from __future__ import annotations

import argparse
import difflib
import importlib
import re
import sys
from dataclasses import dataclass
from pathlib import Path
from types import ModuleType

ROOT = Path(__file__).resolve().parent.parent
STUB = ROOT / "src" / "python" / "pyORVEX_cpp.pyi"
MODULE = "pyORVEX_cpp"

HEADER = """\
# Type stub of the extension module pyORVEX_cpp.
# Generated from the built module by scripts/gen_stubs.py; do not edit by hand.
from collections.abc import Generator, Sequence
from collections.abc import Set as AbstractSet
from types import TracebackType
from typing import Any, SupportsFloat, SupportsIndex, TypeAlias, TypeVar

import numpy
import numpy.typing

_T = TypeVar("_T")

# What a list property takes: a sequence, set or generator of items (not an iterator).
_Items: TypeAlias = Sequence[_T] | AbstractSet[_T] | Generator[_T, Any, Any]
# A numpy array of real numbers.
_Reals: TypeAlias = numpy.typing.NDArray[numpy.integer[Any] | numpy.floating[Any]]
# A matrix argument: a numpy array of real numbers or nested sequences of numbers.
_Matrix: TypeAlias = (
    numpy.typing.NDArray[numpy.bool_ | numpy.integer[Any] | numpy.floating[Any]]
    | Sequence[Sequence[float]]
)
"""

# Names for the parameters pybind11 shows as arg0, arg1, ... (positional only).
PARAMETER_NAMES: dict[str, list[str]] = {
    "tkOrvex.Connect": ["name"],
    "tkOrvex.SetChannel": ["channel"],
    "tkOrvex.SetMeasureMode": ["mode"],
    "tkOrvex.SetSyncSpeedMode": ["mode", "freq", "speed"],
    "tkOrvex.SetSyncFreq": ["freq"],
    "tkOrvex.SetAvgTimes": ["count"],
    "tkOrvex.EnableAuxiliaryChannels": ["value"],
    "tkOrvex.Command": ["cmd"],
    "tkOrvex.MeasureWaveForm": ["N", "M", "record"],
    "tkOrvex.MeasureWaveformWithxyLv": ["N", "M", "record"],
    "tkOrvex.SwitchInnerOuterSensor": ["position"],
    "tkOrvex.MeasureJEITAByFreqResolution": ["resolution", "result"],
    "tkOrvex.CalibrationDevice": ["channel", "name", "target", "measured"],
}

# Parameters that take None (a null text or record, which the method handles).
ACCEPTS_NONE: set[str] = {
    "tkOrvex.Connect.name",
    "tkOrvex.SetSyncSpeedMode.freq",
    "tkOrvex.SetSyncFreq.freq",
    "tkOrvex.MeasureWaveForm.record",
    "tkOrvex.MeasureWaveformWithxyLv.record",
    "tkOrvex.MeasureJEITAByFreqResolution.result",
    "tkOrvex.CalibrationDevice.name",
}

PARAMETER_TYPES: dict[str, str] = {
    "tkOrvex.SetAuxiliaryChannels.channels": "list[int]",  # a tuple is refused
    "tkOrvex.__exit__.exc_type": "type[BaseException] | None",
    "tkOrvex.__exit__.exc_value": "BaseException | None",
    "tkOrvex.__exit__.traceback": "TracebackType | None",
}

RESULT_TYPES: dict[str, str] = {
    "tkOrvex.GetDeviceID": "tuple[bool, str]",
    "tkOrvex.GetCurrentChannel": "tuple[bool, int, str]",
    "tkOrvex.GetCurrentAuxiliaryChannels": "tuple[bool, list[int], list[str], list[int]]",
    "tkOrvex.GetMeasureMode": "tuple[bool, int]",
    "tkOrvex.GetSyncMode": "tuple[bool, int, str]",
    "tkOrvex.GetSpeedMode": "tuple[bool, int]",
    "tkOrvex.SendRecvCommand": "tuple[bool, str]",
    "WaveformData.arrays": "dict[str, numpy.typing.NDArray[numpy.float32]]",
    "WaveformxyLvData.arrays": "dict[str, numpy.typing.NDArray[numpy.float32]]",
    "JEITAResult.arrays": "dict[str, numpy.typing.NDArray[numpy.float64]]",
}

# List properties: (type read, type accepted when assigned).
PROPERTY_TYPES: dict[str, tuple[str, str]] = {
    "WaveformData.LvDatas": ("list[WaveformLvData]", "_Items[WaveformLvData]"),
    "WaveformData.FlickerDatas": ("list[WaveformFlickerData]", "_Items[WaveformFlickerData]"),
    "WaveformxyLvData.Samples": ("list[WaveformxyLvSample]", "_Items[WaveformxyLvSample]"),
    "WaveformxyLvData.FlickerDatas": ("list[WaveformFlickerData]", "_Items[WaveformFlickerData]"),
    "JEITAResult.FreqResult": ("list[float]", "_Items[float] | _Reals"),
}


def is_private(name: str) -> bool:
    """Underscore names other than special methods (pybind11's own conduit method included)
    are no part of the module's interface."""
    return name.startswith("_") and not (name.startswith("__") and name.endswith("__"))


LINE_LIMIT = 99


class StubError(Exception):
    pass


@dataclass
class Param:
    name: str
    type: str
    positional_only: bool


@dataclass
class Signature:
    params: list[Param]  # without self
    result: str
    doc: str


def _split_top_level(text: str) -> list[str]:
    """Splits a parameter list at the commas outside brackets and quotes."""
    parts, depth, quote, start = [], 0, "", 0
    for i, ch in enumerate(text):
        if quote:
            if ch == quote:
                quote = ""
        elif ch in "\"'":
            quote = ch
        elif ch in "[(":
            depth += 1
        elif ch in "])":
            depth -= 1
        elif ch == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    tail = text[start:].strip()
    if tail:
        parts.append(tail)
    return parts


def _clean_type(text: str) -> str:
    text = re.sub(rf"\b{MODULE}\.", "", text)
    text = text.replace("typing.SupportsInt | typing.SupportsIndex", "SupportsIndex")
    text = text.replace(
        "typing.SupportsFloat | typing.SupportsIndex", "SupportsFloat | SupportsIndex"
    )
    if re.fullmatch(
        r'typing\.Annotated\[numpy\.typing\.ArrayLike, numpy\.float64, "\[m, n\]"\]', text
    ):
        return "_Matrix"
    return text


def parse_signature(doc: str | None, where: str) -> Signature:
    """The signature line pybind11 puts first in a docstring, and the text after it."""
    if not doc:
        raise StubError(f"{where}: no signature in the docstring")
    head, _, rest = doc.partition("\n")
    m = re.fullmatch(r"\w*\((.*)\) -> (.+)", head)
    if m is None or rest.startswith("Overloaded"):
        raise StubError(f"{where}: cannot read the signature {head!r}")
    params = []
    for i, part in enumerate(_split_top_level(m.group(1))):
        name, sep, annotation = part.partition(": ")
        if not sep or "=" in annotation:
            raise StubError(f"{where}: cannot read the parameter {part!r}")
        if i == 0:
            continue  # self (pybind11 names it arg0 for lambdas)
        params.append(Param(name, _clean_type(annotation), bool(re.fullmatch(r"arg\d+", name))))
    return Signature(params, _clean_type(m.group(2)), rest.strip())


class _Used:
    """Table lookups, so that an entry nothing looks up can be reported as stale."""

    def __init__(self) -> None:
        self.keys: set[str] = set()

    def get(self, table: dict, key: str, default=None):
        if key in table:
            self.keys.add(key)
            return table[key]
        return default

    def has(self, table: set, key: str) -> bool:
        if key in table:
            self.keys.add(key)
            return True
        return False


def _docstring(text: str, indent: str) -> str:
    if "\n" in text:
        raise StubError(f"multi-line docstring {text!r}")
    escaped = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    return f'{indent}"""{escaped}"""'


def _resolved(type_text: str, where: str) -> str:
    """The type, once nothing generic that pybind11 left in it remains."""
    if re.search(r"\b(tuple|list|dict|object)\b(?!\[)|(?<![\w.])typing\.|Annotated", type_text):
        raise StubError(f"{where}: pybind11 says only {type_text!r}; add its type to the tables")
    return type_text


def _method(cls: str, name: str, fn: object, used: _Used) -> list[str]:
    key = f"{cls}.{name}"
    sig = parse_signature(fn.__doc__, key)
    positional = [p for p in sig.params if p.positional_only]
    names = used.get(PARAMETER_NAMES, key)
    if positional and names is None:
        raise StubError(f"{key}: name its positional-only parameters in PARAMETER_NAMES")
    if names is not None and len(names) != len(positional):
        raise StubError(f"{key}: {len(names)} names for {len(positional)} positional parameters")
    rename = iter(names or [])
    rendered = ["self"]
    for i, p in enumerate(sig.params):
        pname = next(rename) if p.positional_only else p.name
        ptype = used.get(PARAMETER_TYPES, f"{key}.{pname}", p.type)
        if used.has(ACCEPTS_NONE, f"{key}.{pname}"):
            ptype = f"{ptype} | None"
        rendered.append(f"{pname}: {_resolved(ptype, f'{key}.{pname}')}")
        last_positional = p.positional_only and (
            i + 1 == len(sig.params) or not sig.params[i + 1].positional_only
        )
        if last_positional:
            rendered.append("/")
    result = _resolved(used.get(RESULT_TYPES, key, sig.result), f"{key} result")
    line = f"    def {name}({', '.join(rendered)}) -> {result}:"
    if len(line) > LINE_LIMIT:
        inner = f"        {', '.join(rendered)}"
        if len(inner) > LINE_LIMIT:
            inner = "\n".join(f"        {p}," for p in rendered)
        line = f"    def {name}(\n{inner}\n    ) -> {result}:"
    if sig.doc:
        return [line, _docstring(sig.doc, "        ")]
    return [line[:-1] + ": ..."]


def _property(cls: str, name: str, prop: property, used: _Used) -> list[str]:
    key = f"{cls}.{name}"
    getter = parse_signature(prop.fget.__doc__, f"{key} getter")
    types = used.get(PROPERTY_TYPES, key)
    read = _resolved(types[0] if types else getter.result, f"{key} getter")
    lines = ["    @property"]
    if prop.__doc__:
        lines += [f"    def {name}(self) -> {read}:", _docstring(prop.__doc__, "        ")]
    else:
        lines.append(f"    def {name}(self) -> {read}: ...")
    if prop.fset is not None:
        setter = parse_signature(prop.fset.__doc__, f"{key} setter")
        if len(setter.params) != 1:
            raise StubError(f"{key}: the setter takes {len(setter.params)} values")
        written = _resolved(types[1] if types else setter.params[0].type, f"{key} setter")
        lines += [f"    @{name}.setter", f"    def {name}(self, value: {written}) -> None: ..."]
    return lines


def _class(cls: type, used: _Used) -> list[str]:
    lines = [f"class {cls.__name__}:"]
    if cls.__doc__:
        lines.append(_docstring(cls.__doc__, "    "))
    for name, member in vars(cls).items():
        if is_private(name) or isinstance(member, str) or name in ("__dict__", "__weakref__"):
            continue
        lines.append("")
        if isinstance(member, property):
            lines += _property(cls.__name__, name, member, used)
        elif callable(member):
            lines += _method(cls.__name__, name, member, used)
        else:
            raise StubError(f"{cls.__name__}.{name}: cannot type a {type(member).__name__}")
    return lines


def render(module: ModuleType) -> str:
    """The stub text for the module: classes in registration order."""
    used = _Used()
    out = [HEADER]
    for name, value in vars(module).items():
        if name.startswith("_"):
            continue
        if not isinstance(value, type) or value.__module__ != MODULE:
            raise StubError(f"{name}: only classes are expected at module level")
        out += [""] + _class(value, used)
    stale = (
        set(PARAMETER_NAMES)
        | ACCEPTS_NONE
        | set(PARAMETER_TYPES)
        | set(RESULT_TYPES)
        | set(PROPERTY_TYPES)
    ) - used.keys
    if stale:
        raise StubError(f"table entries match nothing in the module: {sorted(stale)}")
    return "\n".join(out) + "\n"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--check", action="store_true", help="compare with the committed stub instead of writing it"
    )
    parser.add_argument("-o", "--output", type=Path, default=STUB, help="stub file (%(default)s)")
    args = parser.parse_args(argv)
    text = render(importlib.import_module(MODULE))
    if args.check:
        old = args.output.read_text() if args.output.exists() else ""
        if old == text:
            return 0
        sys.stdout.writelines(
            difflib.unified_diff(
                old.splitlines(True), text.splitlines(True), str(args.output), "generated"
            )
        )
        print(f"{args.output} is out of date: run python scripts/gen_stubs.py", file=sys.stderr)
        return 1
    args.output.write_text(text)
    print(f"wrote {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
