// EPUB 3 books read whole (tests/fixtures/epub3-reading/): the contents of a book that has only a
// navigation document, fonts obfuscated by the IDPF and the Adobe algorithms, a right-to-left spine
// with linear="no" pages, and a package that names one page by hrefs with fragments. Each book goes
// through VexonCmd to EPUB (checked by epubcheck), AZW3 and joined MOBI (read back by calibre) and
// TXT, and is read with g.
#include <gtest/gtest.h>
#include <json/json.h>

#include <set>
#include <string>
#include <vector>

#include "Core/JsonText.h"
#include "Core/MetaData.h"
#include "TestSupport.h"
#include "epub/EpubObfuscation.h"
#include "epub/EpubReadingOrder.h"
#include "epub/EpubcheckBatch.h"
#include "epub/ParseOpf.h"
#include "mobi/CalibreReadBack.h"
#include "platform/Sha1.h"

using namespace vexon;
using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

// One shell word.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Writes a file, making its folders.
void WriteFileIn(const std::string& path, const std::string& bytes) {
  ASSERT_EQ(0, RunShell("mkdir -p " + Quote(path.substr(0, path.rfind('/')))));
  WriteFileBytes(path, bytes);
}

std::string Book(const std::string& name) { return Fixture("epub3-reading/" + name); }

int Vexon(const std::string& args, std::string* log) { return RunShell(BinDir() + "VexonCmd " + args, log); }

int Convert(const std::string& in, const std::string& out, std::string* log) {
  return Vexon("c " + Quote(in) + " " + Quote(out) + " " + Quote(out + ".work/"), log);
}

// epubcheck's ERROR and FATAL lines.
std::string ErrorsOf(const std::string& report) { return epubcheck::Errors(report); }

std::string EpubcheckErrors(const std::string& epub) { return ErrorsOf(epubcheck::Report({epub})); }

// A Python reading of an archive entry's XML: the script gets the parsed root as `root` and prints.
std::string PythonOnEntry(const std::string& epub, const std::string& entry, const std::string& script) {
  std::string out;
  const int rc = RunShell("python3 -c " + Quote("import sys, zipfile, xml.etree.ElementTree as ET\n"
                                                "root = ET.fromstring(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\n" +
                                                script) +
                              " " + Quote(epub) + " " + Quote(entry),
                          &out);
  EXPECT_EQ(0, rc) << out;
  return out;
}

// The NCX of an EPUB we wrote: "DEPTH LABEL -> SRC" per navPoint, in document order.
std::string NcxOutline(const std::string& epub) {
  return PythonOnEntry(epub, "OEBPS/toc.ncx",
                       "N = '{http://www.daisy.org/z3986/2005/ncx/}'\n"
                       "def walk(e, d):\n"
                       "    for p in e.findall(N + 'navPoint'):\n"
                       "        print(d, p.find(N + 'navLabel/' + N + 'text').text, '->', p.find(N + 'content').get('src'))\n"
                       "        walk(p, d + 1)\n"
                       "walk(root.find(N + 'navMap'), 1)\n");
}

// The package of an EPUB we wrote: its primary-writing-mode meta, then "HREF linear=VALUE" per itemref.
std::string SpineOutline(const std::string& epub) {
  return PythonOnEntry(epub, "OEBPS/content.opf",
                       "O = '{http://www.idpf.org/2007/opf}'\n"
                       "modes = [m.get('content') for m in root.iter(O + 'meta') if m.get('name') == 'primary-writing-mode']\n"
                       "print('mode', modes, 'direction', root.find(O + 'spine').get('page-progression-direction'))\n"
                       "items = {i.get('id'): i.get('href') for i in root.iter(O + 'item')}\n"
                       "for r in root.find(O + 'spine'):\n"
                       "    print(items[r.get('idref')], 'linear=' + (r.get('linear') or ''))\n");
}

// The fonts calibre-debug --inspect-mobi finds in a MOBI-family book (all parts).
std::multiset<std::string> FontsInside(const std::string& book, const std::string& scratch) {
  const std::string copy = scratch + "book" + book.substr(book.rfind('.'));
  EXPECT_EQ(0, RunShell("cp " + Quote(book) + " " + Quote(copy)));
  std::string out;
  EXPECT_EQ(0, RunShell("cd " + Quote(scratch) + " && QT_QPA_PLATFORM=offscreen CALIBRE_CONFIG_DIRECTORY=" +
                            Quote(scratch + "config") + " calibre-debug --inspect-mobi " + Quote(copy) +
                            " >/dev/null 2>&1 && find decompiled_* -path '*/fonts/*' -type f | sort",
                        &out))
      << out;
  std::multiset<std::string> fonts;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    const std::string name = out.substr(start, end - start);
    if (!name.empty()) fonts.insert(ReadFileBytes(scratch + name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fonts;
}

struct SampleBook {
  const char* name;
  const char* title;
  bool readBack;  // MOBI-family outputs read back by calibre (the fonts are checked on their own, and
                  // calibre's reading of the fragment book leaves out its second page)
};
const SampleBook kBooks[] = {
    {"nav-only", "Tides Without an NCX", true},
    {"fonts-obfuscated", "Lamp and Tide Fonts", false},
    {"rtl-nonlinear", "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8 \xD8\xA7\xD9\x84\xD9\x85\xD8\xAF", true},
    {"fragment-hrefs", "Pages Named With Fragments", false},
};

}  // namespace

// Every book: g reads its title; EPUB output passes epubcheck; AZW3 and joined MOBI read back in
// calibre as calibre reads the source (title, authors, date, text word for word, contents with their
// labels and depths); TXT output succeeds.
TEST(Epub3Reading, SampleBooksThroughEveryOutput) {
  REQUIRE_FIXTURES();
  std::vector<std::string> epubs;  // checked together at the end (one epubcheck start-up)
  for (const SampleBook& b : kBooks) {
    SCOPED_TRACE(b.name);
    const std::string dir = ScratchDir(std::string("e3r-") + b.name);
    const std::string in = Book(std::string(b.name) + ".epub");
    std::string log;
    ASSERT_EQ(0, Vexon("g " + Quote(in) + " " + Quote(dir + "g/") + " " + Quote(dir + "meta.json") + " " +
                           Quote(dir + "cover"),
                       &log))
        << log;
    Json::Value meta;
    ASSERT_TRUE(ParseJsonText(ReadFileBytes(dir + "meta.json"), &meta));
    EXPECT_EQ(b.title, meta["title"].isString() ? meta["title"].asString() : "");

    for (const char* ext : {"epub", "azw3", "mobi", "txt"}) {
      SCOPED_TRACE(ext);
      const std::string out = dir + "book." + ext;
      ASSERT_EQ(0, Convert(in, out, &log)) << log;
      if (std::string(ext) == "epub") {
        epubs.push_back(out);
      } else if (std::string(ext) != "txt") {
        // The contents (labels and nesting) and the reading order, where a book is about them; the
        // source's date has no time of day, which calibre reads a day off: the date is given.
        if (b.readBack) {
          EXPECT_EQ("", calibrecheck::ReadBack(in, out, "--date 2025-06-01"));
        }
      } else {
        const std::string text = ReadFileBytes(out);
        EXPECT_NE(std::string::npos, text.find(b.title));
        if (std::string(b.name) == "fragment-hrefs") {
          // The page the manifest names three times with fragments comes once.
          const size_t first = text.find("Three keepers shared the watch.");
          EXPECT_NE(std::string::npos, first) << text;
          EXPECT_EQ(std::string::npos, text.find("Three keepers", first + 1)) << text;
        }
      }
    }
  }
  const std::vector<std::string> reports = epubcheck::BookReports(epubs);
  for (size_t i = 0; i < epubs.size(); ++i) EXPECT_EQ("", ErrorsOf(reports[i])) << epubs[i];
}

// A book without an NCX gets its contents from the navigation document: labels (markup and line
// breaks inside them read as text), nesting, hrefs with their fragments relative to the package,
// a heading without a link leading to its first entry; landmarks and page lists are no contents.
TEST(Epub3Reading, NavigationDocumentGivesTheContents) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("e3r-nav");
  std::string log;
  ASSERT_EQ(0, Convert(Book("nav-only.epub"), dir + "book.epub", &log)) << log;
  EXPECT_EQ(
      "1 Introduction & Aims -> text/intro.xhtml\n"
      "1 Part One: Tides -> text/part1.xhtml#high\n"
      "2 High Water -> text/part1.xhtml#high\n"
      "3 Spring tides -> text/part1.xhtml#spring\n"
      "3 Neap tides -> text/part1.xhtml#neap\n"
      "2 Low Water -> text/part1.xhtml#low\n"
      "1 Part Two: Harbour Caf\xC3\xA9 -> text/part2.xhtml\n"
      "2 The Saturday market -> text/part2.xhtml#market\n"
      "1 Notes -> text/notes.xhtml#n1\n",
      NcxOutline(dir + "book.epub"));
}

// The navigation walk on its own: which lists count, which items become entries, where hrefs lead.
TEST(Epub3Reading, NavigationWalkCases) {
  auto walk = [](const std::string& body, const std::string& navHref) {
    CParseOpf opf;
    CMetaData book;
    opf.WalkNav("<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                "xmlns:epub=\"http://www.idpf.org/2007/ops\"><body>" +
                    body + "</body></html>\n",
                &book, navHref);
    CParseOpf::CorrectNvPointOrder(&book);
    std::string out;
    for (const TocEntry& e : book.m_NvPointList) {
      out += std::to_string(e.m_nLevel) + ":" + e.m_strLabel + ">" + e.m_strHref;
      if (e.m_nParent >= 0) out += "^" + book.m_NvPointList[static_cast<size_t>(e.m_nParent)].m_strLabel;
      out += "|";
    }
    return out;
  };
  const struct {
    const char* what;
    const char* body;
    const char* navHref;
    const char* want;
  } cases[] = {
      {"landmarks before the contents are passed over",
       "<nav epub:type=\"landmarks\"><ol><li><a href=\"c.xhtml\">Start</a></li></ol></nav>"
       "<nav epub:type=\"toc\"><h2>In this book</h2><ol><li><a href=\"a.xhtml\">A</a></li></ol></nav>",
       "nav.xhtml", "0:A>a.xhtml|"},
      {"no contents nav: no entries", "<nav epub:type=\"page-list\"><ol><li><a href=\"a.xhtml\">1</a></li></ol></nav>",
       "nav.xhtml", ""},
      {"an item without any link is left out, its heading leads to its first link",
       "<nav epub:type=\"toc\"><ol><li><span>Nothing</span></li><li><span>Part</span><ol>"
       "<li><a href=\"b.xhtml#x\">B</a></li></ol></li></ol></nav>",
       "nav.xhtml", "0:Part>b.xhtml#x|1:B>b.xhtml#x^Part|"},
      {"hrefs resolve against the navigation document's folder; a bare fragment names that document",
       "<nav epub:type=\"toc\"><ol><li><a href=\"../Text/c%201.xhtml#s\">C</a></li><li><a href=\"#end\">End</a></li>"
       "</ol></nav>",
       "Nav/toc.xhtml", "0:C>Text/c 1.xhtml#s|0:End>Nav/toc.xhtml#end|"},
      {"labels: markup, line breaks and entities read as text",
       "<nav epub:type=\"toc\"><ol><li><a href=\"a.xhtml\">\n  One <em>and</em>\n  <b>two</b> &amp; three </a></li></ol></nav>",
       "nav.xhtml", "0:One and two & three>a.xhtml|"},
      {"epub:type lists several types", "<nav epub:type=\"x toc\"><ol><li><a href=\"a.xhtml\">A</a></li></ol></nav>",
       "nav.xhtml", "0:A>a.xhtml|"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, walk(c.body, c.navHref)) << c.what;
}

// Where the package has an NCX, its contents are read as before; the navigation document is read
// only when the package names no NCX or its NCX cannot be read.
TEST(Epub3Reading, NcxStaysTheContentsWhereThereIsOne) {
  const std::string work = ScratchDir("e3r-ncx-first");
  WriteFileIn(work + "OEBPS/toc.ncx",
                 "<ncx><navMap><navPoint><navLabel><text>From NCX</text></navLabel><content src=\"a.xhtml\"/>"
                 "</navPoint></navMap></ncx>");
  WriteFileIn(work + "OEBPS/nav.xhtml",
                 "<html xmlns:epub=\"http://www.idpf.org/2007/ops\"><body><nav epub:type=\"toc\"><ol><li>"
                 "<a href=\"a.xhtml\">From nav</a></li></ol></nav></body></html>");
  const std::string nav = "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>";
  const std::string ncx = "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
  const struct {
    const char* what;
    std::string manifest;
    const char* label;
  } cases[] = {
      {"NCX and navigation document", ncx + nav, "From NCX"},
      {"navigation document only", nav, "From nav"},
      {"an NCX that is missing", "<item id=\"ncx\" href=\"gone.ncx\" media-type=\"application/x-dtbncx+xml\"/>" + nav,
       "From nav"},
  };
  for (const auto& c : cases) {
    CParseOpf opf;
    MetaItems items;
    ASSERT_EQ(0, opf.LoadOpf("<package version=\"3.0\"><metadata><dc:title>T</dc:title></metadata><manifest>" +
                                 c.manifest + "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                              "</manifest><spine><itemref idref=\"a\"/></spine></package>",
                             items, true, nullptr, "OEBPS/content.opf", ""));
    CMetaData book;
    opf.getNvPointList("OEBPS/content.opf", &book, work);
    ASSERT_EQ(1u, book.m_NvPointList.size()) << c.what;
    EXPECT_EQ(c.label, book.m_NvPointList[0].m_strLabel) << c.what;
    EXPECT_TRUE(opf.m_bNcxRead) << c.what;
  }
}

// Obfuscated fonts come out as the plain fonts they were made from, in EPUB output and inside AZW3
// and joined MOBI files (read by calibre's inspector), and no encryption.xml is written.
TEST(Epub3Reading, ObfuscatedFontsComeOutPlain) {
  REQUIRE_FIXTURES();
  const std::string sans = ReadFileBytes(Book("plain-sans.ttf"));
  const std::string serif = ReadFileBytes(Book("plain-serif.ttf"));
  ASSERT_GT(sans.size(), 1040u);
  ASSERT_GT(serif.size(), 1040u);
  const std::string dir = ScratchDir("e3r-fonts");
  std::string log;
  ASSERT_EQ(0, Convert(Book("fonts-obfuscated.epub"), dir + "book.epub", &log)) << log;
  std::string listing;
  ASSERT_EQ(0, RunShell("unzip -Z1 " + Quote(dir + "book.epub"), &listing));
  EXPECT_EQ(std::string::npos, listing.find("encryption.xml")) << listing;
  ASSERT_EQ(0, RunShell("cd " + Quote(dir) + " && unzip -q -o book.epub -d unpacked"));
  EXPECT_TRUE(ReadFileBytes(dir + "unpacked/OEBPS/fonts/tide sans.ttf") == sans) << "IDPF font";
  EXPECT_TRUE(ReadFileBytes(dir + "unpacked/OEBPS/fonts/lamp-serif.ttf") == serif) << "Adobe font";

  for (const char* ext : {"azw3", "mobi"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir + "book." + ext;
    ASSERT_EQ(0, Convert(Book("fonts-obfuscated.epub"), out, &log)) << log;
    const std::multiset<std::string> fonts = FontsInside(out, ScratchDir(std::string("e3r-fonts-inspect-") + ext));
    EXPECT_EQ(1u, fonts.count(sans)) << fonts.size() << " fonts";
    EXPECT_EQ(1u, fonts.count(serif)) << fonts.size() << " fonts";
  }
}

// encryption.xml is outside input: what it names is confined, bounded and taken once.
TEST(Epub3Reading, EncryptionListIsReadAsHostileInput) {
  const std::string head =
      "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
      "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\">";
  auto entry = [](const std::string& algorithm, const std::string& uri) {
    return "<enc:EncryptedData><enc:EncryptionMethod Algorithm=\"" + algorithm +
           "\"/><enc:CipherData><enc:CipherReference URI=\"" + uri + "\"/></enc:CipherData></enc:EncryptedData>";
  };
  const std::vector<EncryptedResource> read = ReadEncryptionXml(
      head + entry(kIdpfFontObfuscation, "OEBPS/f%20a.otf") + entry(kAdobeFontObfuscation, "../../etc/passwd") +
          entry(kIdpfFontObfuscation, "/etc/passwd") + entry(kIdpfFontObfuscation, "http://example.com/x.otf") +
          entry("http://www.w3.org/2001/04/xmlenc#aes128-cbc", "OEBPS/./b.otf") + "</encryption>",
      nullptr);
  ASSERT_EQ(2u, read.size());
  EXPECT_EQ("OEBPS/f a.otf", read[0].path);
  EXPECT_EQ(kIdpfFontObfuscation, read[0].algorithm);
  EXPECT_EQ("OEBPS/b.otf", read[1].path);
  EXPECT_TRUE(ReadEncryptionXml(head + std::string(kMaxEncryptionXmlSize, ' ') + "</encryption>", nullptr).empty());
  std::string many = "<encryption>";
  for (size_t i = 0; i < kMaxEncryptedResources + 5; ++i)
    many += "<EncryptedData><CipherData><CipherReference URI=\"f\"/></CipherData></EncryptedData>";
  EXPECT_EQ(kMaxEncryptedResources, ReadEncryptionXml(many + "</encryption>", nullptr).size());

  // Undoing: each font once (a second listing would obfuscate it again), another algorithm's file and
  // a file outside the work folder untouched, a missing file passed over.
  const std::string root = ScratchDir("e3r-encryption");
  const std::string work = root + "work/";
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain += static_cast<char>(i * 7 + 3);
  const std::string uid = " urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n";
  std::string idpf = plain, adobe = plain;
  XorWithKey(idpf, IdpfFontKey(uid), 1040);
  XorWithKey(adobe, AdobeFontKey(uid), 1024);
  ASSERT_EQ(16u, AdobeFontKey(uid).size());
  EXPECT_EQ(Sha1Digest("urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), IdpfFontKey(uid));
  EXPECT_EQ("", AdobeFontKey("isbn:9781234567897"));
  WriteFileIn(work + "f/idpf.otf", idpf);
  WriteFileBytes(work + "f/adobe.otf", adobe);
  WriteFileBytes(work + "f/drm.otf", adobe);
  WriteFileBytes(root + "outside.otf", idpf);
  const std::string list = head + entry(kIdpfFontObfuscation, "f/idpf.otf") + entry(kIdpfFontObfuscation, "f/idpf.otf") +
                           entry(kAdobeFontObfuscation, "f/./adobe.otf") + entry("urn:x-drm", "f/drm.otf") +
                           entry(kIdpfFontObfuscation, "../outside.otf") + entry(kIdpfFontObfuscation, "f/gone.otf") +
                           "</encryption>";
  ASSERT_EQ(0, RemoveFontObfuscation(list, {uid, "isbn:1"}, work, nullptr));
  EXPECT_TRUE(ReadFileBytes(work + "f/idpf.otf") == plain);
  EXPECT_TRUE(ReadFileBytes(work + "f/adobe.otf") == plain);
  EXPECT_TRUE(ReadFileBytes(work + "f/drm.otf") == adobe);
  EXPECT_TRUE(ReadFileBytes(root + "outside.otf") == idpf);
  EXPECT_TRUE(ReadFileBytes(work + "f/gone.otf").empty());
  // Without a UUID among the identifiers the Adobe font cannot be undone and stays.
  WriteFileBytes(work + "f/adobe.otf", adobe);
  ASSERT_EQ(0, RemoveFontObfuscation(head + entry(kAdobeFontObfuscation, "f/adobe.otf") + "</encryption>",
                                     {"isbn:1"}, work, nullptr));
  EXPECT_TRUE(ReadFileBytes(work + "f/adobe.otf") == adobe);
}

// A right-to-left spine: EPUB output names the direction in the form OPF 2.0 allows (the primary
// writing mode, as -v does; the spine attribute is EPUB 3 only and epubcheck refuses it in OPF 2.0)
// and keeps the linear="no" pages in their places, marked; the text keeps the spine's order.
TEST(Epub3Reading, RightToLeftSpineAndNonLinearPagesAreKept) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("e3r-rtl");
  std::string log;
  ASSERT_EQ(0, Convert(Book("rtl-nonlinear.epub"), dir + "book.epub", &log)) << log;
  EXPECT_EQ(
      "mode ['horizontal-rl'] direction None\n"
      "cover.xhtml linear=no\n"
      "ch1.xhtml linear=\n"
      "notes.xhtml linear=no\n"
      "ch2.xhtml linear=\n",
      SpineOutline(dir + "book.epub"));
  // With -v the writing mode is vertical, whatever the spine said.
  ASSERT_EQ(0, Vexon("c " + Quote(Book("rtl-nonlinear.epub")) + " " + Quote(dir + "v.epub") + " " +
                         Quote(dir + "v.work/") + " -v",
                     &log))
      << log;
  EXPECT_EQ(0u, SpineOutline(dir + "v.epub").find("mode ['vertical-rl'] direction None\n"));
  EXPECT_EQ("", EpubcheckErrors(dir + "v.epub"));
  // A left-to-right book names no writing mode and marks nothing.
  ASSERT_EQ(0, Convert(Book("nav-only.epub"), dir + "ltr.epub", &log)) << log;
  EXPECT_EQ(std::string::npos, SpineOutline(dir + "ltr.epub").find("linear=no"));
  EXPECT_EQ(0u, SpineOutline(dir + "ltr.epub").find("mode [] direction None\n"));

  ASSERT_EQ(0, Convert(Book("rtl-nonlinear.epub"), dir + "book.txt", &log)) << log;
  const std::string text = ReadFileBytes(dir + "book.txt");
  const char* order[] = {"\xD8\xA7\xD9\x84\xD8\xBA\xD9\x84\xD8\xA7\xD9\x81",  // the cover's word
                         "\xD9\x85\xD8\xB1\xD8\xAA\xD9\x8A\xD9\x86",          // chapter 1
                         "\xD9\x85\xD8\xAD\xD9\x84\xD9\x8A\xD8\xA9",          // the notes
                         "\xD8\xA7\xD9\x84\xD8\xB3\xD8\xA8\xD8\xAA"};         // chapter 2
  size_t at = 0;
  for (const char* word : order) {
    const size_t found = text.find(word, at);
    ASSERT_NE(std::string::npos, found) << word;
    at = found;
  }
}

// The spine's reading order as the reader keeps it, on hand-made lists.
TEST(Epub3Reading, SpineReadingOrderCases) {
  const struct {
    const char* what;
    std::string spine;
    std::vector<std::string> html;
    const char* direction;
    std::vector<std::string> nonLinear;
    std::vector<std::string> listed;
  } cases[] = {
      {"direction in any case, non-linear items listed",
       "<spine page-progression-direction=\"RTL\"><itemref idref=\"a\" linear=\"no\"/><itemref idref=\"b\"/></spine>",
       {"a.xhtml", "b.xhtml"}, "rtl", {"a.xhtml"}, {"a.xhtml", "b.xhtml"}},
      {"an unknown direction is none",
       "<spine page-progression-direction=\"up\"><itemref idref=\"a\"/></spine>", {"a.xhtml"}, "", {}, {"a.xhtml"}},
      {"no linear item left: nothing is marked",
       "<spine><itemref idref=\"a\" linear=\"no\"/><itemref idref=\"b\" linear=\"NO\"/></spine>",
       {"a.xhtml", "b.xhtml"}, "", {}, {"a.xhtml", "b.xhtml"}},
      {"pages named with fragments are their files, each once",
       "<spine><itemref idref=\"f1\"/><itemref idref=\"b\"/><itemref idref=\"f2\" linear=\"no\"/></spine>",
       {"f.xhtml#o8", "b.xhtml", "f.xhtml#o9", "b.xhtml", "f.xhtml#o8"}, "", {}, {"f.xhtml", "b.xhtml", "b.xhtml"}},
  };
  for (const auto& c : cases) {
    CParseOpf opf;
    MetaItems items;
    ASSERT_EQ(0, opf.LoadOpf("<package><metadata/><manifest>"
                             "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
                             "<item id=\"b\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/>"
                             "<item id=\"f1\" href=\"f.xhtml#o8\" media-type=\"application/xhtml+xml\"/>"
                             "<item id=\"f2\" href=\"f.xhtml#o9\" media-type=\"application/xhtml+xml\"/></manifest>" +
                                 c.spine + "</package>",
                             items, true, nullptr, "content.opf", ""));
    CMetaData book;
    book.m_HtmlList = c.html;
    ReadSpineReadingOrder(opf, book, false);
    EXPECT_EQ(c.direction, book.m_strPageDirection) << c.what;
    EXPECT_EQ(c.listed, book.m_HtmlList) << c.what;
    EXPECT_EQ(c.nonLinear, book.m_NonLinearList) << c.what;
  }
}
