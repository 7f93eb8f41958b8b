#!/usr/bin/env python3
"""Fails on an include that points up the layers the README lists.

The README's "Where things are" lists the folders of `core/` and of
`corvane_hub/` from the top down; a folder may include its own files and
those of folders listed below it, never one listed above it or beside it on
the same line. The whole core sits below the service. A folder that holds
sources but is not listed, nor inside a listed one, is an error too, so the list stays whole.
Usage: tools/check_layers.py [source root]
"""
import pathlib
import re
import sys

ROOTS = ("core", "corvane_hub")
SOURCE_SUFFIXES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:core|corvane_hub)/[^"]+)"')


def section(readme: str, title: str) -> list[str]:
    lines = readme.split("\n")
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("## ")), len(lines))
    return lines[start:end]


def layers_of(lines: list[str], source: pathlib.Path) -> dict[str, int]:
    """Folder (relative to the source root) -> its depth: 0 the top, higher lower."""
    depth: dict[str, int] = {}
    rank = 0
    root = None
    for line in lines:
        top = re.match(r"^- `([a-z_]+)/`", line)
        if top:
            root = top.group(1) if top.group(1) in ROOTS else None
            # The core is below every folder of the service.
            rank = 0 if root == "corvane_hub" else 1000
            if root:
                depth.setdefault(root, rank)
            continue
        item = re.match(r"^  - (.*)", line)
        if not root or not item:
            continue
        rank += 1
        for name in re.findall(r"`([a-z_/]+)/`", item.group(1)):
            folder = f"{root}/{name}"
            if (source / folder).is_dir():
                depth[folder] = rank
    return depth


def folder_of(path: str, depth: dict[str, int]) -> str | None:
    """The nearest listed folder holding `path`: an unlisted subfolder is part of its parent."""
    parents = pathlib.PurePosixPath(path).parents
    for parent in parents:
        if str(parent) in ROOTS:
            # A root owns only the files right in it (main.cpp), not unlisted folders.
            return str(parent) if parent == parents[0] else None
        if str(parent) in depth:
            return str(parent)
    return None


def check(source: pathlib.Path) -> list[str]:
    readme = (source / "README.md").read_text(encoding="utf-8")
    depth = layers_of(section(readme, "## Where things are"), source)
    problems = []
    for root in ROOTS:
        for file in sorted((source / root).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            relative = file.relative_to(source).as_posix()
            here = folder_of(relative, depth)
            if here is None:
                problems.append(f"{relative}: its folder is not in the README's layers")
                continue
            for number, line in enumerate(file.read_text(encoding="utf-8", errors="replace").split("\n"), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                there = folder_of(match.group(1), depth)
                if there is None or there == here:
                    continue
                if depth[there] <= depth[here]:
                    side = "above" if depth[there] < depth[here] else "beside"
                    problems.append(f"{relative}:{number} includes {match.group(1)}, "
                                    f"but {there}/ is {side} {here}/ in the README's layers")
    return problems


def main() -> int:
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    problems = check(source)
    for problem in problems:
        print(problem)
    if problems:
        print(f"include_layers: {len(problems)} include(s) against the layers")
        return 1
    print("include_layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
