#!/usr/bin/env python3
"""Checks the include graph of src/ and gui/ against the layers of the code.

Bottom up: src/platform (knows nothing of books), src/Core, the shared parsing layers in src/ebook,
one folder per format, src/engine (entry points, factory, command line; the program mains in
src/engine/main), then the front end: gui/core (its logic, no widgets) and gui/app (the widgets).
A file may include its own layer and the layers below it. A format includes another format only
where ALLOWED_FORMAT_PAIRS says so, and gui/core includes no wxWidgets header.

  check-includes.py [ROOT]    prints every include that breaks a rule; exit status 1 when any does.
"""
import os
import re
import sys

FORMATS = ("epub", "fb2", "html", "mobi", "pdf", "txt")

# Readers that hand a book's pages to the HTML reader, which turns an XHTML page into a book.
ALLOWED_FORMAT_PAIRS = {("epub", "html"), ("pdf", "html")}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def area(rel):
    """The area of a path relative to the root: (layer rank, name), or None outside the checked tree."""
    parts = rel.split("/")
    if parts[0] == "src" and len(parts) > 2:
        top = parts[1]
        if top == "platform":
            return 0, "platform"
        if top == "Core":
            return 1, "Core"
        if top == "ebook":
            return 2, "ebook"
        if top in FORMATS:
            return 3, top
        if top == "engine":
            return (5, "engine/main") if parts[2] == "main" else (4, "engine")
    if parts[0] == "gui" and len(parts) > 2 and parts[1] in ("core", "app"):
        return (6, "gui/core") if parts[1] == "core" else (7, "gui/app")
    return None


def resolve(root, including, name):
    """The included file, relative to root: beside the including file, then below src/ and gui/."""
    for base in (os.path.dirname(including), "src", "gui/core", "gui/app"):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def check(root):
    faults = []
    for top in ("src", "gui"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if not file.endswith((".h", ".cpp")):
                    continue
                rel = os.path.relpath(os.path.join(folder, file), root).replace(os.sep, "/")
                own = area(rel)
                if own is None:
                    continue
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        found = INCLUDE.match(line)
                        if not found:
                            continue
                        where = f"{rel}:{number}: "
                        if found.group(1) == "<":
                            if own[1] == "gui/core" and found.group(2).startswith("wx/"):
                                faults.append(where + f"the front end's core includes <{found.group(2)}>")
                            continue
                        target = resolve(root, rel, found.group(2))
                        other = area(target) if target else None
                        if other is None:
                            continue
                        if other[0] > own[0]:
                            faults.append(where + f"{own[1]} includes {target} of {other[1]}, a layer above it")
                        elif other[0] == own[0] == 3 and other[1] != own[1] and \
                                (own[1], other[1]) not in ALLOWED_FORMAT_PAIRS:
                            faults.append(where + f"format {own[1]} includes {target} of format {other[1]}")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    faults = check(os.path.abspath(root))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-includes: {len(faults)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
