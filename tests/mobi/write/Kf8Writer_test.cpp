// The KF8 markup writer: small books built here and the sample books, written as AZW3 and read back
// by our own KF8 reader (text word for word, table of contents, links and pictures).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/MetaData.h"
#include "Core/SafePath.h"
#include "TestSupport.h"
#include "engine/EbookFactory.h"
#include "mobi/CalibreReadBack.h"
#include "mobi/MobiTestBook.h"
#include "mobi/common/EbookAzw3.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/common/MOBIHeader.h"

using namespace vexon;

namespace {

// ---- reading a written book back ----

struct Book {
  // Stays -1 until a read has run, so a copy that was never made, because the write before it
  // failed, does not pass for a good read.
  int32_t result = -1;
  // File names are appended to this folder as they stand, so it has to end in a slash.
  std::string work;
  // In book order; the index in this list is the file number that Target gives and CheckRoundTrip
  // compares.
  std::vector<std::string> files;
  std::vector<TocEntry> toc;
  std::vector<GuideEntry> guide;
  std::vector<std::string> sources;
  // Holds the first value of each metadata key. A key without values has no entry, and looking it
  // up with [] gives an empty string.
  std::map<std::string, std::string> items;
};

// Reads the book into a scratch folder and copies the lists out of the reader's model, because the
// reader is local and ends with this call. On failure only the result and the folder are set.
Book ReadBook(const std::string& path, const std::string& scratch) {
  Book b;
  b.work = testsupport::ScratchDir(scratch);
  CEbookMobiFrame frame;
  ConvertInputParams params;
  params.m_strTempDir = b.work;
  params.m_nOutFormat = kFormatEpub;
  b.result = frame.Convert_Input(path, params);
  if (b.result != 0) return b;
  CMetaData* meta = frame.GetBookMeta();
  b.files = meta->m_HtmlList;
  b.toc = meta->m_NvPointList;
  b.guide = meta->m_GuideList;
  b.sources = meta->m_SourceList;
  for (const auto& [key, values] : meta->m_Items)
    if (!values.empty()) b.items[key] = values.front();
  return b;
}

// Writes the book model (files in `content`) as AZW3 at outPath.
int32_t WriteAzw3(CMetaData* meta, const std::string& work, const std::string& outPath,
                  const std::string& outParam = std::string()) {
  CEbookMobiFrame out;
  out.m_nFormat = kFormatAzw3;
  // The model is prepared before the writer gets its pointer. The writer works on the caller's
  // model, so meta has to stay alive until Convert_Output returns.
  meta->PrepareForOutput();
  ConvertOutputParams params;
  params.m_pBookMeta = meta;
  params.m_strTempDir = work;
  params.m_strOutParam = outParam;
  return out.Convert_Output(outPath, params);
}

// A sample book read by our reader and written again as AZW3; both books' work folders are kept.
struct RoundTrip {
  Book source;
  Book copy;
  // The writer's result, or -1 when the source could not be read and nothing was written. The test
  // that goes through the converter stores the exit code of that program here.
  int32_t written = -1;
};

// Runs read, write and read back in that order and stops at the first step that fails. The steps
// not reached keep their -1, so CheckRoundTrip fails at the first step that went wrong.
RoundTrip RoundTripBook(const std::string& fixture, const std::string& scratch) {
  RoundTrip r;
  r.source.work = testsupport::ScratchDir(scratch + "-in");
  // This reader stays in scope until the copy is written, since the writer is given the model
  // obtained from it.
  CEbookMobiFrame in;
  ConvertInputParams params;
  params.m_strTempDir = r.source.work;
  params.m_nOutFormat = kFormatEpub;  // not the book's own format: read, never copied
  r.source.result = in.Convert_Input(testsupport::Fixture(fixture), params);
  if (r.source.result != 0) return r;
  CMetaData* meta = in.GetBookMeta();
  r.source.files = meta->m_HtmlList;
  r.source.toc = meta->m_NvPointList;
  r.source.guide = meta->m_GuideList;
  r.source.sources = meta->m_SourceList;
  // The file lands beside the work folder, not in it. The sample-book test builds this same path
  // again for the outside reader, so both places have to change together.
  const std::string out = r.source.work + "../" + scratch + ".azw3";
  r.written = WriteAzw3(meta, r.source.work, out);
  if (r.written == 0) r.copy = ReadBook(out, scratch + "-back");
  return r;
}

// ---- comparing ----

// The words of a file's visible text: body without tags, SVG pictures and head; references decoded.
std::string VisibleText(std::string html) {
  // Removes every stretch from an opening text through its closing text. With "<head>ab</head>c"
  // the opening is at 0 and the closing at 8, so 8 + 7 = 15 characters go and "c" is left. Without
  // a closing text the rest of the string goes. Each pass shortens the string, so the loop ends.
  auto cut = [&html](const std::string& open, const std::string& close) {
    for (size_t at; (at = html.find(open)) != std::string::npos;) {
      const size_t end = html.find(close, at);
      html.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
    }
  };
  cut("<head>", "</head>");
  cut("<svg", "</svg>");
  // Each tag leaves a blank, so "a<br/>b" gives "a b". The same happens inside a word:
  // "wo<b>rd</b>" gives "wo rd", so the two books must also agree on where markup splits a word.
  std::string text;
  bool inTag = false;
  for (char c : html) {
    if (c == '<') {
      inTag = true;
      text.push_back(' ');
    } else if (c == '>') {
      inTag = false;
    } else if (!inTag) {
      text.push_back(c);
    }
  }
  // References are decoded after the tags are gone; otherwise the text "&lt;b&gt;" would turn into
  // a tag and be dropped. The list is worked through in order with "&amp;" first, so "&amp;lt;"
  // becomes "&lt;" and then "<". Both books pass through the same steps, so they stay comparable.
  static const std::pair<const char*, const char*> kRefs[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#160;", "\xC2\xA0"}, {"&nbsp;", "\xC2\xA0"}};
  for (const auto& [ref, ch] : kRefs)
    for (size_t at; (at = text.find(ref)) != std::string::npos;) text.replace(at, std::string(ref).size(), ch);
  // Words separated by single blanks (no-break spaces count as blanks).
  for (size_t at; (at = text.find("\xC2\xA0")) != std::string::npos;) text.replace(at, 2, " ");
  // Leading white space is dropped, a run inside shrinks to one blank and a last blank is removed:
  // "  a \n b " gives "a b". Line breaks and indentation that differ between the two books
  // therefore do not count.
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (space) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Each file adds one blank after its text, which keeps the last word of one file apart from the
// first word of the next. A file without text still adds its blank.
std::string BookText(const Book& b) {
  std::string all;
  for (const std::string& f : b.files) all += VisibleText(testsupport::ReadFileBytes(b.work + f)) + " ";
  return all;
}

// Gives the attribute's values in document order. The blank after the tag name keeps "<a " from
// matching "<aside", and elements without the attribute are passed over, so an anchor that has
// only an id is not counted as a link. Values are found in double quotes.
std::vector<std::string> AttrValues(const std::string& html, const std::string& tag, const std::string& attr) {
  std::vector<std::string> values;
  for (size_t at = html.find("<" + tag + " "); at != std::string::npos; at = html.find("<" + tag + " ", at + 1)) {
    const size_t end = html.find('>', at);
    const std::string element = html.substr(at, end - at);
    const size_t a = element.find(" " + attr + "=\"");
    if (a == std::string::npos) continue;
    // Skips the blank, the name, the equals sign and the quote: for "href" that is 4 + 3 = 7
    // characters.
    const size_t start = a + attr.size() + 3;
    values.push_back(element.substr(start, element.find('"', start) - start));
  }
  return values;
}

// A link target as (file number in the book's list, anchor): comparable across the two books.
// A link's file is relative to the folder of the file that holds it (base); contents entries have none.
std::pair<int, std::string> Target(const Book& b, const std::string& href, const std::string& base = std::string()) {
  // For the link "../ch1.xhtml#top" in "sub/ch2.xhtml", file starts as "../ch1.xhtml", the path
  // handed to ConfineRelative is "sub/../ch1.xhtml", and the anchor is "top". If ConfineRelative
  // refuses the path, the link counts as one that leaves the book.
  const size_t hash = href.find('#');
  std::string file = href.substr(0, hash);
  const size_t slash = base.rfind('/');
  if (hash != 0 && slash != std::string::npos && !ConfineRelative(base.substr(0, slash + 1) + file, &file))
    return {-1, href};
  // A link that is only an anchor, such as "#top", has an empty file part and means the file that
  // holds it. This is why the join above is skipped when the hash is the first character.
  if (hash == 0) file = base;
  const std::string anchor = hash == std::string::npos ? std::string() : href.substr(hash + 1);
  for (size_t i = 0; i < b.files.size(); ++i)
    if (b.files[i] == file) return {static_cast<int>(i), anchor};
  // Not a file of this book, as with a web address. The whole link is returned, so the caller
  // still has its full text.
  return {-1, href};
}

// Collects the anchors a link may land on. Both id and name values count, on whatever element they
// stand; the offsets 5 and 7 are the lengths of the two search texts. An element with the same
// value in both adds it once.
std::set<std::string> Ids(const Book& b, const std::string& file) {
  const std::string html = testsupport::ReadFileBytes(b.work + file);
  std::set<std::string> ids;
  for (size_t at = html.find(" id=\""); at != std::string::npos; at = html.find(" id=\"", at + 1))
    ids.insert(html.substr(at + 5, html.find('"', at + 5) - at - 5));
  for (size_t at = html.find(" name=\""); at != std::string::npos; at = html.find(" name=\"", at + 1))
    ids.insert(html.substr(at + 7, html.find('"', at + 7) - at - 7));
  return ids;
}

// The copy keeps the source's text word for word, its pictures, every table-of-contents entry (label,
// file and anchor) and every link (same file, same anchor where the source named one).
void CheckRoundTrip(const RoundTrip& r) {
  // A failed ASSERT leaves this function but not the test that called it, so a caller goes on with
  // its next book. The sizes are checked with ASSERT as well, because the loops below index the
  // copy's lists with the source's indexes.
  ASSERT_EQ(r.source.result, 0);
  ASSERT_EQ(r.written, 0);
  ASSERT_EQ(r.copy.result, 0);
  ASSERT_EQ(r.copy.files.size(), r.source.files.size());
  EXPECT_EQ(BookText(r.copy), BookText(r.source));

  ASSERT_EQ(r.copy.toc.size(), r.source.toc.size());
  for (size_t i = 0; i < r.source.toc.size(); ++i) {
    const TocEntry& s = r.source.toc[i];
    const TocEntry& c = r.copy.toc[i];
    EXPECT_EQ(c.m_strLabel, s.m_strLabel) << i;
    EXPECT_EQ(c.m_nLevel, s.m_nLevel) << i;
    // Hrefs in the table of contents are looked up without a base file, so they have to match a
    // name in the file list as they stand.
    const auto st = Target(r.source, s.m_strHref);
    const auto ct = Target(r.copy, c.m_strHref);
    EXPECT_EQ(ct.first, st.first) << s.m_strHref << " -> " << c.m_strHref;
    // The copy may name an anchor where the source named none: a link to a whole file can read
    // back as an anchor near the file's start, as the links test below shows. The reverse, an
    // anchor that was lost or changed, is an error.
    if (!st.second.empty()) {
      EXPECT_EQ(ct.second, st.second) << s.m_strHref << " -> " << c.m_strHref;
    }
  }

  for (size_t f = 0; f < r.source.files.size(); ++f) {
    // Files are paired by their place in the book, not by name, since the reader gives the files
    // of a written book names of its own.
    const std::string sHtml = testsupport::ReadFileBytes(r.source.work + r.source.files[f]);
    const std::string cHtml = testsupport::ReadFileBytes(r.copy.work + r.copy.files[f]);
    const std::vector<std::string> sLinks = AttrValues(sHtml, "a", "href");
    const std::vector<std::string> cLinks = AttrValues(cHtml, "a", "href");
    ASSERT_EQ(cLinks.size(), sLinks.size()) << r.source.files[f];
    for (size_t i = 0; i < sLinks.size(); ++i) {
      const auto st = Target(r.source, sLinks[i], r.source.files[f]);
      const auto ct = Target(r.copy, cLinks[i], r.copy.files[f]);
      // A link to something that is not a file of the source book has to come back with its text
      // unchanged; there is no target to compare.
      if (st.first < 0) {
        EXPECT_EQ(cLinks[i], sLinks[i]);
        continue;
      }
      EXPECT_EQ(ct.first, st.first) << sLinks[i] << " -> " << cLinks[i];
      if (!st.second.empty()) {
        EXPECT_EQ(ct.second, st.second) << sLinks[i] << " -> " << cLinks[i];
      }
      // An anchor that reads back must also exist in the file it names. This holds for anchors the
      // source did not ask for, which the check above leaves alone.
      if (ct.first >= 0 && !ct.second.empty()) {
        EXPECT_TRUE(Ids(r.copy, r.copy.files[static_cast<size_t>(ct.first)]).count(ct.second)) << cLinks[i];
      }
    }
    // Pictures: an SVG drawing (inline or as a file) comes back inline.
    auto count = [](const std::string& html, const std::string& what) {
      size_t n = 0;
      for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
      return n;
    };
    const std::vector<std::string> sImages = AttrValues(sHtml, "img", "src");
    const std::vector<std::string> cImages = AttrValues(cHtml, "img", "src");
    // The sum is compared, not each kind. A source page with two img elements, one of them showing
    // an SVG file, may come back with one img and one inline svg: 1 + 1 equals 2 + 0.
    EXPECT_EQ(cImages.size() + count(cHtml, "<svg"), sImages.size() + count(sHtml, "<svg")) << r.source.files[f];
    // The src is joined to the work folder as it stands, so the check takes picture paths as
    // relative to that folder and not to the page.
    for (const std::string& src : cImages)
      EXPECT_FALSE(testsupport::ReadFileBytes(r.copy.work + src).empty()) << src;
  }
}

TEST(Kf8Writer, SampleBooksSurviveAWriteAndReadBack) {
  REQUIRE_FIXTURES();
  const std::pair<const char*, const char*> books[] = {
      {"azw3/kf8-small.azw3", "kf8w-small"},
      {"azw3/kf8-svg-flows.azw3", "kf8w-svg"},
      {"mobi/joined-kf7-kf8.mobi", "kf8w-joined"},
      {"mobi/kf7-exth-cover-thumb.mobi", "kf8w-kf7"},
  };
  // Filled in the order of the books table, so that the result at an index can be reported under
  // the name of the book at the same index.
  std::vector<calibrecheck::Job> calibreJobs;  // read at the end, in one process
  for (const auto& [fixture, scratch] : books) {
    SCOPED_TRACE(fixture);
    const RoundTrip r = RoundTripBook(fixture, scratch);
    CheckRoundTrip(r);
    calibreJobs.push_back({testsupport::Fixture(fixture), r.source.work + "../" + scratch + ".azw3",
                           calibrecheck::KnownFor(std::string(fixture) + " -> azw3")});
  }
  const std::vector<std::string> calibre = calibrecheck::ReadBackMany(calibreJobs);
  for (size_t i = 0; i < calibre.size(); ++i) EXPECT_EQ("", calibre[i]) << books[i].first;
}

TEST(Kf8Writer, BigTableOfContentsBookSurvivesAWriteAndReadBack) {
  REQUIRE_FIXTURES();
  // Not const, because looking up a title with [] on the items map needs a map that may be
  // changed.
  RoundTrip r = RoundTripBook("azw3/kf8-large-bigtoc.azw3", "kf8w-large");
  // Makes sure that the fixture really brings a large table. Without it, a reader that found no
  // entries in either file would pass the comparison.
  ASSERT_GT(r.source.toc.size(), 3000u);
  CheckRoundTrip(r);
  EXPECT_EQ(r.copy.items["title"], "The Wrenmouth Harbour Records") << "metadata kept";
}

}  // namespace

namespace {

// ---- small books built here ----

struct Written {
  // Stays -1 when the file list is refused, in which case the writer has not run and the other
  // fields are empty.
  int32_t result = -1;
  std::string text;  // the part's KF8 text, flows included
  // The first entry is the one the text calls flow 0001. The layout's nFlowCount is one higher
  // than this list's size when there are flows, and 0 when there are none.
  std::vector<MobiRecord> flows;
  std::vector<ChunkIndexEntry> chunks;
  std::vector<SkelIndexEntry> skeletons;
  std::vector<NcxIndexEntry> ncx;
  std::vector<GuideIndexEntry> guide;
  // Tells whether the writer left a record named FDST among the part's tail records.
  bool fdst = false;
  RecordLayout layout;
};

// The files (name -> XHTML) go into a fresh content folder; the writer runs on them directly.
Written WriteBook(const std::string& scratch, const std::vector<std::pair<std::string, std::string>>& files,
                  const std::vector<TocEntry>& toc = {}, bool vertical = false, std::string* contentDir = nullptr) {
  // Runs the text stage alone, without building a file. Tests can then look at the raw text and at
  // the skeleton, chunk and contents tables, which a book that is read back no longer shows.
  const std::string work = testsupport::ScratchDir(scratch);
  CMetaData meta;
  for (const auto& [name, html] : files) {
    // A name such as "sub/ch2.xhtml" needs its folder before the file can be written. The path
    // goes to the shell in single quotes, so test names must not contain one.
    if (name.find('/') != std::string::npos)
      testsupport::RunShell("mkdir -p '" + work + name.substr(0, name.rfind('/')) + "'");
    testsupport::WriteFileBytes(work + name, html);
    meta.m_HtmlList.push_back(name);
  }
  meta.m_NvPointList = toc;
  if (contentDir) *contentDir = work;
  // The writer gets a pointer to this part, so the part is declared first and outlives it.
  CMobiHeader part;
  part.m_bKF8 = true;
  part.m_MetaData = meta;
  CEbookAzw3 azw3(&part, work);
  Written w;
  if (azw3.MakeUniqueFileList(meta.m_HtmlList) != 0) return w;
  // Set before ParseText, which makes the extra style sheets for vertical writing while it goes
  // through the files.
  azw3.m_bVertical = vertical;
  // No early return on an error: the tables are copied out in any case, so a test of a refused
  // book can check that they stayed empty.
  w.result = azw3.ParseText();
  w.text = azw3.m_strOut;
  w.flows = azw3.m_FlowRecords;
  w.chunks = azw3.ChunkTable();
  w.skeletons = azw3.SkelTable();
  w.layout = azw3.m_Layout;
  for (const MobiRecord& r : part.m_TailRecords) w.fdst = w.fdst || r.m_strName == "FDST";
  azw3.GetNcxList(&w.ncx);
  azw3.GetGuideList(&w.guide);
  return w;
}

// The head text goes in after the title and the body text directly inside the body element. A page
// with the same arguments is the same byte for byte, which the tree and parse comparison at the
// end needs.
std::string Page(const std::string& body, const std::string& head = std::string()) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>" +
         head + "</head><body>" + body + "</body></html>";
}

// One small book holds one case of each kind: links within a file, between folders, to the web, to
// mail, out of the book, to a file that is not there and to an id that is not there, plus styles,
// a script and a form.
TEST(Kf8Writer, FilesGetSkeletonsAidsFlowsAndLinks) {
  const Written w = WriteBook(
      "kf8w-parts",
      {{"ch1.xhtml", Page("<p id=\"top\">Top</p><p><a href=\"#top\">self</a> <a href=\"sub/ch2.xhtml\">two</a> "
                          "<a href=\"http://example.org/\">web</a> <a href=\"mailto:a@b.c\">mail</a> "
                          "<a href=\"../outside.xhtml\">out</a> <a href=\"nothere.xhtml\">none</a> "
                          "<a href=\"#missing\">lost</a></p><script>var hidden = 1;</script>"
                          "<form action=\"x\"><p>kept in form</p></form>",
                          "<style>p { color: red; }</style><style>h1 { color: blue; }</style><style></style>")},
       {"sub/ch2.xhtml", Page("<h1 id=\"c2\">Two</h1><p><a href=\"../ch1.xhtml#top\">back</a></p>")}});
  ASSERT_EQ(w.result, 0);
  ASSERT_EQ(w.skeletons.size(), 2u);
  EXPECT_EQ(w.skeletons[0].nSkelNumber, 0);
  EXPECT_EQ(w.skeletons[1].nSkelNumber, 1);
  // The second file's aids start at 32 ("10" in base 32).
  const std::string second = w.text.substr(static_cast<size_t>(w.skeletons[1].nStartOffset));
  EXPECT_NE(second.find("<body aid=\"10\""), std::string::npos) << second.substr(0, 400);
  EXPECT_NE(w.text.find("<body aid=\"0\""), std::string::npos);
  // Two style elements became flows 1 and 2; the empty one left nothing.
  ASSERT_EQ(w.flows.size(), 2u);
  EXPECT_EQ(w.flows[0].m_strName, "zantor_css_inner_0000000001.css");
  EXPECT_EQ(w.flows[1].m_strName, "zantor_css_inner_0000000002.css");
  // The flow holds the text between the style tags, without the tags. In the page a link element
  // takes their place, and its flow number follows the order of the list.
  EXPECT_EQ(w.flows[0].m_strContent, "p { color: red; }");
  EXPECT_NE(w.text.find("<link type=\"text/css\" href=\"kindle:flow:0001?mime=text/css\" rel=\"Stylesheet\""),
            std::string::npos);
  EXPECT_TRUE(w.fdst);
  // The two style sheets and the text itself: 2 + 1.
  EXPECT_EQ(w.layout.nFlowCount, 3);
  // Links outside the book stay; links inside become positions; a lost anchor the unresolved form.
  for (const char* kept : {"http://example.org/", "mailto:a@b.c", "../outside.xhtml", "nothere.xhtml"})
    EXPECT_NE(w.text.find(std::string("href=\"") + kept + "\""), std::string::npos) << kept;
  // The link "#missing" names its own file, which exists, but no element there has that id. This
  // makes it different from "nothere.xhtml", which keeps its text.
  EXPECT_NE(w.text.find("href=\"XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\""), std::string::npos) << w.text;
  size_t positions = 0;
  for (size_t at = w.text.find("href=\"kindle:pos:fid:"); at != std::string::npos;
       at = w.text.find("href=\"kindle:pos:fid:", at + 1))
    ++positions;
  // These are "#top" and "sub/ch2.xhtml" in the first file and "../ch1.xhtml#top" in the second.
  // The last one has to be resolved from the folder sub.
  EXPECT_EQ(positions, 3u);
  // Script dropped with its content; the form's content kept without the form.
  EXPECT_EQ(w.text.find("hidden"), std::string::npos);
  EXPECT_EQ(w.text.find("<form"), std::string::npos);
  EXPECT_NE(w.text.find("kept in form"), std::string::npos);
}

TEST(Kf8Writer, LinksAndContentsPointAtTheirTargetsWhenReadBack) {
  // "xy" before the first paragraph puts #t at offset 2 of the first fragment, so its link reads
  // "kindle:pos:fid:0000:off:0000000002", the same text as the second link's placeholder.
  std::vector<TocEntry> toc(3);
  toc[0].m_strLabel = "One";
  toc[0].m_strHref = "ch1.xhtml";
  toc[1].m_strLabel = "Gone";
  toc[1].m_strHref = "missing.xhtml";
  // The entry has a single child, so the first and the last child are both entry 2. It is itself
  // going to be dropped, which leaves that child without a parent.
  toc[1].m_nFirstChild = toc[1].m_nLastChild = 2;
  toc[2].m_strLabel = "Under";
  toc[2].m_strHref = "ch2.xhtml#deep";
  toc[2].m_nLevel = 1;
  toc[2].m_nParent = 1;
  toc[0].m_nFirstChild = -1;
  const std::string work = testsupport::ScratchDir("kf8w-links");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ch1.xhtml", Page("xy<p id=\"t\">T</p><p id=\"u\">U</p><p><a href=\"#t\">1</a> <a href=\"#u\">2</a> "
                         "<a href=\"ch2.xhtml#deep\">3</a> <a href=\"ch2.xhtml\">4</a></p>")},
      {"ch2.xhtml", Page("<p>intro</p><table><tr><td id=\"deep\">cell</td></tr></table><p>after</p>")}};
  CMetaData meta;
  for (const auto& [name, html] : files) {
    testsupport::WriteFileBytes(work + name, html);
    meta.m_HtmlList.push_back(name);
  }
  meta.m_NvPointList = toc;
  meta.SetItem("title", "Links");
  // The book is written beside its content folder, so the output does not mix with the files it is
  // made from.
  ASSERT_EQ(WriteAzw3(&meta, work, work + "../kf8w-links.azw3"), 0);
  const Book b = ReadBook(work + "../kf8w-links.azw3", "kf8w-links-back");
  ASSERT_EQ(b.result, 0);
  ASSERT_EQ(b.files.size(), 2u);
  const std::string one = testsupport::ReadFileBytes(b.work + b.files[0]);
  // The second value is the one to watch. A writer that looked for placeholders by their text
  // would find the finished first link and fill that in again; "#u" in second place shows that
  // each link was filled at its own position. The fourth link names only the file, and "deep" is
  // the only id there.
  EXPECT_EQ(AttrValues(one, "a", "href"),
            (std::vector<std::string>{"text00000.html#t", "text00000.html#u", "text00001.html#deep",
                                      "text00001.html#deep"}))
      << "a link to a whole file reads back as the anchor nearest to the file's first fragment";
  // The entry for a missing file is left out; its child keeps its place with no parent.
  ASSERT_EQ(b.toc.size(), 2u);
  EXPECT_EQ(b.toc[0].m_strLabel, "One");
  EXPECT_EQ(b.toc[1].m_strLabel, "Under");
  EXPECT_EQ(b.toc[1].m_strHref, "text00001.html#deep");

  // The same files are run through the text stage again, because names, lengths and parent numbers
  // of the contents entries cannot be seen in the book that was read back.
  const Written w = WriteBook("kf8w-links-ncx", files, toc);
  ASSERT_EQ(w.ncx.size(), 2u);
  // Numbering runs over the kept entries: "Under" was third in the source and is 0002 here.
  EXPECT_EQ(w.ncx[0].strName, "0001");
  EXPECT_EQ(w.ncx[1].strName, "0002");
  EXPECT_EQ(w.ncx[1].nParent, -1);
  EXPECT_EQ(w.ncx[0].nFirstChild, -1);
  // An entry reaches to the start of the next one, and the last entry to the end of the text. With
  // positions 300 and 700 in a text of 900 bytes the lengths would be 400 and 200. The end of the
  // text can be used here because this book has no styles or drawings, so no flows follow the
  // pages.
  EXPECT_EQ(w.ncx[0].nLength, w.ncx[1].nPos - w.ncx[0].nPos);
  EXPECT_EQ(w.ncx[1].nLength, static_cast<int32_t>(w.text.size()) - w.ncx[1].nPos);
}

TEST(Kf8Writer, NcxParentsAndChildrenFollowTheKeptEntries) {
  // Root, a dropped entry, then two children of the root: the children are renumbered.
  std::vector<TocEntry> toc(4);
  const char* hrefs[] = {"a.xhtml", "gone.xhtml", "a.xhtml#s1", "a.xhtml#s2"};
  for (size_t i = 0; i < 4; ++i) {
    toc[i].m_strLabel = "L" + std::to_string(i);
    toc[i].m_strHref = hrefs[i];
    toc[i].m_nLevel = i >= 2 ? 1 : 0;
    toc[i].m_nParent = i >= 2 ? 0 : -1;
  }
  // Indexes into the source list. Entries 0, 2 and 3 are kept and become 0, 1 and 2, so children 2
  // to 3 of the root must come out as 1 to 2, while the parent stays 0.
  toc[0].m_nFirstChild = 2;
  toc[0].m_nLastChild = 3;
  const Written w = WriteBook("kf8w-ncx", {{"a.xhtml", Page("<h1>A</h1><h2 id=\"s1\">1</h2><h2 id=\"s2\">2</h2>")}}, toc);
  ASSERT_EQ(w.result, 0);
  ASSERT_EQ(w.ncx.size(), 3u);
  EXPECT_EQ(w.ncx[0].nFirstChild, 1);
  EXPECT_EQ(w.ncx[0].nLastChild, 2);
  EXPECT_EQ(w.ncx[1].nParent, 0);
  EXPECT_EQ(w.ncx[2].nParent, 0);
  // The anchors follow one another in the page, so their positions must rise strictly; equal
  // values would mean that an anchor was taken for the start of the file.
  EXPECT_LT(w.ncx[0].nPos, w.ncx[1].nPos);
  EXPECT_LT(w.ncx[1].nPos, w.ncx[2].nPos);
}

TEST(Kf8Writer, PlainBookHasNoFlowsAndVerticalWritingAddsOneStyleSheetPerFile) {
  const std::vector<std::pair<std::string, std::string>> files = {{"a.xhtml", Page("<p>a</p>")},
                                                                  {"b.xhtml", Page("<p>b</p>")}};
  const Written plain = WriteBook("kf8w-plain", files);
  ASSERT_EQ(plain.result, 0);
  EXPECT_TRUE(plain.flows.empty());
  EXPECT_FALSE(plain.fdst);
  // Without flows the count is 0 and not 1: the text is counted only when there is something
  // beside it.
  EXPECT_EQ(plain.layout.nFlowCount, 0);

  const Written vertical = WriteBook("kf8w-vertical", files, {}, true);
  ASSERT_EQ(vertical.result, 0);
  ASSERT_EQ(vertical.flows.size(), 2u);
  // The number 37 is the length of the expected start of the sheet, with each line break as two
  // characters. It has to change together with that text.
  EXPECT_EQ(vertical.flows[0].m_strContent.compare(0, 37, "html {\r\n    writing-mode:vertical-rl;"), 0);
  EXPECT_EQ(vertical.flows[0].m_strContent.substr(vertical.flows[0].m_strContent.size() - 3), "\r\n}");
  // The link sits inside the head of each file.
  for (const SkelIndexEntry& s : vertical.skeletons) {
    // Cuts out the skeleton alone, so that the link is looked for there and not in the fragments
    // that follow it.
    const std::string skel = vertical.text.substr(static_cast<size_t>(s.nStartOffset), static_cast<size_t>(s.nLength));
    const size_t link = skel.find("rel=\"Stylesheet\"");
    ASSERT_NE(link, std::string::npos) << skel;
    EXPECT_LT(link, skel.find("</head>"));
  }
}

// The drawing moves out of the page into a flow and an img element takes its place. Its references
// to "#g" point inside the drawing, so they must not be turned into positions in the book as links
// are.
TEST(Kf8Writer, SvgDrawingsBecomeFlowsWithTheirTextAndInnerReferences) {
  const Written w = WriteBook(
      "kf8w-svg",
      {{"a.xhtml", Page("<p>before</p><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
                        "<!-- a note --><defs><linearGradient id=\"g\"><stop offset=\"0\"/></linearGradient></defs>"
                        "<rect fill=\"url(#g)\" style=\"fill:url(#g)\" width=\"5\" height=\"5\"/>"
                        "<text x=\"1\" y=\"5\">Tom &amp; Jerry</text></svg><p>after</p>")}});
  ASSERT_EQ(w.result, 0);
  ASSERT_EQ(w.flows.size(), 1u);
  const std::string& svg = w.flows[0].m_strContent;
  EXPECT_EQ(w.flows[0].m_strName, "zantor_svg_inner_0000000001.svg");
  EXPECT_EQ(svg.compare(0, 4, "<svg"), 0) << svg;
  // The search is exact about capitals, here and for linearGradient below. SVG names are
  // case-sensitive, so a writer that put them in lower case would break the drawing.
  EXPECT_NE(svg.find("viewBox"), std::string::npos) << svg;
  EXPECT_NE(svg.find("Tom &amp; Jerry"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("a note"), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill:url(#g)"), std::string::npos) << svg;
  EXPECT_NE(svg.find("linearGradient"), std::string::npos) << svg;
  EXPECT_NE(w.text.find("<img src=\"kindle:flow:0001?mime=image/svg+xml\""), std::string::npos);
}

TEST(Kf8Writer, ABookWithoutTextIsRefused) {
  // Both files are empty, so the book as a whole has no text. The next test shows that an empty
  // file is accepted when other pages do have text.
  const Written w = WriteBook("kf8w-empty", {{"a.xhtml", ""}, {"b.xhtml", ""}});
  EXPECT_EQ(w.result, 0x05010002);
  EXPECT_TRUE(w.chunks.empty());
}

TEST(Kf8Writer, PagesWithoutTextKeepTheirPlaceAsEmptyPages) {
  // An empty file, a frameset page (no body at all) and a page holding only a comment between two
  // pages with text: every file keeps its skeleton number with at least one fragment, so the
  // skeleton and fragment tables agree and links to those pages land on them.
  std::vector<TocEntry> toc(2);
  toc[0].m_strHref = "b.xhtml";
  toc[1].m_strHref = "e.xhtml#x";
  toc[1].m_nNumber = 1;
  const Written w = WriteBook(
      "kf8w-empty-pages",
      {{"a.xhtml", Page("<p><a href=\"b.xhtml\">b</a> <a href=\"c.xhtml\">c</a> <a href=\"d.xhtml\">d</a> "
                        "<a href=\"e.xhtml#x\">e</a></p>")},
       {"b.xhtml", ""},
       {"c.xhtml", "<html><head><title>f</title></head><frameset cols=\"50%,50%\"><frame src=\"a.xhtml\"/>"
                   "</frameset></html>"},
       {"d.xhtml", Page("<!-- nothing -->")},
       {"e.xhtml", Page("<p id=\"x\">The end.</p>")}},
      toc);
  ASSERT_EQ(w.result, 0);
  ASSERT_EQ(w.skeletons.size(), 5u);
  // The index of the first chunk of the current skeleton: the chunk table lists the chunks
  // skeleton by skeleton, without a gap. If the first two skeletons have one chunk each, the third
  // starts at chunk 2.
  size_t fragments = 0;
  for (size_t i = 0; i < w.skeletons.size(); ++i) {
    EXPECT_EQ(w.skeletons[i].nSkelNumber, static_cast<int32_t>(i));
    EXPECT_GE(w.skeletons[i].nChunkCount, 1) << i;
    // The second condition keeps the loop inside the chunk table when the counts add up to more
    // than it holds; the comparison of the totals after the loop then reports the difference.
    for (int32_t k = 0; k < w.skeletons[i].nChunkCount && fragments + k < w.chunks.size(); ++k)
      EXPECT_EQ(w.chunks[fragments + k].nFileNumber, static_cast<int32_t>(i)) << i;
    fragments += static_cast<size_t>(w.skeletons[i].nChunkCount);
  }
  EXPECT_EQ(fragments, w.chunks.size());
  EXPECT_EQ(w.text.find("XXXXXXXX"), std::string::npos) << w.text;
  size_t positions = 0;
  for (size_t at = w.text.find("href=\"kindle:pos:fid:"); at != std::string::npos;
       at = w.text.find("href=\"kindle:pos:fid:", at + 1))
    ++positions;
  // One for each link in a.xhtml, three of which lead to pages without text.
  EXPECT_EQ(positions, 4u);
  // The contents entry for the empty file is kept, unlike an entry for a file that is not in the
  // book.
  EXPECT_EQ(w.ncx.size(), 2u);
  EXPECT_NE(w.text.find("The end."), std::string::npos);
}

}  // namespace

namespace {

// ---- EPUB books through the console converter ----

// The book as our EPUB reader leaves it in a work folder: the model the writers start from.
Book ReadEpub(const std::string& fixture, const std::string& scratch) {
  Book b;
  b.work = testsupport::ScratchDir(scratch);
  CEbookFactory factory;
  CEbook* in = factory.GetEbook(testsupport::Fixture(fixture));
  // No reader for this file: the result stays -1, and CheckRoundTrip stops at its first check.
  if (!in) return b;
  ConvertInputParams params;
  params.m_strTempDir = b.work;
  params.m_nOutFormat = kFormatAzw3;
  b.result = in->Convert_Input(testsupport::Fixture(fixture), params);
  if (b.result != 0) return b;
  CMetaData* meta = in->GetBookMeta();
  // The names in the file list are relative to the book's content folder, which can lie below the
  // work folder. From here on work means that content folder, as the comparing functions expect.
  b.work = meta->GetContentDirectory(b.work);
  b.files = meta->m_HtmlList;
  b.toc = meta->m_NvPointList;
  b.guide = meta->m_GuideList;
  b.sources = meta->m_SourceList;
  for (const auto& [key, values] : meta->m_Items)
    if (!values.empty()) b.items[key] = values.front();
  return b;
}

// Runs the console program in a process of its own and returns what RunShell gives; the tests take
// 0 as success. Paths are in single quotes, so blanks are allowed in them but a single quote is
// not.
int Convert(const std::string& in, const std::string& out, const std::string& work, std::string* log) {
  return testsupport::RunShell(testsupport::BinDir() + "VexonCmd c '" + in + "' '" + out + "' '" + work + "'", log);
}

TEST(Kf8Writer, EpubBooksBecomeAzw3AndJoinedFilesWithTheirTextContentsAndLinks) {
  REQUIRE_FIXTURES();
  std::vector<calibrecheck::Job> calibreJobs;  // read at the end, in one process
  for (const char* fixture : {"epub/epub2-clean.epub", "epub/epub2-nested-ncx.epub", "epub/epub2-fonts-cover.epub",
                              "epub/epub3.epub", "epub/epub3-svg-pictures.epub"}) {
    for (const char* ext : {"azw3", "mobi"}) {
      SCOPED_TRACE(std::string(fixture) + " -> " + ext);
      // Drops the leading "epub/" and the ending ".epub", five characters each.
      // "epub/epub2-clean.epub" has 21 characters, so the 11 from index 5 on give "epub2-clean".
      const std::string name = std::string(fixture).substr(5, std::string(fixture).size() - 10);
      RoundTrip r;
      r.source = ReadEpub(fixture, "kf8e-" + name + "-" + ext + "-in");
      const std::string out = testsupport::ScratchDir("kf8e-" + name + "-" + ext) + "book." + ext;
      std::string log;
      r.written = Convert(testsupport::Fixture(fixture), out, out + ".work/", &log);
      // Unlike the checks in CheckRoundTrip, this ASSERT stands in the test itself, so a failed
      // conversion ends the whole test, with the remaining books and formats.
      ASSERT_EQ(r.written, 0) << log;
      r.copy = ReadBook(out, "kf8e-" + name + "-" + ext + "-back");
      CheckRoundTrip(r);
      // The outside reader reads the file as it reads the source, except that it joins an EPUB 3
      // subtitle to the title, where the converter keeps the main title.
      const std::string title = std::string(fixture) == "epub/epub3.epub" ? "--title 'The Wrenmouth Almanac'" : "";
      calibreJobs.push_back({testsupport::Fixture(fixture), out, title + calibrecheck::KnownFor(std::string(fixture) + " -> " + ext)});
      EXPECT_EQ(r.copy.items["title"], r.source.items["title"]);
      EXPECT_EQ(r.copy.items["creator"], r.source.items["creator"]);
      if (std::string(fixture).find("cover") != std::string::npos) {
        // The header names the source's cover picture as the cover (EXTH 201), and a record of its
        // own as the thumbnail (EXTH 202): read from the file apart from our reader.
        const std::string cover = testsupport::ReadFileBytes(r.source.work + r.source.items["coverimage"]);
        // An empty cover means that the source side was not found, and comparing a record with it
        // would say nothing about the writer.
        ASSERT_FALSE(cover.empty()) << r.source.items["coverimage"];
        const mobitest::CoverRecords named = mobitest::ReadCoverRecords(testsupport::ReadFileBytes(out));
        ASSERT_TRUE(named.ok);
        // The record number comes from the written file, so its range is checked before it is used
        // as an index.
        ASSERT_TRUE(named.cover >= 0 && static_cast<size_t>(named.cover) < named.records.size());
        // Comparing inside EXPECT_TRUE keeps the raw bytes of the picture out of the failure
        // message; the record number is printed in their place.
        EXPECT_TRUE(named.records[static_cast<size_t>(named.cover)] == cover) << "EXTH 201 names record " << named.cover;
        EXPECT_TRUE(named.thumb >= 0 && named.thumb != named.cover) << named.thumb;
      }
    }
  }
  const std::vector<std::string> calibre = calibrecheck::ReadBackMany(calibreJobs);
  for (size_t i = 0; i < calibre.size(); ++i) EXPECT_EQ("", calibre[i]) << calibreJobs[i].output;
}

}  // namespace

namespace {

// The book goes from EPUB to the Kindle format, back to EPUB and to the Kindle format again. The
// first and the second Kindle file are compared with each other, so the test shows whether the
// second trip loses something that the first one kept.
TEST(Kf8Writer, RoundTripsThroughEpubKeepTextContentsAndMetadata) {
  REQUIRE_FIXTURES();
  for (const char* ext : {"azw3", "mobi"}) {
    SCOPED_TRACE(ext);
    const std::string dir = testsupport::ScratchDir(std::string("kf8rt-") + ext);
    const std::string first = dir + "first." + ext;
    const std::string middle = dir + "middle.epub";
    const std::string second = dir + "second." + ext;
    std::string log;
    ASSERT_EQ(Convert(testsupport::Fixture("epub/epub2-fonts-cover.epub"), first, dir + "w1/", &log), 0) << log;
    ASSERT_EQ(Convert(first, middle, dir + "w2/", &log), 0) << log;
    ASSERT_EQ(Convert(middle, second, dir + "w3/", &log), 0) << log;
    RoundTrip r;
    r.source = ReadBook(first, std::string("kf8rt-first-") + ext);
    r.copy = ReadBook(second, std::string("kf8rt-second-") + ext);
    // The three conversions were already checked above, so the step is marked as done for
    // CheckRoundTrip.
    r.written = 0;
    CheckRoundTrip(r);
    // The outside reader compares the last file with the original EPUB, so it covers the whole
    // chain, including the first conversion, which the comparison above does not.
    EXPECT_EQ("", calibrecheck::ReadBack(testsupport::Fixture("epub/epub2-fonts-cover.epub"), second));
    ASSERT_GT(r.source.toc.size(), 10u);
    // A missing key reads as an empty string, and two missing keys would compare as equal. The
    // source's values are therefore checked first.
    for (const char* key : {"title", "creator", "publisher", "language", "description", "identifier_ISBN", "date_publication"})
      EXPECT_FALSE(r.source.items[key].empty()) << key;
    for (const char* key : {"title", "creator", "publisher", "language", "description", "identifier_ISBN", "date_publication"})
      EXPECT_EQ(r.copy.items[key], r.source.items[key]) << key;
    EXPECT_FALSE(r.copy.items["title"].empty());
  }
}

}  // namespace

// The writer cuts a page from the tree it wrote the page from where a parse of the written page gives
// that tree, and from a parse of it elsewhere: the two must never differ. Every page is written once
// as it is and once with a script in its head, which the writer drops (the written page is the same)
// but which makes it parse the page again; both books must come out byte for byte the same.
TEST(Kf8Writer, PagesCutFromTheirTreeComeOutAsFromAParse) {
  // Fixed pages for white space in pre and textarea, breaks and pictures, text directly after an
  // element, empty cells, nested lists, anchors, and long runs of text. Some of them link to
  // p1.xhtml or to themselves, so links are filled in as well.
  std::vector<std::string> bodies = {
      "<p>One <b>two</b> three <a href=\"p1.xhtml\">link</a></p><p>a &amp; b &lt;c&gt; &#160;nbsp</p>",
      "<pre>line one\n  indented  twice\n<b>bold</b>  gap\n</pre><p>after</p>",
      "<p>first<br/>second<b>in bold<br/></b>after<img src=\"none.png\" alt=\"x\"/>tail</p>",
      "<div><p>a</p>tail<span>inline</span><p>b</p></div><table><tr><td>a</td><td></td></tr></table>",
      "<ul><li>a<ul><li>b</li></ul></li></ul><p lang=\"de\" xml:lang=\"de\">Tag</p><p onclick=\"x()\">c</p>",
      "<p><a href=\"#n\">to</a> <a id=\"n\" name=\"n\"></a><textarea rows=\"2\" cols=\"5\">a  b\nc</textarea></p>",
      "<p>" + std::string(9000, 'x') + "</p><div>" + std::string(3000, 'y') + "<p>" + std::string(7000, 'z') +
          "</p></div>",
  };
  // Random pages of many shapes (text, white space, entities, inline and block elements, pre).
  static const char* const kTexts[] = {"word", "two words", " ", "&amp;", "&lt;b&gt;", "&nbsp;", "\xC3\xA9", "x ",
                                       " y", "a\n  b"};
  static const char* const kTags[] = {"b", "span class=\"c\"", "a href=\"p0.xhtml\"", "p", "div", "pre", "h2",
                                      "blockquote", "code"};
  // The seed is fixed and the C++ standard fixes this generator's sequence, so each run tests the
  // same pages. A change to the two tables above or to the order of the draws gives different
  // pages.
  std::mt19937 random(7);
  // A std::function, because the lambda has to call itself by name.
  std::function<std::string(int)> content = [&](int depth) {
    std::string out;
    for (size_t k = 0, n = 1 + random() % 4; k < n; ++k) {
      // Kinds 3 to 5 open an element, so half of the draws go one level deeper. Beyond depth 3 the
      // draw is limited to kinds 0 to 2, which are text, a break or a comment; the recursion
      // therefore ends at depth 4.
      const unsigned kind = random() % (depth > 3 ? 3 : 6);
      if (kind < 2) {
        out += kTexts[random() % (sizeof kTexts / sizeof kTexts[0])];
      } else if (kind == 2) {
        out += random() % 2 ? "<br/>" : "<!-- c -->";
      } else {
        const std::string tag = kTags[random() % (sizeof kTags / sizeof kTags[0])];
        // The end tag takes the name up to the first blank, so "span class=\"c\"" is closed by
        // "span". Nothing keeps the nesting to HTML's rules: a p may hold a div, a pre or another
        // p.
        out += "<" + tag + ">" + content(depth + 1) + "</" + tag.substr(0, tag.find(' ')) + ">";
      }
    }
    return out;
  };
  // With the seven fixed bodies this makes 47 pages, p0.xhtml to p46.xhtml, so the links to p0 and
  // p1 have a target.
  for (int i = 0; i < 40; ++i) bodies.push_back(content(0));
  std::vector<std::pair<std::string, std::string>> plain, scripted;
  for (size_t i = 0; i < bodies.size(); ++i) {
    // Both books use the same file names in the same order. With other names the links could come
    // out differently for a reason that has nothing to do with the cutting.
    const std::string name = "p" + std::to_string(i) + ".xhtml";
    plain.push_back({name, Page(bodies[i])});
    scripted.push_back({name, Page(bodies[i], "<script type=\"text/javascript\">var s = 1;</script>")});
  }
  const Written fromTree = WriteBook("kf8w-tree", plain);
  const Written fromParse = WriteBook("kf8w-parse", scripted);
  ASSERT_EQ(fromTree.result, 0);
  ASSERT_EQ(fromParse.result, 0);
  // Equal text alone does not show that the pages were cut at the same places, so the insert
  // position, length and selector of each chunk are compared below as well.
  EXPECT_EQ(fromTree.text, fromParse.text);
  ASSERT_EQ(fromTree.chunks.size(), fromParse.chunks.size());
  for (size_t i = 0; i < fromTree.chunks.size(); ++i) {
    EXPECT_EQ(fromTree.chunks[i].nInsertPos, fromParse.chunks[i].nInsertPos) << i;
    EXPECT_EQ(fromTree.chunks[i].nLength, fromParse.chunks[i].nLength) << i;
    EXPECT_EQ(fromTree.chunks[i].strSelector, fromParse.chunks[i].strSelector) << i;
  }
}
