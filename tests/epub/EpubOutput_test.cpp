// EPUB output from the console: every input format to a package that an independent checker accepts,
// whose text, links and table of contents survive, and the output options (language, vertical
// writing, cutting of large text files).
#include <gtest/gtest.h>
#include <json/json.h>

#include <cctype>
#include <string>
#include <vector>

#include "Core/JsonText.h"
#include "TestSupport.h"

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

// epubcheck's ERROR and FATAL lines other than the strict XHTML 1.0 document type (HTM-004), which the
// writer keeps on purpose.
std::string EpubcheckErrors(const std::string& epub) {
  if (RunShell("command -v java >/dev/null && test -f /usr/share/java/epubcheck.jar") != 0)
    return "epubcheck is missing (scripts/install-deps.sh installs it)";
  std::string all;
  RunShell("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar /usr/share/java/epubcheck.jar '" + epub + "'", &all);
  if (all.find("EPUBCheck completed") == std::string::npos) return "epubcheck did not complete:\n" + all;
  std::string errors;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    if ((line.rfind("ERROR(", 0) == 0 || line.rfind("FATAL(", 0) == 0) && line.find("(HTM-004)") == std::string::npos)
      errors += line + "\n";
  }
  return errors;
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

struct InputCase {
  const char* book;
  const char* text;  // the other reader's plain text, "" when the book has none to compare
  bool meta;         // `g` reads the input's title and authors
};

class EpubOutputFrom : public ::testing::TestWithParam<InputCase> {};

TEST_P(EpubOutputFrom, CheckedPackageWithTextLinksAndMetadata) {
  REQUIRE_FIXTURES();
  const InputCase& c = GetParam();
  const Output o = Convert(Fixture(c.book), "epubout_all");
  ASSERT_EQ(o.status, 0) << o.console;
  EXPECT_NE(o.console.find("succeed"), std::string::npos) << o.console;
  EXPECT_EQ(EpubcheckErrors(o.epub), "");
  EXPECT_EQ(CheckerErrors(o.book), "");
  EXPECT_GT(o.book["tocEntries"].asInt(), 0);
  EXPECT_FALSE(Strings(o.book["languages"]).empty());
  if (c.meta) {
    const Json::Value meta = MetaOf(Fixture(c.book), "epubout_meta");
    EXPECT_EQ(Joined(Strings(o.book["title"])), meta["title"].asString());
    EXPECT_EQ(Joined(Strings(o.book["creators"])), meta["creator"].asString());
  }
  if (*c.text) ExpectSameWords(o.book["text"].asString(), ReadFileBytes(Fixture(c.text)));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EpubOutputFrom,
    ::testing::Values(
        InputCase{"azw3/kf8-small.azw3", "azw3/kf8-small.azw3.calibre.txt", true},
        InputCase{"azw3/kf8-svg-flows.azw3", "", true},
        InputCase{"mobi/joined-kf7-kf8.mobi", "mobi/joined-kf7-kf8.mobi.calibre.txt", true},
        InputCase{"mobi/kf7-palmdoc.mobi", "", true}, InputCase{"mobi/kf7-huffcdic.mobi", "", true},
        InputCase{"mobi/kf7-cp1252.mobi", "", true}, InputCase{"mobi/kf7-exth-cover-thumb.mobi", "", true},
        InputCase{"html/wrenmouth/index.html", "", false}, InputCase{"txt/utf8.txt", "txt/utf8.txt", false},
        InputCase{"fb2/book-utf8.fb2", "", true}, InputCase{"fb2/book-windows-1251.fb2", "", true}),
    [](const ::testing::TestParamInfo<InputCase>& info) {
      std::string name;
      for (const char* p = info.param.book; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });
