#!/usr/bin/env python3
"""Writes ZIP archives the way other software does, for the archive reader tests.

Usage: make_zips.py FOLDER. Every archive NAME.zip gets NAME.zip.list with one line per file entry:
name, size and CRC-32 separated by tabs."""
import io
import os
import sys
import zipfile
import zlib


def content(name, size):
    seed = zlib.crc32(name.encode())
    out = bytearray()
    while len(out) < size:
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out += (b"line %d of %s; " % (seed % 1000, name.encode()))
    return bytes(out[:size])


def noise(size):
    seed, out = 7, bytearray()
    for _ in range(size):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((seed >> 16) & 0xFF)
    return bytes(out)


FILES = [
    ("mimetype", b"application/epub+zip", zipfile.ZIP_STORED),
    ("META-INF/container.xml", content("container", 300), zipfile.ZIP_DEFLATED),
    ("OEBPS/Text/ch01.xhtml", content("ch01", 5000), zipfile.ZIP_DEFLATED),
    ("OEBPS/Images/pic.bin", noise(3000), zipfile.ZIP_STORED),
    ("OEBPS/empty.txt", b"", zipfile.ZIP_DEFLATED),
]
# Stored data of these lengths puts the following signature across the 32 KiB read blocks.
FILES += [("OEBPS/Blocks/b%d.bin" % n, noise(n), zipfile.ZIP_STORED) for n in (32766, 32767, 32768, 32769)]


class Unseekable(io.RawIOBase):
    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, b):
        self.sink.write(b)
        return len(b)


def build(path, files, stream=False, comment=b""):
    with open(path, "wb") as raw:
        target = Unseekable(raw) if stream else raw
        with zipfile.ZipFile(target, "w") as z:
            z.comment = comment
            for name, data, method in files:
                info = zipfile.ZipInfo(name, date_time=(2024, 3, 15, 12, 30, 0))
                info.compress_type = method
                z.writestr(info, data)
    with open(path + ".list", "w") as listing:
        for name, data, _ in files:
            if data:
                listing.write("%s\t%d\t%d\n" % (name, len(data), zlib.crc32(data)))


def main():
    folder = sys.argv[1]
    p = lambda name: os.path.join(folder, name)
    build(p("plain.zip"), FILES)
    build(p("stream.zip"), FILES, stream=True)
    build(p("comment.zip"), FILES, comment=b"c" * 1000)
    # Junk after the end record, with a false end record in it.
    build(p("junk.zip"), FILES)
    with open(p("junk.zip"), "ab") as f:
        f.write(b"PK\x05\x06" + b"\xff" * 18 + b"trailing junk " * 300)
    # An end record out of reach of the search: the archive is read from its local headers.
    build(p("farjunk.zip"), FILES)
    with open(p("farjunk.zip"), "ab") as f:
        f.write(b"x" * 70000)
    # Streamed entries without any central directory.
    build(p("stream-cut.zip"), FILES, stream=True)
    with zipfile.ZipFile(p("stream-cut.zip")) as z:
        cut = z.start_dir
    with open(p("stream-cut.zip"), "r+b") as f:
        f.truncate(cut)


if __name__ == "__main__":
    main()
