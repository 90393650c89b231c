"""A scripted answer: what replaces the instrument's reply to chosen commands.

The one definition both sides use: the parent builds and checks a `Script`, sends it over
the control channel as `to_wire()`, and the serving process rebuilds it with `from_wire()`.
"""

from __future__ import annotations

import math
import re
from collections.abc import Iterable
from dataclasses import dataclass, field
from typing import Any, TypedDict

Bytes = bytes | bytearray | str


def _raw(data: Bytes) -> bytes:
    """Bytes as given; text is taken as latin-1, one character per byte."""
    return bytes(data) if isinstance(data, (bytes, bytearray)) else data.encode("latin-1")


def _seconds(name: str, value: float) -> float:
    value = float(value)
    if not (math.isfinite(value) and value >= 0.0):
        raise ValueError(f"{name} must be a finite number of seconds, not below 0 (got {value})")
    return value


class WireScript(TypedDict):
    """A script as it crosses the control channel: JSON, bytes as latin-1 text."""

    match: str
    reply: str | None
    delay: float
    chunks: list[str] | None
    chunk_gap: float
    count: int | None
    hangup: bool
    regex: bool


@dataclass
class Script:
    """Replaces the answer to the next `count` command lines that `match` names.

    `match` is the whole command line without its CR ("STR,1" answers "STR,1" only, never
    "STR,17"), or with `regex=True` a regular expression the whole line must match.
    `reply` is sent exactly as given (add the CR yourself; None sends nothing), `delay`
    seconds after the instrument is free; `chunks` sends pieces `chunk_gap` seconds apart
    instead; `hangup` closes the line after the answer. count=None keeps the script until
    it is cleared.
    """

    match: str
    reply: bytes | None = None
    delay: float = 0.0
    chunks: list[bytes] | None = None
    chunk_gap: float = 0.0
    count: int | None = 1
    hangup: bool = False
    regex: bool = False
    _pattern: re.Pattern[str] | None = field(default=None, init=False, repr=False, compare=False)

    def __post_init__(self) -> None:
        if not isinstance(self.match, str):
            raise TypeError(f"match must be text, not {type(self.match).__name__}")
        if self.reply is not None:
            self.reply = _raw(self.reply)
        if self.chunks is not None:
            self.chunks = [_raw(c) for c in self.chunks]
        self.delay = _seconds("delay", self.delay)
        self.chunk_gap = _seconds("chunk_gap", self.chunk_gap)
        if self.count is not None and (
            isinstance(self.count, bool) or not isinstance(self.count, int) or self.count < 1
        ):
            raise ValueError(
                f"count must be a whole number from 1 up, or None (got {self.count!r})"
            )
        if self.regex:
            try:
                self._pattern = re.compile(self.match)
            except re.error as exc:
                raise ValueError(
                    f"match {self.match!r} is not a regular expression: {exc}"
                ) from None
        elif not self.match:
            raise ValueError(
                "match must name a command; give a regular expression with "
                "regex=True to match several"
            )

    def matches(self, line: str) -> bool:
        """Whether this script answers the command line `line` (without its CR)."""
        if self._pattern is not None:
            return self._pattern.fullmatch(line) is not None
        return line == self.match

    def pieces(self) -> list[bytes]:
        """What is written, in order (one empty piece for silence)."""
        return self.chunks if self.chunks is not None else [self.reply or b""]

    def take(self) -> bool:
        """Counts one use; True when the script is used up."""
        if self.count is None:
            return False
        self.count -= 1
        return self.count <= 0

    def to_wire(self) -> WireScript:
        """A JSON-safe form (bytes as latin-1 text)."""
        return {
            "match": self.match,
            "reply": None if self.reply is None else self.reply.decode("latin-1"),
            "delay": self.delay,
            "chunks": None if self.chunks is None else [c.decode("latin-1") for c in self.chunks],
            "chunk_gap": self.chunk_gap,
            "count": self.count,
            "hangup": self.hangup,
            "regex": self.regex,
        }

    @classmethod
    def from_wire(cls, fields: dict[str, Any]) -> Script:
        unknown = set(fields) - set(FIELDS)
        if unknown:
            raise ValueError(f"unknown script fields {sorted(unknown)}; known: {FIELDS}")
        return cls(**fields)

    @classmethod
    def build(
        cls,
        match: str,
        reply: Bytes | None = None,
        *,
        delay: float = 0.0,
        chunks: Iterable[Bytes] | None = None,
        chunk_gap: float = 0.0,
        count: int | None = 1,
        hangup: bool = False,
        regex: bool = False,
    ) -> Script:
        return cls(
            match,
            None if reply is None else _raw(reply),
            delay,
            None if chunks is None else [_raw(c) for c in chunks],
            chunk_gap,
            count,
            bool(hangup),
            bool(regex),
        )


FIELDS = ("match", "reply", "delay", "chunks", "chunk_gap", "count", "hangup", "regex")
