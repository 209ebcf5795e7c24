// EPUB metadata written into the book in place (s), read back with g, checked with unzip and epubcheck.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "Core/ResultCode.h"
#include "Core/Zip.h"
#include "TestSupport.h"
#include "epub/EpubcheckBatch.h"
#include "epub/ParseOpf.h"

using namespace vexon;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;

namespace {

// The program's path comes back already in single quotes, so callers append the command and its
// arguments as text. The paths in those arguments are quoted the same way by hand, so none of them
// may hold a single quote.
std::string Cmd() { return "'" + testsupport::BinDir() + "VexonCmd'"; }

// The file reaches md5sum through standard input, so the output holds the sum and a dash but no
// path. The sums of two files in different places, such as the working book and its saved
// original, therefore compare equal when the bytes do.
std::string Md5(const std::string& path) {
  std::string out;
  RunShell("md5sum < '" + path + "'", &out);
  return out;
}

// unzip -p prints the entry's bytes and nothing else, so the result can be compared with a picture
// as well as searched as text. The exit status is not looked at here; a missing entry has to show
// up in the caller's check.
std::string Entry(const std::string& book, const std::string& name) {
  std::string out;
  RunShell("unzip -p '" + book + "' '" + name + "'", &out);
  return out;
}

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa". The callers look for element and attribute texts, where overlaps do not
// occur.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// epubcheck's error and fatal lines in its report (without those that name `except`), or the whole
// report when the checker did not complete.
std::string ErrorLines(const std::string& report, const std::string& except = std::string()) {
  // The predicate returns true for a line to leave out. The test for an empty `except` is needed
  // because an empty text is found in every line, which would drop all errors and let each check
  // pass.
  return epubcheck::Errors(report, [&except](const std::string& line) {
    return !except.empty() && line.find(except) != std::string::npos;
  });
}

// epubcheck's error and fatal lines for one book; a missing checker fails the test.
std::string EpubcheckErrors(const std::string& book, const std::string& except = std::string(),
                            const std::string& options = std::string()) {
  // The book comes first in the run and the options follow, split at spaces: "--mode opf -v 2.0"
  // gives the four words --mode, opf, -v and 2.0. Repeated spaces give empty words, which are
  // skipped. An option value that itself holds a space cannot be passed this way.
  epubcheck::Run run = {book};
  for (size_t at = 0; at < options.size();) {
    const size_t space = options.find(' ', at);
    const std::string word = options.substr(at, space == std::string::npos ? std::string::npos : space - at);
    if (!word.empty()) run.push_back(word);
    at = space == std::string::npos ? options.size() : space + 1;
  }
  return ErrorLines(epubcheck::Report(run), except);
}

// A copy of a sample book in a scratch folder.
std::string CopyBook(const std::string& dir, const std::string& fixture, const std::string& name) {
  // The folder's name must end in a slash, as nothing is put between it and the file name.
  const std::string path = dir + name;
  // The fixed mode 640 gives the rewrite something to preserve, which the first test checks, and
  // makes the copy writable whatever the fixture's mode is. EXPECT is used because gtest's ASSERT
  // macros cannot stand in a function that returns a value.
  EXPECT_EQ(0, RunShell("cp '" + Fixture(fixture) + "' '" + path + "' && chmod 640 '" + path + "'"));
  return path;
}

// The tag names everything the run writes: "after" gives after.json, after.img and the work folder
// after_g/. Calls in one folder with different tags therefore never read each other's results. The
// picture is read only when the caller asks for it.
std::string GetJson(const std::string& book, const std::string& dir, const std::string& tag,
                    std::string* cover = nullptr) {
  std::string out;
  const std::string json = dir + tag + ".json", image = dir + tag + ".img";
  EXPECT_EQ(0, RunShell(Cmd() + " g '" + book + "' '" + dir + tag + "_g/' '" + json + "' '" + image + "'", &out))
      << out;
  if (cover) *cover = ReadFileBytes(image);
  return ReadFileBytes(json);
}

}  // namespace

// Two runs change different fields: the first sets title and author, the second only the
// publisher. The final metadata must hold all three, so the second run has to carry over what the
// first one wrote.
TEST(EbookEpubSetMeta, OptionsAreWrittenAndTheRestKept) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_options");
  const std::string book = CopyBook(dir, "epub/epub2-fonts-cover.epub", "a.epub");
  const std::string oldOpf = Entry(book, "OEBPS/content.opf");
  std::string out;
  ASSERT_EQ(0, RunShell(Cmd() + " s '" + book + "' '" + dir + "tmp/' -t New -a Ann", &out)) << out;
  // Twice: the producer items are written once, whatever the book held.
  ASSERT_EQ(0, RunShell(Cmd() + " s '" + book + "' '" + dir + "tmp2/' -p 'Salt & Co'", &out)) << out;
  const std::string opf = Entry(book, "OEBPS/content.opf");
  EXPECT_EQ(1u, Count(opf, "opf:file-as=\"Vexon\"")) << opf;
  EXPECT_EQ(1u, Count(opf, "opf:file-as=\"CompanyName\"")) << opf;
  EXPECT_EQ(1u, Count(opf, "opf:file-as=\"SiteURL\"")) << opf;
  // Untouched values, '&' and 'é' included, are byte for byte those of the old package.
  const std::string description = oldOpf.substr(oldOpf.find("A pocket almanac"), 320);
  EXPECT_NE(std::string::npos, opf.find(description.substr(0, description.find("</dc:description>")))) << opf;
  // The ampersand is escaped in the package but stands plain in the JSON, so the same publisher is
  // expected as "Salt &amp; Co" here and as "Salt & Co" below.
  EXPECT_NE(std::string::npos, opf.find("<dc:publisher>Salt &amp; Co</dc:publisher>")) << opf;
  EXPECT_NE(std::string::npos, opf.find("id=\"bookid\"")) << opf;
  const std::string meta = GetJson(book, dir, "after");
  for (const char* expect : {"\"title\":\"New\"", "\"creator\":\"Ann\"", "\"publisher\":\"Salt & Co\"",
                             "\"date_publication\":\"2024-03-15\"", "\"language\":\"en\""})
    EXPECT_NE(std::string::npos, meta.find(expect)) << expect << "\n" << meta;
  // The producer items counted above are in the package, yet g must not report them as the book's
  // own metadata.
  EXPECT_EQ(std::string::npos, meta.find("Zantor")) << meta;
  EXPECT_EQ(std::string::npos, meta.find("contributor")) << meta;
  // The rewrite goes through a temporary file beside the book, so the book's mode does not survive
  // by itself. The mask 0777 removes the file type bits before the comparison with CopyBook's 640.
  struct stat st {};
  ASSERT_EQ(0, stat(book.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 0777u);
  EXPECT_EQ("", EpubcheckErrors(book));
}

// Here the new values come from a JSON file instead of options, and the title, which the file does
// not name, has to survive the rewrite.
TEST(EbookEpubSetMeta, MetadataFileAndReferences) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_json");
  // A book whose title holds a curly apostrophe, written as a character and as a reference.
  const std::string book = CopyBook(dir, "epub/epub2-clean.epub", "b.epub");
  std::string opf = Entry(book, "OEBPS/content.opf");
  const std::string title = "<dc:title>The Wrenmouth Almanac</dc:title>";
  ASSERT_NE(std::string::npos, opf.find(title));
  // 8217 is 0x2019, the same curly apostrophe as the literal one, so after the rewrite both must
  // read as that character.
  opf.replace(opf.find(title), title.size(), "<dc:title>Keeper’s Log &#8217;24</dc:title>");
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "x/OEBPS'"));
  testsupport::WriteFileBytes(dir + "x/OEBPS/content.opf", opf);
  // zip runs inside x/ so that the entry is stored as OEBPS/content.opf and takes the place of the
  // old one. Run from elsewhere, it would add a second package under a longer name.
  ASSERT_EQ(0, RunShell("cd '" + dir + "x' && zip -q '" + book + "' OEBPS/content.opf"));
  testsupport::WriteFileBytes(dir + "m.json", "{\"language\":\"de\",\"date_publication\":\"2001-02-03\"}");
  std::string out;
  ASSERT_EQ(0, RunShell(Cmd() + " s '" + book + "' '" + dir + "tmp/' '" + dir + "m.json'", &out)) << out;
  const std::string after = Entry(book, "OEBPS/content.opf");
  EXPECT_NE(std::string::npos, after.find("<dc:title>Keeper’s Log ’24</dc:title>")) << after;
  // This text would mean that the reference had been taken for plain text and its ampersand
  // escaped a second time.
  EXPECT_EQ(std::string::npos, after.find("&amp;#")) << after;
  EXPECT_NE(std::string::npos, after.find("<dc:language>de</dc:language>")) << after;
  const std::string meta = GetJson(book, dir, "after");
  EXPECT_NE(std::string::npos, meta.find("\"date_publication\":\"2001-02-03\"")) << meta;
  EXPECT_NE(std::string::npos, meta.find("\"title\":\"Keeper’s Log ’24\"")) << meta;
  // The package edited by hand is checked as well as the rewritten one, so a mistake in the test's
  // own edit is not mistaken for one made by the rewrite.
  EXPECT_EQ(0, RunShell("xmllint --noout '" + dir + "x/OEBPS/content.opf' && unzip -p '" + book +
                        "' OEBPS/content.opf | xmllint --noout -", &out)) << out;
  EXPECT_EQ("", EpubcheckErrors(book));
}

// Three cases: a book without a cover gains a picture, a cover page and their package entries; a
// book with a cover gets only the picture's bytes replaced; an unreadable picture ends the run
// with the book unchanged.
TEST(EbookEpubSetMeta, CoverAddedOrReplaced) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_cover");
  const std::string png = Fixture("html/wrenmouth/images/harbour-map.png");
  const std::string image = ReadFileBytes(png);
  std::string out;
  {
    const std::string book = CopyBook(dir, "epub/epub2-clean.epub", "none.epub");
    ASSERT_EQ(0, RunShell(Cmd() + " s '" + book + "' '" + dir + "t1/' -cover '" + png + "'", &out)) << out;
    EXPECT_EQ(image, Entry(book, "OEBPS/Epub_Add_CoverImg_1.png"));
    EXPECT_NE(std::string::npos, Entry(book, "OEBPS/Epub_Add_CoveHtml_1.html").find("Epub_Add_CoverImg_1.png"));
    const std::string opf = Entry(book, "OEBPS/content.opf");
    for (const char* expect : {"<meta name=\"cover\" content=\"zantor_id_cover\" />",
                               "<item href=\"Epub_Add_CoverImg_1.png\" id=\"zantor_id_cover\" media-type=\"image/png\" />",
                               "<itemref idref=\"zantor_id_htmlsrc\" />"})
      EXPECT_NE(std::string::npos, opf.find(expect)) << expect << "\n" << opf;
    std::string cover;
    const std::string meta = GetJson(book, dir, "none", &cover);
    // The cover goes full circle: g must find the new picture through the package and return
    // exactly the bytes that s was given.
    EXPECT_EQ(image, cover);
    EXPECT_NE(std::string::npos, meta.find("\"coverimageext\":\"png\"")) << meta;
    EXPECT_EQ("", EpubcheckErrors(book));
  }
  {
    const std::string book = CopyBook(dir, "epub/epub2-fonts-cover.epub", "has.epub");
    // The space after "<item" matters: without it the count would take in the spine's "<itemref"
    // elements too. An equal count after the run shows that the manifest gained no item.
    const size_t entries = Count(Entry(book, "OEBPS/content.opf"), "<item ");
    ASSERT_EQ(0, RunShell(Cmd() + " s '" + book + "' '" + dir + "t2/' -cover '" + png + "'", &out)) << out;
    EXPECT_EQ(image, Entry(book, "OEBPS/Images/cover.jpg"));  // the old name and item are kept
    std::string listing;
    RunShell("unzip -Z1 '" + book + "'", &listing);
    // Both the picture and the page added in the first case have names starting with Epub_Add, so
    // this one search rules out either.
    EXPECT_EQ(std::string::npos, listing.find("Epub_Add")) << listing;
    EXPECT_EQ(entries, Count(Entry(book, "OEBPS/content.opf"), "<item "));
    std::string cover;
    GetJson(book, dir, "has", &cover);
    EXPECT_EQ(image, cover);
  }
  {
    // A cover that cannot be read is refused before the book is touched.
    const std::string book = CopyBook(dir, "epub/epub2-clean.epub", "bad.epub");
    const std::string before = Md5(book);
    testsupport::WriteFileBytes(dir + "empty.png", "");
    for (const std::string& cover : {dir + "missing.png", dir + "empty.png"}) {
      // The title option is valid on its own. Had it been applied before the cover was read, the
      // sum compared below would differ.
      EXPECT_EQ(1, RunShell(Cmd() + " s '" + book + "' '" + dir + "t3/' -t X -cover '" + cover + "'", &out));
      EXPECT_NE(std::string::npos, out.find("return " + std::to_string(kErrFileRead))) << out;
    }
    // One comparison after both runs is enough, since a change made by either would still be in
    // the file.
    EXPECT_EQ(before, Md5(book));
  }
}

TEST(EbookEpubSetMeta, ProtectedAndDamagedBooksStayUnchanged) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_refused");
  // The exit status tells the two kinds of refusal apart: 2 for a book under DRM, 1 for a damaged
  // one.
  const struct {
    const char* fixture;
    int status;
  } cases[] = {
      {"epub/drm-adept.epub", 2},
      {"epub/drm-kobo.epub", 2},
      {"epub/damaged-bad-central-record.epub", 1},
      {"epub/damaged-no-central-directory.epub", 1},
      {"epub/damaged-wrong-cd-offset.epub", 1},
      {"epub/damaged-zero-compressed-size.epub", 1},
  };
  for (const auto& c : cases) {
    // Each round copies its fixture over the same book.epub, so the list of names allowed in the
    // folder below fits all cases.
    const std::string book = CopyBook(dir, c.fixture, "book.epub");
    const std::string before = Md5(book);
    std::string out;
    EXPECT_EQ(c.status, RunShell(Cmd() + " s '" + book + "' '" + dir + "tmp/' -t New", &out)) << c.fixture << out;
    EXPECT_EQ(before, Md5(book)) << c.fixture;
    std::string listing;
    // What may remain is the book, the work folder and the log folder, which is made beside the
    // work folder. When nothing else is there, grep prints nothing and exits with 1, so the status
    // is not checked and only the text counts.
    RunShell("ls -A '" + dir + "' | grep -v -e '^book.epub$' -e '^tmp$' -e '^zantor_log$'", &listing);
    EXPECT_EQ("", listing) << c.fixture;  // no temporary file left beside the book
  }
}

TEST(EbookEpubSetMeta, KilledRewriteLeavesOldOrNewBook) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_kill");
  // A large book: the sample book with 40 MB of incompressible bytes as an extra manifest resource.
  const std::string book = dir + "big.epub";
  // The option -0 stores the bytes without compression. The large entry keeps the rewrite going
  // long enough for the polling loop below to see the temporary file grow.
  ASSERT_EQ(0, RunShell("cp '" + Fixture("epub/epub2-clean.epub") + "' '" + book + "' && mkdir -p '" + dir +
                        "x/OEBPS' && head -c 40000000 /dev/urandom > '" + dir + "x/OEBPS/blob.bin' && cd '" + dir +
                        "x' && zip -q -0 '" + book + "' OEBPS/blob.bin"));
  // Every round starts from this untouched copy, because a run that is not killed in time leaves
  // the new book in place of the old one.
  const std::string original = dir + "original.epub";
  ASSERT_EQ(0, RunShell("cp '" + book + "' '" + original + "'"));
  const std::string oldSum = Md5(original);
  // Each run is killed as soon as the temporary file beside the book has grown past a size, so the
  // kill lands inside the write: the book must then be the old one, whole. A run that ends before
  // that leaves the new book.
  int killedInWrite = 0;
  // All five thresholds lie below the 40,000,000 bytes of the extra entry, so even the last one
  // can be passed while the book is still being written.
  for (const char* size : {"0", "1000000", "8000000", "20000000", "35000000"}) {
    ASSERT_EQ(0, RunShell("cp '" + original + "' '" + book + "'"));
    std::string killed;
    // The shell polls for the hidden .vx*.tmp file and kills the job once the file is larger than
    // the threshold. If the file vanishes between ls and stat, its size counts as 0. The loop also
    // ends when the job has ended by itself, and then "killed" is not printed. The wait makes sure
    // the process is gone before the book is examined.
    RunShell(Cmd() + " s '" + book + "' '" + dir + "tmp/' -t Killed >/dev/null 2>&1 & pid=$!; "
             "for i in $(seq 1 20000); do t=$(ls -A '" + dir + "' | grep '^[.]vx.*[.]tmp$' | head -1); "
             "if [ -n \"$t\" ] && [ $(stat -c %s \"" + dir + "$t\" 2>/dev/null || echo 0) -gt " + size + " ]; then "
             "kill -9 $pid; echo killed; break; fi; kill -0 $pid 2>/dev/null || break; done; wait $pid 2>/dev/null; true",
             &killed);
    std::string out;
    // testzip reads every entry and checks its CRC, giving the first bad name or None. A file that
    // is no ZIP at all raises an exception, which also makes the exit status non-zero.
    ASSERT_EQ(0, RunShell("python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                          "sys.exit(1 if z.testzip() else 0)\" '" + book + "'", &out))
        << "broken book after a kill past " << size << " bytes: " << out;
    if (killed.find("killed") != std::string::npos) {
      ++killedInWrite;
      EXPECT_EQ(oldSum, Md5(book)) << "killed past " << size << " bytes";
    } else {
      EXPECT_NE(std::string::npos, Entry(book, "OEBPS/content.opf").find("<dc:title>Killed</dc:title>")) << size;
    }
    // A killed process cannot remove its temporary file; the next run must not meet it.
    RunShell("rm -f '" + dir + "'.vx*.tmp");
  }
  // A run that finishes before the kill passes its checks without testing an interrupted write. At
  // least three of the five must have been killed, or the test would prove too little.
  EXPECT_GE(killedInWrite, 3);
}

// Works on the package classes in process, without VexonCmd or a book around the package, so a
// failure here points to loading, changing or printing the package and not to the ZIP rewrite.
TEST(EbookEpubSetMeta, PrintedPackageAfterAChangePassesTheCheckers) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_opf");
  const std::string text = Entry(Fixture("epub/epub2-fonts-cover.epub"), "OEBPS/content.opf");
  CParseOpf opf;
  MetaItems items;
  ASSERT_EQ(0, opf.LoadOpf(text, items, true, nullptr, "OEBPS/content.opf", ""));
  items["title"] = {"Tides & Lamps \xE2\x80\x99"};
  // An ampersand separates authors, so this value is expected as two dc:creator elements, Ann Lee
  // and Bo. In the title it is ordinary text and is expected escaped.
  items["creator"] = {"Ann Lee & Bo"};
  opf.ClearMetadata();
  opf.WriteItems(items);
  opf.SetNamespaceAttributes();
  std::string printed;
  ASSERT_EQ(0, opf.PrintOpf(printed));
  testsupport::WriteFileBytes(dir + "content.opf", printed);
  std::string out;
  EXPECT_EQ(0, RunShell("xmllint --noout '" + dir + "content.opf' 2>&1", &out)) << out;
  // The file is a bare package with no book around it, so epubcheck is told what it is given and
  // which EPUB version to check it against.
  EXPECT_EQ("", EpubcheckErrors(dir + "content.opf", "", "--mode opf -v 2.0"));
  for (const char* expect : {"<dc:title>Tides &amp; Lamps \xE2\x80\x99</dc:title>", ">Ann Lee</dc:creator>",
                             ">Bo</dc:creator>", "<item id=\"cover-image\" href=\"Images/cover.jpg\"",
                             "<meta name=\"cover\" content=\"cover-image\" />", "<itemref idref=\"ch01\" />",
                             "<dc:identifier id=\"bookid\""})
    EXPECT_NE(std::string::npos, printed.find(expect)) << expect << "\n" << printed;
}

namespace {

// epubcheck's error and fatal lines of a report without their line and column, sorted: what a
// rewrite may not add to.
std::vector<std::string> ErrorSet(const std::string& report) {
  std::vector<std::string> lines;
  // A report without "Messages:" comes from a checker that did not finish, and two such reports
  // must not pass as "no errors added". ADD_FAILURE records the failure and lets the function go
  // on to return its value.
  if (report.find("Messages:") == std::string::npos) ADD_FAILURE() << "epubcheck did not complete:\n" << report;
  std::string errors = ErrorLines(report);
  size_t start = 0;
  while (start < errors.size()) {
    size_t end = errors.find('\n', start);
    // The last line may lack a line end; it then runs to the end of the text, and the next start
    // lies past the size and ends the loop.
    if (end == std::string::npos) end = errors.size();
    std::string line = errors.substr(start, end - start);
    const size_t open = line.find("):");
    const size_t pos = line.rfind('(', open);
    if (open != std::string::npos && pos != std::string::npos) line.erase(pos, open + 1 - pos);
    lines.push_back(line);
    start = end + 1;
  }
  // std::set_difference, which compares two of these lists, needs both sorted. Equal lines are
  // kept and counted: two of them before a rewrite and three after make one added error.
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace

// The fixtures may have checker errors of their own, so the test asks for no new ones instead of
// none: the reports from before and after the rewrite are compared book by book.
TEST(EbookEpubSetMeta, RewriteOfEveryEpubFixtureAddsNoCheckerError) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_all");
  const std::vector<std::string> fixtures = {"epub/epub2-clean.epub", "epub/epub2-font-obfuscated.epub",
                                             "epub/epub2-fonts-cover.epub", "epub/epub2-nested-ncx.epub",
                                             "epub/epub3-svg-pictures.epub", "epub/epub3.epub"};
  // Each book in its own folder; every book checked in one epubcheck run before the rewrites and one
  // after (the checker's start-up dominates a check).
  std::vector<std::string> subs, books;
  for (const std::string& fixture : fixtures) {
    // substr(5) drops "epub/", so "epub/epub3.epub" gets the folder epub3.epub_dir/. The copies
    // are all called book.epub and are rewritten at the same time, so they need separate folders
    // for book, work files and logs.
    subs.push_back(dir + fixture.substr(5) + "_dir/");
    RunShell("mkdir -p '" + subs.back() + "'");
    books.push_back(CopyBook(subs.back(), fixture, "book.epub"));
  }
  const std::vector<std::string> before = epubcheck::BookReports(books);
  std::vector<std::future<std::string>> rewrites;
  for (size_t i = 0; i < books.size(); ++i) {
    // The index is captured by value because the loop moves on while the task runs. The lists are
    // captured by reference: they do not change after this point and outlive the tasks. A task
    // returns its failure as text, so the expectations are evaluated in the test's own thread.
    rewrites.push_back(std::async(std::launch::async, [&, i] {
      std::string out;
      const int status = RunShell(Cmd() + " s '" + books[i] + "' '" + subs[i] + "tmp/' -t 'New & Old' -a 'Ann Lee & Bo' "
                                          "-d 2021-05-06 -isbn 9780000000002 -desc 'A <new> one'",
                                  &out);
      return status == 0 ? std::string() : "exit " + std::to_string(status) + "\n" + out;
    }));
  }
  // get() waits for its task, so every book is completely rewritten before the second check
  // starts.
  for (size_t i = 0; i < books.size(); ++i) EXPECT_EQ("", rewrites[i].get()) << fixtures[i];
  const std::vector<std::string> after = epubcheck::BookReports(books);
  for (size_t i = 0; i < books.size(); ++i) {
    const std::string& fixture = fixtures[i];
    const std::vector<std::string> old = ErrorSet(before[i]), now = ErrorSet(after[i]);
    std::vector<std::string> added;
    std::set_difference(now.begin(), now.end(), old.begin(), old.end(), std::back_inserter(added));
    EXPECT_TRUE(added.empty()) << fixture << ":\n" << ::testing::PrintToString(added);
    const std::string meta = GetJson(books[i], subs[i], "g");
    for (const char* expect : {"\"title\":\"New & Old\"", "\"creator\":\"Ann Lee & Bo\"", "\"date_publication\":\"2021-05-06\""})
      EXPECT_NE(std::string::npos, meta.find(expect)) << fixture << " " << expect << "\n" << meta;
    EXPECT_EQ(std::string::npos, meta.find("Zantor")) << fixture << meta;
  }
}

// The EPUB 3 forms differ from those in the EPUB 2 tests: file-as texts are separate meta elements
// that point to their target by id, where EPUB 2 uses opf: attributes. An element and the meta
// elements refining it must therefore be replaced together.
TEST(EbookEpubSetMeta, Epub3PackageKeepsItsFormsAndWhatIsNotChanged) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_epub3");
  const std::string book = CopyBook(dir, "epub/epub3.epub", "three.epub");
  const std::string oldOpf = Entry(book, "EPUB/package.opf");
  std::string out;
  // Twice: the producer's contributors are replaced, not added again.
  ASSERT_EQ(0, RunShell(Cmd() + " s '" + book + "' '" + dir + "t1/' -p 'Salt & Co'", &out)) << out;
  ASSERT_EQ(0, RunShell(Cmd() + " s '" + book + "' '" + dir + "t2/' -a 'Ann Lee' -p 'Salt & Co'", &out)) << out;
  const std::string opf = Entry(book, "EPUB/package.opf");
  // No attribute of OPF 2.0's namespace, one dcterms:modified of the rewrite's day, roles and file-as
  // texts as refining meta elements.
  EXPECT_EQ(std::string::npos, opf.find("opf:")) << opf;
  EXPECT_EQ(1u, Count(opf, "property=\"dcterms:modified\"")) << opf;
  std::string today;
  // The output ends with a line end. The date and the "T" are 11 characters, as in "2024-03-15T",
  // so substr(0, 11) below leaves just them, and the time of day is not compared.
  RunShell("date -u +%Y-%m-%dT", &today);
  EXPECT_NE(std::string::npos, opf.find("<meta property=\"dcterms:modified\">" + today.substr(0, 11))) << opf;
  EXPECT_EQ(std::string::npos, opf.find("2024-03-15T12:00:00Z")) << opf;
  // The search text stops before the closing quote, so it matches any id beginning with "creator".
  // A count of one means that the new author has its refinement and none of an old creator's is
  // left.
  EXPECT_EQ(1u, Count(opf, "<meta refines=\"#creator")) << opf;
  EXPECT_NE(std::string::npos, opf.find(">Ann Lee</dc:creator>")) << opf;
  EXPECT_EQ(std::string::npos, opf.find("Fenwick")) << opf;  // the old creators went with their meta elements
  EXPECT_EQ(1u, Count(opf, "property=\"file-as\">Vexon</meta>")) << opf;
  EXPECT_EQ(1u, Count(opf, "property=\"file-as\">CompanyName</meta>")) << opf;
  EXPECT_NE(std::string::npos, opf.find("<dc:publisher>Salt &amp; Co</dc:publisher>")) << opf;
  // What `s` did not change stays as it was: both titles with their refinements, subjects, the ISBN,
  // the date and the cover meta.
  for (const char* kept : {"<dc:title id=\"title\">The Wrenmouth Almanac</dc:title>",
                           "<meta refines=\"#subtitle\" property=\"title-type\">subtitle</meta>",
                           "<dc:subject>Coastal life</dc:subject>", "<dc:identifier id=\"isbn\">urn:isbn:9781234567897",
                           "<dc:date>2024-03-15</dc:date>", "<meta name=\"cover\" content=\"cover-image\""}) {
    // The first 20 characters must already be in the old package, so a text expected to be kept is
    // one the fixture really had. For the title they are exactly <dc:title id="title", which
    // covers the id.
    EXPECT_NE(std::string::npos, oldOpf.find(std::string(kept).substr(0, 20))) << kept;
    EXPECT_NE(std::string::npos, opf.find(kept)) << kept << "\n" << opf;
  }
  EXPECT_EQ("", EpubcheckErrors(book));
  const std::string meta = GetJson(book, dir, "after");
  EXPECT_EQ(std::string::npos, meta.find("Zantor")) << meta;
  EXPECT_NE(std::string::npos, meta.find("\"creator\":\"Ann Lee\"")) << meta;
}

TEST(EbookEpubSetMeta, BookWithoutDateGetsNoEmptyDateElement) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("epubset_nodate");
  const std::string book = CopyBook(dir, "epub/epub2-clean.epub", "nodate.epub");
  std::string opf = Entry(book, "OEBPS/content.opf");
  // Each round erases one element from its opening tag to the end of "</dc:date>", which is 10
  // characters long, and searches again from the start until none is left. It expects every date
  // element to have a closing tag.
  for (size_t at; (at = opf.find("<dc:date")) != std::string::npos;) opf.erase(at, opf.find("</dc:date>", at) + 10 - at);
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "x/OEBPS'"));
  testsupport::WriteFileBytes(dir + "x/OEBPS/content.opf", opf);
  ASSERT_EQ(0, RunShell("cd '" + dir + "x' && zip -q '" + book + "' OEBPS/content.opf"));
  std::string out;
  ASSERT_EQ(0, RunShell(Cmd() + " s '" + book + "' '" + dir + "tmp/' -t Dateless", &out)) << out;
  const std::string after = Entry(book, "OEBPS/content.opf");
  // The search is for the bare name, so an empty element is caught in either form, <dc:date/> or
  // <dc:date></dc:date>.
  EXPECT_EQ(std::string::npos, after.find("dc:date")) << after;
  EXPECT_NE(std::string::npos, after.find("<dc:title>Dateless</dc:title>")) << after;
  EXPECT_EQ("", EpubcheckErrors(book));
}
