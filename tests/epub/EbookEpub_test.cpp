// EPUB reading: the book model from hand-made archives, DRM detection, and the console commands g and c
// on the sample books (checked with Python's zipfile and HTML parser as the outside reader).
#include "epub/EbookEpub.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Core/ResultCode.h"
#include "Core/Zip.h"
#include "TestSupport.h"
#include "epub/Epub.h"
#include "epub/EpubDrm.h"
#include "epub/ParseOpf.h"

using namespace vexon;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using V = std::vector<std::string>;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes an archive of the entries (in order) to path.
void WriteArchive(const std::string& path, const Entries& entries) {
  // Builds one ZipEntry for each pair and keeps the given order, so "mimetype" comes first in the
  // archive when a test lists it first, as the EPUB container format expects.
  std::vector<ZipEntry> list;
  for (const auto& e : entries) {
    ZipEntry z;
    z.m_strName = e.first;
    z.m_strData = e.second;
    // Method 0 stores and method 8 deflates. EPUB wants the mimetype entry uncompressed, so it
    // alone is stored.
    z.m_nMethod = e.first == "mimetype" ? 0 : 8;
    list.push_back(z);
  }
  CZip zip;
  // A fatal assertion in a helper returns from the helper only. If writing fails, the failure is
  // recorded but the calling test runs on with whatever lies at path.
  ASSERT_EQ(0, zip.Compress(path, list, false, false));
}

// Points at OEBPS/content.opf, so an archive using this container must hold its OPF under exactly
// that name, and relative hrefs in the tests start from OEBPS/.
const char* kContainer =
    "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
    "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
    "</rootfiles></container>";

// Both arguments are pasted in as raw XML without escaping, so callers must pass well-formed
// elements. The title is fixed to "T".
std::string Opf(const std::string& manifest, const std::string& spine) {
  return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></metadata>"
         "<manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>";
}

// The body is inserted unescaped. The xmlns attribute and the tags also make the result
// recognisable as readable text, which the "plain" case of DrmSample needs.
std::string Page(const std::string& body) {
  return "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>p</title></head><body>" +
         body + "</body></html>";
}

// The href goes in exactly as given, so percent escapes, "./" and "../" reach the OPF reader
// untouched and the tests can check how it resolves them.
std::string Item(const std::string& id, const std::string& href, const std::string& type) {
  return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\"/>";
}

// What a conversion leaves for the assertions: the return code, which stays -1 until Convert_Input
// has returned, and the unpack folder, whose path ends in a slash so that archive names can be
// appended directly.
struct Read {
  int32_t result = -1;
  std::string work;
};

// Writes the entries as book.epub, makes a work folder next to it and runs Convert_Input on both.
// The book is passed by reference because the test reads its metadata afterwards. The name picks
// the scratch folder, so each call needs its own to keep the unpacked files of different cases
// apart.
Read ConvertInput(CEbookEpub& book, const std::string& name, const Entries& entries) {
  const std::string dir = ScratchDir("epubread_" + name);
  WriteArchive(dir + "book.epub", entries);
  Read r;
  r.work = dir + "work/";
  RunShell("mkdir -p '" + r.work + "'");
  ConvertInputParams params;
  params.m_strTempDir = r.work;
  r.result = book.Convert_Input(dir + "book.epub", params);
  return r;
}

std::string Cmd() { return testsupport::BinDir() + "VexonCmd"; }
std::string Script(const std::string& name) { return std::string(VEXON_SOURCE_DIR) + "/tests/epub/scripts/" + name; }
// Feeds the file through standard input so that md5sum prints no file name. The text is only
// compared with an earlier result for the same book, to show that a command left it unchanged.
std::string Md5(const std::string& path) {
  std::string out;
  RunShell("md5sum < '" + path + "'", &out);
  return out;
}

}  // namespace

// The text must start, after optional blanks, with an XML declaration or a package tag. A
// namespace prefix may hold letters, digits and hyphens or even be empty, as in "<:package>", but
// no space, and the tag name is case-sensitive.
TEST(EbookEpub, IsOpfText) {
  const struct {
    const char* text;
    bool opf;
  } cases[] = {
      {"<?xml version=\"1.0\"?>", true}, {"  <package version=\"2.0\">", true}, {"<opf:package>", true},
      {"<a-b9:package>", true},          {"<:package>", true},                  {"<PACKAGE>", false},
      {"<html>", false},                 {"package", false},                    {"", false},
      {"<x y:package>", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.opf, CEbookEpub::IsOpfText(c.text)) << c.text;
}

// Follows six itemrefs into four pages. "C1" repeats c1 and is skipped, c2 and c3 are different
// ids for one path and both stay, and "missing" names no manifest item and is passed over without
// an error. The item "bin" becomes a page although its media type is application/octet-stream.
TEST(EbookEpub, ManifestAndSpineBecomeTheFileLists) {
  CEbookEpub book;
  const std::string manifest =
      Item("c1", "Text/ch%201.xhtml", "application/xhtml+xml") + Item("c2", "./Text/c2.xhtml", "text/html") +
      Item("c3", "Text/c2.xhtml", "application/xhtml+xml") + Item("unused", "Text/u.xhtml", "application/xhtml+xml") +
      Item("css", "Styles/a+b.css", "text/css") + Item("font", "Fonts/f.ttf", "application/x-font-ttf") +
      Item("bin", "Text/raw.htm", "application/octet-stream") + Item("ncx", "toc.ncx", "application/x-dtbncx+xml");
  const std::string spine = "<itemref idref=\"c1\"/><itemref idref=\"C1\"/><itemref idref=\"c2\"/>"
                            "<itemref idref=\"c3\"/><itemref idref=\"bin\"/><itemref idref=\"missing\"/>";
  // The archive leaves out the stylesheet and the NCX on purpose of the lists: both are still
  // recorded from the manifest, and their absence does not fail the read.
  const Read r = ConvertInput(book, "lists",
                              {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer},
                               {"OEBPS/content.opf", Opf(manifest, spine)},
                               {"OEBPS/Text/ch 1.xhtml", Page("<p>one</p>")},
                               {"OEBPS/Text/c2.xhtml", Page("<p>two</p>")},
                               {"OEBPS/Text/raw.htm", Page("<p>raw</p>")},
                               {"OEBPS/Fonts/f.ttf", "font bytes"}});
  ASSERT_EQ(kResultOk, r.result);
  const CMetaData& m = *book.GetBookMeta();
  // A repeated idref (any case) once; two items with the same href twice; "./" dropped; decoded.
  EXPECT_EQ(V({"Text/ch 1.xhtml", "Text/c2.xhtml", "Text/c2.xhtml", "Text/raw.htm"}), m.m_HtmlList);
  // Resources not in the spine are kept, fonts included; the NCX and text items are not resources.
  EXPECT_EQ(V({"Styles/a b.css", "Fonts/f.ttf"}), m.m_SourceList);
  // The folder part of the container's full-path, with its slash. While m_bOpfRelative is true,
  // the paths in the lists count from here, not from the archive root.
  EXPECT_EQ("OEBPS/", m.m_strOpfFolder);
  EXPECT_EQ("toc.ncx", m.m_strNcxPath);
  EXPECT_TRUE(m.m_bOpfRelative);
  EXPECT_TRUE(m.m_bHasOpfFolder);
  EXPECT_EQ("font bytes", ReadFileBytes(r.work + "OEBPS/Fonts/f.ttf"));
}

// An href that climbs out of OEBPS/ cannot be written relative to it, so all paths switch to the
// archive root: "Text/c1.xhtml" becomes "OEBPS/Text/c1.xhtml" and "../Images/a.jpg" becomes
// "Images/a.jpg".
TEST(EbookEpub, DotDotHrefsRebaseBothLists) {
  CEbookEpub book;
  const std::string manifest = Item("c1", "Text/c1.xhtml", "application/xhtml+xml") +
                               Item("img", "../Images/a.jpg", "image/jpeg");
  const Read r = ConvertInput(book, "rebase",
                              {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer},
                               {"OEBPS/content.opf", Opf(manifest, "<itemref idref=\"c1\"/>")},
                               {"OEBPS/Text/c1.xhtml", Page("<p>one</p>")},
                               {"Images/a.jpg", "\xFF\xD8\xFF\xE0 jpeg"}});
  ASSERT_EQ(kResultOk, r.result);
  const CMetaData& m = *book.GetBookMeta();
  EXPECT_EQ(V({"OEBPS/Text/c1.xhtml"}), m.m_HtmlList);
  EXPECT_EQ(V({"Images/a.jpg"}), m.m_SourceList);
  // The flag and the content directory must change together with the lists. With root-based paths
  // the base is the work folder itself; adding OEBPS/ again would give paths that do not exist.
  EXPECT_FALSE(m.m_bOpfRelative);
  EXPECT_EQ(r.work, m.GetContentDirectory(r.work));
}

// A spine may name pictures directly. Each gets a generated page named after the picture's file
// name plus ".html", placed in the OPF folder even if the picture lies deeper, so img/p2.png gives
// p2.png.html with the source "img/p2.png".
TEST(EbookEpub, ImageOnlySpineGetsOnePagePerImage) {
  CEbookEpub book;
  const std::string manifest =
      Item("p1", "./p1.jpg", "image/jpeg") + Item("p2", "img/p2.png", "image/png");
  // In the picture bytes, a space follows the last hex escape because a C++ hex escape takes in
  // all hex digits after it; without the space, a following letter such as "e" could become part
  // of the byte.
  const Read r = ConvertInput(book, "images",
                              {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer},
                               {"OEBPS/content.opf", Opf(manifest, "<itemref idref=\"p1\"/><itemref idref=\"p2\"/>")},
                               {"OEBPS/p1.jpg", "\xFF\xD8\xFF\xE0 one"},
                               {"OEBPS/img/p2.png", "\x89PNG\r\n\x1A\n two"}});
  ASSERT_EQ(kResultOk, r.result);
  const CMetaData& m = *book.GetBookMeta();
  EXPECT_EQ(V({"p1.jpg.html", "p2.png.html"}), m.m_HtmlList);
  EXPECT_NE(std::string::npos, ReadFileBytes(r.work + "OEBPS/p1.jpg.html").find("src=\"p1.jpg\""));
  EXPECT_NE(std::string::npos, ReadFileBytes(r.work + "OEBPS/p2.png.html").find("src=\"img/p2.png\""));
  // xmllint with --noout exits with 0 only if the generated page parses as well-formed XML.
  EXPECT_EQ(0, RunShell("xmllint --noout '" + r.work + "OEBPS/p2.png.html'"));
}

TEST(EbookEpub, PicturesAndSvgDocumentsOfAMixedSpineBecomePagesInReadingOrder) {
  CEbookEpub book;
  const std::string manifest = Item("c1", "Text/c1.xhtml", "application/xhtml+xml") +
                               Item("pic", "../Images/p.jpg", "image/jpeg") + Item("svg", "Text/d.svg", "image/svg+xml") +
                               Item("css", "Styles/s.css", "text/css") +
                               Item("ncx", "toc.ncx", "application/x-dtbncx+xml");
  // The table of contents points at the picture and the drawing, not at pages. These targets have
  // to move to the generated pages, or the entries would lead to files that are not in the page
  // list.
  const std::string ncx =
      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\"><navMap>"
      "<navPoint id=\"a\" playOrder=\"1\"><navLabel><text>A</text></navLabel><content src=\"Text/c1.xhtml\"/></navPoint>"
      "<navPoint id=\"b\" playOrder=\"2\"><navLabel><text>B</text></navLabel><content src=\"../Images/p.jpg\"/></navPoint>"
      "<navPoint id=\"c\" playOrder=\"3\"><navLabel><text>C</text></navLabel><content src=\"Text/d.svg#part\"/></navPoint>"
      "</navMap></ncx>";
  // The prolog is built to mislead a plain search: the DOCTYPE has an internal subset with its own
  // '>' and the comment contains "<svg>". The root is found only if both are skipped as whole
  // units.
  const std::string svg = "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY e \"x\">]><!-- <svg> in a comment -->"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"part\"><text>Drawn words</text></svg>";
  const Read r = ConvertInput(book, "mixedspine",
                              {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer},
                               {"OEBPS/content.opf", Opf(manifest, "<itemref idref=\"c1\"/><itemref idref=\"pic\"/>"
                                                                   "<itemref idref=\"svg\"/>")},
                               {"OEBPS/toc.ncx", ncx}, {"OEBPS/Text/c1.xhtml", Page("<p>one</p>")},
                               {"OEBPS/Text/d.svg", svg}, {"OEBPS/Styles/s.css", "p {}"},
                               {"Images/p.jpg", "\xFF\xD8\xFF\xE0 jpeg"}});
  ASSERT_EQ(kResultOk, r.result);
  const CMetaData& m = *book.GetBookMeta();
  // One "../" href rebases every list onto the archive root, pages included.
  EXPECT_EQ(V({"OEBPS/Text/c1.xhtml", "OEBPS/p.jpg.html", "OEBPS/Text/d.svg.html"}), m.m_HtmlList);
  // The spine's picture is packed beside the manifest's other resources.
  EXPECT_EQ(V({"OEBPS/Styles/s.css", "Images/p.jpg"}), m.m_SourceList);
  // Only the hrefs are compared, in list order. The fragment has to survive the move:
  // "Text/d.svg#part" becomes "OEBPS/Text/d.svg.html#part", and the id "part" is still present in
  // the embedded root element.
  V hrefs;
  for (const TocEntry& e : m.m_NvPointList) hrefs.push_back(e.m_strHref);
  EXPECT_EQ(V({"OEBPS/Text/c1.xhtml", "OEBPS/p.jpg.html", "OEBPS/Text/d.svg.html#part"}), hrefs);
  // The picture's page lies in OEBPS/ and the picture outside it, so the source must climb one
  // level. It is relative to the page, unlike the root-based entries of the lists.
  EXPECT_NE(std::string::npos, ReadFileBytes(r.work + "OEBPS/p.jpg.html").find("src=\"../Images/p.jpg\""));
  // The SVG page lies beside the drawing and holds its root element, without the document's prolog.
  const std::string page = ReadFileBytes(r.work + "OEBPS/Text/d.svg.html");
  EXPECT_NE(std::string::npos, page.find("<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"part\"><text>Drawn words"));
  EXPECT_EQ(std::string::npos, page.find("ENTITY"));
  EXPECT_EQ(0, RunShell("xmllint --noout '" + r.work + "OEBPS/Text/d.svg.html'"));
}

// The first two inputs hold no element. In the other three, "<svg/>" sits inside a comment,
// DOCTYPE or processing instruction that is never closed, so it does not count as a root and the
// page text is empty.
TEST(EbookEpub, SvgDocumentWithoutARootElementGivesNoPage) {
  for (const char* svg : {"", "<?xml version=\"1.0\"?>", "<!-- <svg/>", "<!DOCTYPE svg [ <svg/>", "<?pi <svg/>"})
    EXPECT_EQ("", CEbookEpub::MakeSvgPageText(svg, "a.svg")) << svg;
  // A UTF-8 byte order mark before the root is accepted. The title is the file name without folder
  // and extension, so "d/a.svg" gives "a".
  EXPECT_NE(std::string::npos, CEbookEpub::MakeSvgPageText("\xEF\xBB\xBF<svg/>", "d/a.svg").find("<title>a</title>"));
}

// Hrefs are resolved from OEBPS/, so one "../" reaches the archive root and a second leaves it.
// "../../escape.xhtml" is therefore dropped. "%252e%252e" turns into "%2e%2e" after one decoding
// and ".." after two, and is dropped as well. Dropped items do not fail the book; the remaining
// page is still read.
TEST(EbookEpub, HrefsLeavingTheWorkFolderAreDropped) {
  CEbookEpub book;
  const std::string manifest = Item("c1", "c1.xhtml", "application/xhtml+xml") +
                               Item("c2", "../../escape.xhtml", "application/xhtml+xml") +
                               Item("c3", "%252e%252e/%252e%252e/twice.xhtml", "application/xhtml+xml") +
                               Item("r1", "/etc/passwd", "text/css") + Item("r2", "../../../x.css", "text/css");
  const Read r = ConvertInput(book, "confine",
                              {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer},
                               {"OEBPS/content.opf",
                                Opf(manifest, "<itemref idref=\"c1\"/><itemref idref=\"c2\"/><itemref idref=\"c3\"/>")},
                               {"OEBPS/c1.xhtml", Page("<p>one</p>")}});
  ASSERT_EQ(kResultOk, r.result);
  const CMetaData& m = *book.GetBookMeta();
  EXPECT_EQ(V({"OEBPS/c1.xhtml"}), m.m_HtmlList);  // rebased by the "../" hrefs
  EXPECT_EQ(V({"OEBPS/etc/passwd"}), m.m_SourceList);  // "/etc/passwd" is read as a name inside the book
}

TEST(EbookEpub, BrokenOpfIsRepairedOrRefused) {
  // An element inside the last Dublin Core element: its '<' is escaped and the OPF loads.
  const std::string opf =
      "<?xml version=\"1.0\"?><package><metadata><dc:title>T</dc:title><dc:description>A <br/> C"
      "</dc:description></metadata><manifest>" + Item("c1", "c1.xhtml", "application/xhtml+xml") +
      "</manifest><spine><itemref idref=\"c1\"/></spine></package>";
  CEbookEpub book;
  const Read r = ConvertInput(book, "repair",
                              {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer},
                               {"OEBPS/content.opf", opf}, {"OEBPS/c1.xhtml", Page("<p>one</p>")}});
  ASSERT_EQ(kResultOk, r.result);
  // The title stands before the damaged description, so finding "T" shows that the repair kept the
  // rest of the metadata.
  std::string title;
  book.GetBookMeta()->GetItem("title", title);
  EXPECT_EQ("T", title);

  // Each case stops at a later stage: finding the container, reading its full-path, reading the
  // OPF entry, recognising it as an OPF, loading it, and building the page list. A rootfile
  // without full-path is reported as kDrmUnknown. In "notext" the spine names a drawing that is
  // not in the archive, so no page can be made from it.
  const struct {
    const char* name;
    Entries entries;
    int32_t code;
  } cases[] = {
      {"nocontainer", {{"mimetype", "application/epub+zip"}, {"OEBPS/content.opf", opf}}, kErrContainerXmlEmpty},
      {"nofullpath",
       {{"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", "<container><rootfiles><rootfile/></rootfiles></container>"}},
       kDrmUnknown},
      {"noopf", {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer}}, kErrOpfDocumentEmpty},
      {"notopf",
       {{"mimetype", "application/epub+zip"}, {"META-INF/container.xml", kContainer}, {"OEBPS/content.opf", "hello"}},
       kErrOpfNotXml},
      {"nospine",
       {{"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", "<package><metadata/><manifest/></package>"}},
       kErrLoadOpf},
      {"notext",
       {{"mimetype", "application/epub+zip"},
        {"META-INF/container.xml", kContainer},
        {"OEBPS/content.opf", Opf(Item("s", "a.svg", "image/svg+xml"), "<itemref idref=\"s\"/>")}},
       kErrHtmlListEmpty},
  };
  for (const auto& c : cases) {
    // A fresh object for each case, so that lists or metadata from one book cannot influence the
    // next result.
    CEbookEpub bad;
    EXPECT_EQ(c.code, ConvertInput(bad, c.name, c.entries).result) << c.name;
  }
}

// Calls CheckDRM directly on small archives, without an OPF, to pin down its decision. Unreadable
// content raises the suspicion, and the entries under META-INF then decide which scheme is
// reported.
TEST(EbookEpub, DrmSample) {
  // One hundred bytes without any markup, which is the smallest page text judged here: "short"
  // drops one byte to 99 and passes, although its archive also holds encryption.xml.
  const std::string random(100, '\x01');
  const std::string dir = ScratchDir("epub_drm_sample");
  // Cases worth knowing before changing the order of checks: "adobe" also has sinf.xml, yet
  // rights.xml wins. The length of the encryptedKey text separates 172 characters (Adobe) from 64
  // (NOOK). The word "xmlns" anywhere in the page is enough to call it readable. For pictures the
  // limit lies between 19 bytes, which pass, and 20, which are judged.
  const struct {
    const char* name;
    std::string text;
    Entries extra;
    std::vector<std::string> images;
    int32_t code;
  } cases[] = {
      {"plain", Page("<p>x</p>"), {}, {}, kResultOk},
      {"short", random.substr(1), {{"META-INF/encryption.xml", "e"}}, {}, kResultOk},
      {"unknown", random, {{"META-INF/encryption.xml", "e"}}, {}, kDrmUnknown},
      {"ibooks", random,
       {{"META-INF/encryption.xml", "e"}, {"META-INF/signatures.xml", "s"}, {"META-INF/sinf.xml", "s"}}, {}, kDrmIBooks},
      {"adobe", random,
       {{"META-INF/rights.xml", "<x><encryptedKey a=\"b\">" + std::string(172, 'k') + "</encryptedKey></x>"},
        {"META-INF/sinf.xml", "s"}}, {}, kDrmAdobe},
      {"nook", random, {{"META-INF/rights.xml", "<encryptedKey>" + std::string(64, 'k') + "</encryptedKey>"}}, {},
       kDrmNook},
      {"kobo", random, {{"META-INF/rights.xml", "<kdrm>x</kdrm>"}}, {}, kDrmKobo},
      {"xmlns", random + " xmlns", {{"META-INF/encryption.xml", "e"}}, {}, kResultOk},
      {"image", Page("<p>x</p>"), {{"OEBPS/a.jpg", std::string(20, '\x02')}}, {"OEBPS/a.jpg"}, kDrmUnknown},
      {"smallimage", Page("<p>x</p>"), {{"OEBPS/a.jpg", std::string(19, '\x02')}}, {"OEBPS/a.jpg"}, kResultOk},
  };
  for (const auto& c : cases) {
    // The page always comes first and is the only one listed in the book, so a case varies just
    // its text and the extra entries.
    Entries entries{{"OEBPS/c1.xhtml", c.text}};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const std::string path = dir + c.name + ".zip";
    WriteArchive(path, entries);
    CZip zip;
    ASSERT_EQ(0, zip.OpenArchive(path));
    CMetaData book;
    // The page is listed relative to the OPF folder, while the pictures in c.images carry their
    // full archive names.
    book.m_strOpfFolder = "OEBPS/";
    book.m_HtmlList = {"c1.xhtml"};
    EXPECT_EQ(c.code, CheckDRM(zip, book, c.images, true, true)) << c.name;
  }
  // Nothing readable at all.
  const std::string path = dir + "empty.zip";
  // The archive opens, but neither the listed page nor the picture is in it. That gives the
  // empty-list error, not a DRM verdict, because there was nothing to judge.
  WriteArchive(path, {{"x", "y"}});
  CZip zip;
  ASSERT_EQ(0, zip.OpenArchive(path));
  CMetaData book;
  book.m_HtmlList = {"missing.xhtml"};
  EXPECT_EQ(kErrHtmlListEmpty, CheckDRM(zip, book, {"missing.jpg"}, true, false));
}

// ---- The sample books through the console converter ----

namespace {

// Shared by the three tests that expect success. A name added here also needs an entry in the
// links map of the HTML test, since links.at(name) throws for an unknown key.
const char* const kReadable[] = {"epub2-clean", "epub2-fonts-cover", "epub2-nested-ncx", "epub3",
                                 "epub3-svg-pictures", "epub2-font-obfuscated"};

}  // namespace

// Runs g with the book, a temporary folder, the JSON target and the cover target. The JSON is
// checked by searching for fragments, so the order of its keys does not matter.
TEST(EbookEpubCmd, GetMetaDataAndCover) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubcmd_g");
  // The '&' and the accented letter are expected as they are, neither as HTML entities nor as JSON
  // escapes.
  const std::string wrenDescription =
      "\"description\":\"A pocket almanac of a small harbour town: how the tides run over the bar, what the "
      "Saturday market sells, how the lamp on Gull Point was kept, and a few recipes for long evenings. Written "
      "for readers who like salt on the page & a little café steam on the window.\"";
  for (const char* name : kReadable) {
    const std::string book = Fixture(std::string("epub/") + name + ".epub");
    const std::string before = Md5(book);
    const std::string json = dir + name + ".json", cover = dir + name + ".img";
    std::string out;
    const int status = RunShell("'" + Cmd() + "' g '" + book + "' '" + dir + name + "_tmp/' '" + json + "' '" +
                                    cover + "'", &out);
    EXPECT_EQ(0, status) << name << out;
    EXPECT_NE(std::string::npos, out.find("succeed")) << name << out;
    const std::string meta = ReadFileBytes(json);
    // This sample is a different book with its own metadata; the other five share one set of
    // expected values.
    const bool svg = std::string(name) == "epub3-svg-pictures";
    const std::vector<std::string> expected =
        // The illustrator (a refined role "ill") is a contributor, no author.
        svg ? V{"\"title\":\"Charts of Wrenmouth\"", "\"creator\":\"Jonas Merrow\"", "\"contributor\":\"Ada Fenwick\"",
                "\"language\":\"en\"", "\"publisher\":\"Saltmarsh Lane Press\"",
                "\"identifier\":\"urn:uuid:0b7e44c2-5a1d-4f3e-8c21-7d9e0f1a2b3c\"",
                "\"date_publication\":\"2024-04-02\"",
                "\"description\":\"Two pages of harbour charts and signal flags, drawn as vector pictures.\""}
            : V{"\"title\":\"The Wrenmouth Almanac\"", "\"creator\":\"Ada Fenwick & Jonas Merrow\"",
                "\"language\":\"en\"", "\"publisher\":\"Saltmarsh Lane Press\"", "urn:uuid:6f1c2a7e-3b5d-4e8f-9a10-2c4d6e8f0a1b",
                "9781234567897", "\"date_publication\":\"2024-03-15\"", wrenDescription};
    for (const std::string& e : expected) EXPECT_NE(std::string::npos, meta.find(e)) << name << ": " << e << "\n" << meta;
    EXPECT_EQ(std::string::npos, meta.find("\"meta\"")) << name << meta;
    // Only these two samples yield a cover. For the rest, both the picture bytes and the
    // coverimageext key must be missing, so a caller can tell from the JSON alone.
    const bool hasCover = std::string(name) == "epub2-fonts-cover" || std::string(name) == "epub3";
    if (hasCover) {
      std::string original;
      const std::string entry = std::string(name) == "epub3" ? "EPUB/images/cover.jpg" : "OEBPS/Images/cover.jpg";
      // Extracts the cover with unzip as an independent reference. Equal bytes show that the
      // picture is copied and not encoded again.
      ASSERT_EQ(0, RunShell("unzip -p '" + book + "' '" + entry + "' > '" + dir + name + ".orig'"));
      EXPECT_EQ(ReadFileBytes(dir + name + ".orig"), ReadFileBytes(cover)) << name;
      EXPECT_NE(std::string::npos, meta.find("\"coverimageext\":\"jpg\"")) << name;
    } else {
      EXPECT_EQ("", ReadFileBytes(cover)) << name;
      EXPECT_EQ(std::string::npos, meta.find("coverimageext")) << name;
    }
    EXPECT_EQ(before, Md5(book)) << name;
  }
}

// An exit status of 0 does not show that text is complete, so a Python script reads the same book
// on its own and compares it with the converter's output.
TEST(EbookEpubCmd, ConvertToTextKeepsAllTextInReadingOrder) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubcmd_txt");
  for (const char* name : kReadable) {
    const std::string book = Fixture(std::string("epub/") + name + ".epub");
    const std::string txt = dir + name + ".txt";
    std::string out;
    ASSERT_EQ(0, RunShell("'" + Cmd() + "' c '" + book + "' '" + txt + "' '" + dir + name + "_tmp/'", &out))
        << name << out;
    EXPECT_EQ(0, RunShell("python3 '" + Script("epub_text_check.py") + "' '" + book + "' '" + txt + "'", &out))
        << name << out;
  }
}

TEST(EbookEpubCmd, ConvertToHtmlFolderEveryLinkResolves) {
  REQUIRE_FIXTURES();
  // These counts are lower limits passed as --min. Without them, a conversion that lost its links
  // would pass, since no link would be left to break.
  const std::string dir = ScratchDir("epubcmd_html");
  // Every local link of the source's pages comes through (counted by check_links.py on the unpacked
  // book; the EPUB 3 navigation page, which is no page of the book's text, aside).
  const std::map<std::string, int> links = {{"epub2-clean", 47},      {"epub2-fonts-cover", 49},
                                            {"epub2-nested-ncx", 49}, {"epub3", 51},
                                            {"epub3-svg-pictures", 9}, {"epub2-font-obfuscated", 47}};
  for (const char* name : kReadable) {
    const std::string book = Fixture(std::string("epub/") + name + ".epub");
    // One folder per book, because check_links.py is given the whole folder and would otherwise
    // count the pages of earlier books too.
    const std::string folder = dir + name + "/";
    ASSERT_EQ(0, RunShell("mkdir -p '" + folder + "'"));
    std::string out;
    ASSERT_EQ(0, RunShell("'" + Cmd() + "' c '" + book + "' '" + folder + "book.html' '" + dir + name + "_tmp/'",
                          &out))
        << name << out;
    EXPECT_EQ(0, RunShell("python3 '" + Script("check_links.py") + "' '" + folder + "' --min " +
                              std::to_string(links.at(name)),
                          &out))
        << name << out;
    // Emptied so that the check below can pass only on what find prints. The search goes through
    // subfolders, so the test does not fix the depth at which book.html is written.
    out.clear();
    RunShell("find '" + folder + "' -name book.html", &out);
    EXPECT_NE("", out) << name;
  }
}

// Both commands must refuse a protected book with exit status 2, print the numeric code, leave the
// cover or text target without content and leave the book unchanged.
TEST(EbookEpubCmd, DrmBooksAreRefusedWithoutOutput) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubcmd_drm");
  const struct {
    const char* name;
    const char* message;
    int32_t code;
  } cases[] = {
      {"drm-adept", "Have Adobe ADE DRM!", kDrmAdobe},
      {"drm-ibooks-sinf", "Have iBooks DRM!", kDrmIBooks},
      {"drm-ibooks-display-options", "Have iBooks DRM!", kDrmIBooks},
      {"drm-nook", "Have NOOK DRM!", kDrmNook},
      {"drm-kobo", "Have Kobo DRM!", kDrmKobo},
      {"drm-unknown", "Have UNKNOWN DRM!", kDrmUnknown},
  };
  for (const auto& c : cases) {
    const std::string book = Fixture(std::string("epub/") + c.name + ".epub");
    const std::string before = Md5(book);
    // The program prints its result in decimal, so the expected line is built from the enum value
    // instead of being written out for each case.
    const std::string returnLine = "return " + std::to_string(c.code);
    std::string out;
    EXPECT_EQ(2, RunShell("'" + Cmd() + "' g '" + book + "' '" + dir + c.name + "_g/' '" + dir + c.name +
                              ".json' '" + dir + c.name + ".jpg'", &out)) << c.name << out;
    EXPECT_NE(std::string::npos, out.find(c.message)) << c.name << out;
    EXPECT_NE(std::string::npos, out.find(returnLine)) << c.name << out;
    EXPECT_EQ("", ReadFileBytes(dir + c.name + ".jpg")) << c.name;
    // Cleared between the commands so that the return line found next comes from c and not from
    // the earlier g run.
    out.clear();
    EXPECT_EQ(2, RunShell("'" + Cmd() + "' c '" + book + "' '" + dir + c.name + ".txt' '" + dir + c.name + "_c/'",
                          &out)) << c.name << out;
    EXPECT_NE(std::string::npos, out.find(returnLine)) << c.name << out;
    EXPECT_EQ("", ReadFileBytes(dir + c.name + ".txt")) << c.name;
    EXPECT_EQ(before, Md5(book)) << c.name;
  }
  // No container.
  const std::string bare = dir + "nocontainer.epub";
  // An OPF is present at the usual place, but without container.xml it is not searched for. This
  // ordinary failure exits with 1, unlike the 2 for protected books.
  WriteArchive(bare, {{"mimetype", "application/epub+zip"}, {"OEBPS/content.opf", "<package/>"}});
  std::string out;
  EXPECT_EQ(1, RunShell("'" + Cmd() + "' c '" + bare + "' '" + dir + "nc.txt' '" + dir + "nc/'", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("Epub File container.xml Empty!")) << out;
  EXPECT_NE(std::string::npos, out.find("return 150994953")) << out;
}

TEST(EbookEpubCmd, DamagedAndHostileArchives) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubcmd_hostile");
  // The damaged books are read through a repaired copy; the book stays as it was.
  for (const char* name : {"damaged-bad-central-record", "damaged-no-central-directory", "damaged-wrong-cd-offset",
                           "damaged-zero-compressed-size"}) {
    const std::string book = Fixture(std::string("epub/") + name + ".epub");
    const std::string before = Md5(book);
    std::string out;
    EXPECT_EQ(0, RunShell("'" + Cmd() + "' g '" + book + "' '" + dir + name + "_g/' '" + dir + name + ".json' '" +
                              dir + name + ".jpg'", &out))
        << name << out;
    // The title and, further down, a chapter heading are looked up because a successful exit alone
    // would not show that content was recovered from the damaged archive.
    EXPECT_NE(std::string::npos, ReadFileBytes(dir + name + ".json").find("The Wrenmouth Almanac")) << name;
    EXPECT_EQ(0, RunShell("'" + Cmd() + "' c '" + book + "' '" + dir + name + ".txt' '" + dir + name + "_c/'", &out))
        << name << out;
    EXPECT_NE(std::string::npos, ReadFileBytes(dir + name + ".txt").find("Arrival at Wrenmouth")) << name;
    EXPECT_EQ(before, Md5(book)) << name;
  }
  // Hostile archives: whatever the result, nothing lands outside the work folder.
  for (const char* name : {"zip-slip", "zip-deflate-bomb-1gb", "zip-size-claim-4gib"}) {
    // The work folder lies three levels below the jail, so an entry name that climbs a few levels
    // still lands inside the jail, where the listing can find it.
    const std::string jail = dir + name + "/";
    const std::string work = jail + "a/b/work/";
    ASSERT_EQ(0, RunShell("mkdir -p '" + work + "' '" + jail + "out'"));
    const std::string book = Fixture(std::string("hostile/") + name + ".epub");
    std::string out;
    const int status =
        RunShell("cd '" + jail + "a/b' && '" + Cmd() + "' c '" + book + "' '" + jail + "out/book.txt' '" + work + "'",
                 &out);
    // Success and an ordinary failure are both acceptable. Any other status, such as the one a
    // shell reports after a crash, fails the test.
    EXPECT_TRUE(status == 0 || status == 1) << name << out;
    // A deflate bomb passes the archive's limits: the book fails (and keeps its log beside the work folder).
    if (std::string(name) == "zip-deflate-bomb-1gb") {
      EXPECT_NE(std::string::npos, out.find("return 50331654")) << out;
    }
    std::string listing;
    // Skips the work folder and the log folder, then prints every other regular file in sorted
    // order. The only file allowed is the requested out/book.txt; an empty listing is fine when
    // the conversion failed.
    RunShell("cd '" + jail + "' && find . -path ./a/b/work -prune -o -path ./a/b/zantor_log -prune -o -type f -print | sort",
             &listing);
    EXPECT_TRUE(listing == "" || listing == "./out/book.txt\n") << name << ":\n" << listing;
  }
}
