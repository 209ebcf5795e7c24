// Cutting large XHTML files: part layout, redirected links, table of contents and guide, and the
// book's list of text files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Core/MetaData.h"
#include "TestSupport.h"
#include "ebook/HtmlParse/CutHtml.h"

using namespace vexon;

namespace {

// Leaves body open: each test appends its content and then "</body></html>".
const char kHead[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head><body>";

// n paragraphs of about 1 KB; paragraph i has the id "p<i>".
std::string Paragraphs(int n, int from = 0) {
  std::string out;
  // Paragraph 0 takes 11 + 1000 + 5 = 1016 bytes and paragraph 100 takes 1018, so 120 of them come
  // to about 122 KB and 150 to about 153 KB.
  for (int i = from; i < from + n; ++i) out += "<p id=\"p" + std::to_string(i) + "\">" + std::string(1000, 'x') + "</p>\n";
  return out;
}

void Put(const std::string& path, const std::string& text) {
  // An ofstream creates no folders, so the parents have to exist before the write.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testsupport::WriteFileBytes(path, text);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(CutHtml, CutSizeRange) {
  // Both ends of the accepted range are included: 50 * 1024 = 51200 and 800 * 1024 = 819200 stay,
  // while 49 * 1024 and 801 * 1024 fall back to 250 * 1024 = 256000.
  struct {
    int32_t in, out;
  } cases[] = {{51200, 51200}, {50176, 256000}, {819200, 819200}, {820224, 256000}, {1024, 256000}, {307200, 307200}};
  for (auto c : cases) {
    CCutHtml cut;
    cut.SetCutSize(c.in);
    EXPECT_EQ(c.out, cut.m_nCutSize) << c.in;
  }
}

TEST(CutHtml, ManyParagraphsBecomePartsWithLinksRedirected) {
  std::string work = testsupport::ScratchDir("cut_paras");
  std::string content = work + "OEBPS/";
  Put(content + "Text/big.html", std::string(kHead) + "<h1 id=\"top\">Big</h1>" + Paragraphs(150) +
                                     "<p><a href=\"#p140\">self</a></p>tail text</body></html>");
  // Three kinds of link: to an id, to the whole file, and to a web address that merely ends in the
  // same name and must stay as it is.
  Put(content + "Text/small.html", std::string(kHead) +
                                       "<p><a href=\"big.html#p120\">deep</a> <a href=\"big.html\">start</a> "
                                       "<a href=\"http://x.org/big.html#p120\">web</a></p></body></html>");
  CMetaData book;
  book.m_strOpfFolder = "OEBPS/";
  book.m_bHasOpfFolder = true;
  // big.html is listed twice, yet its parts may appear only once: the loop below wants each entry
  // after the first to be big-split-i with i counting up, which a second run of parts would break.
  book.m_HtmlList = {"Text/small.html", "Text/big.html", "Text/big.html"};
  book.m_TitleList = {"Small", "Big", "Big again"};
  TocEntry toc;
  toc.m_strHref = "Text/big.html";
  TocEntry toc2;
  toc2.m_strHref = "Text/big.html#p149";
  book.m_NvPointList = {toc, toc2};
  GuideEntry guide;
  guide.m_strHref = "Text/big.html#p60";
  book.m_GuideList = {guide};

  CCutHtml cut;
  cut.SetCutSize(51200);
  ASSERT_EQ(0, cut.CutHtmlFiles(work, &book));
  EXPECT_TRUE(cut.m_bCut);
  ASSERT_GE(book.m_HtmlList.size(), 4u);
  EXPECT_EQ("Text/small.html", book.m_HtmlList[0]);
  // Entry 0 is small.html, so part i sits at index i + 1 from here on.
  size_t parts = book.m_HtmlList.size() - 1;
  EXPECT_EQ(book.m_HtmlList.size(), book.m_TitleList.size());
  for (size_t i = 0; i < parts; ++i) {
    EXPECT_EQ("Text/big-split-" + std::to_string(i) + ".html", book.m_HtmlList[i + 1]);
    std::string text = testsupport::ReadFileBytes(content + book.m_HtmlList[i + 1]);
    // A part may pass the cut size, but by less than 400 bytes.
    EXPECT_LT(text.size(), 51200u + 400u) << i;
    EXPECT_EQ(0u, text.find("<!DOCTYPE html")) << i;
    EXPECT_NE(std::string::npos, text.find("<title>T</title>")) << i;
    // The closing text is 7 + 2 + 7 = 16 bytes long, so this also proves that nothing follows it.
    EXPECT_EQ(text.size() - 16, text.rfind("</body>\r\n</html>")) << i;
    std::string lint;
    // Needs xmllint on the PATH. Exit status 0 means the part is well-formed by itself, with its
    // elements closed; --nonet keeps the DTD address from being fetched.
    EXPECT_EQ(0, testsupport::RunShell("xmllint --noout --nonet '" + content + book.m_HtmlList[i + 1] + "'", &lint))
        << lint;
  }
  // Every paragraph is in exactly one part; the text after the last element is kept.
  std::string all;
  for (size_t i = 0; i < parts; ++i) all += testsupport::ReadFileBytes(content + book.m_HtmlList[i + 1]);
  // The closing quote belongs to the search text; without it p1 would also match p10 and p100.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(1u, Count(all, "id=\"p" + std::to_string(i) + "\"")) << i;
  EXPECT_EQ(1u, Count(all, "tail text"));

  // Part holding a paragraph, worked out from the files themselves.
  auto partOf = [&](const std::string& id) -> std::string {
    for (size_t i = 0; i < parts; ++i) {
      // Cutting off the 5 characters of "Text/" gives the name as a link from a file in the same
      // folder writes it.
      std::string name = book.m_HtmlList[i + 1];
      if (testsupport::ReadFileBytes(content + name).find("id=\"" + id + "\"") != std::string::npos)
        return name.substr(5);
    }
    return "";
  };
  std::string small = testsupport::ReadFileBytes(content + "Text/small.html");
  EXPECT_NE(std::string::npos, small.find("href=\"" + partOf("p120") + "#p120\"")) << small;
  // A link without an id leads to the start of the text, which is part 0.
  EXPECT_NE(std::string::npos, small.find("href=\"big-split-0.html\"")) << small;
  EXPECT_NE(std::string::npos, small.find("href=\"http://x.org/big.html#p120\"")) << small;
  EXPECT_NE(std::string::npos, all.find("href=\"" + partOf("p140") + "#p140\"")) << partOf("p140");
  // Contents and guide entries are relative to the OPF folder, so unlike the links inside the
  // pages they keep "Text/".
  EXPECT_EQ("Text/big-split-0.html", book.m_NvPointList[0].m_strHref);
  EXPECT_EQ("Text/" + partOf("p149") + "#p149", book.m_NvPointList[1].m_strHref);
  EXPECT_EQ("Text/" + partOf("p60") + "#p60", book.m_GuideList[0].m_strHref);
}

TEST(CutHtml, LargeDivIsReopenedInEachPartAndSmallFilesStay) {
  std::string work = testsupport::ScratchDir("cut_div");
  // The div alone holds about 122 KB, so at 51200 bytes a part it has to spread over at least
  // three parts. p500 to p502 follow outside it.
  Put(work + "c.html", std::string(kHead) + "<div class=\"wrap\">" + Paragraphs(120) + "</div>" + Paragraphs(3, 500) +
                           "</body></html>");
  std::string small = std::string(kHead) + "<p>small</p></body></html>";
  Put(work + "s.html", small);
  CMetaData book;
  book.m_HtmlList = {"c.html", "s.html"};
  CCutHtml cut;
  cut.SetCutSize(51200);
  ASSERT_EQ(0, cut.CutHtmlFiles(work, &book));
  ASSERT_GE(book.m_HtmlList.size(), 4u);
  EXPECT_EQ("s.html", book.m_HtmlList.back());
  EXPECT_EQ(small, testsupport::ReadFileBytes(work + "s.html"));  // nothing to redirect: untouched
  // s.html is the last entry, so the one before it is the final part of c.html.
  std::string last = testsupport::ReadFileBytes(work + book.m_HtmlList[book.m_HtmlList.size() - 2]);
  for (size_t i = 0; i + 1 < book.m_HtmlList.size(); ++i) {
    std::string text = testsupport::ReadFileBytes(work + book.m_HtmlList[i]);
    // p0, p60 and p119 sample the start, middle and end of the div; whichever part holds one needs
    // its own opening tag.
    bool hasDivParas = text.find("id=\"p0\"") != std::string::npos || text.find("id=\"p119\"") != std::string::npos ||
                       text.find("id=\"p60\"") != std::string::npos;
    if (hasDivParas) {
      EXPECT_NE(std::string::npos, text.find("<div class=\"wrap\">")) << i;
    }
  }
  // The paragraphs after the div are not wrapped in a copy of it.
  size_t p500 = last.find("id=\"p500\"");
  ASSERT_NE(std::string::npos, p500) << last;
  // A closing tag after p500 would mean the wrapper was still open around it. Finding none is fine
  // too, as the part may hold only the trailing paragraphs.
  size_t divEnd = last.rfind("</div>");
  EXPECT_TRUE(divEnd == std::string::npos || divEnd < p500) << last;

  // A book without large files is left as it is.
  CMetaData plain;
  plain.m_HtmlList = {"s.html"};
  CCutHtml again;
  again.SetCutSize(51200);
  ASSERT_EQ(0, again.CutHtmlFiles(work, &plain));
  EXPECT_FALSE(again.m_bCut);
  EXPECT_EQ(std::vector<std::string>{"s.html"}, plain.m_HtmlList);
}

TEST(CutHtml, PartWriteFailureIsReported) {
  std::string work = testsupport::ScratchDir("cut_writefail");
  Put(work + "big.html", std::string(kHead) + Paragraphs(120) + "</body></html>");
  // A folder stands where the second part would be written.
  std::filesystem::create_directories(work + "big-split-1.html");
  CMetaData book;
  // At about 122 KB a second part is certain to be needed, so the write does run into the folder.
  book.m_HtmlList = {"big.html"};
  CCutHtml cut;
  cut.SetCutSize(51200);
  EXPECT_NE(0, cut.CutHtmlFiles(work, &book));
  EXPECT_EQ(std::vector<std::string>{"big.html"}, book.m_HtmlList);  // the list stays as it was
}

TEST(CutHtml, BookWithoutContentsGetsOneFromTheHeadingsOfItsParts) {
  std::string work = testsupport::ScratchDir("cut_toc");
  std::string body;
  // Starting at i * 100 keeps the ids unique across the sections: p0 to p19, p100 to p119 and so
  // on.
  for (int i = 0; i < 4; ++i) body += "<h2>Part " + std::to_string(i) + "</h2>" + Paragraphs(20, i * 100);
  // One long text without markup: written in pieces, none lost, none inside the title.
  const std::string longText(120000, 'q');
  Put(work + "big.html", std::string(kHead) + body + "<div>" + longText + "</div></body></html>");
  // The contents list is left empty on purpose; the four entries checked below can only come from
  // the h2 headings.
  CMetaData book;
  book.m_HtmlList = {"big.html"};
  CCutHtml cut;
  cut.SetCutSize(51200);
  ASSERT_EQ(0, cut.CutHtmlFiles(work, &book));
  ASSERT_GE(book.m_HtmlList.size(), 3u);
  ASSERT_EQ(4u, book.m_NvPointList.size());
  std::string all;
  for (const std::string& name : book.m_HtmlList) all += testsupport::ReadFileBytes(work + name);
  for (size_t i = 0; i < 4; ++i) {
    const TocEntry& e = book.m_NvPointList[i];
    EXPECT_EQ("Part " + std::to_string(i), e.m_strLabel);
    const size_t hash = e.m_strHref.find('#');
    ASSERT_NE(std::string::npos, hash) << e.m_strHref;
    const std::string text = testsupport::ReadFileBytes(work + e.m_strHref.substr(0, hash));
    // The entry must lead to the part that holds its heading, and the id must be the last
    // attribute, directly before the heading's text.
    EXPECT_NE(std::string::npos, text.find("id=\"" + e.m_strHref.substr(hash + 1) + "\">Part " + std::to_string(i)))
        << e.m_strHref;
  }
  std::string letters;
  for (char c : all)
    if (c == 'q') letters += c;
  // The letter q occurs nowhere else in the input, so an equal count shows that no piece was
  // dropped or written twice.
  EXPECT_EQ(longText.size(), letters.size());
  // A paragraph boundary inside the run of q shows that the pieces are wrapped in p elements of
  // their own.
  EXPECT_NE(std::string::npos, all.find("</p><p>" + std::string(100, 'q')));
}
