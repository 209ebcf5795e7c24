// MOBI 6 markup reader: cutting the text at page breaks, filepos links and anchors, recindex images,
// the guide, and the books other software wrote.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/ParseService.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/common/EbookPrc.h"

using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using vexon::CEbookPrc;
using vexon::CMobiHeader;

namespace {

// The visible text of an XHTML file or a plain text: tags dropped, a few entities decoded, white
// space dropped (writers differ in where they put it).
std::string VisibleText(const std::string& html) {
  std::string out;
  bool inTag = false;
  for (size_t i = 0; i < html.size(); ++i) {
    const char c = html[i];
    if (inTag) {
      if (c == '>') inTag = false;
      continue;
    }
    if (c == '<') {
      inTag = true;
      continue;
    }
    std::string piece(1, c);
    if (c == '&') {
      static const char* const kEntities[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                                 {"&nbsp;", " "}, {"&#160;", " "}, {"&apos;", "'"}};
      for (const auto& e : kEntities) {
        const std::string name = e[0];
        if (html.compare(i, name.size(), name) == 0) {
          piece = e[1];
          i += name.size() - 1;
          break;
        }
      }
    }
    // A no-break space in UTF-8 counts as white space.
    if (c == '\xC2' && i + 1 < html.size() && html[i + 1] == '\xA0') {
      piece = " ";
      ++i;
    }
    for (char p : piece) {
      if (p == ' ' || p == '\t' || p == '\r' || p == '\n') {
        continue;
      }
      out.push_back(p);
    }
  }
  return out;
}

std::string PageBreakBook(const std::vector<size_t>& breaks, size_t total) {
  std::string text = "<html><head></head><body>";
  for (size_t b : breaks) {
    while (text.size() + 18 < b) text += "<p>xxxxxxxxx</p>\n";
    text.append(b - text.size(), 'y');
    text += "<mbp:pagebreak />";
  }
  while (text.size() + 40 < total) text += "<p>zzzzzzzzz</p>\n";
  text += "</body></html>";
  return text;
}

}  // namespace

TEST(EbookPrc, ReadsBooksOfOtherWriters) {
  REQUIRE_FIXTURES();
  for (const char* book : {"mobi/kf7-palmdoc.mobi", "mobi/kf7-uncompressed.mobi", "mobi/kf7-cp1252.mobi",
                           "mobi/kf7-huffcdic.mobi", "mobi/kf7-no-exth.mobi", "mobi/kf7-exth-cover-thumb.mobi"}) {
    SCOPED_TRACE(book);
    const std::string work = ScratchDir("prc-read") + "work/";
    ASSERT_EQ(vexon::MakeDirectoryPath(work, 0), 0);
    vexon::CEbookMobiFrame frame;
    vexon::ConvertInputParams params;
    params.m_strTempDir = work;
    params.m_nOutFormat = vexon::kFormatEpub;
    ASSERT_EQ(frame.Convert_Input(Fixture(book), params), 0);
    const vexon::CMetaData& meta = frame.m_MobiHeader.m_MetaData;
    ASSERT_FALSE(meta.m_HtmlList.empty());
    std::string all;
    for (const std::string& name : meta.m_HtmlList) {
      const std::string xhtml = ReadFileBytes(work + name);
      EXPECT_EQ(xhtml.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\""), 0u);
      EXPECT_EQ(xhtml.find("filepos="), std::string::npos);
      EXPECT_EQ(xhtml.find("recindex"), std::string::npos);
      EXPECT_EQ(xhtml.find("mbp:pagebreak"), std::string::npos);
      std::string lint;
      EXPECT_EQ(testsupport::RunShell("xmllint --noout '" + work + name + "' 2>&1", &lint), 0) << name << lint;
      all += VisibleText(xhtml) + " ";
    }
    // Every line of the other reader's text shows up in ours, in order.
    const std::string expected = ReadFileBytes(Fixture(std::string(book) + ".calibre.txt"));
    ASSERT_FALSE(expected.empty());
    size_t from = 0;
    size_t lineStart = 0;
    while (lineStart < expected.size()) {
      size_t lineEnd = expected.find('\n', lineStart);
      if (lineEnd == std::string::npos) lineEnd = expected.size();
      const std::string line = VisibleText(expected.substr(lineStart, lineEnd - lineStart));
      lineStart = lineEnd + 1;
      if (line.empty()) continue;
      const size_t at = all.find(line, from);
      ASSERT_NE(at, std::string::npos) << "missing: " << line;
      from = at + line.size();
    }
    // Table of contents and images point at files we wrote.
    for (const vexon::TocEntry& toc : meta.m_NvPointList) {
      const std::string file = toc.m_strHref.substr(0, toc.m_strHref.find('#'));
      EXPECT_FALSE(ReadFileBytes(work + file).empty()) << toc.m_strHref;
    }
    for (const vexon::GuideEntry& guide : meta.m_GuideList) EXPECT_FALSE(guide.m_strHref.empty());
  }
}

TEST(EbookPrc, CutsAtPageBreaksWithinTheLimit) {
  std::vector<size_t> breaks;
  for (size_t b = 50000; b < 600000; b += 50000) breaks.push_back(b);
  std::string text = PageBreakBook(breaks, 600000);
  CMobiHeader header;
  CEbookPrc prc(&header, "");
  std::vector<CEbookPrc::PrcPart> parts;
  prc.SplitHtmlFile(text, &parts);
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(text.find("mbp:pagebreak"), std::string::npos);
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_LE(parts[i].m_nEnd - parts[i].m_nStart, CEbookPrc::kMaxPartBytes);
    char name[32];
    snprintf(name, sizeof name, "text%05zu.html", i);
    EXPECT_EQ(parts[i].m_strName, name);
    if (i + 1 < parts.size()) {
      EXPECT_EQ(parts[i].m_nEnd, parts[i + 1].m_nStart);
      // Each cut lies just after a blanked page break.
      EXPECT_EQ(text.compare(parts[i].m_nEnd - 17, 17, std::string(17, ' ')), 0);
    }
  }
  EXPECT_EQ(parts.back().m_nEnd, text.size() - 7);  // up to the end of the body

  // A page break close to the part start is no cut; the next one beyond the limit is, once another
  // page break follows.
  std::string early = PageBreakBook({5000, 300000, 310000}, 320000);
  CEbookPrc prc2(&header, "");
  parts.clear();
  prc2.SplitHtmlFile(early, &parts);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].m_nEnd, 300000u + 17);
}

TEST(EbookPrc, FileposLinksImagesAndGuide) {
  const std::string dir = ScratchDir("prc-links");
  CMobiHeader header;
  header.m_ResourceNames[0] = "images/00001.jpg";
  header.m_ResourceNames[1] = "images/00002.gif";
  std::string text =
      "<html><head><guide><reference title=\"Start\" type=\"text\" filepos=0000000000 /></guide></head><body>";
  text += "<p>one</p><a filepos=0000000000>to part two</a> <a filepos=0000000000>middle</a><img recindex=\"00002\">"
          "<img recindex=\"00009\" src=\"keep.jpg\">" + std::string(20000, 'w') + "<mbp:pagebreak/>";
  text += "<h1>Two</h1>" + std::string(300000, 'x');
  text += "<p>target</p><mbp:pagebreak/><p>three</p><a href=\"http://example.com\">web</a></body></html>";
  // Recompute the targets after the replacements.
  const size_t realSecond = text.find("<h1>Two");
  const size_t realTarget = text.find("<p>target</p>");
  auto fixPos = [&](size_t occurrence, size_t value) {
    size_t at = 0;
    for (size_t i = 0; i <= occurrence; ++i) at = text.find("filepos=", at + (i ? 1 : 0));
    char digits[16];
    snprintf(digits, sizeof digits, "%010zu", value);
    text.replace(at + 8, 10, digits);
  };
  fixPos(0, realTarget);
  fixPos(1, realSecond);
  fixPos(2, realTarget);

  CEbookPrc prc(&header, dir);
  ASSERT_EQ(prc.MakeFileListToMetaData(text), 0);
  const vexon::CMetaData& meta = header.m_MetaData;
  ASSERT_EQ(meta.m_HtmlList.size(), 2u);
  const std::string one = ReadFileBytes(dir + "text00000.html");
  const std::string two = ReadFileBytes(dir + "text00001.html");
  // A link to a part start names the file alone; one into the middle of a part gets a span anchor.
  EXPECT_NE(one.find("<a href=\"text00001.html\">to part two</a>"), std::string::npos) << one.substr(0, 600);
  char anchor[64];
  snprintf(anchor, sizeof anchor, "text00001.html#filepos%010zu", realTarget);
  EXPECT_NE(one.find(std::string("<a href=\"") + anchor + "\">middle</a>"), std::string::npos) << one.substr(0, 600);
  snprintf(anchor, sizeof anchor, "<span id=\"filepos%010zu\"></span><p>target</p>", realTarget);
  EXPECT_NE(two.find(anchor), std::string::npos);
  EXPECT_NE(one.find("<img src=\"images/00002.gif\" />"), std::string::npos) << one.substr(0, 600);
  EXPECT_NE(one.find("<img src=\"keep.jpg\" />"), std::string::npos) << one.substr(0, 600);
  EXPECT_NE(two.find("<a href=\"http://example.com\">web</a>"), std::string::npos);
  EXPECT_EQ(two.find("<guide"), std::string::npos);
  ASSERT_EQ(meta.m_GuideList.size(), 1u);
  EXPECT_EQ(meta.m_GuideList[0].m_strType, "text");
  EXPECT_EQ(meta.m_GuideList[0].m_strTitle, "Start");
  snprintf(anchor, sizeof anchor, "text00001.html#filepos%010zu", realTarget);
  EXPECT_EQ(meta.m_GuideList[0].m_strHref, anchor);
}

// A book without an NCX index keeps its table of contents: the links of the contents page that the
// guide names, nested as the page nests them, up to the page's page break (links of the chapters
// after it are no entries). A book with an NCX index keeps that one.
TEST(EbookPrc, ContentsPageIsTheTableOfContentsWithoutAnNcxIndex) {
  std::string text =
      "<html><head><guide><reference title=\"Contents\" type=\"toc\" filepos=TTTTTTTTTT /></guide></head><body>"
      "<p>Title page</p><mbp:pagebreak/>";
  const size_t contents = text.size();
  text += "<h2>Contents</h2><p><a filepos=C000000001>One</a></p><blockquote><p><a filepos=C000000002>One "
          "&amp;\n a half</a></p><blockquote><p><a filepos=C000000003>Deep</a></p></blockquote></blockquote>"
          "<p><a filepos=C000000004>Two</a></p><mbp:pagebreak/>";
  std::vector<size_t> chapters;
  for (const char* chapter : {"<h1>One</h1>", "<h2>Half</h2>", "<h3>Deep</h3>", "<h1>Two</h1>"}) {
    chapters.push_back(text.size());
    text += std::string(chapter) + "<p>See <a filepos=C000000001>one</a>.</p>";
  }
  text += "</body></html>";
  char digits[16];
  snprintf(digits, sizeof digits, "%010zu", contents);
  text.replace(text.find("TTTTTTTTTT"), 10, digits);
  for (size_t i = 0; i < chapters.size(); ++i) {
    char mark[16];
    snprintf(mark, sizeof mark, "C%09u", static_cast<unsigned>(i + 1));
    snprintf(digits, sizeof digits, "%010zu", chapters[i]);
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 10, digits);
  }

  const std::string dir = ScratchDir("prc-contents");
  CMobiHeader header;
  CEbookPrc prc(&header, dir);
  vexon::CParseService service;
  prc.m_pParse = &service;
  prc.m_bPageAsTree = true;
  ASSERT_EQ(prc.MakeFileListToMetaData(text), 0);
  const std::vector<vexon::TocEntry>& toc = header.m_MetaData.m_NvPointList;
  ASSERT_EQ(toc.size(), 4u);
  // Level by level; parents and child ranges name list positions.
  const struct {
    const char* label;
    int level, parent, first, last;
  } expected[] = {{"One", 0, -1, 2, 2}, {"Two", 0, -1, -1, -1}, {"One & a half", 1, 0, 3, 3}, {"Deep", 2, 2, -1, -1}};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(toc[i].m_strLabel, expected[i].label);
    EXPECT_EQ(toc[i].m_nLevel, expected[i].level);
    EXPECT_EQ(toc[i].m_nParent, expected[i].parent);
    EXPECT_EQ(toc[i].m_nFirstChild, expected[i].first);
    EXPECT_EQ(toc[i].m_nLastChild, expected[i].last);
  }
  // Each entry leads to its chapter's heading (the small book is one file).
  const std::string page = ReadFileBytes(dir + "text00000.html");
  for (const auto& [entry, heading] : {std::pair<size_t, const char*>{0, "<h1>One"}, {3, "<h3>Deep"}}) {
    const std::string& href = toc[entry].m_strHref;
    ASSERT_EQ(href.rfind("text00000.html#", 0), 0u) << href;
    const size_t at = page.find("id=\"" + href.substr(15) + "\"");
    ASSERT_NE(at, std::string::npos) << href;
    EXPECT_EQ(page.find(heading, at), page.find("<h", at)) << href;
  }
  // Reading the contents page leaves its tree handed on for the page's own conversion.
  EXPECT_NE(nullptr, service.TakeHandedOn("text00000.html", page.c_str(), false, true));

  CMobiHeader indexed;
  vexon::TocEntry known;
  known.m_strLabel = "From the index";
  known.m_nPos = static_cast<int32_t>(chapters[3]);
  indexed.m_MetaData.m_NvPointList = {known};
  CEbookPrc withIndex(&indexed, ScratchDir("prc-contents-indexed"));
  ASSERT_EQ(withIndex.MakeFileListToMetaData(text), 0);
  ASSERT_EQ(indexed.m_MetaData.m_NvPointList.size(), 1u);
  EXPECT_EQ(indexed.m_MetaData.m_NvPointList[0].m_strLabel, "From the index");
}

TEST(EbookPrc, DamagedTexts) {
  const std::string dir = ScratchDir("prc-bad");
  struct Case {
    std::string text;
    int32_t code;  // 0x05010002: no part in the text
  } cases[] = {
      {"", 0x05010002},
      {"</body>", 0},  // one empty part before the end tag
      {"</body><body><p>after a stray end", 0x05010002},
      {"plain text without any markup", 0},
      {"<body><a filepos=99999999999999999999>x</a><img recindex=-5><img recindex=\"", 0},
      {"<body><p class=\"unterminated <mbp:pagebreak <<<< </body", 0},
      {std::string(3000, '<') + "body>" + std::string(3000, '>'), 0},
  };
  for (const Case& c : cases) {
    CMobiHeader header;
    CEbookPrc prc(&header, dir);
    std::string text = c.text;
    EXPECT_EQ(prc.MakeFileListToMetaData(text), c.code) << c.text.substr(0, 60);
    EXPECT_EQ(header.m_MetaData.m_HtmlList.size(), c.code == 0 ? 1u : 0u) << c.text.substr(0, 60);
    for (const std::string& name : header.m_MetaData.m_HtmlList) {
      std::string lint;
      EXPECT_EQ(testsupport::RunShell("xmllint --noout '" + dir + name + "' 2>&1", &lint), 0) << lint;
    }
  }
}

TEST(EbookPrc, PartThatDoesNotParseKeepsTheNamesOfTheOthers) {
  const std::string dir = ScratchDir("prc-unparsed");
  std::string text = "<html><body>";
  for (int i = 0; i < 12000; ++i) text += "<div>";  // too deep for the parser
  text += std::string(250000, 'y') + "<mbp:pagebreak/>";
  text += "<p>Part two</p><a filepos=0000000000>inside</a>" + std::string(1000, 'z');
  const size_t target = text.size();
  text += "<p>target</p></body></html>";
  char digits[16];
  snprintf(digits, sizeof digits, "%010zu", target);
  text.replace(text.find("filepos=") + 8, 10, digits);

  CMobiHeader header;
  CEbookPrc prc(&header, dir);
  ASSERT_EQ(prc.MakeFileListToMetaData(text), 0);
  ASSERT_EQ(header.m_MetaData.m_HtmlList, std::vector<std::string>{"text00001.html"});
  const std::string two = ReadFileBytes(dir + "text00001.html");
  snprintf(digits, sizeof digits, "%010zu", target);
  EXPECT_NE(two.find(std::string("<a href=\"text00001.html#filepos") + digits + "\">inside</a>"), std::string::npos)
      << two.substr(0, 400);
  EXPECT_NE(two.find(std::string("<span id=\"filepos") + digits + "\"></span>"), std::string::npos);
}

// The reader hands a page's tree on to the writers only when the written page parses back to exactly
// that tree; each case is one book of one page, and a parse of the written page is compared with what
// was kept.
TEST(EbookPrc, PagesAreHandedOnOnlyAsTheyParseBack) {
  const struct Case {
    const char* head;
    const char* body;
    bool kept;
  } cases[] = {
      {"", "<p>One <b>two</b> three <a filepos=\"0000000000\">start</a></p>", true},
      {"", "<pre>code  with  runs\n  indented</pre><p>after</p>", true},
      {"", "<p>a line<b> ends<br/></b>inside</p>", false},
      {"", "<p><img recindex=\"00001\" />Caption</p>", false},
      {"", "<p>two&#32;&#32;spaces</p>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string dir = ScratchDir("prchandon");
    CMobiHeader header;
    header.m_ResourceNames[0] = "Image00000.png";
    std::string text = std::string("<html><head>") + c.head + "</head><body>" + c.body + "</body></html>";
    int mismatches = 0;
    vexon::ParseServiceOptions options;
    options.onHandOnTaken = [&](const std::string&, bool same) { mismatches += same ? 0 : 1; };
    vexon::CParseService service(options);
    CEbookPrc prc(&header, dir);
    prc.m_pParse = &service;
    ASSERT_EQ(prc.MakeFileListToMetaData(text), 0);
    ASSERT_EQ(header.m_MetaData.m_HtmlList.size(), 1u);
    const std::string& name = header.m_MetaData.m_HtmlList[0];
    const std::string page = ReadFileBytes(dir + name);
    EXPECT_EQ(service.TakeHandedOn(name, page.c_str(), false, true) != nullptr, c.kept) << page;
    EXPECT_EQ(mismatches, 0);
  }
}
