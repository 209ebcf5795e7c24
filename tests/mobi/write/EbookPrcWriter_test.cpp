// MOBI 6 markup writer: one text from the XHTML files, filepos links, recindex images, the guide,
// the NCX index, and books written as KF7 files read back by our own reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/common/EbookPrc.h"
#include "mobi/common/IndexCncx.h"
#include "mobi/read/IndexReader.h"

using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using vexon::CEbookPrc;
using vexon::CMetaData;
using vexon::CMobiHeader;
using vexon::TocEntry;

namespace {

std::string Png(char fill) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, fill) + "IEND"; }

std::string Page(const std::string& body, const std::string& head = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>" +
         head + "</head><body>" + body + "</body></html>\n";
}

TocEntry Toc(const std::string& label, const std::string& href, int32_t level, int32_t parent) {
  TocEntry e;
  e.m_strLabel = label;
  e.m_strHref = href;
  e.m_nLevel = level;
  e.m_nParent = parent;
  return e;
}

// A small book in a content folder: two chapters in a subfolder, an image, a listed file that does
// not exist, and a table of contents with an entry whose file was not written.
CMetaData SmallBook(const std::string& dir) {
  vexon::MakeDirectoryPath(dir + "text/", 0);
  vexon::MakeDirectoryPath(dir + "images/", 0);
  WriteFileBytes(dir + "images/pic.png", Png('p'));
  WriteFileBytes(dir + "text/ch1.xhtml",
                 Page("<h1 id=\"c1\" class=\"big\">Chapter One</h1>\n"
                      "<p onclick=\"x()\">First <a href=\"ch2.xhtml#sec\">to section</a>, <a href=\"#note\">to note</a>, "
                      "<a href=\"#\">top</a>, <a href=\"HTTP://example.com/\">web</a>, "
                      "<a href=\"mailto:a@example.com\">mail</a>, <a href=\"ch2.xhtml\">to two</a>, "
                      "<a href=\"missing.xhtml\">nowhere</a>, <a href=\"ch%203.xhtml\">to three</a>.</p>\n"
                      "<p><img src=\"../images/pic.png\" alt=\"pic\" /><img src=\"../images/none.png\" alt=\"gone\" /></p>\n"
                      "<script type=\"text/javascript\">document.write('scripted');</script>\n"
                      "<p id=\"note\">Note text &amp; more</p><p><a name=\"named\">Named</a></p>",
                      "<style type=\"text/css\">p { margin: 0 }</style>"));
  WriteFileBytes(dir + "text/ch2.xhtml",
                 Page("<h1>Chapter Two</h1><p>Middle words</p><h2 id=\"sec\">Section</h2><p>End words \xC3\xA9t\xC3\xA9.</p>"));
  WriteFileBytes(dir + "text/ch 3.xhtml", Page("<p>Three</p>"));
  CMetaData meta;
  meta.SetItem("title", "Writer Test");
  meta.SetItem("creator", "Ada Fenwick & Jonas Merrow");
  meta.SetItem("language", "en");
  meta.m_HtmlList = {"text/ch1.xhtml", "not-there.xhtml", "text/ch2.xhtml", "text/ch1.xhtml", "text/ch 3.xhtml"};
  meta.m_NvPointList = {Toc("Chapter One", "text/ch1.xhtml#c1", 0, -1), Toc("Lost", "not-there.xhtml", 1, 0),
                        Toc("Chapter Two", "text/ch2.xhtml", 0, -1), Toc("Section", "text/ch2.xhtml#sec", 1, 2),
                        Toc("Note", "text/ch1.xhtml#note", 2, 1)};
  meta.m_NvPointList[0].m_nFirstChild = meta.m_NvPointList[0].m_nLastChild = 1;
  meta.m_NvPointList[1].m_nFirstChild = meta.m_NvPointList[1].m_nLastChild = 4;
  meta.m_NvPointList[2].m_nFirstChild = meta.m_NvPointList[2].m_nLastChild = 3;
  vexon::GuideEntry start;
  start.m_strType = "text";
  start.m_strTitle = "Start & go";
  start.m_strHref = "text/ch1.xhtml";
  vexon::GuideEntry lost;
  lost.m_strType = "toc";
  lost.m_strTitle = "Contents";
  lost.m_strHref = "contents.xhtml";
  meta.m_GuideList = {start, lost};
  return meta;
}

// The position a filepos value names, from the ten digits after "filepos=" at the n-th link.
long FileposAt(const std::string& text, size_t at) { return std::strtol(text.c_str() + at + 8, nullptr, 10); }

// The part's NCX index records read back by the index reader, labels resolved.
std::vector<NcxIndexEntry> ReadNcx(const CMobiHeader& part) {
  std::vector<std::string> records;
  for (const MobiRecord& r : part.m_IndexRecords) records.push_back(r.m_strContent);
  IndexRecordSource source;
  source.read = [records](int32_t n, std::string* out) {
    if (n < 0 || static_cast<size_t>(n) >= records.size()) return false;
    *out = records[n];
    return true;
  };
  source.nLastRecord = static_cast<int32_t>(records.size()) - 1;
  CNcxIndexMobi ncx;
  int32_t last = 0;
  uint32_t cncx = 0;
  EXPECT_EQ(ReadIndex(source, &last, &ncx, &cncx), 0);
  CCncxResolver resolver(ReadCncxRecords(source, last, cncx));
  for (NcxIndexEntry& e : ncx.m_Entries) EXPECT_TRUE(resolver.Resolve(e.nCncxOffset, CncxKind::kLabel, &e.strLabel));
  return ncx.m_Entries;
}

}  // namespace

TEST(EbookPrcWriter, OneTextWithLinksImagesGuideAndNcx) {
  const std::string dir = ScratchDir("prc-writer");
  const std::string work = dir + "job/";
  vexon::CLogger logger;
  ASSERT_EQ(logger.Init(work, "book.prc", 1), 0);
  CMobiHeader part;
  part.m_pLogger = &logger;
  part.m_MetaData = SmallBook(dir);
  CEbookPrc prc(&part, dir);
  ASSERT_EQ(prc.MakeUniqueFileList(part.m_MetaData.m_HtmlList), 0);
  ASSERT_EQ(prc.ParseText(), 0);
  const std::string& out = prc.m_strOut;

  // Head with the guide, then the files with a page break after each written one.
  const std::string head = "<html><head><guide><reference title=\"Start &amp; go\" type=\"text\" ";
  ASSERT_EQ(out.compare(0, head.size(), head), 0) << out.substr(0, 200);
  const size_t ch1 = out.find("<h1 id=\"c1\">");
  const size_t ch2 = out.find("<h1>Chapter Two</h1>");
  ASSERT_NE(ch1, std::string::npos) << out;
  ASSERT_NE(ch2, std::string::npos) << out;
  EXPECT_EQ(FileposAt(out, out.find("filepos=")), static_cast<long>(out.find("<body>") + 6));
  EXPECT_NE(out.find("type=\"toc\" filepos=\"0123456789\" />"), std::string::npos);  // its file was not written
  EXPECT_EQ(out.compare(out.size() - 30, 30, "<mbp:pagebreak/></body></html>"), 0);
  const size_t link4 = out.rfind("filepos=", out.find(">to three</a>"));  // "%20" in the link is a blank
  EXPECT_EQ(out.compare(FileposAt(out, link4), 12, "<p>Three</p>"), 0);
  size_t breaks = 0;
  for (size_t at = out.find("<mbp:pagebreak/>"); at != std::string::npos; at = out.find("<mbp:pagebreak/>", at + 1))
    ++breaks;
  EXPECT_EQ(breaks, 3u);
  EXPECT_EQ(out.compare(ch2 - 16, 16, "<mbp:pagebreak/>"), 0);

  // Links: to another file's id, to this file's id, to another file, unresolved, and left alone.
  const size_t toSection = out.find(">to section</a>");
  const size_t link1 = out.rfind("filepos=", toSection);
  EXPECT_EQ(out.compare(link1 + 18, 3, "  >"), 0) << out.substr(link1, 30);
  EXPECT_EQ(out.compare(FileposAt(out, link1), 14, "<h2 id=\"sec\">S"), 0);
  const size_t link2 = out.rfind("filepos=", out.find(">to note</a>"));
  EXPECT_EQ(out.compare(FileposAt(out, link2), 12, "<p id=\"note\""), 0);
  const size_t link3 = out.rfind("filepos=", out.find(">to two</a>"));
  EXPECT_EQ(FileposAt(out, link3), static_cast<long>(ch2));
  EXPECT_NE(out.find("<a filepos=\"0123456789\">nowhere</a>"), std::string::npos);
  EXPECT_NE(out.find("<a href=\"#\">top</a>"), std::string::npos);
  EXPECT_NE(out.find("<a href=\"HTTP://example.com/\">web</a>"), std::string::npos);
  EXPECT_NE(out.find("<a href=\"mailto:a@example.com\">mail</a>"), std::string::npos);

  // Images become resource numbers; one that cannot be read keeps its src.
  EXPECT_NE(out.find("<img alt=\"pic\" recindex=\"00001\" />"), std::string::npos) << out;
  EXPECT_NE(out.find("<img src=\"../images/none.png\" alt=\"gone\" />"), std::string::npos) << out;
  ASSERT_EQ(prc.m_ResourceRecords.size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(prc.m_ResourceRecords[0].m_strDiskPath), Png('p'));
  EXPECT_EQ(prc.m_ResourceRecords[0].m_nDiskSize, Png('p').size());

  // Scripts, style sheets, classes and event handlers are gone; the text stays.
  for (const char* gone : {"script", "document.write", "margin", "class=", "onclick", "<title"})
    EXPECT_EQ(out.find(gone), std::string::npos) << gone;
  EXPECT_NE(out.find("Note text &amp; more"), std::string::npos);
  EXPECT_NE(out.find("End words \xC3\xA9t\xC3\xA9."), std::string::npos);

  // The listed file that does not exist is logged.
  const std::string log = ReadFileBytes(logger.GetLogPath());
  EXPECT_NE(log.find("CEbookPrc ReadFile error 1!"), std::string::npos) << log;
  EXPECT_NE(log.find("not-there.xhtml"), std::string::npos);

  // The NCX: entries level by level, the lost entry left out and its child hung below its parent;
  // names are the entries' numbers from 0 in hexadecimal.
  EXPECT_EQ(prc.m_Layout.nNcxIndex, 0);
  const std::vector<NcxIndexEntry> toc = ReadNcx(part);
  ASSERT_EQ(toc.size(), 4u);
  const char* labels[] = {"Chapter One", "Chapter Two", "Note", "Section"};
  const int32_t parents[] = {-1, -1, 0, 1};
  const int32_t depths[] = {0, 0, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(toc[i].strLabel, labels[i]);
    EXPECT_EQ(toc[i].strName, std::to_string(i));  // the entry's number in hexadecimal
    EXPECT_EQ(toc[i].nParent, parents[i]);
    EXPECT_EQ(toc[i].nDepth, depths[i]);
  }
  EXPECT_EQ(toc[0].nFirstChild, 2);
  EXPECT_EQ(toc[0].nLastChild, 2);
  EXPECT_EQ(toc[1].nFirstChild, 3);
  EXPECT_EQ(toc[2].nFirstChild, -1);
  EXPECT_EQ(toc[0].nPos, static_cast<int32_t>(ch1));
  EXPECT_EQ(toc[1].nPos, static_cast<int32_t>(ch2));
  EXPECT_EQ(out.compare(toc[3].nPos, 13, "<h2 id=\"sec\">"), 0);
  EXPECT_EQ(toc[0].nLength, toc[2].nPos - toc[0].nPos);  // up to the next entry
  EXPECT_EQ(toc[3].nLength, static_cast<int32_t>(out.size()) - toc[3].nPos);  // up to the end of the text
}

TEST(EbookPrcWriter, FileThatDoesNotParseEndsTheText) {
  const std::string dir = ScratchDir("prc-writer-bad");
  std::string deep;
  for (int i = 0; i < 12000; ++i) deep += "<div>";
  WriteFileBytes(dir + "deep.html", Page(deep + "x"));
  CMobiHeader part;
  part.m_MetaData.m_HtmlList = {"deep.html"};
  CEbookPrc prc(&part, dir);
  ASSERT_EQ(prc.MakeUniqueFileList(part.m_MetaData.m_HtmlList), 0);
  EXPECT_EQ(prc.ParseText(), vexon::kErrHtmlParseInit);
  EXPECT_TRUE(part.m_IndexRecords.empty());
}
