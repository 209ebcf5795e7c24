#!/usr/bin/env python3
"""Follows every link of an HTML folder.

Usage: check_links.py FOLDER [--min N]

Every href and src (and xlink:href) in every .html, .htm and .xhtml file below FOLDER that names a
local file must name a file that exists below FOLDER; a "#id" must name an id of the target.
Exit 0 when every one resolves and there are at least N of them (default 1: a folder without a single
link to follow proves nothing), 1 with the list of broken links or the count otherwise.
"""
import html.parser
import os
import sys
import urllib.parse


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src", "xlink:href"):
                self.links.append(value)
            elif name in ("id", "name"):
                self.ids.add(value)

    handle_startendtag = handle_starttag


def parse(path):
    p = Links()
    with open(path, encoding="utf-8", errors="replace") as f:
        p.feed(f.read())
    return p


def main():
    args = sys.argv[1:]
    minimum = 1
    if len(args) == 3 and args[1] == "--min":
        minimum = int(args[2])
        args = args[:1]
    if len(args) != 1:
        print("usage: check_links.py FOLDER [--min N]")
        return 2
    root = os.path.realpath(args[0])
    pages = {}
    for folder, _, files in os.walk(root):
        for name in files:
            if name.lower().endswith((".html", ".htm", ".xhtml")):
                path = os.path.join(folder, name)
                pages[path] = parse(path)
    broken = []
    count = 0
    for path, page in pages.items():
        for link in page.links:
            url = urllib.parse.urlsplit(link)
            if url.scheme or link.startswith("//"):
                continue
            count += 1
            target = path if not url.path else os.path.realpath(
                os.path.join(os.path.dirname(path), urllib.parse.unquote(url.path)))
            if not target.startswith(root + os.sep) or not os.path.isfile(target):
                broken.append(f"{os.path.relpath(path, root)}: {link}")
                continue
            if url.fragment and target in pages and url.fragment not in pages[target].ids:
                broken.append(f"{os.path.relpath(path, root)}: {link} (no such id)")
    if not pages:
        print("no HTML file found")
        return 1
    if broken:
        print("\n".join(broken))
        return 1
    if count < max(minimum, 1):
        print(f"only {count} local links in {len(pages)} files, at least {max(minimum, 1)} expected")
        return 1
    print(f"{count} links in {len(pages)} files resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main())
