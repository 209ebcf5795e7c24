// The KF8 markup reader on books written by other software and on hand-made parts: rebuilt files,
// links, table of contents and text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/ParseService.h"
#include "mobi/common/EbookAzw3.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/common/MOBIHeader.h"

using namespace vexon;

namespace {

// A file that cannot be opened gives an empty string, which then fails the text comparison against
// any book that has text.
std::string ReadGz(const std::string& path) {
  std::string out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  gzclose(f);
  return out;
}

// Drops white space of every kind the plain-text renderings use (ASCII, no-break and ideographic).
std::string SquashSpace(const std::string& s) {
  // Both sides of a text comparison pass through here, so line breaks and indentation never count
  // as differences.
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    // Near the end of the string compare sees fewer than three bytes and reports a difference, so
    // a cut-off sequence is kept. The step of 2 and the loop's own step together skip the three
    // bytes.
    if (c == 0xE3 && s.compare(i, 3, "\xE3\x80\x80") == 0) {
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Writes one code point as one to four bytes. 0x20AC takes the three-byte branch: 0x20AC >> 12 is
// 2, giving E2, the middle six bits give 82 and the last six give AC.
void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The visible text of one written file: the body without tags, SVG pictures and head.
std::string VisibleText(std::string html) {
  // Erases from each opening mark through its closing mark, or to the end of the text if the
  // closing mark is missing. Each pass removes at least the opening mark, so the loop ends.
  auto cut = [&html](const std::string& open, const std::string& close) {
    for (size_t at; (at = html.find(open)) != std::string::npos;) {
      const size_t end = html.find(close, at);
      html.erase(at, end == std::string::npos ? std::string::npos : end + close.size() - at);
    }
  };
  // The full "<head>" is matched so that a "<header>" element stays, while "<svg" is left open
  // because that tag carries attributes.
  cut("<head>", "</head>");
  cut("<svg", "</svg>");
  std::string text;
  // Tags are removed before entities are decoded. In the other order "&lt;b&gt;" would turn into a
  // tag and vanish from the text.
  bool inTag = false;
  for (char c : html) {
    if (c == '<') inTag = true;
    else if (c == '>') inTag = false;
    else if (!inTag) text.push_back(c);
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    // For "&amp;" ent is "amp", and i moves to the semicolon, which the loop then steps over. An
    // unknown name, or an ampersand with no semicolon after it, yields just "&", and the
    // characters after it are copied as ordinary text.
    const size_t semi = text.find(';', i);
    const std::string ent = semi == std::string::npos ? "" : text.substr(i + 1, semi - i - 1);
    static const std::map<std::string, std::string> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
    if (named.count(ent)) {
      out += named.at(ent);
      i = semi;
    } else if (ent.size() > 1 && ent[0] == '#') {
      // "#x20AC" is read in base 16 from its third character, "#160" in base 10 from its second.
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      AppendUtf8(out, std::stoul(ent.substr(hex ? 2 : 1), nullptr, hex ? 16 : 10));
      i = semi;
    } else {
      out.push_back('&');
    }
  }
  return out;
}

// Values of one attribute in a written file (the writer always uses double quotes).
std::vector<std::string> AttrValues(const std::string& html, const std::string& attr) {
  std::vector<std::string> values;
  // The leading space makes the name match whole: "id" does not find "aid", and "href" does not
  // find "xlink:href".
  const std::string key = " " + attr + "=\"";
  for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
    const size_t start = at + key.size();
    const size_t end = html.find('"', start);
    if (end == std::string::npos) break;
    values.push_back(html.substr(start, end - start));
  }
  return values;
}

// A copy of what one conversion produced, since the frame that owns the lists ends with ConvertIn.
// The lists stay empty unless result is 0.
struct Converted {
  int32_t result = -1;
  std::string work;
  std::vector<std::string> files;
  std::vector<TocEntry> toc;
  std::vector<GuideEntry> guide;
  std::vector<std::string> sources;
};

Converted ConvertIn(const std::string& book, int32_t outFormat, const std::string& scratch) {
  Converted c;
  // File names are appended to this path directly, so it has to end with a separator.
  c.work = testsupport::ScratchDir(scratch);
  CEbookMobiFrame frame;
  ConvertInputParams params;
  params.m_strTempDir = c.work;
  params.m_nOutFormat = outFormat;
  c.result = frame.Convert_Input(testsupport::Fixture(book), params);
  if (c.result == 0) {
    CMetaData* meta = frame.GetBookMeta();
    c.files = meta->m_HtmlList;
    c.toc = meta->m_NvPointList;
    c.guide = meta->m_GuideList;
    c.sources = meta->m_SourceList;
  }
  return c;
}

// An empty file counts as missing too.
bool FileExists(const std::string& path) { return !testsupport::ReadFileBytes(path).empty(); }

// Every link of the written files, every table-of-contents and guide entry and every picture,
// style sheet and font names a file of the work folder, and an anchor that file holds.
void CheckReferences(const Converted& c) {
  // The anchors of all pages are gathered before any link is checked, because a link may lead to a
  // later page.
  std::map<std::string, std::set<std::string>> ids;
  std::map<std::string, std::string> texts;
  for (const std::string& f : c.files) {
    texts[f] = testsupport::ReadFileBytes(c.work + f);
    for (const std::string& id : AttrValues(texts[f], "id")) ids[f].insert(id);
  }
  // ASSERT_FALSE leaves only this lambda, so the remaining links are still checked after a
  // failure.
  auto checkTarget = [&](const std::string& where, const std::string& href) {
    const size_t hash = href.find('#');
    // Without a '#' the whole link is the file name. A bare "#anchor" gives an empty name and
    // fails: even a link within a page has to name its file.
    const std::string file = href.substr(0, hash);
    ASSERT_FALSE(file.empty()) << where << ": " << href;
    EXPECT_EQ(href.find("kindle:"), std::string::npos) << where << ": " << href;
    // Web and mail links have nothing in the work folder to compare with.
    if (file.find("://") != std::string::npos || file.compare(0, 7, "mailto:") == 0) return;
    EXPECT_TRUE(FileExists(c.work + file)) << where << ": " << href;
    if (hash != std::string::npos) {
      // Only pages in c.files have their anchors gathered, so an anchor in any other file is
      // reported as missing.
      EXPECT_TRUE(ids.count(file) && ids[file].count(href.substr(hash + 1))) << where << ": " << href;
    }
  };
  for (const auto& kv : texts) {
    EXPECT_EQ(kv.second.find("kindle:"), std::string::npos) << kv.first;
    for (const char* attr : {"href", "src", "xlink:href"})
      for (const std::string& v : AttrValues(kv.second, attr)) checkTarget(kv.first, v);
  }
  for (const TocEntry& e : c.toc) checkTarget("toc " + e.m_strLabel, e.m_strHref);
  for (const GuideEntry& e : c.guide) checkTarget("guide " + e.m_strType, e.m_strHref);
  for (const std::string& s : c.sources) EXPECT_TRUE(FileExists(c.work + s)) << s;
  // Fonts named by the style sheets exist too.
  for (const std::string& s : c.sources) {
    const std::string css = testsupport::ReadFileBytes(c.work + s);
    for (size_t at = css.find("url("); at != std::string::npos; at = css.find("url(", at + 1)) {
      // The 4 is the length of "url(": in "url(font.ttf)" the bracket is at 12, so 12 - 0 - 4 = 8
      // characters are taken. The name is looked up in the work folder as it stands, without
      // removing quotes.
      const std::string name = css.substr(at + 4, css.find(')', at) - at - 4);
      EXPECT_TRUE(FileExists(c.work + name)) << s << ": " << name;
    }
  }
}

void CheckWellFormed(const Converted& c) {
  // Changing into the work folder first lets the pages be passed by bare name. One malformed page
  // is enough to make xmllint return a nonzero status, and its messages, sent to the same output,
  // become the failure text.
  std::string cmd = "cd '" + c.work + "' && xmllint --noout";
  for (const std::string& f : c.files) cmd += " '" + f + "'";
  std::string out;
  EXPECT_EQ(testsupport::RunShell(cmd + " 2>&1", &out), 0) << out;
}

void CheckText(const Converted& c, const std::string& expected) {
  // Pages are joined in list order, so a page out of place fails just as lost text does.
  std::string ours;
  for (const std::string& f : c.files) ours += VisibleText(testsupport::ReadFileBytes(c.work + f));
  const std::string a = SquashSpace(ours);
  const std::string b = SquashSpace(expected);
  // Finds the first differing byte so that a failure can show a short window instead of two whole
  // books. With i at 1000 the window covers bytes 940 to 1099.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(a == b) << "first difference at " << i << "\nours:  " << a.substr(i > 60 ? i - 60 : 0, 160)
                      << "\nother: " << b.substr(i > 60 ? i - 60 : 0, 160);
}

}  // namespace

TEST(Kf8Reader, BooksOfOtherWritersAreRebuiltWhole) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    size_t files;
    bool svg;
  } cases[] = {
      {"azw3/kf8-small.azw3", 10, false},
      {"azw3/kf8-svg-flows.azw3", 2, true},
      {"mobi/joined-kf7-kf8.mobi", 10, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.book);
    const Converted c = ConvertIn(k.book, kFormatTxt, "kf8reader");
    // The checks below read the lists, which are filled only on success.
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(c.files.size(), k.files);
    EXPECT_EQ(c.files.front(), "text00000.html");
    CheckWellFormed(c);
    CheckReferences(c);
    CheckText(c, testsupport::ReadFileBytes(testsupport::Fixture(std::string(k.book) + ".calibre.txt")));
    if (k.svg) {
      // Both pictures naming the flag flow are drawn inline; that flow is no separate resource.
      const std::string second = testsupport::ReadFileBytes(c.work + "text00001.html");
      size_t count = 0;
      for (size_t at = second.find("<svg"); at != std::string::npos; at = second.find("<svg", at + 1)) ++count;
      EXPECT_EQ(count, 2u);
      for (const std::string& s : c.sources) EXPECT_NE(s, "flow0003.css");
    } else {
      // The SVG book is left out of this check, so its contents list may be empty.
      EXPECT_FALSE(c.toc.empty());
    }
  }
}

TEST(Kf8Reader, LargeBookWithBigTableOfContents) {
  REQUIRE_FIXTURES();
  const Converted c = ConvertIn("azw3/kf8-large-bigtoc.azw3", kFormatTxt, "kf8big");
  ASSERT_EQ(c.result, 0);
  EXPECT_EQ(c.toc.size(), 3600u);
  // Every one of the 3600 entries has to name an existing file and, where its link carries an
  // anchor, an id found in that file.
  CheckReferences(c);
  CheckText(c, ReadGz(testsupport::Fixture("azw3/kf8-large-bigtoc.azw3.calibre.txt.gz")));
}

TEST(Kf8Reader, RefusalsAndSameContainer) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    int32_t out;
    int32_t want;
  } cases[] = {
      {"mobi/drm-type2.mobi", kFormatTxt, 0x00010001},
      {"mobi/joined-kf7-kf8.mobi", kFormatMobi, 0x14000002},
      {"azw3/kf8-small.azw3", kFormatAzw3, 0x14000002},
  };
  // Asking for the container a book already has is answered with 0x14000002 instead of a
  // conversion. The console test below shows the command turning this case into a plain copy.
  for (const Case& k : cases) {
    const Converted c = ConvertIn(k.book, k.out, "kf8refuse");
    EXPECT_EQ(c.result, k.want) << k.book;
    std::string listing;
    // The -A option lists hidden files but leaves out "." and "..", so an empty folder prints
    // nothing.
    testsupport::RunShell("ls -A '" + c.work + "'", &listing);
    EXPECT_EQ(listing, "") << k.book;  // nothing unpacked
  }
}

TEST(Kf8Reader, HostileBooksGiveResultCodes) {
  REQUIRE_FIXTURES();
  for (const char* book : {"hostile/kf8-indx-bitflip-header.azw3", "hostile/kf8-indx-bitflip-idxt.azw3"}) {
    const Converted c = ConvertIn(book, kFormatTxt, "kf8hostile");
    // Either the damaged index is refused with its code, or what can be read is rebuilt.
    if (c.result == 0) CheckWellFormed(c);
    else EXPECT_NE(c.result, -1) << book;
  }
}

TEST(Kf8Reader, ConsoleCopiesSameContainerAndRefusesDrm) {
  REQUIRE_FIXTURES();
  const std::string dir = testsupport::ScratchDir("kf8cmd");
  // The string ends inside an open quote, which each command below closes after the input path.
  const std::string cmd = testsupport::BinDir() + "VexonCmd c '";
  std::string out;
  EXPECT_EQ(testsupport::RunShell(cmd + testsupport::Fixture("mobi/joined-kf7-kf8.mobi") + "' '" + dir +
                                      "copy.mobi' '" + dir + "w1/'",
                                  &out),
            0)
      << out;
  // The result has to be the input byte for byte, not a rewritten book.
  EXPECT_EQ(testsupport::ReadFileBytes(dir + "copy.mobi"),
            testsupport::ReadFileBytes(testsupport::Fixture("mobi/joined-kf7-kf8.mobi")));

  // Cleared so that the DRM message looked for below can come only from the second run.
  out.clear();
  EXPECT_EQ(testsupport::RunShell(cmd + testsupport::Fixture("mobi/drm-type2.mobi") + "' '" + dir + "out.txt' '" +
                                      dir + "w2/'",
                                  &out),
            2);
  EXPECT_NE(out.find("Have Kindle DRM!"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(dir + "out.txt"));
}

namespace {

// start counts bytes from the beginning of the whole text, and length covers the skeleton alone,
// without its fragments.
SkelIndexEntry Skel(int32_t n, int32_t chunks, int32_t start, int32_t length) {
  SkelIndexEntry e;
  e.nSkelNumber = n;
  e.nChunkCount = chunks;
  e.nStartOffset = start;
  e.nLength = length;
  return e;
}

// insert and start count from different places: insert from the beginning of the whole text, start
// from the first fragment of the same file.
ChunkIndexEntry Chunk(int32_t insert, int32_t file, int32_t seq, int32_t start, int32_t length) {
  ChunkIndexEntry e;
  e.nInsertPos = insert;
  e.nFileNumber = file;
  e.nSequence = seq;
  e.nStartOffset = start;
  e.nLength = length;
  return e;
}

}  // namespace

TEST(Kf8Reader, HandMadePartWithoutFdst) {
  // Two files; the first links to the second's "c2" by fragment position, to the gap between two
  // anchors, and holds a picture whose resource is missing, a deep nest and a very long tag.
  const std::string file1Head = "<html><head><title>a</title></head><body>";
  const std::string file1Tail = "</body></html>";
  std::string deep;
  // Deep enough to pass the reader's nesting limit, while the matching end tags keep the input
  // itself balanced.
  for (int i = 0; i < 3100; ++i) deep += "<span>";
  deep += "deepest";
  for (int i = 0; i < 3100; ++i) deep += "</span>";
  // Offsets in these links are in base 32, so the final U stands for 30. Embed numbers start at 1:
  // 0001 is the name stored under key 0, and 0009 has no name at all.
  const std::string frag1 =
      "<p aid=\"1\"><a href=\"kindle:pos:fid:0001:off:0000000000\">to c2</a> "
      "<a href=\"kindle:pos:fid:0001:off:000000000U\">between</a>"
      "<img src=\"kindle:embed:0009?mime=image/png\"/><img src=\"kindle:embed:0001?mime=image/png\"/>"
      "<span style=\"background:url(kindle:embed:0001) \" title=\"" + std::string(200 * 1024, 'x') + "\">long</span></p>" +
      deep;
  const std::string file2Head = "<html><head><title>b</title></head><body>";
  const std::string file2Tail = "</body></html>";
  // Anchor c2 starts at offset 0 and c3 at 72 (25 for the div, 3 for the tag, 40 letters and 4 for
  // the end tag), so offset 30 falls among the letters between them.
  const std::string frag2 = "<div id=\"c2\">second</div><p>" + std::string(40, 'y') + "</p><p id=\"c3\">third</p>";

  CMobiHeader header;
  const std::string skel1 = file1Head + file1Tail;
  const std::string skel2 = file2Head + file2Tail;
  // Each skeleton is followed directly by its own fragment, the layout the offsets below describe.
  header.m_strText = skel1 + frag1 + skel2 + frag2;
  // The second skeleton starts after everything that belongs to the first file, its fragment
  // included.
  const int32_t s2 = static_cast<int32_t>(skel1.size() + frag1.size());
  header.m_SkelIndex.m_Entries = {Skel(0, 1, 0, static_cast<int32_t>(skel1.size())),
                                  Skel(1, 1, s2, static_cast<int32_t>(skel2.size()))};
  // Each insert position is the end of the file's head, which puts the fragment between the body
  // tags. The second one adds s2 because the position counts from the start of the whole text.
  header.m_ChunkIndex.m_Entries = {
      Chunk(static_cast<int32_t>(file1Head.size()), 0, 0, 0, static_cast<int32_t>(frag1.size())),
      Chunk(s2 + static_cast<int32_t>(file2Head.size()), 1, 1, 0, static_cast<int32_t>(frag2.size()))};
  header.m_ResourceNames[0] = "Image00000.png";
  // Fragment 1 at offset 0 is the start of the div with id "c2", which gives the link expected
  // below.
  TocEntry toc;
  toc.m_nFid = 1;
  toc.m_nOff = 0;
  header.m_MetaData.m_NvPointList.push_back(toc);
  GuideEntry guide;
  guide.m_nFid = 1;
  guide.m_nOff = static_cast<int32_t>(frag2.find("<p id=\"c3\""));
  header.m_MetaData.m_GuideList.push_back(guide);

  const std::string work = testsupport::ScratchDir("kf8handmade");
  // The reader works on this header and leaves its results in the header's metadata, where the
  // checks below find them.
  CEbookAzw3 azw3(&header, work);
  ASSERT_EQ(azw3.MakeFileListToMetaData(header.m_strText), 0);
  const std::vector<std::string> want = {"text00000.html", "text00001.html"};
  EXPECT_EQ(header.m_MetaData.m_HtmlList, want);
  EXPECT_TRUE(header.m_MetaData.m_SourceList.empty());  // no FDST: no flows
  EXPECT_EQ(header.m_MetaData.m_NvPointList[0].m_strHref, "text00001.html#c2");
  EXPECT_EQ(header.m_MetaData.m_GuideList[0].m_strHref, "text00001.html#c3");

  const std::string first = testsupport::ReadFileBytes(work + "text00000.html");
  EXPECT_NE(first.find("href=\"text00001.html#c2\""), std::string::npos);
  EXPECT_NE(first.find(">between<"), std::string::npos);
  EXPECT_EQ(first.find("kindle:"), std::string::npos);
  EXPECT_EQ(first.find("aid="), std::string::npos);
  EXPECT_EQ(AttrValues(first, "src"), std::vector<std::string>{"Image00000.png"});  // the missing one is left out
  EXPECT_NE(first.find("url(Image00000.png)"), std::string::npos);
  EXPECT_EQ(first.find("deepest"), std::string::npos);  // nested too deep to be written
  size_t spans = 0;
  // The exact "<span>" leaves out the span with the long title, so only the nested ones are
  // counted; fewer than 3000 of the 3100 may be written.
  for (size_t at = first.find("<span>"); at != std::string::npos; at = first.find("<span>", at + 1)) ++spans;
  EXPECT_LT(spans, 3000u);
  std::string out;
  // The --huge option lifts the parser's built-in limits, which the remaining depth of nesting
  // would otherwise exceed.
  EXPECT_EQ(testsupport::RunShell("xmllint --huge --noout '" + work + "text00000.html' 2>&1", &out), 0) << out;
  // The link between two anchors goes to the nearer one.
  const std::string links = first.substr(first.find(">to c2<"));
  // Offset 30 is 30 bytes past c2 and 42 short of c3, so c2 wins.
  EXPECT_NE(links.find("href=\"text00001.html#c2\">between"), std::string::npos) << links.substr(0, 200);
}

TEST(Kf8Reader, ConsoleConvertsBooksToPlainText) {
  REQUIRE_FIXTURES();
  // (The plain text of the SVG book also carries the titles and labels inside its pictures, which the
  // other rendering leaves out; its rebuilt files are compared above.)
  for (const char* book : {"azw3/kf8-small.azw3", "mobi/joined-kf7-kf8.mobi"}) {
    SCOPED_TRACE(book);
    const std::string dir = testsupport::ScratchDir("kf8txt");
    std::string out;
    // The arguments are the input book, the output file and the work folder; an exit status of 0
    // means the text was written.
    ASSERT_EQ(testsupport::RunShell(testsupport::BinDir() + "VexonCmd c '" + testsupport::Fixture(book) + "' '" +
                                        dir + "out.txt' '" + dir + "work/'",
                                    &out),
              0)
        << out;
    EXPECT_NE(out.find("succeed"), std::string::npos) << out;
    std::string text = testsupport::ReadFileBytes(dir + "out.txt");
    // The book's text follows the metadata header; pictures are shown as "[image ...]" marks.
    const size_t head = text.find("Generate From:");
    ASSERT_NE(head, std::string::npos);
    // Removes everything up to the end of the "Generate From:" line, the last part of the header.
    text.erase(0, text.find('\n', head));
    // Each mark is cut from "[image" through its closing bracket, since the other rendering has no
    // such marks.
    for (size_t at; (at = text.find("[image")) != std::string::npos;) text.erase(at, text.find(']', at) + 1 - at);
    // Only the characters and their order are compared, so the writer is free to wrap lines and
    // space paragraphs as it likes.
    const std::string a = SquashSpace(text);
    const std::string b = SquashSpace(testsupport::ReadFileBytes(testsupport::Fixture(std::string(book) + ".calibre.txt")));
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    EXPECT_TRUE(a == b) << "first difference at " << i << "\nours:  " << a.substr(i > 60 ? i - 60 : 0, 160)
                        << "\nother: " << b.substr(i > 60 ? i - 60 : 0, 160);
  }
}

// The reader hands a page's tree on to the writers only when the written page parses back to exactly
// that tree; each case is one page, and a parse of every written page is compared with what was kept.
TEST(Kf8Reader, PagesAreHandedOnOnlyAsTheyParseBack) {
  // kept says whether a tree must be there to take for the page. Losing an aid does not in itself
  // rule a page out: the first row is kept, while the row whose empty div had nothing but an aid
  // is not. Likewise runs of spaces survive in the pre row but not in the paragraph with two coded
  // spaces.
  const struct Case {
    const char* body;
    bool kept;
  } cases[] = {
      {"<p aid=\"1\">One <b aid=\"2\">two</b> three <a href=\"kindle:pos:fid:0000:off:0000000000\">link</a></p>", true},
      {"<p>before<!-- a note -->after</p>", true},
      {"<p><img src=\"kindle:embed:0001?mime=image/png\"/>Caption</p>", false},
      {"<table><tr><td nowrap>bare attribute</td></tr></table>", false},
      {"<div aid=\"3\"></div><p>an empty block that had only its aid</p>", false},
      {"<p>two&#32;&#32;spaces</p>", false},
      {"<p>first<br/>second<br/> third</p>", true},
      {"<p><img src=\"kindle:flow:0001?mime=image/svg+xml\"/></p>", false},
      {"<pre>code  with  runs\n  indented <b>x</b>  y</pre>", true},
  };
  CMobiHeader header;
  std::vector<SkelIndexEntry> skeletons;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const std::string page = std::string("<html><head><title>t</title></head><body>") + cases[i].body + "</body></html>";
    // The start is the length of the text so far, so the entry has to be made before the page is
    // appended. The fragment count is 0 because each skeleton already holds its complete page.
    skeletons.push_back(Skel(static_cast<int32_t>(i), 0, static_cast<int32_t>(header.m_strText.size()),
                             static_cast<int32_t>(page.size())));
    header.m_strText += page;
  }
  header.m_SkelIndex.m_Entries = skeletons;
  // Gives embed number 0001 a name, so the picture in the third row is not a missing resource.
  header.m_ResourceNames[0] = "Image00000.png";

  int mismatches = 0;
  ParseServiceOptions options;
  // The callback reports whether a kept tree equals a fresh parse. It holds a reference to
  // mismatches, which is declared before the service and so outlives it.
  options.onHandOnTaken = [&](const std::string&, bool same) { mismatches += same ? 0 : 1; };
  CParseService service(options);
  // Has to be set before the files are built, since this is how the reader reaches the service
  // that keeps the trees.
  header.m_pParse = &service;
  const std::string work = testsupport::ScratchDir("kf8handon");
  CEbookAzw3 azw3(&header, work);
  ASSERT_EQ(azw3.MakeFileListToMetaData(header.m_strText), 0);
  const std::vector<std::string>& pages = header.m_MetaData.m_HtmlList;
  // The loop pairs pages with cases by index, which works only if every case produced exactly one
  // page.
  ASSERT_EQ(pages.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < pages.size(); ++i) {
    // The text comes from the file on disk, so the kept tree is measured against what was really
    // written. A null result means that nothing was kept for the page.
    const std::string text = ReadWholeFile(work + pages[i]);
    EXPECT_EQ(service.TakeHandedOn(pages[i], text.c_str(), false, true) != nullptr, cases[i].kept) << cases[i].body;
  }
  // Checked after the loop because the callback counts while trees are being taken.
  EXPECT_EQ(mismatches, 0);
}
