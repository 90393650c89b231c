"""Running the `orvex` command line in a process of its own, and reading its csv."""

import csv
import importlib.util
import io
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def load_module(name, path):
    """The Python file at `path` as a module called `name`, whatever else is called like the
    file; its folder is on the import path while it runs, for the modules beside it."""
    found = importlib.util.spec_from_file_location(name, path)
    assert found is not None and found.loader is not None
    module = importlib.util.module_from_spec(found)
    sys.path.insert(0, str(Path(path).parent))
    try:
        found.loader.exec_module(module)
    finally:
        sys.path.remove(str(Path(path).parent))
    return module


def orvex(*args, timeout=120):
    return subprocess.run(
        [sys.executable, "-m", "orvex", *args],
        check=False,
        capture_output=True,
        text=True,
        cwd=ROOT,
        timeout=timeout,
    )


def orvex_process(*args, **kwargs):
    return subprocess.Popen(
        [sys.executable, "-m", "orvex", *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        cwd=ROOT,
        **kwargs,
    )


def csv_parts(text):
    """The "# key: value" header as a dict, and the rows after it."""
    header = dict(
        line[2:].split(": ", 1) if ": " in line else (line[2:].rstrip(":"), "")
        for line in text.splitlines()
        if line.startswith("# ")
    )
    rows = list(
        csv.reader(
            io.StringIO(
                "".join(line + "\n" for line in text.splitlines() if not line.startswith("# "))
            )
        )
    )
    return header, rows


def json_lines(text):
    """JSON Lines output: the metadata, the readings, and how the run ended."""
    import json

    lines = [json.loads(line) for line in text.splitlines()]
    assert lines[0]["type"] == "metadata" and lines[-1]["type"] == "end"
    return lines[0], lines[1:-1], lines[-1]
