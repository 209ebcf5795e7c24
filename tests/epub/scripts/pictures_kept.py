#!/usr/bin/env python3
"""Checks that pictures of an EPUB survive in a book written from it, byte for byte.

Usage: pictures_kept.py SOURCE.epub TARGET [--cover ENTRY] ENTRY...

TARGET is an EPUB (its entries are searched) or a folder (every file below it is searched, such as
the dump of calibre-debug --inspect-mobi). Each ENTRY of the source must have its bytes in some file
of the target. With --cover and an EPUB target, the target's package must name that picture as its
cover (<meta name="cover"> and the manifest item it names). Exit 0 when all hold, 1 with the list of
what is missing otherwise.
"""
import os
import posixpath
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

OPF = "{http://www.idpf.org/2007/opf}"


def target_files(target):
    if os.path.isdir(target):
        for folder, _, names in os.walk(target):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    yield f.read()
    else:
        with zipfile.ZipFile(target) as z:
            for name in z.namelist():
                yield z.read(name)


def epub_cover(target):
    with zipfile.ZipFile(target) as z:
        container = ET.fromstring(z.read("META-INF/container.xml"))
        rootfile = container.find(".//{urn:oasis:names:tc:opendocument:xmlns:container}rootfile")
        opf_path = rootfile.get("full-path")
        opf = ET.fromstring(z.read(opf_path))
        cover_id = next((m.get("content") for m in opf.iter(OPF + "meta") if m.get("name") == "cover"), None)
        for item in opf.iter(OPF + "item"):
            if cover_id and item.get("id") == cover_id:
                href = urllib.parse.unquote(item.get("href"))
                return z.read(posixpath.normpath(posixpath.join(posixpath.dirname(opf_path), href)))
    return None


def main():
    args = sys.argv[1:]
    cover = None
    if "--cover" in args:
        at = args.index("--cover")
        cover = args[at + 1]
        del args[at:at + 2]
    source, target, entries = args[0], args[1], args[2:]
    if not os.path.exists(target):
        print("no such file or folder:", target)
        return 1
    with zipfile.ZipFile(source) as z:
        wanted = {name: z.read(name) for name in entries + ([cover] if cover else [])}
    found = set(target_files(target))
    missing = [name for name, data in wanted.items() if data not in found]
    if cover and not os.path.isdir(target) and epub_cover(target) != wanted[cover]:
        missing.append("the cover " + cover)
    for name in missing:
        print("missing:", name)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
