// The EPUB written from every sample book passes epubcheck without an error: the fixtures that
// EpubOutput_test does not convert, every input format once more with cutting (-s) and a forced
// language (-l), and books of real-world markup (HTML5 sectioning, forms, role, epub:type and data-*
// attributes, li value, text straight in body and blockquote, ids that are no XML names). Only faults
// the input itself carries are accepted, each named in the table below.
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
using testsupport::RunShell;

struct CheckCase {
  const char* input;    // under tests/fixtures
  const char* options;  // of the c command
};

// Findings that come from the input book, not from the conversion: (input, text of the finding).
struct InputFault {
  const char* input;
  const char* finding;
  const char* why;
};
const InputFault kInputFaults[] = {
    {"htmlz/wrenmouth.htmlz", "(RSC-007)", "its style sheet names fonts/wren-segment.ttf, which the HTMLZ does not hold"},
};

struct CheckResult {
  int status = -1;
  std::string console;
  std::string epub;
  std::string errors;  // epubcheck's ERROR and FATAL lines not accepted above
  std::string text;    // the visible text of the spine, as tests/epub/epub_check.py reads it
};

std::string NameOf(const CheckCase& c) {
  std::string name = std::string(c.input) + c.options;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

CheckResult Convert(const CheckCase& c) {
  CheckResult r;
  const std::string dir = testsupport::ScratchDir("epubcheck_all_" + NameOf(c));
  r.epub = dir + "out.epub";
  r.status = RunShell(BinDir() + "VexonCmd c '" + Fixture(c.input) + "' '" + r.epub + "' '" + dir + "work/' " + c.options,
                      &r.console);
  return r;
}

void ReadReport(const CheckCase& c, const std::string& report, CheckResult* r) {
  if (report.find("EPUBCheck completed") == std::string::npos) r->errors = "epubcheck did not complete:\n" + report;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 1;
    if (line.rfind("ERROR(", 0) != 0 && line.rfind("FATAL(", 0) != 0) continue;
    bool accepted = false;
    for (const InputFault& f : kInputFaults)
      accepted = accepted || (std::string(f.input) == c.input && line.find(f.finding) != std::string::npos);
    if (!accepted) r->errors += line + "\n";
  }
  std::string json;
  RunShell("python3 '" VEXON_SOURCE_DIR "/tests/epub/epub_check.py' '" + r->epub + "'", &json);
  Json::Value book;
  if (vexon::ParseJsonText(json, &book) && book["text"].isString()) r->text = book["text"].asString();
}

// Converts the cases two at a time (CI may have two cores), then checks every book in one epubcheck
// run (its start-up dominates a check).
std::vector<CheckResult> ExpectNoErrors(const std::vector<CheckCase>& cases) {
  std::vector<CheckResult> all;
  for (size_t i = 0; i < cases.size(); i += 2) {
    std::future<CheckResult> second;
    std::future<CheckResult> first = std::async(std::launch::async, Convert, cases[i]);
    if (i + 1 < cases.size()) second = std::async(std::launch::async, Convert, cases[i + 1]);
    all.push_back(first.get());
    if (i + 1 < cases.size()) all.push_back(second.get());
  }
  std::vector<std::string> books;
  for (const CheckResult& r : all)
    if (r.status == 0) books.push_back(r.epub);
  const std::vector<std::string> reports = epubcheck::BookReports(books);
  size_t next = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    CheckResult& r = all[i];
    const std::string name = std::string(cases[i].input) + " " + cases[i].options;
    EXPECT_EQ(r.status, 0) << name << "\n" << r.console;
    if (r.status != 0) continue;
    ReadReport(cases[i], reports[next++], &r);
    EXPECT_EQ(r.errors, "") << name;
  }
  return all;
}

}  // namespace

TEST(EpubcheckAllInputs, EpubFixtures) {
  REQUIRE_FIXTURES();
  ExpectNoErrors({{"epub/epub2-font-obfuscated.epub", ""},
                  {"epub/epub2-nested-ncx.epub", "-s 50 -l de"},
                  {"epub/epub3.epub", "-s 50 -l de"},
                  {"epub/epub3-svg-pictures.epub", "-l ja"}});
}

TEST(EpubcheckAllInputs, MobiFamilyFixtures) {
  REQUIRE_FIXTURES();
  ExpectNoErrors({{"azw3/kf8-large-bigtoc.azw3", ""},
                  {"azw3/kf8-small.azw3", "-s 50 -l de"},
                  {"azw3/kf8-svg-flows.azw3", "-s 50"},
                  {"mobi/joined-kf7-kf8.mobi", "-s 50 -l de"},
                  {"mobi/kf7-no-exth.mobi", ""},
                  {"mobi/kf7-uncompressed.mobi", ""},
                  {"mobi/kf7-huffcdic.mobi", "-s 50 -l de"},
                  {"mobi/kf7-exth-cover-thumb.mobi", "-l en"}});
}

TEST(EpubcheckAllInputs, DocumentFixtures) {
  REQUIRE_FIXTURES();
  ExpectNoErrors({{"txt/big5.txt", ""},
                  {"txt/gbk.txt", ""},
                  {"txt/utf16le-bom.txt", ""},
                  {"txt/utf8-bom.txt", ""},
                  {"txt/windows-1251.txt", "-s 50 -l ru"},
                  {"txt/utf8.txt", "-s 50 -l de"},
                  {"html/wrenmouth/index.html", "-s 50 -l de"},
                  {"html/neighbours/index.html", ""},
                  {"fb2/book-utf8.fb2", "-s 50 -l de"},
                  {"htmlz/wrenmouth.htmlz", ""},
                  {"htmlz/wrenmouth.htmlz", "-s 50 -l de"},
                  {"pdf/leaflet.pdf", ""},
                  {"pdf/leaflet.pdf", "-s 50 -l de"}});
}

TEST(EpubcheckAllInputs, RealWorldMarkupKeepsItsText) {
  REQUIRE_FIXTURES();
  const std::vector<CheckResult> r = ExpectNoErrors({{"html/realworld/manual.html", ""},
                                                     {"html/realworld/legacy.html", ""},
                                                     {"html/realworld/manual.html", "-s 50 -l de"}});
  ASSERT_EQ(r.size(), 3u);
  // The text of form controls, labels, ruby and the newer elements stays, and a label or number
  // before a block stays a word of its own.
  const std::vector<std::string> manual = {"Search", "Go", "Glass cleaned", "Second watch", "Notes for the next keeper",
                                           "every night", "nine", "Why paraffin?", "The lamp room on Gull Point.",
                                           "Tide words", "A tide of small range", "5\nThis manual", "762\nif foo"};
  for (const std::string& p : manual) EXPECT_NE(r[0].text.find(p), std::string::npos) << p << "\n" << r[0].text;
  const std::vector<std::string> legacy = {
      "Notices posted at the harbour office", "Text straight in a quotation", "Ropes", "Lamps", "Flags", "とうだい",
      "Moving text is not kept moving.", "A film of the spring tide.", "Last words straight in the body."};
  for (const std::string& p : legacy) EXPECT_NE(r[1].text.find(p), std::string::npos) << p << "\n" << r[1].text;
}
