#!/usr/bin/env python3
"""Checks an OPF folder written by the converter with outside readers.

Usage: opf_folder_check.py FOLDER OPFNAME OUT.epub [--container] [--no-epubcheck]

Reads FOLDER/OPFNAME and the NCX its manifest names with Python's XML parser: every manifest href
and the file part of every NCX content src must name a file inside the folder. With --container,
META-INF/container.xml must name OPFNAME. xmllint must accept the package document, the NCX and the
container file. The folder is then zipped as an EPUB (stored "mimetype" first) to OUT.epub, and
epubcheck must report no error (with --no-epubcheck the caller checks OUT.epub, together with other
books in one epubcheck run). Prints every problem; exit 0 when there is none.
"""
import os
import posixpath
import shutil
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

OPF = "{http://www.idpf.org/2007/opf}"
NCX = "{http://www.daisy.org/z3986/2005/ncx/}"
CONTAINER = "{urn:oasis:names:tc:opendocument:xmlns:container}"


def inside(folder, rel):
    path = os.path.realpath(os.path.join(folder, rel))
    return path.startswith(os.path.realpath(folder) + os.sep) and os.path.isfile(path)


def main():
    folder, opf_name, epub = sys.argv[1:4]
    want_container = "--container" in sys.argv[4:]
    problems = []
    xml_files = [opf_name]
    root = ET.parse(os.path.join(folder, opf_name)).getroot()
    ncx_href = None
    for item in root.iter(OPF + "item"):
        href = urllib.parse.unquote(item.get("href", ""))
        if not inside(folder, href):
            problems.append("manifest names a missing file: " + href)
        if item.get("media-type") == "application/x-dtbncx+xml":
            ncx_href = href
    if not ncx_href:
        problems.append("no NCX in the manifest")
    else:
        xml_files.append(ncx_href)
        base = posixpath.dirname(ncx_href)
        for content in ET.parse(os.path.join(folder, ncx_href)).getroot().iter(NCX + "content"):
            src = urllib.parse.unquote(content.get("src", "").split("#")[0])
            if not inside(folder, posixpath.join(base, src)):
                problems.append("NCX names a missing file: " + src)
    if want_container:
        xml_files.append("META-INF/container.xml")
        rootfile = ET.parse(os.path.join(folder, "META-INF/container.xml")).getroot().find(
            ".//" + CONTAINER + "rootfile")
        if rootfile is None or rootfile.get("full-path") != opf_name:
            problems.append("container.xml does not name " + opf_name)

    if not shutil.which("xmllint"):
        problems.append("xmllint is missing (scripts/install-deps.sh installs it)")
    else:
        run = subprocess.run(["xmllint", "--noout"] + [os.path.join(folder, f) for f in xml_files],
                             capture_output=True, text=True)
        if run.returncode != 0:
            problems.append("xmllint: " + run.stderr)

    with zipfile.ZipFile(epub, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        if not want_container:
            z.writestr("META-INF/container.xml",
                       '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:'
                       'opendocument:xmlns:container"><rootfiles><rootfile full-path="%s" '
                       'media-type="application/oebps-package+xml"/></rootfiles></container>' % opf_name)
        for top, _, names in os.walk(folder):
            for name in sorted(names):
                path = os.path.join(top, name)
                z.write(path, os.path.relpath(path, folder), zipfile.ZIP_DEFLATED)
    jar = "/usr/share/java/epubcheck.jar"
    if "--no-epubcheck" in sys.argv[4:]:
        pass
    elif not shutil.which("java") or not os.path.isfile(jar):
        problems.append("epubcheck is missing (scripts/install-deps.sh installs it)")
    else:
        run = subprocess.run(["java", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-jar", jar, epub],
                             capture_output=True, text=True)
        out = run.stdout + run.stderr
        if "EPUBCheck completed" not in out:
            problems.append("epubcheck did not complete:\n" + out)
        for line in out.splitlines():
            if line.startswith(("ERROR(", "FATAL(")):
                problems.append(line)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
