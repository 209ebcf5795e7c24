#!/usr/bin/env python3
"""Reads a MOBI-family book we wrote back with Debian's calibre tools and compares it with the book it
was made from, as the same tools read that one.

Usage: calibre_readback.py SOURCE OUTPUT SCRATCH [--views DIR] [--title T] [--authors A]
                           [--date YYYY-MM-DD] [--cover FILE | --no-cover] [--known NAME]...

calibre is used as an outside reader only: `ebook-meta` (title, authors, date, cover), `ebook-convert`
to plain text (the text, word for word) and to EPUB (the table of contents: every entry's label and
depth), and `calibre-debug --inspect-mobi` (the container: the header of each part, the cover record
named by EXTH 201 and the entry count of the table-of-contents index). The source is read the same
way, so both sides are one reader's view; --title, --authors, --date and --cover give the expected
values instead where the book was meant to change (a metadata rewrite), and --no-cover expects none.

--views names a folder where the views of books are kept between runs (default: SCRATCH).
--known NAME lets one named check fail without failing the run (a fault fixed elsewhere); the
failure is still printed, marked "known". Exit 0 when every other check holds, 1 with the list of
differences otherwise, 2 when a tool is missing or fails.
"""
import glob
import hashlib
import html.parser
import os
import posixpath
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

TIMEOUT = 300
NCX = "{http://www.daisy.org/z3986/2005/ncx/}"


class ToolError(Exception):
    pass


def run(args, cwd=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CALIBRE_CONFIG_DIRECTORY=config_dir)
    try:
        p = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=TIMEOUT)
    except FileNotFoundError:
        raise ToolError(f"{args[0]} is missing (scripts/install-deps.sh installs calibre)")
    except subprocess.TimeoutExpired:
        raise ToolError(f"{' '.join(args)} took longer than {TIMEOUT} s")
    out = p.stdout.decode("utf-8", "replace")
    if p.returncode != 0 or "Traceback (most recent call last)" in out:
        raise ToolError(f"{' '.join(args)} failed ({p.returncode}):\n{out[-3000:]}")
    return out


def words(text):
    # Dashes and no-break spaces count as their plain forms; white space only separates words.
    text = text.replace("\u00a0", " ").replace("\u3000", " ").replace("\u2014", "-").replace("\u2013", "-")
    return text.split()


class Visible(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []

    def handle_data(self, data):
        self.parts.append(data)


def view(book, views):
    """calibre's reading of a book: metadata, cover bytes, text words and table of contents. Kept in
    VIEWS by the book's digest; a view is made in a folder of its own and renamed into place, so that
    runs side by side share it safely."""
    key = hashlib.sha1(open(book, "rb").read()).hexdigest()[:20]
    folder = os.path.join(views, "view-" + key)
    if not os.path.isdir(folder):
        work = tempfile.mkdtemp(prefix="making-", dir=views)
        ext = os.path.splitext(book)[1].lower()
        copy = os.path.join(work, "book" + ext)  # calibre knows the format by the extension
        shutil.copyfile(book, copy)
        meta = run(["ebook-meta", copy, "--get-cover=" + os.path.join(work, "cover.img")])
        with open(os.path.join(work, "meta.txt"), "w", encoding="utf-8") as f:
            f.write(meta)
        run(["ebook-convert", copy, os.path.join(work, "text.txt")])
        run(["ebook-convert", copy, os.path.join(work, "toc.epub"), "--no-default-epub-cover"])
        os.remove(copy)
        try:
            os.rename(work, folder)
        except OSError:
            shutil.rmtree(work, ignore_errors=True)  # made by another run meanwhile
    meta = {}
    for line in open(os.path.join(folder, "meta.txt"), encoding="utf-8"):
        m = re.match(r"^([A-Za-z() ]+?)\s*: (.*)$", line.rstrip("\n"))
        if m:
            meta[m.group(1)] = m.group(2)
    cover_path = os.path.join(folder, "cover.img")
    cover = open(cover_path, "rb").read() if os.path.exists(cover_path) else b""
    text = words(open(os.path.join(folder, "text.txt"), encoding="utf-8", errors="replace").read())
    return {"meta": meta, "cover": cover, "text": text, "toc": toc_of(os.path.join(folder, "toc.epub"))}


def toc_of(epub):
    with zipfile.ZipFile(epub) as z:
        name = next((n for n in z.namelist() if n.lower().endswith(".ncx")), None)
        if name is None:
            return []
        root = ET.fromstring(z.read(name))
    out = []

    def walk(parent, depth):
        for point in parent.findall(NCX + "navPoint"):
            label = point.find(NCX + "navLabel/" + NCX + "text")
            out.append((depth, " ".join((label.text or "").split()) if label is not None else ""))
            walk(point, depth + 1)

    nav = root.find(NCX + "navMap")
    if nav is not None:
        walk(nav, 1)
    return out


def inspect(book, scratch):
    """calibre-debug --inspect-mobi: per part, its EXTH records, its pictures and its NCX entry count."""
    folder = os.path.join(scratch, "inspect")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    copy = os.path.join(folder, "book" + os.path.splitext(book)[1].lower())
    shutil.copyfile(book, copy)
    run(["calibre-debug", "--inspect-mobi", copy], cwd=folder)
    dumps = glob.glob(os.path.join(folder, "decompiled_*"))
    if len(dumps) != 1:
        raise ToolError("calibre-debug --inspect-mobi wrote no dump")
    parts = {}
    for part in ("mobi6", "mobi8"):
        header = os.path.join(dumps[0], part, "header.txt")
        if not os.path.exists(header):
            continue
        text = open(header, encoding="utf-8", errors="replace").read()
        exth = {}
        for m in re.finditer(r"^\S.*\((\d+)\): (.*)$", text, re.M):
            exth.setdefault(int(m.group(1)), []).append(m.group(2))
        images = {}
        for path in glob.glob(os.path.join(dumps[0], part, "images", "*")):
            stem = os.path.splitext(os.path.basename(path))[0]
            if stem.isdigit():
                images[int(stem)] = open(path, "rb").read()
        ncx = None
        for name, pattern in (("index.txt", r"Number of entries in the NCX: (\d+)"),
                              ("ncx.record", r"Total number of actual Index Entries in all records: (\d+)")):
            path = os.path.join(dumps[0], part, name)
            if os.path.exists(path):
                m = re.search(pattern, open(path, encoding="utf-8", errors="replace").read())
                if m:
                    ncx = int(m.group(1))
        parts[part] = {"exth": exth, "images": images, "ncx": ncx}
    return parts


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        print(__doc__)
        return 2
    source, output, scratch = args[:3]
    opts = {"--known": []}
    i = 3
    while i < len(args):
        a = args[i]
        if a == "--no-cover":
            opts[a] = True
            i += 1
        elif a in ("--views", "--title", "--authors", "--date", "--cover", "--known") and i + 1 < len(args):
            if a == "--known":
                opts[a].append(args[i + 1])
            else:
                opts[a] = args[i + 1]
            i += 2
        else:
            print(f"unknown argument {a}")
            return 2
    os.makedirs(scratch, exist_ok=True)
    views = opts.get("--views", scratch)
    os.makedirs(views, exist_ok=True)
    global config_dir
    config_dir = os.path.join(scratch, "calibre-config")
    failures = []

    def check(name, ok, detail):
        if not ok:
            failures.append((name, detail))

    try:
        theirs = view(source, views)
        ours = view(output, views)
        parts = inspect(output, scratch)
    except ToolError as e:
        print(e)
        return 2

    want_title = opts.get("--title", theirs["meta"].get("Title", ""))
    check("title", ours["meta"].get("Title", "") == want_title and want_title != "",
          f"title {ours['meta'].get('Title')!r}, expected {want_title!r}")
    want_authors = opts.get("--authors", theirs["meta"].get("Author(s)", ""))
    got_authors = re.sub(r"\s*\[[^\]]*\]$", "", ours["meta"].get("Author(s)", ""))
    want_authors = re.sub(r"\s*\[[^\]]*\]$", "", want_authors)
    check("authors", got_authors == want_authors and want_authors != "",
          f"authors {got_authors!r}, expected {want_authors!r}")
    want_date = opts.get("--date", theirs["meta"].get("Published", "")[:10])
    got_date = ours["meta"].get("Published", "")[:10]
    check("date", got_date == want_date, f"published {got_date!r}, expected {want_date!r}")

    if "--no-cover" in opts:
        want_cover = b""
    elif "--cover" in opts:
        want_cover = open(opts["--cover"], "rb").read()
    else:
        want_cover = theirs["cover"]
    check("cover", ours["cover"] == want_cover,
          f"cover of {len(ours['cover'])} bytes, expected {len(want_cover)} bytes (same bytes: no)")

    a, b = ours["text"], theirs["text"]
    if a != b:
        n = 0
        while n < len(a) and n < len(b) and a[n] == b[n]:
            n += 1
        failures.append(("text", f"text differs at word {n} of {len(a)} (expected {len(b)}):\n"
                                  f"  ours:     {' '.join(a[max(0, n - 8):n + 12])}\n"
                                  f"  expected: {' '.join(b[max(0, n - 8):n + 12])}"))
    check("toc", ours["toc"] == theirs["toc"] and len(theirs["toc"]) > 0,
          f"table of contents of {len(ours['toc'])} entries, expected {len(theirs['toc'])}:\n"
          f"  ours:     {ours['toc'][:12]}\n  expected: {theirs['toc'][:12]}")

    if not parts:
        failures.append(("structure", "calibre-debug found neither a MOBI 6 nor a KF8 part"))
    for part, p in sorted(parts.items()):
        check("structure", p["ncx"] == len(theirs["toc"]),
              f"{part}: the NCX index holds {p['ncx']} entries, expected {len(theirs['toc'])}")
        covers = p["exth"].get(201, [])
        if want_cover:
            ok = len(covers) == 1 and covers[0].isdigit() and p["images"].get(int(covers[0]) + 1) == want_cover
            check("cover", ok, f"{part}: EXTH 201 {covers} names no picture with the cover's bytes")
        else:
            check("cover", not covers, f"{part}: EXTH 201 {covers} without a cover")

    known = set(opts["--known"])
    bad = 0
    for name, detail in failures:
        if name in known:
            print(f"known ({name}): {detail}")
        else:
            print(f"{name}: {detail}")
            bad += 1
    print(f"calibre read {os.path.basename(output)}: {len(ours['text'])} words, {len(ours['toc'])} contents "
          f"entries, parts {sorted(parts)}; {bad} difference(s)")
    return 1 if bad else 0


config_dir = ""

if __name__ == "__main__":
    sys.exit(main())
