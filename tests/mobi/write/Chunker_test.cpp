// The KF8 skeleton and fragment builder: the shapes of its cuts and, on every chapter of the sample
// books, that the skeleton with its fragments put back by position is the serialised file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/Zip.h"
#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/read/Kf8Text.h"
#include "mobi/write/Chunker.h"

using namespace vexon;

namespace {

// Gives every element of the body that takes a position id an "aid" (as the markup writer does).
void AddAids(HtmlDoc* doc) {
  HtmlNode* body = doc->FindSection(TidyTag_BODY);
  if (!body) return;
  int n = 0;
  SetAttrValue(doc, body, "aid", std::to_string(n++).c_str());
  for (HtmlNode* node = body->FirstChild(); node; node = NextInTree(node, body))
    if (node->IsElement() && IsAidTag(node->TagId())) SetAttrValue(doc, node, "aid", std::to_string(n++).c_str());
}

struct Cut {
  bool ok = false;
  std::string head;      // text before "<body"
  std::string body;      // the serialised body
  std::string content;   // skeleton and chunks as GetHtmlContent gives them
  std::vector<ChunkRecord> chunks;
  std::string skeleton;
  std::vector<SkelIndexEntry> skel;
  std::vector<ChunkIndexEntry> table;
};

// Parses html, adds aids (unless told not to), writes it, parses the text again without cleaning
// (as the markup writer does) and cuts it.
Cut CutFile(const std::string& html, bool aids = true, int64_t start = 0, int32_t* sequence = nullptr) {
  Cut c;
  CHtmlParse first;
  if (first.Init(html, false, true) != 0) return c;
  if (aids) AddAids(first.GetTidyDoc());
  std::string text;
  SerializeNode(first.GetTidyDoc(), first.GetTidyDoc()->Root(), text);
  const size_t at = text.find("<body");
  c.head = text.substr(0, at);
  CHtmlParse second;
  if (second.Init(text, false, false) != 0) return c;
  SerializeNode(second.GetTidyDoc(), second.GetTidyDoc()->FindSection(TidyTag_BODY), c.body);
  CChunker chunker;
  int32_t own = 0;
  c.ok = chunker.Init(&second, c.head, 3, sequence ? sequence : &own, start);
  if (!c.ok) return c;
  chunker.GetHtmlContent(&c.content);
  c.chunks = chunker.Chunks();
  c.skeleton = chunker.SkeletonText();
  c.skel = chunker.SkelTable();
  c.table = chunker.ChunkTable();
  return c;
}

// The file put together again by the reader's own assembly from the text and the two tables, with
// the span wrappers of cut text nodes taken out again (every real span carries an aid).
std::string Reassemble(const Cut& c, std::string* wrapped = nullptr) {
  kf8::Assembly assembly;
  kf8::AssembleText(c.content, c.skel, c.table, nullptr, &assembly);
  if (wrapped) *wrapped = assembly.strText;
  std::string text = assembly.strText;
  for (size_t i = c.chunks.size(); i-- > 0;) {
    const ChunkRecord& chunk = c.chunks[i];
    // Merged groups may hold several wrapped pieces; take each out where it lies.
    size_t from = static_cast<size_t>(chunk.nInsertPos);
    const size_t end = from + chunk.strText.size();
    std::string piece = text.substr(from, end - from);
    std::string clean;
    for (size_t p = 0; p < piece.size();) {
      if (piece.compare(p, 6, "<span>") == 0) {
        const size_t close = piece.find("</span>", p);
        clean += piece.substr(p + 6, close - p - 6);
        p = close + 7;
      } else {
        clean += piece[p++];
      }
    }
    text.replace(from, end - from, clean);
  }
  return text;
}

std::string Para(int aid, size_t serialisedLength) {
  const std::string open = "<p aid=\"" + std::to_string(aid) + "\">";
  return open + std::string(serialisedLength - open.size() - 6, 'x') + "</p>\r\n";
}

TEST(Chunker, ShortParagraphGivesSkeletonAndOneChunk) {
  const Cut c = CutFile("<html><head><title>t</title></head><body><p>Hello</p></body></html>");
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.chunks.size(), 1u);
  EXPECT_EQ(c.chunks[0].strText, "<p aid=\"1\">Hello</p>\r\n");
  EXPECT_EQ(c.skeleton, c.head + "<body aid=\"0\">\r\n</body>\r\n</html>");
  EXPECT_EQ(c.chunks[0].nInsertPos, static_cast<int64_t>(c.head.size() + std::string("<body aid=\"0\">\r\n").size()));
  EXPECT_EQ(c.chunks[0].strSelector, "P-//*[@aid='0']");
  ASSERT_EQ(c.skel.size(), 1u);
  EXPECT_EQ(c.skel[0].strName, "SKEL0000000003");
  EXPECT_EQ(c.skel[0].nChunkCount, 1);
  EXPECT_EQ(Reassemble(c), c.head + c.body + "</html>");
}

TEST(Chunker, BodyWithoutTextGivesOneLineBreak) {
  // Empty, or holding only what is not written (a comment, a processing instruction): the skeleton
  // still gets its one fragment.
  for (const char* body : {"", "<!-- nothing -->", "<?page break?>", "<!-- a --><!-- c -->"}) {
    const Cut c = CutFile(std::string("<html><head><title>t</title></head><body>") + body + "</body></html>");
    ASSERT_TRUE(c.ok) << body;
    ASSERT_EQ(c.chunks.size(), 1u) << body;
    EXPECT_EQ(c.chunks[0].strText, "\r\n") << body;
    EXPECT_EQ(c.chunks[0].startMarks, std::vector<std::string>{"0"}) << body;
    ASSERT_EQ(c.skel.size(), 1u) << body;
    EXPECT_EQ(c.skel[0].nChunkCount, 1) << body;
    EXPECT_EQ(c.table.size(), 1u) << body;
  }
  // The same when the text handed to the builder still holds the comment.
  CHtmlParse parse;
  const std::string head = "<html>\r\n<head>\r\n<title>t</title>\r\n</head>\r\n";
  ASSERT_EQ(parse.Init(head + "<body aid=\"0\"><!-- nothing --></body>\r\n</html>\r\n", false, false), 0);
  CChunker chunker;
  int32_t sequence = 0;
  ASSERT_TRUE(chunker.Init(&parse, head, 0, &sequence, 0));
  ASSERT_EQ(chunker.Chunks().size(), 1u);
  EXPECT_EQ(chunker.Chunks()[0].strText, "\r\n");
  ASSERT_EQ(chunker.SkelTable().size(), 1u);
  EXPECT_EQ(chunker.SkelTable()[0].nChunkCount, 1);
}

TEST(Chunker, BodyWithoutAidFails) {
  EXPECT_FALSE(CutFile("<html><head><title>t</title></head><body><p>x</p></body></html>", false).ok);
}

TEST(Chunker, LongTextIsCutIntoWrappedPieces) {
  const std::string text(20000, 'a');
  const Cut c = CutFile("<html><head><title>t</title></head><body><div>" + text + "</div><p>next</p></body></html>");
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.chunks.size(), 4u);
  EXPECT_EQ(c.chunks[0].strText, std::string(8192, 'a'));
  EXPECT_EQ(c.chunks[1].strText, "<span>" + std::string(8192, 'a') + "</span>");
  EXPECT_EQ(c.chunks[2].strText, "<span>" + std::string(3616, 'a') + "</span>");
  EXPECT_EQ(c.chunks[0].strSelector, "P-//*[@aid='1']");
  EXPECT_EQ(c.chunks[3].strSelector, "S-//*[@aid='1']");
  // The chunk after the text starts 26 bytes (two wrappers) further on than the raw text says.
  const size_t closeDiv = std::string("</div>\r\n").size();
  EXPECT_EQ(c.chunks[3].nInsertPos, c.chunks[0].nInsertPos + 20000 + 26 + static_cast<int64_t>(closeDiv));
  EXPECT_EQ(Reassemble(c), c.head + c.body + "</html>");
}

TEST(Chunker, TextIsNeverCutInsideAReferenceOrACharacter) {
  // 8190 bytes, then "&amp;" across the 8192 boundary; then three-byte characters across the next.
  std::string text = std::string(8190, 'a') + "&amp;" + std::string(8190, 'b') + "\xE2\x82\xAC\xE2\x82\xAC" +
                     std::string(100, 'c');
  const Cut c = CutFile("<html><head><title>t</title></head><body><div>" + text + "</div></body></html>");
  ASSERT_TRUE(c.ok);
  ASSERT_GE(c.chunks.size(), 3u);
  EXPECT_EQ(c.chunks[0].strText, std::string(8190, 'a'));
  EXPECT_EQ(c.chunks[1].strText.compare(0, 11, "<span>&amp;"), 0);
  for (const ChunkRecord& chunk : c.chunks) {
    const unsigned char last = static_cast<unsigned char>(chunk.strText.back());
    EXPECT_LT(last, 0x80) << "chunk ends inside a character";
  }
  EXPECT_EQ(Reassemble(c), c.head + c.body + "</html>");
}

TEST(Chunker, LargeElementWithAidIsSplitAndWithoutStaysWhole) {
  const std::string big(10000, 'z');
  // A div (aid) and a table (no aid), each about 10,000 bytes, each followed by a short paragraph.
  const Cut c = CutFile("<html><head><title>t</title></head><body><div><p>" + big + "</p></div><p>after</p>"
                        "<table><tr><td>" + big + "</td></tr></table><p>end</p></body></html>");
  ASSERT_TRUE(c.ok);
  // The div's shell is in the skeleton; its content is chunks named after it with prefix P.
  EXPECT_NE(c.skeleton.find("<div aid=\"1\">"), std::string::npos);
  bool sawTable = false;
  for (const ChunkRecord& chunk : c.chunks) {
    if (chunk.strText.find("<table") == 0) {
      sawTable = true;
      EXPECT_GT(chunk.strText.size(), 10000u);
    }
  }
  EXPECT_TRUE(sawTable);
  EXPECT_EQ(c.skeleton.find("<table"), std::string::npos);
  // The paragraph after the div follows the div's closing tag and is named after the div (S).
  const auto after = std::find_if(c.chunks.begin(), c.chunks.end(),
                                  [](const ChunkRecord& k) { return k.strText.find("after") != std::string::npos; });
  ASSERT_NE(after, c.chunks.end());
  EXPECT_EQ(after->strSelector, "S-//*[@aid='1']");
  EXPECT_TRUE(after->startMarks.empty());
  std::string wrapped;
  EXPECT_EQ(Reassemble(c, &wrapped), c.head + c.body + "</html>");
  EXPECT_EQ(wrapped.compare(static_cast<size_t>(after->nInsertPos) - 8, 8, "</div>\r\n"), 0);
}

TEST(Chunker, NeighbouringChunksMergeUpToTheLimit) {
  std::string body;
  for (int i = 1; i <= 9; ++i) body += Para(i, 1000);
  CHtmlParse parse;
  const std::string head = "<html>\r\n<head>\r\n<title>t</title>\r\n</head>\r\n";
  ASSERT_EQ(parse.Init(head + "<body aid=\"0\">\r\n" + body + "</body>\r\n</html>\r\n", false, false), 0);
  CChunker chunker;
  int32_t sequence = 5;
  ASSERT_TRUE(chunker.Init(&parse, head, 2, &sequence, 1000));
  ASSERT_EQ(chunker.Chunks().size(), 2u);
  EXPECT_EQ(chunker.Chunks()[0].strText.size(), 8000u);
  EXPECT_EQ(chunker.Chunks()[1].strText.size(), 1000u);
  // Tables: sequence numbers run on from the caller's counter; positions count from the start offset.
  EXPECT_EQ(sequence, 7);
  const std::vector<ChunkIndexEntry>& table = chunker.ChunkTable();
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].nSequence, 5);
  EXPECT_EQ(table[1].nSequence, 6);
  EXPECT_EQ(table[0].nFileNumber, 2);
  EXPECT_EQ(table[0].nStartOffset, 0);
  EXPECT_EQ(table[1].nStartOffset, 8000);
  EXPECT_EQ(table[0].nInsertPos, 1000 + static_cast<int32_t>(head.size() + 16));
  EXPECT_EQ(chunker.SkelTable()[0].nStartOffset, 1000);
}

TEST(Chunker, SplitContentIsNotMergedAcrossItsEdges) {
  // Paragraph, a split div with small paragraphs inside, paragraph: five small chunks that would fit
  // into one, but the div's first and last chunks keep their edges.
  std::string inner;
  for (int i = 0; i < 12; ++i) inner += "<p>" + std::string(800, 'k') + "</p>";
  const Cut c = CutFile("<html><head><title>t</title></head><body><p>one</p><div>" + inner +
                        "</div><p>two</p></body></html>");
  ASSERT_TRUE(c.ok);
  ASSERT_GE(c.chunks.size(), 4u);
  EXPECT_NE(c.chunks[0].strText.find("one"), std::string::npos);
  EXPECT_EQ(c.chunks[0].strText.find('k'), std::string::npos);
  EXPECT_EQ(c.chunks.back().strText.find('k'), std::string::npos);
  EXPECT_NE(c.chunks.back().strText.find("two"), std::string::npos);
  EXPECT_EQ(c.chunks[1].startMarks, std::vector<std::string>{"2"});
  EXPECT_EQ(c.chunks[1].nStartFlag, 1);
  for (const ChunkRecord& chunk : c.chunks) EXPECT_LE(chunk.strText.size(), CChunker::kMaxChunk);
  EXPECT_EQ(Reassemble(c), c.head + c.body + "</html>");
}

// Every XHTML chapter of the sample books: EPUB entries, the HTML book's pages, and the files our
// reader rebuilds from the large KF8 book (long chapters with many split elements).
std::vector<std::pair<std::string, std::string>> FixtureChapters() {
  std::vector<std::pair<std::string, std::string>> chapters;
  for (const char* book : {"epub/epub2-clean.epub", "epub/epub2-nested-ncx.epub", "epub/epub2-fonts-cover.epub",
                           "epub/epub3.epub", "epub/epub3-svg-pictures.epub", "epub/epub2-font-obfuscated.epub"}) {
    CZip zip;
    EXPECT_EQ(zip.OpenArchive(testsupport::Fixture(book)), 0) << book;
    for (ZipEntry& entry : zip.m_Entries) {
      const std::string& name = entry.m_strName;
      const size_t dot = name.rfind('.');
      const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
      if (ext != ".xhtml" && ext != ".html" && ext != ".htm") continue;
      std::string content;
      EXPECT_EQ(zip.GetFileBuffer(name, content), 0) << book << " " << name;
      chapters.emplace_back(std::string(book) + ":" + name, content);
    }
  }
  for (const char* page : {"index.html", "chapters/ch01.html", "chapters/ch02.html", "chapters/ch03.html",
                           "chapters/ch04.html", "chapters/ch05.html", "chapters/ch06.html",
                           "chapters/notes.html", "chapters/colophon.html"}) {
    const std::string path = testsupport::Fixture(std::string("html/wrenmouth/") + page);
    chapters.emplace_back(path, testsupport::ReadFileBytes(path));
  }
  const std::string work = testsupport::ScratchDir("chunker-fixture-kf8");
  CEbookMobiFrame frame;
  ConvertInputParams params;
  params.m_strTempDir = work;
  params.m_nOutFormat = kFormatEpub;
  EXPECT_EQ(frame.Convert_Input(testsupport::Fixture("azw3/kf8-large-bigtoc.azw3"), params), 0);
  for (const std::string& f : frame.GetBookMeta()->m_HtmlList)
    chapters.emplace_back("kf8-large:" + f, testsupport::ReadFileBytes(work + f));
  return chapters;
}

TEST(Chunker, SkeletonAndChunksRebuildEveryFixtureChapter) {
  REQUIRE_FIXTURES();
  const auto chapters = FixtureChapters();
  ASSERT_GT(chapters.size(), 20u);
  size_t split = 0;
  int32_t sequence = 0;
  int64_t start = 0;
  for (const auto& [name, html] : chapters) {
    ASSERT_FALSE(html.empty()) << name;
    const Cut c = CutFile(html, true, start, &sequence);
    ASSERT_TRUE(c.ok) << name;
    ASSERT_EQ(c.skel.size(), 1u);
    EXPECT_EQ(c.skel[0].nStartOffset, start);
    EXPECT_EQ(static_cast<size_t>(c.skel[0].nLength), c.skeleton.size());
    // The file's bytes start at `start` of the book's text (the earlier files are blanks here); the
    // reader assembles this one file from there.
    Cut local = c;
    local.content = std::string(static_cast<size_t>(start), ' ') + c.content;
    EXPECT_EQ(Reassemble(local), c.head + c.body + "</html>") << name;
    for (const ChunkRecord& chunk : c.chunks) EXPECT_LE(chunk.strText.size(), CChunker::kMaxChunk) << name;
    if (c.skeleton.size() > c.head.size() + 40) ++split;
    start += static_cast<int64_t>(c.content.size());
  }
  // The large book's chapters really were split below the body.
  EXPECT_GT(split, 0u);
}

}  // namespace
