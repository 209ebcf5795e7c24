#!/usr/bin/env python3
"""Checks a plain text rendering of an EPUB (or HTMLZ) book against the book itself.

Usage: epub_text_check.py BOOK OUT.txt

Reads the book with Python's own zipfile and HTML parser: the spine's documents in reading order,
the text inside each body (script and style left out). The text file must hold all of it in the
same order once white space is taken out; the "[image ...]" markers of the text writer are ignored.
Exit 0 when it does, 1 with the first difference otherwise.
"""
import html.parser
import posixpath
import re
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile


class BodyText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.in_body = False
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.in_body = True
        elif tag in ("script", "style"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag == "body":
            self.in_body = False
        elif tag in ("script", "style") and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if self.in_body and not self.skip:
            self.parts.append(data)


def local(tag):
    return tag.rsplit("}", 1)[-1]


def spine_documents(book):
    names = book.namelist()
    if "META-INF/container.xml" in names:
        container = ET.fromstring(book.read("META-INF/container.xml"))
        opf_path = next(e for e in container.iter() if local(e.tag) == "rootfile").get("full-path")
    else:
        # An HTMLZ book: the OPF by its extension; without a spine, the archive's HTML files in order.
        opf_path = next(n for n in names if n.lower().endswith(".opf"))
    opf = ET.fromstring(book.read(opf_path))
    if not any(local(e.tag) == "itemref" for e in opf.iter()):
        yield from (n for n in names if n.lower().endswith((".html", ".htm", ".xhtml")))
        return
    folder = posixpath.dirname(opf_path)
    items = {}
    for e in opf.iter():
        if local(e.tag) == "item":
            items[e.get("id")] = (e.get("href"), e.get("media-type"))
    for e in opf.iter():
        if local(e.tag) == "itemref":
            href, media = items[e.get("idref")]
            if media in ("application/xhtml+xml", "text/html"):
                yield posixpath.normpath(posixpath.join(folder, urllib.parse.unquote(href)))


def squeeze(text):
    return "".join(text.split())


def main():
    book = zipfile.ZipFile(sys.argv[1])
    expected = ""
    for name in spine_documents(book):
        parser = BodyText()
        parser.feed(book.read(name).decode("utf-8"))
        expected += squeeze("".join(parser.parts))
    with open(sys.argv[2], encoding="utf-8") as f:
        got = f.read()
    got = squeeze(re.sub(r' \[image[^\]]*\] ', ' ', got))
    if not expected:
        print("the book holds no text")
        return 1
    at = got.find(expected[:200])
    if at < 0:
        print("start of the book's text not found:", expected[:200])
        return 1
    got = got[at:]
    if got.startswith(expected):
        return 0
    n = next(i for i in range(min(len(got), len(expected)) + 1)
             if i == len(got) or i == len(expected) or got[i] != expected[i])
    print("differs at", n, "\nbook:", expected[max(0, n - 60):n + 60], "\ntext:", got[max(0, n - 60):n + 60])
    return 1


if __name__ == "__main__":
    sys.exit(main())
