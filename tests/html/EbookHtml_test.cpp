// HTML format: reading a book folder into the work folder, writing an HTML folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <json/json.h>

#include "TestSupport.h"
#include "epub/EpubcheckBatch.h"
#include "Core/JsonText.h"
#include "Core/MetaData.h"
#include "html/EbookHtml.h"

using namespace vexon;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

namespace {

// Creates the parent folders before writing, so a test can lay out a nested tree such as
// src/b/c.htm in a scratch folder without making each level itself.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testsupport::WriteFileBytes(path, bytes);
}

// True for folders as well as files. Every failure of stat counts as absent, including a missing
// parent folder.
bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(EbookHtml, InputListsDocumentsAndResources) {
  // The linked pages sit one folder down, so each reference has to be resolved against the page
  // that holds it, not against the folder of the opened file.
  const std::string dir = ScratchDir("ebookhtml-in");
  WriteFileBytes(dir + "src/a.html",
                 "<html><head><link href='b/./x.css' rel='stylesheet'></head><body><h1>A</h1>"
                 "<img src='img/p.jpg'><a href='b/c.htm'>c</a><a href='b/d.shtml'>d</a></body></html>");
  WriteFileBytes(dir + "src/b/c.htm",
                 "<html><head><link href='./style.css' rel='stylesheet'></head><body><h2>C</h2>"
                 "<img src='../Img/P.jpg'><img src='../img/q.jpg'></body></html>");
  WriteFileBytes(dir + "src/b/d.shtml", "<html><body><p>d</p></body></html>");
  CEbookHtml html;
  // A start above zero shows whether the numbering continues from the caller's value instead of
  // restarting.
  html.SetTocCount(3);
  ConvertInputParams in;
  in.m_strTempDir = dir + "work/";
  ASSERT_EQ(html.Convert_Input(dir + "src/a.html", in), 0);
  CMetaData* book = html.GetBookMeta();
  // Paths are relative to the folder of the opened page, in the order found. The link to b/d.shtml
  // stands beside the one to b/c.htm, yet it must not appear in the list.
  EXPECT_EQ(book->m_HtmlList, (std::vector<std::string>{"a.html", "b/c.htm"}));
  // "b/./x.css" is listed without its dot step, and "./style.css" inside b/c.htm becomes
  // b/style.css. "../Img/P.jpg" adds no row because it differs from img/p.jpg only in case. The
  // test creates none of these four files, so being listed does not depend on being on disk.
  EXPECT_EQ(book->m_SourceList,
            (std::vector<std::string>{"b/x.css", "img/p.jpg", "b/style.css", "img/q.jpg"}));
  ASSERT_EQ(book->m_NvPointList.size(), 2u);
  // Two headings counted from 3 take the numbers 3 and 4, which leaves 5 as the next number.
  EXPECT_EQ(book->m_NvPointList[0].m_nNumber, 3);
  EXPECT_EQ(html.GetTocCount(), 5);

  // A second read starts from an empty book but keeps the running number.
  ASSERT_EQ(html.Convert_Input(dir + "src/b/d.shtml", in), 0);
  // The pointer fetched before the second read is used again here, so the book has to be emptied
  // in place and not replaced. d.shtml has no heading, hence the count stays at 5.
  EXPECT_TRUE(book->m_HtmlList.empty());
  EXPECT_EQ(html.GetTocCount(), 5);
}

TEST(EbookHtml, APageNamedAsAFileIsListedOnceAsAPage) {
  const std::string dir = ScratchDir("ebookhtml-page-as-file");
  // The two pages refer to each other: a.html links to b.html, which names a.html both as a style
  // sheet and as a picture. Without a check against the page list, a.html would also land among
  // the resources.
  WriteFileBytes(dir + "src/a.html", "<html><body><h1>A</h1><a href='b.html'>b</a></body></html>");
  WriteFileBytes(dir + "src/b.html",
                 "<html><head><link rel='stylesheet' href='a.html'><link rel='stylesheet' href='b.css'></head>"
                 "<body><img src='a.html'><p>b</p></body></html>");
  WriteFileBytes(dir + "src/b.css", "p { margin: 0 }");
  CEbookHtml html;
  ConvertInputParams in;
  in.m_strTempDir = dir + "work/";
  ASSERT_EQ(html.Convert_Input(dir + "src/a.html", in), 0);
  EXPECT_EQ(html.GetBookMeta()->m_HtmlList, (std::vector<std::string>{"a.html", "b.html"}));
  EXPECT_EQ(html.GetBookMeta()->m_SourceList, std::vector<std::string>{"b.css"});
  // The heading id exists only in the converted page; the source has a bare h1. Finding it shows
  // that the raw file was not copied over the converted one when a.html came up again as a
  // resource.
  EXPECT_NE(ReadFileBytes(dir + "work/a.html").find("<h1 id="), std::string::npos);
}

TEST(EbookHtml, OutputFolder) {
  const std::string dir = ScratchDir("ebookhtml-out");
  const std::string work = dir + "work/";
  WriteFileBytes(work + "Text/ch1.xhtml", "one");
  WriteFileBytes(work + "Text/ch2.xhtml", "two");
  WriteFileBytes(work + "Images/p.png", "png");
  WriteFileBytes(dir + "outside.txt", "keep");
  CMetaData book;
  // The last entry climbs out of the work folder to a file that does exist. Seen from out/ the
  // same relative path leads to that very file, so its content is checked again at the end.
  book.m_HtmlList = {"Text/ch1.xhtml", "Text/ch2.xhtml", "../outside.txt"};
  // A listed picture that is not in the work folder is skipped: the conversion still has to return
  // 0, and no empty file may be left in its place.
  book.m_SourceList = {"Images/p.png", "Images/missing.png", "../../x.png"};
  ConvertOutputParams params;
  params.m_pBookMeta = &book;
  params.m_strTempDir = work;
  CEbookHtml html;
  const std::string out = dir + "out/";
  ASSERT_EQ(html.WriteToFolder(out, "keep.txt", "x"), 0);  // the output folder must exist
  ASSERT_EQ(html.Convert_Output(out + "book.html", params), 0);
  // Only the first document takes the name asked for, and it stays in its own sub-folder:
  // Text/ch1.xhtml becomes Text/book.html, not book.html at the top. The second keeps its name.
  EXPECT_EQ(ReadFileBytes(out + "Text/book.html"), "one");
  EXPECT_EQ(ReadFileBytes(out + "Text/ch2.xhtml"), "two");
  EXPECT_EQ(ReadFileBytes(out + "Images/p.png"), "png");
  EXPECT_FALSE(Exists(out + "Images/missing.png"));
  EXPECT_FALSE(Exists(dir + "x.png"));
  EXPECT_EQ(ReadFileBytes(dir + "outside.txt"), "keep");

  // A missing output folder fails at the first sub-folder.
  EXPECT_EQ(html.Convert_Output(dir + "none/deeper/book.html", params), 0x02000201);

  // WriteToFolder creates folders and refuses to climb out.
  EXPECT_EQ(html.WriteToFolder(dir + "w", "a\\b/c.txt", "data"), 0);
  // A backslash counts as a folder separator too, so "a\b/c.txt" ends up two folders deep.
  EXPECT_EQ(ReadFileBytes(dir + "w/a/b/c.txt"), "data");
  EXPECT_NE(html.WriteToFolder(dir + "w", "../escape.txt", "data"), 0);
  EXPECT_FALSE(Exists(dir + "escape.txt"));
}

TEST(EbookHtml, ConvertSampleBookToText) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("ebookhtml-cmd");
  std::string out;
  // Runs the built command line program. The single quotes keep paths with spaces in one piece,
  // and 2>&1 puts error messages into the output that a failed assertion prints.
  const int rc = testsupport::RunShell("'" + testsupport::BinDir() + "VexonCmd' c '" +
                                           testsupport::Fixture("html/wrenmouth/index.html") + "' '" + dir +
                                           "book.txt' '" + dir + "tmp/' 2>&1",
                                       &out);
  ASSERT_EQ(rc, 0) << out;
  const std::string text = ReadFileBytes(dir + "book.txt");
  for (const char* words : {"Arrival at Wrenmouth", "Harbour Chowder", "About This Book"})
    EXPECT_NE(text.find(words), std::string::npos) << words;
}

TEST(EbookHtml, HeadingTableIsOrderedForTheNcx) {
  const std::string dir = ScratchDir("ebookhtml-toc");
  WriteFileBytes(dir + "src/a.html",
                 "<html><body><h1>One</h1><h2>Two</h2><h3>Three</h3><h2>Four</h2></body></html>");
  CEbookHtml html;
  ConvertInputParams in;
  in.m_strTempDir = dir + "work/";
  ASSERT_EQ(html.Convert_Input(dir + "src/a.html", in), 0);
  // A reference into the book owned by html, so it is only good while html lives and no other book
  // is read into it.
  const std::vector<TocEntry>& toc = html.GetBookMeta()->m_NvPointList;
  ASSERT_EQ(toc.size(), 4u);
  // Grouped by level; both h2 entries have the h1 as parent, the h3 the first h2.
  EXPECT_EQ(toc[0].m_strLabel, "One");
  // Entries of one level stand together, so "Four" comes before "Three" although it follows it in
  // the page. This makes the children of an entry one unbroken run that a first and a last index
  // can describe: 1 to 2 for "One".
  EXPECT_EQ(toc[1].m_strLabel, "Two");
  EXPECT_EQ(toc[2].m_strLabel, "Four");
  EXPECT_EQ(toc[3].m_strLabel, "Three");
  EXPECT_EQ(toc[1].m_nParent, 0);
  EXPECT_EQ(toc[2].m_nParent, 0);
  EXPECT_EQ(toc[3].m_nParent, 1);
  EXPECT_EQ(toc[0].m_nFirstChild, 1);
  EXPECT_EQ(toc[0].m_nLastChild, 2);
}

TEST(EbookHtml, LinksToTheRenamedFirstDocumentFollowIt) {
  // Each row gives the page that holds the text, the text, and the result; a null result means the
  // text must come back unchanged.
  const struct {
    const char* doc;
    const char* text;
    const char* expected;
  } cases[] = {
      {"chapters/c1.html", "<a href=\"../index.html#top\">x</a>", "<a href=\"../book%20one.html#top\">x</a>"},
      {"chapters/c1.html", "<a class=\"k\" href='../chapters/../index.html'>", "<a class=\"k\" href='../chapters/../book%20one.html'>"},
      {"index.html", "<a href=\"index.html\"><img src=\"index.html.png\"/></a>",
       "<a href=\"book%20one.html\"><img src=\"index.html.png\"/></a>"},
      {"chapters/c1.html", "<a href=\"index.html\">same name, other folder</a>", nullptr},
      {"chapters/c1.html", "<p>href=\"../index.html\" as text</p>", nullptr},
      {"chapters/c1.html", "<a href=\"http://x/index.html\">", nullptr},
  };
  for (const auto& c : cases) {
    // A link is resolved against the folder of the page before it is compared: "../index.html" in
    // chapters/c1.html is the renamed file, while plain "index.html" there is chapters/index.html
    // and stays. The new name's space is written as %20, and the fragment, the quote style and the
    // unresolved folder steps are kept.
    const std::string out = RewriteLinksToRenamedFile(c.text, c.doc, "index.html", "book one.html");
    EXPECT_EQ(out, c.expected ? c.expected : c.text) << c.text;
  }
}

// Every one of the 92 local links of the source book's pages comes through and resolves.
TEST(EbookHtml, HtmlFolderLinksResolveAfterTheRename) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("ebookhtml-links");
  // The folder is made first because writing an HTML folder fails when the target does not exist,
  // as the OutputFolder test shows.
  ASSERT_EQ(testsupport::RunShell("mkdir -p '" + dir + "out'"), 0);
  std::string out;
  ASSERT_EQ(testsupport::RunShell("'" + testsupport::BinDir() + "VexonCmd' c '" +
                                      testsupport::Fixture("html/wrenmouth/index.html") + "' '" + dir +
                                      "out/book.html' '" + dir + "tmp/' 2>&1", &out), 0) << out;
  EXPECT_TRUE(Exists(dir + "out/book.html"));
  EXPECT_EQ(testsupport::RunShell("python3 '" + std::string(VEXON_SOURCE_DIR) +
                                      "/tests/epub/scripts/check_links.py' '" + dir + "out' --min 92 2>&1", &out), 0)
      << out;
}

// A book whose pages name each other only through link elements in their heads (rel="next", "prev",
// "home", "contents"), one of them in Latin-1, with style sheets named by rel in any case and by type.
TEST(EbookHtml, PagesNamedByLinkElementsComeOutConvertedWithTheirContents) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("ebookhtml-neighbours");
  // Ends after the input path; each run below adds its own output and its own work folder, so the
  // second run cannot pick up files left by the first.
  const std::string cmd = "'" + testsupport::BinDir() + "VexonCmd' c '" +
                          testsupport::Fixture("html/neighbours/index.html") + "' ";
  std::string out;
  ASSERT_EQ(testsupport::RunShell(cmd + "'" + dir + "book.epub' '" + dir + "tmp1/' 2>&1", &out), 0) << out;

  // The package as a reading system sees it: every page once in reading order, the text in UTF-8,
  // every link and contents entry resolved (the heading ids the contents point at are there).
  ASSERT_EQ(testsupport::RunShell("python3 '" + std::string(VEXON_SOURCE_DIR) + "/tests/epub/epub_check.py' '" +
                                      dir + "book.epub'", &out), 0) << out;
  // The script's output is parsed as JSON, which is why its command lacks the 2>&1 used elsewhere:
  // a stray warning would spoil the text.
  Json::Value book;
  ASSERT_TRUE(ParseJsonText(out, &book)) << out;
  EXPECT_EQ(book["errors"].size(), 0u) << out;
  ASSERT_EQ(book["spine"].size(), 3u) << out;
  EXPECT_EQ(book["spine"][0].asString(), "OEBPS/index.html");
  EXPECT_EQ(book["spine"][1].asString(), "OEBPS/ch1.html");
  EXPECT_EQ(book["spine"][2].asString(), "OEBPS/ch2.html");
  EXPECT_EQ(book["tocEntries"].asInt(), 4);
  const std::string text = book["text"].asString();
  // Some literals are split because a hex escape takes in every hex digit that follows: "\xA7ade"
  // would be read as one oversized escape, while "\xA7" "ade" ends it after two digits.
  for (const char* words : {"Caf\xC3\xA9 cr\xC3\xA8me", "Na\xC3\xAFve fa\xC3\xA7" "ade \xC3\xBC" "ber.",
                            "D\xC3\xA9j\xC3\xA0 vu \xC3\xA0 No\xC3\xABl", "l\xE2\x80\x99\xC3\xA9t\xC3\xA9"})
    EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << text;  // no replacement character

  // epubcheck finds no broken link, missing anchor, duplicate item or any other error.
  EXPECT_EQ(epubcheck::Errors(epubcheck::Report({dir + "book.epub"})), "");

  // An HTML folder: the pages converted (UTF-8, heading ids), the style sheets beside them, links whole.
  ASSERT_EQ(testsupport::RunShell("mkdir -p '" + dir + "html'"), 0);
  ASSERT_EQ(testsupport::RunShell(cmd + "'" + dir + "html/book.html' '" + dir + "tmp2/' 2>&1", &out), 0) << out;
  const std::string ch1 = ReadFileBytes(dir + "html/ch1.html");
  EXPECT_NE(ch1.find("<h1 id=\""), std::string::npos) << ch1;
  // An HTML folder keeps the strict XHTML 1.0 document type; only EPUB pages take XHTML 1.1's.
  EXPECT_EQ(ch1.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\""), 0u) << ch1.substr(0, 200);
  EXPECT_NE(ch1.find("Na\xC3\xAFve fa\xC3\xA7" "ade"), std::string::npos) << ch1;
  // Compared byte for byte with the fixture: the style sheet has to arrive unchanged and in the
  // same sub-folder, or the pages' links to it would break.
  EXPECT_EQ(ReadFileBytes(dir + "html/style/dark.css"),
            ReadFileBytes(testsupport::Fixture("html/neighbours/style/dark.css")));
  EXPECT_EQ(testsupport::RunShell("python3 '" + std::string(VEXON_SOURCE_DIR) + "/tests/epub/scripts/check_links.py' '" +
                                      dir + "html' 2>&1", &out), 0)
      << out;
}
