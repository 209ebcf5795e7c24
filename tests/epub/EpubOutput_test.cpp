// EPUB output from the console: every input format to a package that an independent checker accepts,
// whose text, links and table of contents survive, and the output options (language, vertical
// writing, cutting of large text files).
#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <future>
#include <string>
#include <vector>

#include "Core/JsonText.h"
#include "TestSupport.h"
#include "epub/EpubcheckBatch.h"

namespace {

using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;

struct Output {
  int status = -1;
  std::string console;
  std::string epub;
  Json::Value book;  // what tests/epub/epub_check.py reads from the package
};

// The checker's view of a package; a failure of the checker itself fails the test.
Json::Value ReadPackage(const std::string& epub) {
  std::string text;
  const int rc = RunShell("python3 '" VEXON_SOURCE_DIR "/tests/epub/epub_check.py' '" + epub + "'", &text);
  Json::Value root;
  EXPECT_EQ(rc, 0) << text;
  EXPECT_TRUE(vexon::ParseJsonText(text, &root)) << text.substr(0, 2000);
  return root;
}

Output Convert(const std::string& input, const std::string& scratch, const std::string& options = "") {
  Output o;
  const std::string dir = testsupport::ScratchDir(scratch);
  o.epub = dir + "out.epub";
  o.status = RunShell(BinDir() + "VexonCmd c '" + input + "' '" + o.epub + "' '" + dir + "work/' " + options, &o.console);
  if (o.status == 0) o.book = ReadPackage(o.epub);
  return o;
}

// epubcheck's ERROR and FATAL lines of a report, without those that hold `accepted`.
std::string ErrorsOf(const std::string& report, const std::string& accepted = "") {
  return epubcheck::Errors(report, [&accepted](const std::string& line) {
    return !accepted.empty() && line.find(accepted) != std::string::npos;
  });
}

std::string EpubcheckErrors(const std::string& epub, const std::string& accepted = "") {
  return ErrorsOf(epubcheck::Report({epub}), accepted);
}

std::vector<std::string> Strings(const Json::Value& list) {
  std::vector<std::string> out;
  if (list.isArray())
    for (const Json::Value& v : list) out.push_back(v.isString() ? v.asString() : std::string());
  return out;
}

std::string CheckerErrors(const Json::Value& book) {
  std::string out;
  for (const std::string& e : Strings(book["errors"])) out += e + "\n";
  return out;
}

// The text without its white space (the two renderings break table cells differently); dashes and
// no-break spaces of either rendering count as their plain forms.
std::string Words(std::string text) {
  const std::pair<const char*, const char*> plain[] = {{"\xC2\xA0", " "}, {"\xE2\x80\x94", "-"}, {"\xE2\x80\x93", "-"}};
  for (const auto& p : plain)
    for (size_t at; (at = text.find(p.first)) != std::string::npos;) text.replace(at, std::string(p.first).size(), p.second);
  std::string out;
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

void ExpectSameWords(const std::string& ours, const std::string& other) {
  const std::string a = Words(ours), b = Words(other);
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  EXPECT_TRUE(a == b) << "first difference at " << i << "\nours:  " << a.substr(i > 60 ? i - 60 : 0, 160)
                      << "\nother: " << b.substr(i > 60 ? i - 60 : 0, 160);
}

// The metadata JSON that `g` gives for a book.
Json::Value MetaOf(const std::string& book, const std::string& scratch) {
  const std::string dir = testsupport::ScratchDir(scratch);
  std::string console;
  EXPECT_EQ(RunShell(BinDir() + "VexonCmd g '" + book + "' '" + dir + "work/' '" + dir + "meta.json' ''", &console), 0)
      << console;
  Json::Value root;
  EXPECT_TRUE(vexon::ParseJsonText(ReadFileBytes(dir + "meta.json"), &root)) << console;
  return root;
}

std::string Joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : " & ") + v;
  return out;
}

}  // namespace

// Where the outside rendering of an input's text comes from.
enum class Rendering {
  kStored,   // a plain text file among the fixtures (another converter's rendering, or the text itself)
  kPackage,  // tests/epub/epub_check.py's reading of the input EPUB (spine order, visible text)
  kCalibre,  // calibre's ebook-convert to plain text, run here
};

struct InputCase {
  const char* book;
  Rendering from;
  const char* text;  // kStored: the fixture holding the rendering
  bool meta;         // `g` reads the input's title and authors
  // A known difference between our text and the rendering: a fault whose fix belongs elsewhere, or a
  // difference of the other reader. The test then expects the difference (and fails once it is
  // gone, so that the mark is removed).
  const char* knownDifference = nullptr;
};

namespace {

// The outside rendering of an input's text.
std::string RenderingOf(const InputCase& c, const std::string& scratch) {
  if (c.from == Rendering::kStored) return ReadFileBytes(Fixture(c.text));
  if (c.from == Rendering::kPackage) return ReadPackage(Fixture(c.book))["text"].asString();
  const std::string dir = testsupport::ScratchDir(scratch);
  std::string log;
  EXPECT_EQ(RunShell("QT_QPA_PLATFORM=offscreen ebook-convert '" + Fixture(c.book) + "' '" + dir + "book.txt' 2>&1", &log),
            0)
      << log;
  std::string text = ReadFileBytes(dir + "book.txt");
  // For a FictionBook the reader writes the book's table of contents into the text, between two
  // "* * *" lines; it is not the book's text.
  if (std::string(c.book).find(".fb2") != std::string::npos) {
    const size_t from = text.find("* * *");
    const size_t to = from == std::string::npos ? from : text.find("* * *", from + 5);
    if (to != std::string::npos) text.erase(from, to + 5 - from);
    // A further body (the notes) it starts with "* * *" and the body's name attribute, which is no
    // text of the book either.
    const std::string book = ReadFileBytes(Fixture(c.book));
    for (size_t at = book.find("<body name=\""); at != std::string::npos; at = book.find("<body name=\"", at + 1)) {
      const size_t start = at + 12;
      const std::string name = book.substr(start, book.find('"', start) - start);
      size_t mark = text.find("* * *");
      while (mark != std::string::npos) {
        size_t after = mark + 5;
        while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after]))) ++after;
        if (text.compare(after, name.size(), name) == 0) {
          text.erase(mark, after + name.size() - mark);
          break;
        }
        mark = text.find("* * *", mark + 5);
      }
    }
  }
  EXPECT_FALSE(text.empty()) << log;
  return text;
}

// Every input format, and the rendering its text is compared with.
const InputCase kInputs[] = {
    InputCase{"azw3/kf8-small.azw3", Rendering::kStored, "azw3/kf8-small.azw3.calibre.txt", true},
    InputCase{"azw3/kf8-svg-flows.azw3", Rendering::kStored, "azw3/kf8-svg-flows.azw3.calibre.txt", true,
    "the other reader leaves out the labels of SVG drawings, which are text of the book"},
    InputCase{"mobi/joined-kf7-kf8.mobi", Rendering::kStored, "mobi/joined-kf7-kf8.mobi.calibre.txt", true},
    InputCase{"mobi/kf7-palmdoc.mobi", Rendering::kStored, "mobi/kf7-palmdoc.mobi.calibre.txt", true},
    InputCase{"mobi/kf7-huffcdic.mobi", Rendering::kStored, "mobi/kf7-huffcdic.mobi.calibre.txt", true},
    InputCase{"mobi/kf7-cp1252.mobi", Rendering::kStored, "mobi/kf7-cp1252.mobi.calibre.txt", true},
    InputCase{"mobi/kf7-exth-cover-thumb.mobi", Rendering::kStored, "mobi/kf7-exth-cover-thumb.mobi.calibre.txt",
    true},
    InputCase{"html/wrenmouth/index.html", Rendering::kCalibre, "", false},
    InputCase{"txt/utf8.txt", Rendering::kStored, "txt/utf8.txt", false},
    InputCase{"fb2/book-utf8.fb2", Rendering::kCalibre, "", true},
    InputCase{"fb2/book-windows-1251.fb2", Rendering::kCalibre, "", true},
    InputCase{"epub/epub2-clean.epub", Rendering::kPackage, "", true},
    InputCase{"epub/epub2-nested-ncx.epub", Rendering::kPackage, "", true},
    InputCase{"epub/epub2-fonts-cover.epub", Rendering::kPackage, "", true},
    InputCase{"epub/epub3.epub", Rendering::kPackage, "", true},
    InputCase{"epub/epub3-svg-pictures.epub", Rendering::kPackage, "", true}
};

// What one input gives: the output and the outside readings of input and output.
struct InputResult {
  Output out;
  Json::Value in, back;  // `g` of the input and of the output (when the case reads metadata)
  std::string other;     // the outside rendering of the input's text
};

InputResult ConvertAndRead(const InputCase& c, const std::string& name) {
  InputResult r;
  r.out = Convert(Fixture(c.book), "epubout_all_" + name);
  if (r.out.status != 0) return r;
  if (c.meta) {
    r.in = MetaOf(Fixture(c.book), "epubout_meta_" + name);
    r.back = MetaOf(r.out.epub, "epubout_meta_out_" + name);
  }
  r.other = RenderingOf(c, "epubout_rendering_" + name);
  return r;
}

}  // namespace

// Every input becomes a package that epubcheck and our package reader accept, with a table of
// contents, a language, the input's title and authors, and the input's text. The inputs are converted
// two at a time (CI may have two cores) and checked in one epubcheck run (its start-up dominates).
TEST(EpubOutputFrom, EveryInputIsACheckedPackageWithTextLinksAndMetadata) {
  REQUIRE_FIXTURES();
  const size_t count = sizeof kInputs / sizeof kInputs[0];
  std::vector<std::string> names;
  for (const InputCase& c : kInputs) {
    std::string name;
    for (const char* p = c.book; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    names.push_back(name);
  }
  std::vector<InputResult> results(count);
  for (size_t i = 0; i < count; i += 2) {
    std::future<InputResult> second;
    std::future<InputResult> first = std::async(std::launch::async, ConvertAndRead, kInputs[i], names[i]);
    if (i + 1 < count) second = std::async(std::launch::async, ConvertAndRead, kInputs[i + 1], names[i + 1]);
    results[i] = first.get();
    if (i + 1 < count) results[i + 1] = second.get();
  }
  std::vector<std::string> books;
  for (const InputResult& r : results)
    if (r.out.status == 0) books.push_back(r.out.epub);
  const std::vector<std::string> reports = epubcheck::BookReports(books);
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    const InputCase& c = kInputs[i];
    const InputResult& r = results[i];
    const Output& o = r.out;
    SCOPED_TRACE(c.book);
    EXPECT_EQ(o.status, 0) << o.console;
    if (o.status != 0) continue;
    EXPECT_NE(o.console.find("succeed"), std::string::npos) << o.console;
    EXPECT_EQ(ErrorsOf(reports[next++]), "");
    EXPECT_EQ(CheckerErrors(o.book), "");
    EXPECT_GT(o.book["tocEntries"].asInt(), 0);
    EXPECT_FALSE(Strings(o.book["languages"]).empty());
    if (c.meta) {
      // `g` reads the same title and authors from the output as from the input.
      EXPECT_FALSE(r.in["title"].asString().empty());
      EXPECT_EQ(r.back["title"].asString(), r.in["title"].asString());
      EXPECT_EQ(r.back["creator"].asString(), r.in["creator"].asString());
      EXPECT_EQ(Joined(Strings(o.book["title"])), r.in["title"].asString());
    }
    // The text, compared with an outside rendering of the input.
    if (c.knownDifference) {
      EXPECT_NE(Words(o.book["text"].asString()), Words(r.other))
          << "known difference no longer seen (" << c.knownDifference << "): remove the mark";
    } else {
      ExpectSameWords(o.book["text"].asString(), r.other);
    }
  }
}

TEST(EpubOutput, LanguageAndVerticalOptions) {
  REQUIRE_FIXTURES();
  const std::string book = Fixture("azw3/kf8-small.azw3");
  const Output plain = Convert(book, "epubout_plain");
  ASSERT_EQ(plain.status, 0) << plain.console;
  EXPECT_FALSE(Strings(plain.book["xmllang"]).empty());  // the book's chapters name their language
  EXPECT_FALSE(plain.book["rtl"].asBool());

  const Output ja = Convert(book, "epubout_ja", "-l ja");
  ASSERT_EQ(ja.status, 0) << ja.console;
  EXPECT_EQ(Strings(ja.book["languages"]), std::vector<std::string>{"ja"});
  EXPECT_TRUE(Strings(ja.book["xmllang"]).empty());
  EXPECT_EQ(CheckerErrors(ja.book), "");

  const Output two = Convert(book, "epubout_jaen", "-l ja -l en");
  ASSERT_EQ(two.status, 0) << two.console;
  EXPECT_EQ(Strings(two.book["languages"]), (std::vector<std::string>{"ja", "en"}));

  const Output v = Convert(book, "epubout_vertical", "-v");
  ASSERT_EQ(v.status, 0) << v.console;
  // EPUB 2's spine has no page direction: the vertical writing mode is named by a meta element.
  EXPECT_FALSE(v.book["rtl"].asBool());
  EXPECT_EQ(v.book["writingMode"].asString(), "vertical-rl");
  EXPECT_EQ(plain.book["writingMode"].asString(), "");
  std::string css;
  ASSERT_EQ(RunShell("unzip -p '" + v.epub + "' OEBPS/VerticalMode.css", &css), 0) << css;
  EXPECT_EQ(css.find("html {\r\n    writing-mode:vertical-rl;\r\n"), 0u) << css;
  EXPECT_EQ(css.size() - 1, css.rfind("}"));
  for (const std::string& doc : Strings(v.book["spine"])) {
    const std::vector<std::string> links = Strings(v.book["stylesheets"][doc]);
    EXPECT_TRUE(!links.empty() && links.back() == "VerticalMode.css") << doc;
  }
  EXPECT_EQ(EpubcheckErrors(v.epub), "");
  EXPECT_EQ(CheckerErrors(v.book), "");
  EXPECT_EQ(Words(v.book["text"].asString()).size(), Words(plain.book["text"].asString()).size());
}

TEST(EpubOutput, CutOptionSplitsLargeChaptersAndKeepsLinksAndContents) {
  // An HTML book: a start page linking deep into a 190 KB chapter with six headings.
  const std::string src = testsupport::ScratchDir("epubout_cut_src");
  const std::string head = "<html><head><title>Big</title></head><body>";
  std::string big = head;
  for (int i = 0; i < 6; ++i) {
    big += "<h2>Part " + std::to_string(i) + "</h2>";
    for (int j = 0; j < 40; ++j) {
      big += "<p id=\"p" + std::to_string(i) + "_" + std::to_string(j) + "\">";
      for (int w = 0; w < 150; ++w) big += "word ";
      big += "<a href=\"index.html#top\">up</a></p>\n";
    }
  }
  big += "</body></html>";
  testsupport::WriteFileBytes(src + "big.html", big);
  testsupport::WriteFileBytes(src + "index.html", head + "<h1 id=\"top\">Start</h1><p><a href=\"big.html#p4_20\">deep</a> "
                                                      "<a href=\"big.html\">big</a></p></body></html>");
  const Output whole = Convert(src + "index.html", "epubout_nocut");
  ASSERT_EQ(whole.status, 0) << whole.console;
  EXPECT_EQ(Strings(whole.book["spine"]).size(), 2u);

  const Output cut = Convert(src + "index.html", "epubout_cut", "-s 50");
  ASSERT_EQ(cut.status, 0) << cut.console;
  const std::vector<std::string> spine = Strings(cut.book["spine"]);
  ASSERT_GE(spine.size(), 5u);
  EXPECT_EQ(spine[0], "OEBPS/index.html");
  for (size_t i = 1; i < spine.size(); ++i) {
    EXPECT_EQ(spine[i], "OEBPS/big-split-" + std::to_string(i - 1) + ".html");
    EXPECT_LE(cut.book["sizes"][spine[i]].asUInt(), 51200u + 1024u) << spine[i];
  }
  // Well-formed parts, links and contents entries that all resolve, and not a word lost.
  EXPECT_EQ(CheckerErrors(cut.book), "");
  EXPECT_EQ(cut.book["tocEntries"].asInt(), 7);
  EXPECT_EQ(Words(cut.book["text"].asString()), Words(whole.book["text"].asString()));
  std::string lint;
  EXPECT_EQ(RunShell("cd '" + testsupport::ScratchDir("epubout_cut_lint") + "' && unzip -q '" + cut.epub +
                     "' && xmllint --noout OEBPS/*.html",
                     &lint),
            0)
      << lint;
  EXPECT_EQ(EpubcheckErrors(cut.epub), "");

  // A part that cannot be written (no file may grow past 40 KB, as on a full disk) fails the job: no
  // success line, no package. A folder of the user's named like a part is no obstacle: the job works
  // in a folder of its own.
  const std::string blocked = testsupport::ScratchDir("epubout_cut_blocked");
  ASSERT_EQ(RunShell("mkdir -p '" + blocked + "work/big-split-1.html'"), 0);
  std::string console;
  EXPECT_EQ(testsupport::RunProgram("VexonCmd", {"c", src + "index.html", blocked + "out.epub", blocked + "work/", "-s", "50"},
                                    &console, 40000),
            1);
  EXPECT_EQ(console.find("succeed"), std::string::npos) << console;
  EXPECT_NE(console.find("return 33554435"), std::string::npos) << console;  // the write failure
  EXPECT_TRUE(ReadFileBytes(blocked + "out.epub").empty());
  EXPECT_EQ(RunShell("test -d '" + blocked + "work/big-split-1.html'"), 0);
}

TEST(EpubOutput, LinkedDocumentThatCannotBeWrittenFailsTheJob) {
  REQUIRE_FIXTURES();
  const std::string dir = testsupport::ScratchDir("epubout_collect_blocked");
  ASSERT_EQ(RunShell("mkdir -p '" + dir + "work/chapters/ch03.html'"), 0);
  std::string console;
  // No file may grow past 2 KB, as on a full disk: the first linked document fails the job.
  EXPECT_EQ(testsupport::RunProgram("VexonCmd", {"c", Fixture("html/wrenmouth/index.html"), dir + "out.epub", dir + "work/"},
                                    &console, 2048),
            1);
  EXPECT_EQ(console.find("succeed"), std::string::npos) << console;
  EXPECT_NE(console.find("return 33554435"), std::string::npos) << console;
  EXPECT_TRUE(ReadFileBytes(dir + "out.epub").empty());
}
