"""Checks of instrument state entries given by a caller (`Simulator(**state)`, `set()`).

A mistyped key or a value the simulator could not work with is refused with a ValueError
that names the entry, before anything changes. Types follow the power-on values; entries
whose power-on value is None (set-ups and captures) take a dict or None.
"""

from __future__ import annotations

import math
from collections.abc import Callable, Collection, Mapping
from typing import Any

# Entries are JSON values, and what each holds differs from entry to entry (the handler
# modules declare them); `check_state` makes sure a caller's values fit.
State = dict[str, Any]
Check = Callable[[Any, Mapping[str, Any]], str | None]


def _kind(default: Any) -> tuple[type, ...]:
    if isinstance(default, bool):
        return (bool,)
    if isinstance(default, int):
        return (int,)
    if isinstance(default, float):
        return (int, float)
    if default is None:
        return (dict, type(None))
    return (type(default),)


def _type_error(key: str, value: Any, kinds: tuple[type, ...]) -> str | None:
    if isinstance(value, bool) and bool not in kinds:
        return f"{key} must be {' or '.join(k.__name__ for k in kinds)}, not bool"
    if not isinstance(value, kinds):
        return (
            f"{key} must be {' or '.join(k.__name__ for k in kinds)}, not "
            f"{type(value).__name__} ({value!r})"
        )
    if isinstance(value, float) and not math.isfinite(value):
        return f"{key} must be a finite number (got {value})"
    return None


def not_negative(value: Any, state: Mapping[str, Any]) -> str | None:
    return None if value >= 0 else f"must not be negative (got {value})"


def positive(value: Any, state: Mapping[str, Any]) -> str | None:
    return None if value > 0 else f"must be above 0 (got {value})"


def one_of(*choices: Any) -> Check:
    def check(value: Any, state: Mapping[str, Any]) -> str | None:
        return None if value in choices else f"must be one of {list(choices)} (got {value!r})"

    return check


def check_state(
    values: Mapping[str, Any],
    defaults: Mapping[str, Any],
    checks: Mapping[str, Check],
    current: Mapping[str, Any],
) -> None:
    """Raises ValueError for the first entry of `values` that is unknown or unusable."""
    unknown = sorted(k for k in values if k not in defaults)
    if unknown:
        raise ValueError(
            f"unknown state entr{'y' if len(unknown) == 1 else 'ies'} "
            f"{', '.join(map(repr, unknown))}; known entries: "
            f"{', '.join(sorted(defaults))}"
        )
    merged = {**current, **values}
    for key, value in values.items():
        problem = _type_error(key, value, _kind(defaults[key]))
        if problem is None and key in checks:
            found = checks[key](value, merged)
            problem = None if found is None else f"{key} {found}"
        if problem is not None:
            raise ValueError(problem)


def allowed(values: Collection[int]) -> Check:
    """The value must be one of `values` (a range is shown as its bounds)."""
    shown = (
        f"from {values.start} to {values.stop - 1}"
        if isinstance(values, range)
        else f"one of {sorted(values)}"
    )

    def check(value: Any, state: Mapping[str, Any]) -> str | None:
        return None if value in values else f"must be {shown} (got {value!r})"

    return check
