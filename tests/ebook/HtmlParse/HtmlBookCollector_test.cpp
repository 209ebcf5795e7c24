// Collecting an HTML book into the work folder: documents, files, heading ids, confinement.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "Core/MetaData.h"
#include "ebook/HtmlParse/HtmlBookCollector.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/ParseService.h"

using namespace vexon;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

namespace {

// Creates the parent folders first, so the tests can write to a path such as "sub/b.html" with no
// set-up of their own. The call inside must keep its testsupport:: prefix: without it the name
// would resolve to this very function and recurse without end.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testsupport::WriteFileBytes(path, bytes);
}

// stat succeeds on folders as well as on files, so the negative checks below also notice a folder
// that was created by mistake.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Joins the entries in list order, each closed with ";", which lets one string comparison check
// names, order and count together. The folder is joined with "/" when there is one: "sub" and
// "a.html" give "sub/a.html;", an empty folder gives just "start.html;".
std::string Paths(const CHtmlBookCollector& c) {
  std::string s;
  for (const HtmlFileEntry& e : c.m_FileList)
    s += (e.m_strRelFolder.empty() ? "" : e.m_strRelFolder + "/") + e.m_strName + ";";
  return s;
}

}  // namespace

TEST(HtmlBookCollector, SampleBookFolder) {
  REQUIRE_FIXTURES();
  const std::string work = ScratchDir("collect-sample");
  CHtmlBookCollector c;
  CMetaData book;
  // One call fills two results: the list of documents in the collector and the table of contents
  // in the metadata object. Output paths below are formed by plain concatenation, so the work
  // folder has to end with "/".
  ASSERT_EQ(c.GetHtmlList(book, testsupport::Fixture("html/wrenmouth/index.html"), work), 0);
  const std::string paths = Paths(c);
  // rfind with position 0 can match at the very start and nowhere else, so this is a starts-with
  // test: the start document comes first and the first chapter second. The order of the remaining
  // documents is left open, and the loop below just looks for their names.
  EXPECT_EQ(paths.rfind("index.html;chapters/ch01.html;", 0), 0u) << paths;
  for (const char* name : {"ch02", "ch03", "ch04", "ch05", "ch06", "notes", "colophon"})
    EXPECT_NE(paths.find(std::string("chapters/") + name + ".html;"), std::string::npos) << name;
  // The start document, ch01 and the seven names of the loop make 2 + 7 = 9, so neither a
  // duplicate nor an extra document has slipped in.
  EXPECT_EQ(c.m_FileList.size(), 9u);
  EXPECT_EQ(c.m_FileList[0].m_Stylesheets, std::vector<std::string>{"css/book.css"});

  // Files keep their places, so the chapters' "../" references still work.
  for (const char* f : {"index.html", "chapters/ch01.html", "css/book.css", "images/cover.jpg",
                        "images/lighthouse.png"})
    EXPECT_TRUE(Exists(work + f)) << f;
  // Images are compared byte for byte with the source, since they are copied as they are, while
  // pages are parsed and written anew.
  EXPECT_EQ(ReadFileBytes(work + "images/cover.jpg"),
            ReadFileBytes(testsupport::Fixture("html/wrenmouth/images/cover.jpg")));

  // The windows-1252 chapter is written as UTF-8 and says so.
  const std::string ch05 = ReadFileBytes(work + "chapters/ch05.html");
  EXPECT_EQ(ch05.find("1252"), std::string::npos);
  EXPECT_NE(ch05.find("utf-8"), std::string::npos);

  // Headings got ids, and the contents entries point at them.
  ASSERT_GT(book.m_NvPointList.size(), 10u);
  EXPECT_EQ(book.m_NvPointList[0].m_strLabel, "The Wrenmouth Almanac");
  for (const TocEntry& e : book.m_NvPointList) {
    // An entry has the form "folder/page.html#id". The part before "#" is opened in the work
    // folder and not in the source, since the ids are put in while the page is collected. The
    // ASSERT must come before the splitting: with no "#", hash + 1 would wrap round to 0 and the
    // whole reference would be taken as the id.
    const size_t hash = e.m_strHref.find('#');
    ASSERT_NE(hash, std::string::npos) << e.m_strHref;
    const std::string doc = ReadFileBytes(work + e.m_strHref.substr(0, hash));
    EXPECT_NE(doc.find("id=\"" + e.m_strHref.substr(hash + 1) + "\""), std::string::npos) << e.m_strHref;
  }
  EXPECT_EQ(c.GetTocCount(), static_cast<int>(book.m_NvPointList.size()));
}

// The folder of the start document, book/, is the limit for what may be collected. The work folder
// is placed in the same root as secret.png and outside.html, so a reference that climbs out of
// either folder would touch something the checks at the end look at.
TEST(HtmlBookCollector, NothingLeavesTheBookOrTheWorkFolder) {
  const std::string root = ScratchDir("collect-hostile");
  // The known content lets the last checks show that the file was not overwritten, besides not
  // being copied.
  WriteFileBytes(root + "secret.png", "SECRET");
  WriteFileBytes(root + "outside.html", "<html><body><p>outside</p></body></html>");
  const std::string book = root + "book/";
  WriteFileBytes(book + "pic.png", "PNG");
  // Seen from book/sub/, "../" still lies inside the book but "../../" reaches the root. So
  // ../pic.png and ../other/a.html are accepted, while ../../secret.png is refused, also when its
  // dots are written as %2e.
  WriteFileBytes(book + "sub/a.html",
                 "<html><head><link rel='stylesheet' href='../../secret.png'></head><body>"
                 "<img src='../../secret.png'><img src='/etc/passwd.png'><img src='../pic.png'>"
                 "<img src='%2e%2e/%2e%2e/secret.png'><a href='../../outside.html'>o</a>"
                 "<a href='/b.html'>b</a><a href='missing.html'>m</a><a href='#x'>x</a>"
                 "<a href='../other/a.html'>same name</a></body></html>");
  WriteFileBytes(book + "sub/b.html", "<html><body><h1>B</h1><a href='a.html'>back</a></body></html>");
  // Has the same file name as sub/a.html, so documents must be told apart by folder and name
  // together.
  WriteFileBytes(book + "other/a.html", "<html><body><h2>Other</h2></body></html>");
  // The two images lead to one resource, pic.png: the spaces around the name are trimmed, and
  // PIC.png adds no second entry. The http link adds no document.
  WriteFileBytes(book + "start.html",
                 "<html><body><a href='sub/a.html'>a</a><a href='http://example.org/x.html'>w</a>"
                 "<img src=' pic.png '><img src='PIC.png'></body></html>");
  const std::string work = root + "work/";
  CHtmlBookCollector c;
  CMetaData meta;
  // The result is 0 although missing.html cannot be found: a dead link is skipped. The link from
  // sub/b.html back to sub/a.html adds no second entry, which is also what lets pages that link to
  // each other come to an end.
  ASSERT_EQ(c.GetHtmlList(meta, book + "start.html", work), 0);
  // A link with "/" at its start is taken from the linking document's folder; the two a.html are
  // different documents.
  EXPECT_EQ(Paths(c), "start.html;sub/a.html;sub/b.html;other/a.html;");
  EXPECT_EQ(c.m_FileList[0].m_Resources, std::vector<std::string>{"pic.png"});
  // References are kept relative to the document that holds them, so the same picture is "pic.png"
  // for the start page and "../pic.png" for a page in sub/. The references to secret.png and
  // /etc/passwd.png leave no trace in the list.
  EXPECT_EQ(c.m_FileList[1].m_Resources, std::vector<std::string>{"../pic.png"});
  EXPECT_TRUE(c.m_FileList[1].m_Stylesheets.empty());
  EXPECT_TRUE(Exists(work + "pic.png"));
  EXPECT_TRUE(Exists(work + "other/a.html"));
  EXPECT_FALSE(Exists(work + "outside.html"));
  // A refused reference must not be flattened to its bare file name and copied into the work
  // folder either.
  EXPECT_FALSE(Exists(work + "secret.png"));
  EXPECT_EQ(ReadFileBytes(root + "secret.png"), "SECRET");
  // Nothing was written beside the work folder.
  EXPECT_FALSE(Exists(root + "sub"));
  EXPECT_FALSE(Exists(root + "etc"));
}

TEST(HtmlBookCollector, LongTextsAndFailures) {
  const std::string dir = ScratchDir("collect-long");
  // 120000 letters with a two-byte character across the first cut.
  std::string text(51199, 'a');
  text += "\xC3\xA9";
  text += std::string(120000 - text.size(), 'b');
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // enough for the charset detector
  WriteFileBytes(dir + "in/long.html",
                 "<html><body><p>" + accents + "</p><div>" + text + "</div></body></html>");
  CHtmlBookCollector c;
  CMetaData meta;
  ASSERT_EQ(c.GetHtmlList(meta, dir + "in/long.html", dir + "work/"), 0);
  const std::string out = ReadFileBytes(dir + "work/long.html");
  // The search starts at "<div" to pass over the paragraph of accents, so it finds the opening tag
  // of the first inserted piece.
  const size_t first = out.find("<p>", out.find("<div"));
  ASSERT_NE(first, std::string::npos);
  // Keeps the subtraction on the next line from wrapping below zero, as both numbers are unsigned.
  ASSERT_GT(first, 51200u);
  // The 51200 bytes before the first piece are the ">" that ends the div tag and the 51199
  // letters. So the start of the text stays directly in the div, and the cut was moved back by one
  // byte to fall before the accented character.
  EXPECT_TRUE(out.compare(first - 51200, 51200, ">" + std::string(51199, 'a')) == 0);
  // Six bytes are compared: three for the tag, two for the character and one for "b". The literal
  // is split before "b" because b is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_TRUE(out.compare(first, 6, "<p>\xC3\xA9" "b") == 0) << out.substr(first, 6);
  // After the first cut 68801 bytes remain, still more than 51200, so a second cut must follow and
  // two pieces stand side by side.
  EXPECT_NE(out.find("</p><p>"), std::string::npos);

  // A missing or empty start document gives 0 and no entry.
  CHtmlBookCollector empty;
  // The code is the same as on success, so a caller has to look at the list to tell the two apart.
  EXPECT_EQ(empty.GetHtmlList(meta, dir + "in/none.html", dir + "work2/"), 0);
  EXPECT_TRUE(empty.m_FileList.empty());
}

// Walks the whole tree, nested elements included, and lets each suitable image replace the one
// before it. Here a.jpg gives way to b%20c.png, which is returned decoded as "b c.png". The later
// http address and the name with no extension do not replace it.
TEST(HtmlBookCollector, FindImageSourceTakesTheLastLocalImage) {
  CHtmlParse p;
  ASSERT_EQ(p.Init("<html><body><img src='a.jpg'><div><img src='b%20c.png'></div>"
                   "<img src='http://x.org/d.png'><img src='noext'></body></html>",
                   false, true),
            0);
  std::string out = "unchanged";
  FindImageSource(p.GetTidyDoc()->Root(), out);
  EXPECT_EQ(out, "b c.png");
  CHtmlParse q;
  ASSERT_EQ(q.Init("<html><body><p>x</p></body></html>", false, true), 0);
  // With no suitable image the string is left untouched, so a caller can set a default beforehand.
  out = "unchanged";
  FindImageSource(q.GetTidyDoc()->Root(), out);
  EXPECT_EQ(out, "unchanged");
}

TEST(HtmlBookCollector, WriteFailuresEndTheWalkAndUnreadableLinksAreSkipped) {
  const std::string dir = ScratchDir("collect-writefail");
  // The title is longer than the 51200 bytes at which the previous test saw text being cut, so it
  // would be split if titles were treated like other text.
  WriteFileBytes(dir + "in/start.html", "<html><head><title>" + std::string(60000, 't') +
                                            "</title></head><body><a href='gone.html'>g</a>"
                                            "<a href='sub/b.html'>b</a></body></html>");
  WriteFileBytes(dir + "in/sub/b.html", "<html><body><p>b</p></body></html>");
  // A long title is never cut into pieces (pieces are p elements, which a title cannot hold).
  {
    CHtmlBookCollector c;
    CMetaData meta;
    ASSERT_EQ(c.GetHtmlList(meta, dir + "in/start.html", dir + "ok/"), 0);
    EXPECT_EQ(Paths(c), "start.html;sub/b.html;");  // gone.html is missing: skipped
    const std::string out = ReadFileBytes(dir + "ok/start.html");
    EXPECT_NE(out.find("<title>" + std::string(60000, 't') + "</title>"), std::string::npos);
  }
  // The linked document cannot be written (a folder stands in its place): the walk ends with the
  // write's code instead of answering success without it.
  std::filesystem::create_directories(dir + "blocked/sub/b.html");
  CHtmlBookCollector c;
  CMetaData meta;
  const int32_t rc = c.GetHtmlList(meta, dir + "in/start.html", dir + "blocked/");
  EXPECT_NE(rc, 0);
  // The start page was written before the failure and stays listed. The page that failed gets no
  // entry, so the list names just what was really written.
  EXPECT_EQ(Paths(c), "start.html;");
}

TEST(HtmlBookCollector, LinkElementsAreStyleSheetsPagesOrFiles) {
  const std::string dir = ScratchDir("collect-link-rel");
  // Each case names the one list its reference must land in. The rel value is compared without
  // regard to case and word by word, so "alternate  stylesheet" counts as a style sheet but
  // "stylesheets" does not. A text/css type is enough even beside another rel, and its charset
  // parameter is ignored. Page links lose their fragment: "chapter2#top" is stored as "chapter2".
  // An outside address or a link with no href is collected nowhere.
  const struct {
    const char* link;
    const char* list;  // "css", "page", "file" or "" (nothing collected)
    const char* ref;
  } cases[] = {
      {"<link rel='stylesheet' href='a.css'>", "css", "a.css"},
      {"<link rel='STYLESHEET' href='b.css'>", "css", "b.css"},
      {"<link rel='alternate  stylesheet' title='t' href='c.css'>", "css", "c.css"},
      {"<link type='text/css' href='d.css'>", "css", "d.css"},
      {"<link type='TEXT/CSS; charset=utf-8' rel='preload' href='e.css'>", "css", "e.css"},
      {"<link rel='next' href='next.html'>", "page", "next.html"},
      {"<link rel='Prev' href='chapter2#top'>", "page", "chapter2"},
      {"<link rel='contents' type='text/html' href='toc.xhtml'>", "page", "toc.xhtml"},
      {"<link rel='stylesheets' href='f.css'>", "file", "f.css"},
      {"<link rel='icon' href='icon.png'>", "file", "icon.png"},
      {"<link rel='alternate' type='application/rss+xml' href='feed.xml'>", "file", "feed.xml"},
      {"<link rel='next' href='http://example.org/n.html'>", "", ""},
      {"<link rel='home'>", "", ""},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir + "in/start.html",
                   std::string("<html><head><title>t</title>") + c.link + "</head><body><p>x</p></body></html>");
    CHtmlBookCollector collector;
    CMetaData meta;
    ASSERT_EQ(collector.GetHtmlList(meta, dir + "in/start.html", dir + "work/"), 0) << c.link;
    // The linked files do not exist in the input folder, so a page link is recorded in the entry
    // of the start page but brings no second entry.
    ASSERT_EQ(collector.m_FileList.size(), 1u) << c.link;
    const HtmlFileEntry& e = collector.m_FileList[0];
    const std::vector<std::string> one{c.ref}, none;
    // The three comparisons work together: the reference must be in its own list and absent from
    // the other two. For the "" cases all three lists have to be empty.
    EXPECT_EQ(e.m_Stylesheets, std::string(c.list) == "css" ? one : none) << c.link;
    EXPECT_EQ(e.m_LinkedHtml, std::string(c.list) == "page" ? one : none) << c.link;
    EXPECT_EQ(e.m_Resources, std::string(c.list) == "file" ? one : none) << c.link;
  }
}

// If a.html were also copied as a plain file, for instance because b.html names it as a style
// sheet, the raw Latin-1 bytes would replace the converted page. The checks on its text below
// would then fail.
TEST(HtmlBookCollector, PagesNamedByLinkElementsAreConvertedNeverCopied) {
  const std::string dir = ScratchDir("collect-link-pages");
  // A Latin-1 page that names itself, and a page that another names as its style sheet.
  WriteFileBytes(dir + "in/a.html",
                 "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">"
                 "<title>Caf\xE9</title><link rel=\"home\" href=\"a.html\"><link rel=\"next\" href=\"b.html\">"
                 "</head><body><h1>Caf\xE9 cr\xE8me</h1><p>Na\xEFve fa\xE7" "ade \xFC" "ber.</p></body></html>");
  WriteFileBytes(dir + "in/b.html",
                 "<html><head><link rel=\"prev\" href=\"a.html\"><link rel=\"stylesheet\" href=\"a.html\">"
                 "</head><body><h1>B</h1></body></html>");
  CHtmlBookCollector c;
  CMetaData meta;
  ASSERT_EQ(c.GetHtmlList(meta, dir + "in/a.html", dir + "work/"), 0);
  // Each page is listed once, although a.html is named by itself and twice by b.html.
  EXPECT_EQ(Paths(c), "a.html;b.html;");
  const std::string a = ReadFileBytes(dir + "work/a.html");
  // The byte E9 has become C3 A9. The search starts at the heading's text and not at its tag,
  // because the tag has received an id.
  EXPECT_NE(a.find("Caf\xC3\xA9 cr\xC3\xA8me</h1>"), std::string::npos) << a;
  EXPECT_NE(a.find("Na\xC3\xAFve fa\xC3\xA7" "ade \xC3\xBC" "ber."), std::string::npos) << a;
  EXPECT_EQ(a.find("iso-8859-1"), std::string::npos) << a;
  // Every contents entry names an id that its page carries.
  ASSERT_EQ(meta.m_NvPointList.size(), 2u);
  for (const TocEntry& e : meta.m_NvPointList) {
    const size_t hash = e.m_strHref.find('#');
    ASSERT_NE(hash, std::string::npos) << e.m_strHref;
    EXPECT_NE(ReadFileBytes(dir + "work/" + e.m_strHref.substr(0, hash)).find("id=\"" + e.m_strHref.substr(hash + 1) + "\""),
              std::string::npos)
        << e.m_strHref;
  }
}

// The collector hands a page's tree on to the writers only when the written page parses back to
// exactly that tree: on the sample books every tree handed on equals a parse of its page, most pages
// are handed on, and a page whose long text was written in pieces is not.
TEST(HtmlBookCollector, PagesAreHandedOnOnlyAsTheyParseBack) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("collect-handon");
  // Longer than the 51200 bytes at which text is cut, so this page is written in pieces and its
  // tree no longer matches what a parse of the page gives.
  std::string text(60000, 'a');
  WriteFileBytes(dir + "in/long.html", "<html><body><p>" + text + "</p></body></html>");
  // minKept is the least number of pages whose trees must be handed on. The value 0 is stricter
  // than it looks: it demands that none is, see the check at the end.
  const struct Book {
    std::string start;
    int minKept;
  } books[] = {
      {testsupport::Fixture("html/wrenmouth/index.html"), 5},
      {testsupport::Fixture("html/realworld/manual.html"), 1},
      {testsupport::Fixture("html/neighbours/index.html"), 2},
      {dir + "in/long.html", 0},
  };
  for (size_t b = 0; b < sizeof books / sizeof books[0]; ++b) {
    SCOPED_TRACE(books[b].start);
    // Each book gets its own work folder, as two of them start with a page called index.html.
    const std::string work = dir + "work" + std::to_string(b) + "/";
    int mismatches = 0;
    ParseServiceOptions options;
    // The callback adds to a local counter by reference, so the counter is declared before the
    // options and the service and outlives them both.
    options.onHandOnTaken = [&](const std::string&, bool same) { mismatches += same ? 0 : 1; };
    CParseService service(options);
    CHtmlBookCollector c;
    // Must come before GetHtmlList, because the trees are handed on while the pages are collected.
    c.SetParseService(&service);
    CMetaData book;
    ASSERT_EQ(c.GetHtmlList(book, books[b].start, work), 0);
    ASSERT_FALSE(c.m_FileList.empty());
    int kept = 0;
    for (const HtmlFileEntry& e : c.m_FileList) {
      const std::string name = (e.m_strRelFolder.empty() ? "" : e.m_strRelFolder + "/") + e.m_strName;
      const std::string page = ReadFileBytes(work + name);
      // The tree is asked for under the page's path within the work folder and together with the
      // text just read back from disk, so what was handed on is judged against what was really
      // written.
      if (service.TakeHandedOn(name, page.c_str(), false, true)) ++kept;
    }
    EXPECT_EQ(mismatches, 0);
    // For the long page the lower bound below would hold whatever happened, so the count is
    // compared exactly.
    if (books[b].minKept == 0) {
      EXPECT_EQ(kept, 0);
    }
    EXPECT_GE(kept, books[b].minKept);
  }
}
