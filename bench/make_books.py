#!/usr/bin/env python3
"""Grows the repository's test books to a given size, for the scale bench.

    make_books.py KIND MEGABYTES OUT [FIXTURES]

KIND is one of
  epub  the almanac EPUB (epub/epub2-fonts-cover.epub) with its chapters, notes, contents page and
        picture repeated as sets of their own (ch01_k0001.xhtml ...), every link and picture of a set
        pointing into that set, and the table of contents listing every set with its sections;
  txt   the UTF-8 text (txt/utf8.txt) repeated;
  fb2   the UTF-8 FictionBook (fb2/book-utf8.fb2) with its first body's sections repeated, each copy with
        a picture of its own (a binary per copy).
The book grows until its file reaches MEGABYTES * 2^20 bytes (the EPUB by its compressed size, so about
a third of it is pictures). Output is the same for the same arguments.
"""
import os
import re
import sys
import zipfile

MB = 1 << 20


def fixture(root, rel):
    with open(os.path.join(root, rel), "rb") as f:
        return f.read()


def make_txt(target, out, root):
    text = fixture(root, "txt/utf8.txt")
    with open(out, "wb") as f:
        written = 0
        while written < target:
            f.write(text)
            f.write(b"\n")
            written += len(text) + 1


def make_fb2(target, out, root):
    book = fixture(root, "fb2/book-utf8.fb2").decode("utf-8")
    body_start = book.index("<body>")
    body_end = book.index("</body>", body_start)
    head = book[:body_start + len("<body>")]
    sections = book[body_start + len("<body>"):body_end]
    rest = book[body_end:]  # the end of the first body, the notes body and the binaries
    binaries_at = rest.index("<binary")
    notes, binaries = rest[:binaries_at], rest[binaries_at:]
    m = re.search(r'<binary id="lighthouse.png"[^>]*>(.*?)</binary>', binaries, re.S)
    picture = m.group(1)
    binaries = binaries.replace("</FictionBook>", "")
    with open(out, "w", encoding="utf-8", newline="") as f:
        f.write(head)
        size = len(head.encode()) + len(notes.encode()) + len(binaries.encode())
        per_copy = []
        copy = 0
        while size < target:
            copy += 1
            tag = "_k%04d" % copy
            text = re.sub(r'id="([^"]+)"', lambda g: 'id="%s%s"' % (g.group(1), tag), sections)
            text = text.replace('l:href="#lighthouse.png"', 'l:href="#lighthouse%s.png"' % tag)
            f.write(text)
            pic = '<binary id="lighthouse%s.png" content-type="image/png">%s</binary>\n' % (tag, picture)
            per_copy.append(pic)
            size += len(text.encode()) + len(pic.encode())
        f.write(notes)
        f.write(binaries)
        for pic in per_copy:
            f.write(pic)
        f.write("</FictionBook>\n")


def make_epub(target, out, root):
    src = zipfile.ZipFile(os.path.join(root, "epub/epub2-fonts-cover.epub"))
    files = {n: src.read(n) for n in src.namelist()}
    opf = files["OEBPS/content.opf"].decode("utf-8")
    ncx = files["OEBPS/toc.ncx"].decode("utf-8")
    repeated = ["contents", "ch01", "ch02", "ch03", "ch04", "ch05", "ch06", "notes"]

    def set_name(name, tag):
        return name + tag + ".xhtml"

    def rename_links(text, tag):
        for name in repeated:
            text = text.replace('"%s.xhtml' % name, '"%s' % set_name(name, tag))
        return text.replace("../Images/lighthouse.png", "../Images/lighthouse%s.png" % tag)

    nav = re.search(r"<navMap>(.*?)</navMap>", ncx, re.S).group(1)
    # The set's navigation points: every one but the colophon's, which stays once at the end.
    colophon_at = nav.index('<navPoint id="np-colophon"')
    set_nav, end_nav = nav[:colophon_at], nav[colophon_at:]

    z = zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED)
    z.writestr(zipfile.ZipInfo("mimetype"), files["mimetype"], zipfile.ZIP_STORED)
    for name in ("META-INF/container.xml", "OEBPS/Text/cover.xhtml", "OEBPS/Text/titlepage.xhtml",
                 "OEBPS/Text/colophon.xhtml", "OEBPS/Styles/book.css", "OEBPS/Images/cover.jpg",
                 "OEBPS/Fonts/wren-segment.ttf"):
        z.writestr(name, files[name])
    items, spine, navs = [], [], []
    copy = 0
    # The package and contents files written last grow with the sets: room is kept for them.
    while z.fp.tell() + 300 * copy + 4000 < target:
        copy += 1
        tag = "_k%04d" % copy
        for name in repeated:
            text = rename_links(files["OEBPS/Text/%s.xhtml" % name].decode("utf-8"), tag)
            z.writestr("OEBPS/Text/" + set_name(name, tag), text.encode("utf-8"))
            items.append('<item id="%s%s" href="Text/%s" media-type="application/xhtml+xml"/>'
                         % (name, tag, set_name(name, tag)))
            spine.append('<itemref idref="%s%s"/>' % (name, tag))
        z.writestr("OEBPS/Images/lighthouse%s.png" % tag, files["OEBPS/Images/lighthouse.png"])
        items.append('<item id="img-lighthouse%s" href="Images/lighthouse%s.png" media-type="image/png"/>'
                     % (tag, tag))
        text = rename_links(set_nav.replace('src="Text/', 'src="'), tag).replace('src="', 'src="Text/')
        navs.append(re.sub(r'id="(np-[^"]+)"', lambda g: 'id="%s%s"' % (g.group(1), tag), text))

    manifest = re.sub(r'<item id="(contents|ch0\d|notes|img-lighthouse)"[^>]*/>\n', "", opf)
    manifest = manifest.replace("</manifest>", "\n".join(items) + "\n</manifest>")
    first = repeated[0] + "_k0001"
    spine_text = re.sub(r'<itemref idref="(contents|ch0\d|notes)"/>\n', "", manifest)
    spine_text = spine_text.replace('<itemref idref="colophon"/>',
                                    "\n".join(spine) + '\n<itemref idref="colophon"/>')
    package = spine_text.replace('href="Text/contents.xhtml"', 'href="Text/%s.xhtml"' % first)
    package = package.replace('href="Text/ch01.xhtml"', 'href="Text/ch01_k0001.xhtml"')
    z.writestr("OEBPS/content.opf", package.encode("utf-8"))
    all_nav = "".join(navs) + end_nav
    order = [0]

    def renumber(_):
        order[0] += 1
        return 'playOrder="%d"' % order[0]

    all_nav = re.sub(r'playOrder="\d+"', renumber, all_nav)
    z.writestr("OEBPS/toc.ncx", ncx.replace(nav, all_nav).encode("utf-8"))
    z.close()


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    kind, megabytes, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    root = sys.argv[4] if len(sys.argv) > 4 else os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures")
    target = int(megabytes * MB)
    {"epub": make_epub, "txt": make_txt, "fb2": make_fb2}[kind](target, out, root)


if __name__ == "__main__":
    main()
