// Books converted to KF7 files (.prc) by VexonCmd and read back by our own reader: metadata, cover,
// text word for word, images, every table-of-contents entry and working links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Core/ByteCursor.h"
#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "TestSupport.h"
#include "engine/EbookFactory.h"
#include "mobi/CalibreReadBack.h"
#include "mobi/common/EbookMobiFrame.h"

using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int Convert(const std::string& in, const std::string& out, const std::string& work, std::string* log) {
  return RunShell(Quote(BinDir() + "VexonCmd") + " c " + Quote(in) + " " + Quote(out) + " " + Quote(work), log);
}

// The words of a plain text conversion after its header, without picture file names.
std::vector<std::string> Words(const std::string& text) {
  const size_t header = text.find("Generate From:");
  const size_t body = header == std::string::npos ? 0 : text.find('\n', header);
  std::istringstream in(body == std::string::npos ? std::string() : text.substr(body));
  std::vector<std::string> words;
  std::string w;
  while (in >> w)
    if (w.rfind("file=", 0) != 0) words.push_back(w);
  return words;
}

std::string Item(const vexon::CMetaData& meta, const char* key) {
  std::string value;
  if (meta.GetItem(key, value) != 0) value.clear();
  return value;
}

// "label" of every entry with the labels of its ancestors, to compare trees whatever their order.
std::multiset<std::string> TocPaths(const std::vector<vexon::TocEntry>& toc) {
  std::multiset<std::string> paths;
  for (size_t i = 0; i < toc.size(); ++i) {
    std::string path = toc[i].m_strLabel;
    int32_t up = toc[i].m_nParent;
    for (size_t steps = 0; up >= 0 && static_cast<size_t>(up) < toc.size() && steps < toc.size(); ++steps) {
      path = toc[up].m_strLabel + " > " + path;
      up = toc[up].m_nParent;
    }
    paths.insert(path);
  }
  return paths;
}

// The href must name a file we wrote and, after "#", an id in it.
void ExpectTargetExists(const std::string& folder, const std::string& href, const std::string& where) {
  const size_t hash = href.find('#');
  const std::string file = ReadFileBytes(folder + href.substr(0, hash));
  ASSERT_FALSE(file.empty()) << where << ": " << href;
  if (hash != std::string::npos) {
    EXPECT_NE(file.find("id=\"" + href.substr(hash + 1) + "\""), std::string::npos) << where << ": " << href;
  }
}

// A book of many chapters and sections, with headings that become its table of contents.
std::string GeneratedBook(int chapters) {
  std::string html = "<html><head><title>Generated Almanac</title></head><body>\n";
  for (int c = 1; c <= chapters; ++c) {
    html += "<h1>Chapter " + std::to_string(c) + "</h1>\n";
    for (int s = 1; s <= 2; ++s) {
      html += "<h2>Section " + std::to_string(c) + "." + std::to_string(s) + "</h2>\n";
      for (int p = 0; p < 6; ++p) {
        html += "<p>Paragraph " + std::to_string(p) + " of section " + std::to_string(s) + " in chapter " +
                std::to_string(c) + ": the tide comes over the bar twice a day, and caf\xC3\xA9 lamps burn.</p>\n";
      }
    }
  }
  return html + "</body></html>\n";
}

struct Source {
  const char* name;
  std::string path;
};

}  // namespace

TEST(Kf7Output, BooksReadBackWithTheirTextTocImagesAndLinks) {
  REQUIRE_FIXTURES();
  const std::string generated = ScratchDir("kf7out-source") + "almanac.html";
  WriteFileBytes(generated, GeneratedBook(200));
  const Source sources[] = {
      {"epub2-clean", Fixture("epub/epub2-clean.epub")},
      {"epub2-font-obfuscated", Fixture("epub/epub2-font-obfuscated.epub")},
      {"epub2-fonts-cover", Fixture("epub/epub2-fonts-cover.epub")},
      {"epub2-nested-ncx", Fixture("epub/epub2-nested-ncx.epub")},
      {"epub3-svg-pictures", Fixture("epub/epub3-svg-pictures.epub")},
      {"epub3", Fixture("epub/epub3.epub")},
      {"html", Fixture("html/wrenmouth/index.html")},
      {"fb2", Fixture("fb2/book-utf8.fb2")},
      {"fb2-1251", Fixture("fb2/book-windows-1251.fb2")},
      {"txt", Fixture("txt/utf8.txt")},
      {"generated", generated},
  };
  size_t covers = 0;
  size_t tocEntries = 0;
  // The outside reader reads every written file at the end, in one process.
  std::vector<calibrecheck::Job> calibreJobs;
  std::vector<std::string> calibreNames;
  for (const Source& src : sources) {
    SCOPED_TRACE(src.name);
    const std::string dir = ScratchDir(std::string("kf7out-") + src.name);
    std::string log;
    ASSERT_EQ(Convert(src.path, dir + "book.prc", dir + "w1/", &log), 0) << log;
    ASSERT_EQ(Convert(dir + "book.prc", dir + "back.txt", dir + "w2/", &log), 0) << log;
    ASSERT_EQ(Convert(src.path, dir + "direct.txt", dir + "w3/", &log), 0) << log;

    // Text, word for word, against the direct conversion of the same book.
    const std::vector<std::string> back = Words(ReadFileBytes(dir + "back.txt"));
    const std::vector<std::string> direct = Words(ReadFileBytes(dir + "direct.txt"));
    ASSERT_GT(direct.size(), 50u);
    EXPECT_EQ(back, direct);

    // The book model of the source, as the converter reads it.
    vexon::CEbookFactory factory;
    vexon::CEbook* in = factory.GetEbook(src.path);
    ASSERT_NE(in, nullptr);
    vexon::ConvertInputParams inParams;
    inParams.m_strTempDir = dir + "w4/";
    ASSERT_EQ(vexon::MakeDirectoryPath(inParams.m_strTempDir, 0), 0);
    inParams.m_nOutFormat = vexon::kFormatPrc;
    ASSERT_EQ(in->Convert_Input(src.path, inParams), 0);
    const vexon::CMetaData& source = *in->GetBookMeta();

    // Our reader on the written file.
    vexon::CEbookMobiFrame frame;
    vexon::ConvertInputParams backParams;
    const std::string work = dir + "w5/";
    ASSERT_EQ(vexon::MakeDirectoryPath(work, 0), 0);
    backParams.m_strTempDir = work;
    backParams.m_nOutFormat = vexon::kFormatEpub;
    ASSERT_EQ(frame.Convert_Input(dir + "book.prc", backParams), 0);
    const vexon::CMetaData& meta = *frame.GetBookMeta();
    const std::string title = Item(source, "title");
    if (!title.empty()) {
      EXPECT_EQ(Item(meta, "title"), title);
    }
    EXPECT_EQ(Item(meta, "creator"), Item(source, "creator"));
    EXPECT_EQ(Item(meta, "language"), Item(source, "language"));

    // Every table-of-contents entry, with its place in the tree, and every target.
    EXPECT_EQ(meta.m_NvPointList.size(), source.m_NvPointList.size());
    tocEntries += meta.m_NvPointList.size();
    EXPECT_EQ(TocPaths(meta.m_NvPointList), TocPaths(source.m_NvPointList));
    for (const vexon::TocEntry& e : meta.m_NvPointList) ExpectTargetExists(work, e.m_strHref, e.m_strLabel);

    // Pictures: the source's cover comes back as the cover, and every picture as a resource.
    const std::string cover = Item(source, "coverimage");
    if (!cover.empty()) {
      ++covers;
      ASSERT_GE(meta.m_nCoverIndex, 0);
      EXPECT_EQ(ReadFileBytes(work + frame.m_MobiHeader.m_ResourceNames.at(meta.m_nCoverIndex)),
                ReadFileBytes(source.GetContentDirectory(inParams.m_strTempDir) + cover));
    }
    size_t pictures = 0;
    for (const std::string& name : source.m_SourceList) {
      const std::string ext = name.substr(name.find_last_of('.') + 1);
      if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif") ++pictures;
    }
    EXPECT_GE(meta.m_SourceList.size(), pictures);

    // Links between the files lead to files and anchors that exist.
    size_t links = 0;
    for (const std::string& name : meta.m_HtmlList) {
      const std::string xhtml = ReadFileBytes(work + name);
      for (size_t at = xhtml.find("<a href=\""); at != std::string::npos; at = xhtml.find("<a href=\"", at + 1)) {
        const std::string href = xhtml.substr(at + 9, xhtml.find('"', at + 9) - at - 9);
        if (href.rfind("http", 0) == 0 || href.rfind("mailto:", 0) == 0 || href == "#") continue;
        ExpectTargetExists(work, href, name);
        ++links;
      }
    }
    if (std::string(src.name) == "html") {
      EXPECT_GT(links, 10u);
    }

    // The outside reader on the written file: what the writer was given (the book model, the text of
    // the direct conversion) is what it reads.
    std::string toc;
    for (const vexon::TocEntry& e : source.m_NvPointList) {
      int depth = 1;
      for (int32_t up = e.m_nParent; up >= 0 && static_cast<size_t>(up) < source.m_NvPointList.size() && depth < 100;
           up = source.m_NvPointList[static_cast<size_t>(up)].m_nParent)
        ++depth;
      toc += std::to_string(depth) + "\t" + e.m_strLabel + "\n";
    }
    WriteFileBytes(dir + "toc.txt", toc);
    std::string expected = "--title " + Quote(title) + " --authors " + Quote(Item(source, "creator")) + " --date " +
                           Quote(Item(source, "date_publication").substr(0, 10)) + " --text " +
                           Quote(dir + "direct.txt") + " --toc " + Quote(dir + "toc.txt");
    if (!cover.empty()) expected += " --cover " + Quote(source.GetContentDirectory(inParams.m_strTempDir) + cover);
    calibreJobs.push_back({src.path, dir + "book.prc", expected + calibrecheck::KnownFor(std::string(src.name) + " -> prc")});
    calibreNames.push_back(src.name);

    // Record 0: a version 7 part in UTF-8 whose NCX index follows the text records.
    const std::string file = ReadFileBytes(dir + "book.prc");
    vexon::ByteCursor c(file);
    const uint32_t record0 = c.u32beAt(78);
    const uint32_t textRecords = c.u16beAt(record0 + 8);
    EXPECT_EQ(c.u32beAt(record0 + 28), 65001u);
    EXPECT_EQ(c.u32beAt(record0 + 36), 7u);
    if (!source.m_NvPointList.empty()) {
      EXPECT_EQ(c.u32beAt(record0 + 244), textRecords + 1);
      EXPECT_EQ(file.compare(c.u32beAt(78 + 8 * (textRecords + 1)), 4, "INDX"), 0);
    } else {
      EXPECT_EQ(c.u32beAt(record0 + 244), 0xFFFFFFFFu);
    }
  }
  const std::vector<std::string> calibre = calibrecheck::ReadBackMany(calibreJobs);
  for (size_t i = 0; i < calibre.size(); ++i) EXPECT_EQ("", calibre[i]) << calibreNames[i];
  // The books above carry covers and tables of contents of their own.
  EXPECT_GE(covers, 3u);
  EXPECT_GE(tocEntries, 400u);
}
