"""Every relative link in README.md and docs/*.md points at a file that exists and, with a
#fragment, at a heading of that file, as GitHub renders the anchors."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~).*?^\1", re.MULTILINE | re.DOTALL)


def anchors(page: Path) -> set[str]:
    """The anchors of a page's headings: lower case, punctuation dropped, spaces as -."""
    found: set[str] = set()
    for line in FENCE.sub("", page.read_text()).splitlines():
        m = re.match(r"#{1,6} (.*)", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
        n, base = 1, slug
        while slug in found:
            slug, n = f"{base}-{n}", n + 1
        found.add(slug)
    return found


def links(page: Path) -> list[str]:
    text = FENCE.sub("", page.read_text())
    text = re.sub(r"`[^`\n]*`", "", text)  # code spans hold no links
    return [t for t in LINK.findall(text) if not re.match(r"[a-z]+:", t)]


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.relative_to(ROOT).as_posix())
def test_every_relative_link_resolves(page):
    broken = []
    for target in links(page):
        path, _, fragment = target.partition("#")
        file = (page.parent / path).resolve() if path else page
        if not file.exists():
            broken.append(f"{target}: no {file.relative_to(ROOT)}")
        elif fragment and (file.suffix != ".md" or fragment not in anchors(file)):
            broken.append(f"{target}: no heading #{fragment} in {file.relative_to(ROOT)}")
    assert not broken, broken


def test_the_check_sees_links_and_headings(tmp_path):
    # The check itself: a link found, a good anchor kept, a wrong one and a missing file told.
    page = tmp_path / "page.md"
    page.write_text(
        "# Two words, and `code`!\n## Two words, and code\n"
        "[a](#two-words-and-code-1) [b](other.md) `[c](nowhere.md)`\n"
        "```\n# not a heading\n[d](inside.md)\n```\n"
    )
    assert anchors(page) == {"two-words-and-code", "two-words-and-code-1"}
    assert links(page) == ["#two-words-and-code-1", "other.md"]


def test_the_live_page_shows_its_screenshots():
    text = (ROOT / "docs" / "live.md").read_text()
    for image in ("live.png", "live-flicker.png", "live-procedure.png"):
        assert f"]({image})" in text and (ROOT / "docs" / image).is_file()
