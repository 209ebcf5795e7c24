// MOBI-family output read back by outside readers (ebook-meta, calibre-debug --inspect-mobi) and by
// `g`: the book's own publication date, and books with pages that give no text.
#include <gtest/gtest.h>
#include <json/json.h>

#include <ctime>
#include <string>
#include <vector>

#include "Core/JsonText.h"
#include "TestSupport.h"

using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int Convert(const std::string& in, const std::string& out, const std::string& work, std::string* console) {
  return RunShell(Quote(BinDir() + "VexonCmd") + " c " + Quote(in) + " " + Quote(out) + " " + Quote(work) + " 2>&1",
                  console);
}

// The "date_publication" that `g` reads from a book ("" when it has none).
std::string DateOf(const std::string& book, const std::string& dir) {
  std::string console;
  EXPECT_EQ(RunShell(Quote(BinDir() + "VexonCmd") + " g " + Quote(book) + " " + Quote(dir + "g-work/") + " " +
                         Quote(dir + "meta.json") + " '' 2>&1",
                     &console),
            0)
      << book << "\n" << console;
  Json::Value root;
  if (!vexon::ParseJsonText(ReadFileBytes(dir + "meta.json"), &root) || !root.isObject()) return std::string();
  const Json::Value& date = root["date_publication"];
  return date.isString() ? date.asString() : std::string();
}

// calibre's inspector run headless in dir; its dump of dir/book.EXT lands in dir/decompiled_book. A
// missing tool fails.
int Inspect(const std::string& book, const std::string& dir, std::string* out) {
  if (RunShell("command -v calibre-debug >/dev/null") != 0) {
    *out = "calibre-debug is missing";
    return -1;
  }
  return RunShell("cd " + Quote(dir) + " && QT_QPA_PLATFORM=offscreen calibre-debug --inspect-mobi " + Quote(book) +
                      " 2>&1",
                  out);
}

std::string Today(int dayShift) {
  std::time_t now = std::time(nullptr) + dayShift * 86400;
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

}  // namespace

TEST(MobiOutputReaders, PublicationDateIsTheBooksOwnDate) {
  REQUIRE_FIXTURES();
  const struct {
    const char* book;
    const char* ext;
    const char* date;  // nullptr: the book has none, the conversion day is written
  } cases[] = {
      {"epub/epub3.epub", "azw3", "2024-03-15"},        // a plain dc:date
      {"epub/epub3.epub", "mobi", "2024-03-15"},        // joined: both parts carry it
      {"epub/epub3.epub", "prc", "2024-03-15"},
      {"epub/epub2-clean.epub", "mobi", "2024-03-15"},  // dc:date with opf:event="publication"
      {"txt/utf8.txt", "azw3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.book) + " -> " + c.ext);
    const std::string dir = ScratchDir("mobiout-date");
    if (c.date) {
      EXPECT_EQ(DateOf(Fixture(c.book), dir + "in-"), c.date);  // what `g` reads from the source
    }
    const std::string before = Today(0);
    const std::string out = dir + "book." + c.ext;
    std::string console;
    ASSERT_EQ(Convert(Fixture(c.book), out, dir + "work/", &console), 0) << console;
    const std::string after = Today(0);
    const std::string got = DateOf(out, dir + "out-");
    if (c.date) {
      EXPECT_EQ(got, c.date);
    } else {
      EXPECT_TRUE(got == before || got == after) << got;
    }
    const std::string date = c.date ? c.date : got;

    // EXTH 106 of every part, as the inspector lists it: one record, the date.
    std::string report;
    ASSERT_EQ(Inspect(out, dir, &report), 0) << report;
    std::string headers;
    RunShell("cd " + Quote(dir) + " && grep -rh --include=header.txt '(106)' decompiled_book", &headers);
    const std::string line = "Published (106): b'" + date + "'\n";
    EXPECT_EQ(headers, std::string(c.ext) == std::string("mobi") ? line + line : line);

    std::string meta;
    ASSERT_EQ(RunShell("QT_QPA_PLATFORM=offscreen ebook-meta " + Quote(out) + " 2>&1", &meta), 0) << meta;
    EXPECT_NE(meta.find("Published           : " + date + "T"), std::string::npos) << meta;
  }
}

TEST(MobiOutputReaders, PagesWithoutTextOpenInTheInspector) {
  REQUIRE_FIXTURES();
  // A frameset page (no body) and a page holding only a comment, between pages with text.
  for (const char* ext : {"azw3", "mobi"}) {
    SCOPED_TRACE(ext);
    const std::string dir = ScratchDir("mobiout-empty-pages");
    const std::string out = dir + "book." + ext;
    std::string console;
    ASSERT_EQ(Convert(Fixture("html/frameset-page/index.html"), out, dir + "work/", &console), 0) << console;
    std::string report;
    ASSERT_EQ(Inspect(out, dir, &report), 0) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
    // Four skeletons, each with a fragment; the link to the last page's heading resolves.
    const std::string kf8 = std::string(ext) == "mobi" ? "decompiled_book/mobi8/" : "decompiled_book/";
    std::string files;
    RunShell("cd " + Quote(dir) + " && grep -o 'divtbl_count=[0-9]*' " + kf8 + "skel.record", &files);
    EXPECT_EQ(files, "divtbl_count=1\ndivtbl_count=1\ndivtbl_count=1\ndivtbl_count=1\n");
    std::string text;
    RunShell("cd " + Quote(dir) + " && cat " + kf8 + "files/*.html", &text);
    EXPECT_NE(text.find("Nothing follows the tide table."), std::string::npos) << text;
    EXPECT_EQ(text.find("XXXXXXXX"), std::string::npos) << text;

    // Another converter reads the book through to its text.
    std::string txt;
    ASSERT_EQ(RunShell("cd " + Quote(dir) + " && QT_QPA_PLATFORM=offscreen ebook-convert " + Quote(out) +
                           " back.txt >/dev/null 2>&1 && cat back.txt",
                       &txt),
              0)
        << txt;
    for (const char* words : {"Harbour guide", "Last page", "Nothing follows the tide table."})
      EXPECT_NE(txt.find(words), std::string::npos) << words << "\n" << txt;
  }
}
