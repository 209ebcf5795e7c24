#!/usr/bin/env python3
"""Reads a MOBI-family book we wrote back with Debian's calibre tools and compares it with the book it
was made from, as the same tools read that one.

Usage: calibre_readback.py SOURCE OUTPUT SCRATCH [--views DIR] [--title T] [--authors A]
                           [--date YYYY-MM-DD] [--cover FILE | --no-cover] [--text FILE]
                           [--toc FILE] [--known NAME]...
       calibre_readback.py --jobs LIST

--jobs: LIST holds one job a line, its arguments (as above) quoted as for a shell; every book is read in
one calibre process and each job's report is printed between "@@@ job N" and "@@@ job N exit STATUS".
A single job is read the same way: calibre's tools run in one calibre-debug process
(tests/mobi/calibre_views.py), which pays their start-up once.

calibre is used as an outside reader only: `ebook-meta` (title, authors, date, cover), `ebook-convert`
to plain text (the text, word for word) and to EPUB (the table of contents: every entry's label and
depth), and `calibre-debug --inspect-mobi` (the container: the header of each part, the cover record
named by EXTH 201 and the entry count of the table-of-contents index). The source is read the same
way, so both sides are one reader's view; --title, --authors, --date and --cover give the expected
values instead where the book was meant to change (a metadata rewrite) or where the reader reads the
source format otherwise than the converter does, and --no-cover expects none (an empty --date: no
date). --text names a plain text conversion of the source by our converter (its header up to the
"Generate From:" line and its "[image ...]" markers are left out); --toc a file of "DEPTH<TAB>LABEL"
lines, the table of contents the writer was given.

--views names a folder where the views of books are kept between runs (default: SCRATCH).
--known NAME lets one named check fail without failing the run (a fault fixed elsewhere); the
failure is still printed, marked "known". Exit 0 when every other check holds, 1 with the list of
differences otherwise, 2 when a tool is missing or fails.
"""
import ast
import glob
import hashlib
import html.parser
import os
import posixpath
import re
import shlex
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


def run_calls(calls):
    """Runs calibre's tools for every call in one calibre-debug process (tests/mobi/calibre_views.py:
    the tools' start-up is paid once). Raises ToolError naming the first call that failed."""
    if not calls:
        return
    listing = tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".calls", dir=config_dir, delete=False)
    with listing:
        for call in calls:
            listing.write("\t".join(call) + "\n")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", CALIBRE_CONFIG_DIRECTORY=config_dir)
    worker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calibre_views.py")
    args = ["calibre-debug", "-e", worker, "--", listing.name]
    try:
        p = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=TIMEOUT + 60 * len(calls))
    except FileNotFoundError:
        raise ToolError("calibre-debug is missing (scripts/install-deps.sh installs calibre)")
    except subprocess.TimeoutExpired:
        raise ToolError(f"calibre's tools took longer than {TIMEOUT + 60 * len(calls)} s for {len(calls)} calls")
    finally:
        os.remove(listing.name)
    out = p.stdout.decode("utf-8", "replace")
    done = re.findall(r"^@@@ (\d+) (ok|failed)$", out, re.M)
    for n, state in done:
        if state == "failed":
            detail = out[out.index(f"@@@ {n} failed\n"):]
            raise ToolError(detail[detail.index("\n") + 1:].split("\n@@@ ")[0])
    if p.returncode != 0 or len(done) != len(calls):
        raise ToolError(f"calibre-debug stopped after {len(done)} of {len(calls)} calls ({p.returncode}):\n{out[-3000:]}")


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


def view_calls(book, views, pending):
    """The calls that make calibre's reading of a book: metadata, cover bytes, text and table of
    contents. Views are kept in VIEWS by the book's digest; a view is made in a folder of its own and
    renamed into place (finish_views), so that runs side by side share it safely. Returns the view's
    folder; PENDING gathers (work folder, final folder) of views to make."""
    key = hashlib.sha1(open(book, "rb").read()).hexdigest()[:20]
    folder = os.path.join(views, "view-" + key)
    if os.path.isdir(folder) or folder in [f for _, f, _ in pending]:
        return folder, []
    work = tempfile.mkdtemp(prefix="making-", dir=views)
    ext = os.path.splitext(book)[1].lower()
    copy = os.path.join(work, "book" + ext)  # calibre knows the format by the extension
    shutil.copyfile(book, copy)
    pending.append((work, folder, copy))
    # Without a cover picture ebook-meta tries to draw one from the first page, which may fail
    # in its own worker without a display; the listing is still complete.
    return folder, [["meta", copy, os.path.join(work, "meta.txt"), os.path.join(work, "cover.img")],
                    ["convert", copy, os.path.join(work, "text.txt")],
                    ["convert", copy, os.path.join(work, "toc.epub"), "--no-default-epub-cover"]]


def finish_views(pending):
    for work, folder, copy in pending:
        os.remove(copy)
        try:
            os.rename(work, folder)
        except OSError:
            shutil.rmtree(work, ignore_errors=True)  # made by another run meanwhile


def read_view(folder):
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


def inspect_calls(book, scratch):
    """calibre-debug --inspect-mobi: the call that dumps the book into a folder of SCRATCH."""
    folder = os.path.join(scratch, "inspect")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    copy = os.path.join(folder, "book" + os.path.splitext(book)[1].lower())
    shutil.copyfile(book, copy)
    return folder, [["inspect", copy, folder]]


def read_inspect(folder):
    """The dump of --inspect-mobi: per part, its EXTH records, its pictures and its NCX entry count."""
    dumps = glob.glob(os.path.join(folder, "decompiled_*"))
    if len(dumps) != 1:
        raise ToolError("calibre-debug --inspect-mobi wrote no dump")
    parts = {}
    # A joined file gets a folder per part; a file of one part is dumped at the top.
    places = [(part, os.path.join(dumps[0], part)) for part in ("mobi6", "mobi8")]
    if os.path.exists(os.path.join(dumps[0], "header.txt")):
        kf8 = os.path.exists(os.path.join(dumps[0], "skel.record"))
        places = [("mobi8" if kf8 else "mobi6", dumps[0])]
    for part, place in places:
        header = os.path.join(place, "header.txt")
        if not os.path.exists(header):
            continue
        text = open(header, encoding="utf-8", errors="replace").read()
        exth = {}
        for m in re.finditer(r"^\S.*\((\d+)\): (.*)$", text, re.M):
            exth.setdefault(int(m.group(1)), []).append(m.group(2))
        images = {}
        for path in glob.glob(os.path.join(place, "images", "*")):
            stem = os.path.splitext(os.path.basename(path))[0]
            if stem.isdigit():
                images[int(stem)] = open(path, "rb").read()
        entries = []
        index = os.path.join(place, "index.txt")
        if os.path.exists(index):
            for m in re.finditer(r"Label offset in CNCX : \d+ (\[.*\])\n\s*Depth of this entry in TOC : (\d+)",
                                 open(index, encoding="utf-8", errors="replace").read()):
                try:
                    label = ast.literal_eval(m.group(1))[0]
                except (ValueError, SyntaxError, IndexError):
                    label = m.group(1)
                entries.append((int(m.group(2)) + 1, " ".join(str(label).split())))
        ncx = None
        for name, pattern in (("index.txt", r"Number of entries in the NCX: (\d+)"),
                              ("ncx.record", r"Total number of actual Index Entries in all records: (\d+)")):
            path = os.path.join(place, name)
            if os.path.exists(path):
                m = re.search(pattern, open(path, encoding="utf-8", errors="replace").read())
                if m:
                    ncx = int(m.group(1))
        parts[part] = {"exth": exth, "images": images, "ncx": ncx, "entries": entries}
    return parts


def parse_job(args):
    """(source, output, scratch, options) of one job's arguments; raises ValueError on a bad one."""
    if len(args) < 3:
        raise ValueError(__doc__)
    source, output, scratch = args[:3]
    opts = {"--known": []}
    i = 3
    while i < len(args):
        a = args[i]
        if a == "--no-cover":
            opts[a] = True
            i += 1
        elif a in ("--views", "--text", "--toc", "--title", "--authors", "--date", "--cover", "--known") and i + 1 < len(args):
            if a == "--known":
                opts[a].append(args[i + 1])
            else:
                opts[a] = args[i + 1]
            i += 2
        else:
            raise ValueError(f"unknown argument {a}")
    # The dump of --inspect-mobi is made in a folder of its own: paths must not depend on the working folder.
    for key in ("--views", "--text", "--toc", "--cover"):
        if key in opts:
            opts[key] = os.path.abspath(opts[key])
    return os.path.abspath(source), os.path.abspath(output), os.path.abspath(scratch), opts


def plan_job(job, pending):
    """The calls a job needs (views not yet made, the dumps of --inspect-mobi) and where each lands."""
    source, output, scratch, opts = job
    os.makedirs(scratch, exist_ok=True)
    views = opts.get("--views", scratch)
    os.makedirs(views, exist_ok=True)
    plan = {}
    plan["theirs"], calls = view_calls(source, views, pending)
    plan["ours"], more = view_calls(output, views, pending)
    calls += more
    plan["parts"], more = inspect_calls(output, os.path.join(scratch, "output"))
    calls += more
    plan["source_parts"] = None
    if "--toc" not in opts and os.path.splitext(source)[1].lower() in (".mobi", ".prc", ".azw", ".azw3"):
        plan["source_parts"], more = inspect_calls(source, os.path.join(scratch, "source"))
        calls += more
    return plan, calls


def evaluate(job, plan):
    """Compares calibre's reading of the output with the expectation; prints the differences and
    returns the exit status of the job."""
    source, output, scratch, opts = job
    failures = []

    def check(name, ok, detail):
        if not ok:
            failures.append((name, detail))

    try:
        theirs = read_view(plan["theirs"])
        ours = read_view(plan["ours"])
        parts = read_inspect(plan["parts"])
        source_entries = None
        source_names_cover = True
        if plan["source_parts"]:
            source_parts = read_inspect(plan["source_parts"])
            if "mobi8" not in source_parts and source_parts.get("mobi6", {}).get("entries"):
                source_entries = source_parts["mobi6"]["entries"]
            # Without a cover record (EXTH 201) the reader shows a MOBI book's first picture as its
            # cover; no record of ours can be asked to name it then.
            source_names_cover = any(201 in p["exth"] for p in source_parts.values())
    except (ToolError, OSError, zipfile.BadZipFile, ET.ParseError) as e:
        print(e)
        return 2

    want_title = opts.get("--title", theirs["meta"].get("Title", ""))
    # A book without a title or authors gets them from its file name or the reader's default.
    check("title", ours["meta"].get("Title", "") == want_title or want_title == "",
          f"title {ours['meta'].get('Title')!r}, expected {want_title!r}")
    want_authors = opts.get("--authors", theirs["meta"].get("Author(s)", ""))
    got_authors = re.sub(r"\s*\[[^\]]*\]$", "", ours["meta"].get("Author(s)", ""))
    want_authors = re.sub(r"\s*\[[^\]]*\]$", "", want_authors)
    check("authors", got_authors == want_authors or want_authors == "",
          f"authors {got_authors!r}, expected {want_authors!r}")
    # A book without a date may carry the day it was written; a year stands for any day of it.
    want_date = opts.get("--date", theirs["meta"].get("Published", "")[:10])
    got_date = ours["meta"].get("Published", "")[:10]
    check("date", got_date.startswith(want_date), f"published {got_date!r}, expected {want_date!r}")

    if "--no-cover" in opts:
        want_cover = b""
    elif "--cover" in opts:
        want_cover = open(opts["--cover"], "rb").read()
    else:
        # A book without a cover may come out with one (its first picture), or without: the reader
        # then shows its first picture either way, so only a named cover record is checked below.
        want_cover = theirs["cover"] or None
    # ebook-meta hands other pictures out as JPEG: those are compared in the container below.
    if want_cover is None:
        pass
    elif not want_cover or want_cover[:3] == b"\xff\xd8\xff":
        check("cover", ours["cover"] == want_cover,
              f"cover of {len(ours['cover'])} bytes, expected {len(want_cover)} bytes (same bytes: no)")
    else:
        check("cover", bool(ours["cover"]), "no cover, expected one")

    if "--text" in opts:
        text = open(opts["--text"], encoding="utf-8", errors="replace").read()
        head = text.find("Generate From:")
        if head >= 0:
            text = text[text.find("\n", head) + 1:]
        theirs["text"] = words(re.sub(r" \[image[^\]]*\] ", " ", text))
    if "--toc" in opts:
        theirs["toc"] = []
        for line in open(opts["--toc"], encoding="utf-8"):
            depth, _, label = line.rstrip("\n").partition("\t")
            theirs["toc"].append((int(depth), " ".join(label.split())))
    # The text word for word, white space aside: the reader runs table cells together in one format
    # ("DayHigh water") and not in another.
    a, b = "".join(ours["text"]), "".join(theirs["text"])
    if a != b:
        n = 0
        while n < len(a) and n < len(b) and a[n] == b[n]:
            n += 1
        failures.append(("text", f"text differs at character {n} of {len(a)} (expected {len(b)}), "
                                  "white space aside:\n"
                                  f"  ours:     {a[max(0, n - 60):n + 80]}\n"
                                  f"  expected: {b[max(0, n - 60):n + 80]}"))
    kf8 = "mobi8" in parts
    if kf8 and source_entries is not None:
        # A MOBI 6 source: the reader takes its table of contents from its contents page, so the
        # entries of its NCX index are the expectation (in any order: the index lists them level by
        # level).
        got, want = sorted(ours["toc"]), sorted(source_entries)
        check("toc", got == want, f"table of contents of {len(got)} entries, expected the source's NCX index of "
                                  f"{len(want)}:\n  ours:     {got[:12]}\n  expected: {want[:12]}")
        check("structure", (parts["mobi8"]["ncx"] or 0) == len(want),
              f"mobi8: the NCX index holds {parts['mobi8']['ncx']} entries, expected {len(want)}")
    elif kf8:
        # The reader's table of contents of a KF8 part is its NCX index, in order with its depths.
        if theirs["toc"]:
            check("toc", ours["toc"] == theirs["toc"],
                  f"table of contents of {len(ours['toc'])} entries, expected {len(theirs['toc'])}:\n"
                  f"  ours:     {ours['toc'][:12]}\n  expected: {theirs['toc'][:12]}")
        check("structure", (parts["mobi8"]["ncx"] or 0) == len(theirs["toc"]),
              f"mobi8: the NCX index holds {parts['mobi8']['ncx']} entries, expected {len(theirs['toc'])}")
    elif "--toc" in opts and parts:
        # The reader gives a MOBI 6 book's table of contents flat and may take it from a contents page;
        # the entries of its NCX index, with their depths, are compared instead (in any order: the
        # index lists them level by level).
        got = sorted(parts["mobi6"]["entries"])
        want = sorted(theirs["toc"])
        check("toc", got == want, f"NCX index of {len(got)} entries, expected {len(want)}:\n"
                                  f"  ours:     {got[:12]}\n  expected: {want[:12]}")
    else:
        # Both books read by the same MOBI 6 road: the labels in order.
        a = [label for _, label in ours["toc"]]
        b = [label for _, label in theirs["toc"]]
        check("toc", a == b, f"table of contents of {len(a)} entries, expected {len(b)}:\n"
                             f"  ours:     {a[:12]}\n  expected: {b[:12]}")

    if not parts:
        failures.append(("structure", "calibre-debug found neither a MOBI 6 nor a KF8 part"))
    for part, p in sorted(parts.items()):
        covers = p["exth"].get(201, [])
        chosen = "--cover" in opts or "--no-cover" in opts
        if want_cover is None or (not source_names_cover and not chosen):
            ok = not covers or (len(covers) == 1 and covers[0].isdigit() and int(covers[0]) + 1 in p["images"])
            check("cover", ok, f"{part}: EXTH 201 {covers} names no picture")
        elif want_cover:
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
    # A known difference that is gone is a fault fixed: its row must go, or it would hide a return.
    for name in sorted(known - {name for name, _ in failures}):
        print(f"{name}: known difference no longer seen; remove its row from the table of known differences")
        bad += 1
    print(f"calibre read {os.path.basename(output)}: {len(ours['text'])} words, {len(ours['toc'])} contents "
          f"entries, parts {sorted(parts)}; {bad} difference(s)")
    return 1 if bad else 0


def run_jobs(jobs):
    """Makes what every job needs in one calibre-debug process, then evaluates each job; returns the
    exit status of each (2 for all when a tool is missing or fails)."""
    pending = []
    plans = []
    calls = []
    global config_dir
    try:
        for job in jobs:
            plan, more = plan_job(job, pending)
            plans.append(plan)
            calls += more
        config_dir = os.path.join(jobs[0][2], "calibre-config")
        os.makedirs(config_dir, exist_ok=True)
        run_calls(calls)
    except (ToolError, OSError) as e:
        for work, _, _ in pending:
            shutil.rmtree(work, ignore_errors=True)
        return [str(e)] * len(jobs)
    finish_views(pending)
    return plans


def main():
    args = sys.argv[1:]
    if args[:1] == ["--jobs"] and len(args) == 2:
        # Many jobs, one a line (each job's arguments quoted as for a shell), read in one calibre process.
        # Each job's report is printed between "@@@ job N" and "@@@ job N exit STATUS".
        lines = [line.rstrip("\n") for line in open(args[1], encoding="utf-8") if line.strip()]
        try:
            jobs = [parse_job(shlex.split(line)) for line in lines]
        except ValueError as e:
            print(e)
            return 2
        plans = run_jobs(jobs)
        for n, (job, plan) in enumerate(zip(jobs, plans)):
            print(f"@@@ job {n}")
            if isinstance(plan, str):
                print(plan)
                status = 2
            else:
                status = evaluate(job, plan)
            print(f"@@@ job {n} exit {status}")
            sys.stdout.flush()
        return 0
    try:
        job = parse_job(args)
    except ValueError as e:
        print(e)
        return 2
    plan = run_jobs([job])[0]
    if isinstance(plan, str):
        print(plan)
        return 2
    return evaluate(job, plan)


config_dir = ""

if __name__ == "__main__":
    sys.exit(main())
