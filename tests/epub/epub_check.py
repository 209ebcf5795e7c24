#!/usr/bin/env python3
"""Reads an EPUB the way a reading system does and reports what the tests check.

Usage: epub_check.py BOOK.epub

Prints one JSON object: "title", "creators", "languages" (from the package document), "spine"
(entry names in reading order), "text" (the visible text of the spine's documents, in order),
"rtl" (the spine's page-progression-direction is rtl), "writingMode" (the primary-writing-mode meta), "stylesheets" (entry name -> the style sheet
hrefs it links), "xmllang" (entries whose html element has xml:lang), "sizes" (entry -> bytes) and
"errors": every document that is no well-formed XML, and every link, picture, style sheet,
table-of-contents or guide target that names a missing entry or a missing id.
"""
import json
import posixpath
import sys
import urllib.parse
import xml.etree.ElementTree as ET
import zipfile

XHTML = "{http://www.w3.org/1999/xhtml}"
OPF = "{http://www.idpf.org/2007/opf}"
DC = "{http://purl.org/dc/elements/1.1/}"
NCX = "{http://www.daisy.org/z3986/2005/ncx/}"
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


def local(tag):
    return tag.rsplit("}", 1)[-1] if isinstance(tag, str) else ""


def visible_text(elem, out):
    name = local(elem.tag)
    if name in ("head", "script", "style"):
        return
    # Blanks between the cells of a table row are layout, not text.
    keep = lambda t: t and not (name == "tr" and not t.strip())
    if keep(elem.text):
        out.append(elem.text)
    for child in elem:
        visible_text(child, out)
        if keep(child.tail):
            out.append(child.tail)


def main():
    path = sys.argv[1]
    errors = []
    result = {"errors": errors}
    z = zipfile.ZipFile(path)
    names = set(z.namelist())
    infos = z.infolist()
    if not infos or infos[0].filename != "mimetype" or infos[0].compress_type != zipfile.ZIP_STORED:
        errors.append("mimetype is not the first, stored entry")
    container = ET.fromstring(z.read("META-INF/container.xml"))
    rootfile = container.find(".//{urn:oasis:names:tc:opendocument:xmlns:container}rootfile")
    opf_path = rootfile.get("full-path")
    opf_dir = posixpath.dirname(opf_path)
    opf = ET.fromstring(z.read(opf_path))
    meta = opf.find(OPF + "metadata")
    result["title"] = [e.text or "" for e in meta.iter(DC + "title")]
    result["creators"] = [e.text or "" for e in meta.iter(DC + "creator")]
    result["languages"] = [e.text or "" for e in meta.iter(DC + "language")]
    manifest = {}
    for item in opf.find(OPF + "manifest"):
        href = urllib.parse.unquote(item.get("href"))
        entry = posixpath.normpath(posixpath.join(opf_dir, href))
        manifest[item.get("id")] = (entry, item.get("media-type"))
        if entry not in names:
            errors.append("manifest item missing: " + entry)
    spine = opf.find(OPF + "spine")
    result["rtl"] = spine.get("page-progression-direction") == "rtl"
    result["writingMode"] = ""
    for m in meta.iter(OPF + "meta"):
        if m.get("name") == "primary-writing-mode":
            result["writingMode"] = m.get("content") or ""
    order = [manifest[i.get("idref")][0] for i in spine if i.get("idref") in manifest]
    result["spine"] = order

    ids = {}
    docs = {}
    for entry, media in manifest.values():
        if media != "application/xhtml+xml" or entry not in names:
            continue
        try:
            root = ET.fromstring(z.read(entry))
        except ET.ParseError as e:
            errors.append("not well-formed: %s: %s" % (entry, e))
            continue
        docs[entry] = root
        ids[entry] = {e.get("id") for e in root.iter() if e.get("id") is not None}

    def check(base_dir, href, where):
        parsed = urllib.parse.urlsplit(href)
        if parsed.scheme or href.startswith("//"):
            return
        target = urllib.parse.unquote(parsed.path)
        entry = posixpath.normpath(posixpath.join(base_dir, target)) if target else None
        if entry is None:
            return
        if entry not in names:
            errors.append("%s: %s names a missing entry" % (where, href))
            return
        if parsed.fragment and entry in ids and parsed.fragment not in ids[entry]:
            errors.append("%s: %s names a missing id" % (where, href))

    text = []
    stylesheets = {}
    xmllang = []
    for entry, root in docs.items():
        base = posixpath.dirname(entry)
        if root.get(XML_LANG) is not None:
            xmllang.append(entry)
        stylesheets[entry] = []
        for e in root.iter():
            name = local(e.tag)
            if name == "a" and e.get("href"):
                check(base, e.get("href"), entry)
            elif name == "img" and e.get("src"):
                check(base, e.get("src"), entry)
            elif name == "image":
                ref = e.get("{http://www.w3.org/1999/xlink}href") or e.get("xlink:href") or e.get("src")
                if ref:
                    check(base, ref, entry)
            elif name == "link" and e.get("href"):
                check(base, e.get("href"), entry)
                if (e.get("rel") or "").lower() == "stylesheet":
                    stylesheets[entry].append(e.get("href"))
    for entry in order:
        if entry in docs:
            body = docs[entry].find(XHTML + "body")
            if body is not None:
                visible_text(body, text)
                text.append(" ")
    result["text"] = "".join(text)
    result["stylesheets"] = stylesheets
    result["xmllang"] = xmllang
    result["sizes"] = {n: z.getinfo(n).file_size for n in names}

    toc_id = spine.get("toc")
    if toc_id in manifest:
        ncx_entry = manifest[toc_id][0]
        ncx = ET.fromstring(z.read(ncx_entry))
        points = 0
        for content in ncx.iter(NCX + "content"):
            points += 1
            check(posixpath.dirname(ncx_entry), content.get("src", ""), "toc")
        result["tocEntries"] = points
    else:
        errors.append("spine names no NCX")
    guide = opf.find(OPF + "guide")
    if guide is not None:
        for ref in guide:
            check(opf_dir, ref.get("href", ""), "guide")
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
