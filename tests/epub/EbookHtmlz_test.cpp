// HTMLZ input: the lists from the OPF or from the archive, the edited OPF, and the console commands.
#include "epub/EbookHtmlz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/ResultCode.h"
#include "Core/Zip.h"
#include "TestSupport.h"
#include "epub/EpubcheckBatch.h"

using namespace vexon;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using V = std::vector<std::string>;

namespace {

// Packs the name and data pairs into a zip in the order given, so a test can choose an archive
// order that differs from the manifest's. It returns nothing because ASSERT_EQ needs a void
// function; a failed assertion ends this helper alone, and the calling test goes on.
void WriteArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<ZipEntry> list;
  for (const auto& e : entries) {
    ZipEntry z;
    z.m_strName = e.first;
    z.m_strData = e.second;
    z.m_nMethod = 8;
    list.push_back(z);
  }
  CZip zip;
  ASSERT_EQ(0, zip.Compress(path, list, false, false));
}

// The quotes keep a build path with spaces as one shell word. Callers append the command letter
// and its arguments, starting with a space.
std::string Cmd() { return "'" + testsupport::BinDir() + "VexonCmd'"; }

}  // namespace

// The manifest has b before a, while both the spine and the archive have a before b. The expected
// list of b then a can therefore come from the manifest order alone.
TEST(EbookHtmlz, ListsFollowTheManifestAndTheOpfGetsAnNcxItem) {
  const std::string dir = ScratchDir("htmlz_lists");
  // The items cover the special cases: a path with a leading "./", a path climbing out of the
  // book, and an item without an id. The first itemref says "A" although the item's id is "a".
  const std::string opf =
      "<?xml version=\"1.0\"?><opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\">"
      "<opf:metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>T</dc:title></opf:metadata>"
      "<opf:manifest><opf:item id=\"b\" href=\"b.html\" media-type=\"text/html\"/>"
      "<opf:item id=\"a\" href=\"a.html\" media-type=\"text/html\"/>"
      "<opf:item id=\"css\" href=\"./style.css\" media-type=\"text/css\"/>"
      "<opf:item id=\"bad\" href=\"../../escape.jpg\" media-type=\"image/jpeg\"/>"
      "<opf:item href=\"noid.jpg\"/></opf:manifest>"
      "<opf:spine page-progression-direction=\"ltr\"><opf:itemref idref=\"A\"/><opf:itemref idref=\"b\"/>"
      "</opf:spine></opf:package>";
  // Two entries have an OPF extension, in different letter case. The test expects the first one,
  // content.opf, to be taken.
  WriteArchive(dir + "book.htmlz", {{"a.html", "<p>a</p>"}, {"b.html", "<p>b</p>"}, {"style.css", "p{}"},
                                    {"content.opf", opf}, {"b.OPF", "<package/>"}});
  CEbookHtmlz book;
  ConvertInputParams params;
  params.m_strTempDir = dir + "work/";
  ASSERT_EQ(0, RunShell("mkdir -p '" + params.m_strTempDir + "'"));
  ASSERT_EQ(kResultOk, book.Convert_Input(dir + "book.htmlz", params));
  EXPECT_EQ("content.opf", book.m_strOpfName);
  EXPECT_EQ(V({"b.html", "a.html"}), book.GetBookMeta()->m_HtmlList);  // the manifest's order
  // The "./" is gone from the style sheet's name. The climbing path and the item without an id
  // appear in neither list, and the package files are not listed either.
  EXPECT_EQ(V({"style.css"}), book.GetBookMeta()->m_SourceList);
  const std::string edited = ReadFileBytes(params.m_strTempDir + "content.opf");
  // The edit keeps the spine's existing attribute and adds toc after it. The new manifest item
  // takes the "opf:" prefix, since this package binds its namespace to that prefix and an item
  // without it would be in no namespace.
  EXPECT_NE(std::string::npos, edited.find("<opf:spine page-progression-direction=\"ltr\" toc=\"ncx\">")) << edited;
  EXPECT_NE(std::string::npos,
            edited.find("<opf:item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" />"))
      << edited;
}

TEST(EbookHtmlz, PackageWithoutSpineListsTheArchiveFiles) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("htmlz_fixture");
  CEbookHtmlz book;
  ConvertInputParams params;
  params.m_strTempDir = dir + "work/";
  ASSERT_EQ(0, RunShell("mkdir -p '" + params.m_strTempDir + "'"));
  ASSERT_EQ(kResultOk, book.Convert_Input(Fixture("htmlz/wrenmouth.htmlz"), params));
  EXPECT_EQ(V({"index.html"}), book.GetBookMeta()->m_HtmlList);
  // The order is part of the check: 000001.png comes before 000000.jpg, so sorting the names would
  // fail here.
  EXPECT_EQ(V({"cover.jpg", "images/000001.png", "images/000000.jpg", "style.css"}),
            book.GetBookMeta()->m_SourceList);
  std::string title;
  // The title comes from the package's metadata, which is read even though the file lists do not
  // follow its manifest.
  book.GetBookMeta()->GetItem("title", title);
  EXPECT_EQ("The Wrenmouth Almanac", title);
}

TEST(EbookHtmlzCmd, ConvertToTextAndRefusals) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("htmlz_cmd");
  const std::string book = Fixture("htmlz/wrenmouth.htmlz");
  std::string out;
  // The arguments of c are input, output and work folder, and the output's extension selects the
  // format. Each run gets a work folder of its own, so files left by one run cannot help a later
  // one.
  ASSERT_EQ(0, RunShell(Cmd() + " c '" + book + "' '" + dir + "book.txt' '" + dir + "t1/'", &out)) << out;
  EXPECT_EQ(0, RunShell("python3 '" + std::string(VEXON_SOURCE_DIR) + "/tests/epub/scripts/epub_text_check.py' '" +
                            book + "' '" + dir + "book.txt'", &out))
      << out;
  // To EPUB and back to text: all of the book's text is still there.
  ASSERT_EQ(0, RunShell(Cmd() + " c '" + book + "' '" + dir + "book.epub' '" + dir + "t5/'", &out)) << out;
  ASSERT_EQ(0, RunShell(Cmd() + " c '" + dir + "book.epub' '" + dir + "again.txt' '" + dir + "t6/'", &out)) << out;
  // The second text is compared with the HTMLZ, not with the first text or the EPUB, so a loss in
  // either conversion shows.
  EXPECT_EQ(0, RunShell("python3 '" + std::string(VEXON_SOURCE_DIR) + "/tests/epub/scripts/epub_text_check.py' '" +
                            book + "' '" + dir + "again.txt'", &out))
      << out;
  // The font the book's style sheet names is not in the HTMLZ itself; nothing else may be wrong.
  EXPECT_EQ("", epubcheck::Errors(epubcheck::Report({dir + "book.epub"}), [](const std::string& line) {
              // A line is tolerated when it holds both the code and the font's name, with the name
              // searched from the code onwards. The same code for another file still counts as an
              // error.
              const size_t at = line.find("RSC-007");
              return at != std::string::npos && line.find("Fonts/wren-segment.ttf", at) != std::string::npos;
            }));
  ASSERT_EQ(0, RunShell(Cmd() + " g '" + book + "' '" + dir + "t2/' '" + dir + "m.json' '" + dir + "c.jpg'", &out))
      << out;
  EXPECT_NE(std::string::npos, ReadFileBytes(dir + "m.json").find("\"title\":\"The Wrenmouth Almanac\""));

  // No OPF in the archive.
  WriteArchive(dir + "noopf.htmlz", {{"index.html", "<p>x</p>"}});
  // A shell exit status holds only eight bits, so the full result is checked in the printed text
  // below. 167772161 is 0x0A000001.
  EXPECT_EQ(1, RunShell(Cmd() + " c '" + dir + "noopf.htmlz' '" + dir + "x.txt' '" + dir + "t3/'", &out));
  EXPECT_NE(std::string::npos, out.find("Get Htmlz Opf File Failed!")) << out;
  EXPECT_NE(std::string::npos, out.find("return 167772161")) << out;

  // A damaged archive is repaired into the work folder: nothing lands in the current folder and the
  // book stays as it was.
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "cwd' && python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); "
                        "open(sys.argv[2],'wb').write(d[:d.find(b'PK\\\\x01\\\\x02')])\" '" +
                        book + "' '" + dir + "cut.htmlz'"));
  // The cut copy stops just before the first central directory header. The entries' data is still
  // there, but the index that zip readers normally start from is gone.
  std::string before, after, listing;
  RunShell("md5sum < '" + dir + "cut.htmlz'", &before);
  // The command runs from a new, empty folder, so a repaired file written under a relative name
  // would show up in the listing below.
  EXPECT_EQ(0, RunShell("cd '" + dir + "cwd' && " + Cmd() + " c '" + dir + "cut.htmlz' '" + dir + "cut.txt' '" + dir +
                            "t4/'", &out))
      << out;
  RunShell("md5sum < '" + dir + "cut.htmlz'", &after);
  EXPECT_EQ(before, after);
  RunShell("ls -A '" + dir + "cwd'", &listing);
  EXPECT_EQ("", listing);
  // A phrase from the book shows that the entries were really recovered and the output is not just
  // an empty file.
  EXPECT_NE(std::string::npos, ReadFileBytes(dir + "cut.txt").find("Arrival at Wrenmouth"));
}
