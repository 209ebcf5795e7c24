// Rewriting the metadata of MOBI-family books in place (console s): what g and c read back, the
// record layout after a cover is inserted, per-part code pages, refusals, and failures and kills
// during the rewrite that must leave the book whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Core/MetaData.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "mobi/CalibreReadBack.h"
#include "mobi/MobiTestBook.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/write/MobiMetaWriter.h"

using mobitest::Put32;
using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

extern char** environ;

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

int RunCmd(const std::string& args, std::string* out = nullptr) {
  std::string ignored;
  return RunShell(Quote(BinDir() + "VexonCmd") + " " + args, out ? out : &ignored);
}

uint32_t Be32At(const std::string& s, size_t at) {
  if (at + 4 > s.size()) return 0;
  const auto* b = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

uint64_t Checksum(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

// A book's bytes read through its record table.
struct Book {
  std::string bytes;
  std::vector<uint32_t> offsets;

  explicit Book(std::string b) : bytes(std::move(b)) {
    const size_t n = bytes.size() >= 78 ? (uint8_t(bytes[76]) << 8 | uint8_t(bytes[77])) : 0;
    for (size_t i = 0; i < n; ++i) offsets.push_back(Be32At(bytes, 78 + 8 * i));
  }
  size_t Count() const { return offsets.size(); }
  size_t End(size_t n) const { return n + 1 < offsets.size() ? offsets[n + 1] : bytes.size(); }
  std::string Record(size_t n) const { return bytes.substr(offsets[n], End(n) - offsets[n]); }
  // A MOBI header field of the part whose record 0 is rec0.
  uint32_t Field(size_t rec0, uint32_t offset) const { return Be32At(bytes, offsets[rec0] + 16 + offset); }
  void SetField(size_t rec0, uint32_t offset, uint32_t value) { Put32(bytes, offsets[rec0] + 16 + offset, value); }
  // Every value of an EXTH id of the part, raw.
  std::vector<std::string> Exth(size_t rec0, uint32_t id) const {
    std::vector<std::string> values;
    const std::string r0 = Record(rec0);
    const size_t at = 16 + Be32At(r0, 20);
    if (r0.compare(at, 4, "EXTH") != 0) return values;
    const uint32_t count = Be32At(r0, at + 8);
    size_t pos = at + 12;
    for (uint32_t i = 0; i < count && pos + 8 <= r0.size(); ++i) {
      const uint32_t size = Be32At(r0, pos + 4);
      if (size < 8 || pos + size > r0.size()) break;
      if (Be32At(r0, pos) == id) values.push_back(r0.substr(pos + 8, size - 8));
      pos += size;
    }
    return values;
  }
  uint32_t ExthNumber(size_t rec0, uint32_t id) const {
    const auto v = Exth(rec0, id);
    return v.empty() || v[0].size() != 4 ? 0xFFFFFFFF : Be32At(v[0], 0);
  }
};

// Copies a fixture into the folder as a writable book.
std::string CopyBook(const std::string& dir, const std::string& fixture) {
  const std::string path = dir + fixture.substr(fixture.find_last_of('/') + 1);
  WriteFileBytes(path, ReadFileBytes(Fixture(fixture)));
  return path;
}

// The metadata JSON that g writes for the book ("" when g fails).
std::string GetMeta(const std::string& book, const std::string& dir, const std::string& cover = "") {
  const std::string json = dir + "g.json";
  std::remove(json.c_str());
  RunCmd("g " + Quote(book) + " " + Quote(dir + "gtmp/") + " " + Quote(json) + " " +
         Quote(cover.empty() ? dir + "g-cover.bin" : cover));
  return ReadFileBytes(json);
}

// The plain text of the book without its metadata header.
std::string TextBody(const std::string& book, const std::string& dir) {
  const std::string out = dir + "text.txt";
  std::remove(out.c_str());
  std::string log;
  if (RunCmd("c " + Quote(book) + " " + Quote(out) + " " + Quote(dir + "ctmp/"), &log) != 0) return "failed: " + log;
  const std::string text = ReadFileBytes(out);
  const size_t mark = text.find("\r\nGenerate From:");
  const size_t body = mark == std::string::npos ? 0 : text.find('\n', mark + 2);
  return body == std::string::npos ? text : text.substr(body + 1);
}

// Names of temporary files left in the folder.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).compare(0, 3, ".vx") == 0) names.push_back(e->d_name);  // the temporary file
    closedir(d);
  }
  return names;
}

const char* const kCoverFixture = "html/wrenmouth/images/harbour-map.png";

}  // namespace

TEST(MobiMetaWriter, ConsoleRewriteReadsBack) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    bool inserts;  // the book has no cover: a cover and thumbnail are added
  } cases[] = {
      {"mobi/kf7-no-exth.mobi", true},          {"mobi/kf7-cp1252.mobi", false},
      {"mobi/joined-kf7-kf8.mobi", false},      {"azw3/kf8-small.azw3", false},
      {"mobi/kf7-uncompressed.mobi", false},
  };
  const std::string description(3000, 'd');
  std::vector<calibrecheck::Job> calibreJobs;  // read at the end, in one process
  std::vector<std::string> calibreNames;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.book);
    const std::string dir = ScratchDir("mobimeta-console-" + std::to_string(calibreJobs.size()));
    const std::string book = CopyBook(dir, c.book);
    const std::string cover = dir + "c.png";
    WriteFileBytes(cover, ReadFileBytes(Fixture(kCoverFixture)));
    const std::string text = TextBody(Fixture(c.book), dir);
    const size_t records = Book(ReadFileBytes(book)).Count();

    // From a metadata file; the long description makes record 0 grow.
    WriteFileBytes(dir + "m.json",
                   "{\"title\":\"Harbour Lights\",\"creator\":\"Mira Olsen & Tom Reed\",\"publisher\":\"Quay Books\","
                   "\"language\":\"de\",\"description\":\"" + description + "\"}");
    std::string out;
    EXPECT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " " + Quote(dir + "m.json"), &out), 0) << out;
    std::string json = GetMeta(book, dir);
    for (const std::string& part : {std::string("\"title\":\"Harbour Lights\""), std::string("\"creator\":\"Mira Olsen & Tom Reed\""),
                                    std::string("\"publisher\":\"Quay Books\""), std::string("\"language\":\"de\""),
                                    "\"description\":\"" + description + "\""})
      EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;

    // From options, with a cover.
    EXPECT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " -t 'T\xC3\xAF" "de Tables' -a '\xC3\x85se Berg' -cover " +
                         Quote(cover), &out), 0) << out;
    json = GetMeta(book, dir, dir + "back.png");
    EXPECT_NE(json.find("\"title\":\"T\xC3\xAF" "de Tables\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"creator\":\"\xC3\x85se Berg\""), std::string::npos) << json;
    EXPECT_TRUE(ReadFileBytes(dir + "back.png") == ReadFileBytes(cover)) << "the cover does not read back";
    EXPECT_EQ(Book(ReadFileBytes(book)).Count(), records + (c.inserts ? 2 : 0));
    EXPECT_EQ(TextBody(book, dir), text) << "the text changed";
    EXPECT_TRUE(Leftovers(dir).empty());
    // The outside reader finds the new title, author and cover, and the rest as it was.
    calibreJobs.push_back({Fixture(c.book), book,
                           "--title 'T\xC3\xAF" "de Tables' --authors '\xC3\x85se Berg' --cover " + Quote(cover) +
                               calibrecheck::KnownFor(std::string(c.book) + " -> s")});
    calibreNames.push_back(c.book);
  }
  const std::vector<std::string> calibre = calibrecheck::ReadBackMany(calibreJobs);
  for (size_t i = 0; i < calibre.size(); ++i) EXPECT_EQ("", calibre[i]) << calibreNames[i];
}

TEST(MobiMetaWriter, ShortTitleIsPatchedInPlace) {
  REQUIRE_FIXTURES();
  for (const char* fixture : {"mobi/joined-kf7-kf8.mobi", "mobi/kf7-palmdoc.mobi", "azw3/kf8-small.azw3"}) {
    SCOPED_TRACE(fixture);
    const std::string dir = ScratchDir("mobimeta-patch");
    const std::string book = CopyBook(dir, fixture);
    const Book before(ReadFileBytes(book));
    ASSERT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " -t Gull"), 0);
    const Book after(ReadFileBytes(book));
    ASSERT_EQ(after.bytes.size(), before.bytes.size());
    EXPECT_EQ(after.offsets, before.offsets);
    // Only record 0 of each part changed.
    std::vector<size_t> rewritten = {0};
    const uint32_t kf8 = before.ExthNumber(0, 121);
    if (kf8 != 0xFFFFFFFF) rewritten.push_back(kf8);
    for (size_t n = 1; n < before.Count(); ++n) {
      if (std::find(rewritten.begin(), rewritten.end(), n) == rewritten.end()) {
        EXPECT_TRUE(after.Record(n) == before.Record(n)) << "record " << n;
      }
    }
    EXPECT_TRUE(after.bytes.compare(0, before.offsets[0], before.bytes, 0, before.offsets[0]) == 0) << "header";
    for (size_t r0 : rewritten) {
      EXPECT_EQ(after.Exth(r0, 503), std::vector<std::string>{"Gull"}) << r0;
      EXPECT_EQ(after.Record(r0).substr(after.Field(r0, 68), after.Field(r0, 72)), "Gull");
    }
    EXPECT_NE(GetMeta(book, dir).find("\"title\":\"Gull\""), std::string::npos);
  }
}

TEST(MobiMetaWriter, CoverInsertedBeforeFlisAndFcis) {
  REQUIRE_FIXTURES();
  const std::string image = ReadFileBytes(Fixture(kCoverFixture));
  struct Case {
    const char* book;
    uint32_t fontCover;  // EXTH 201 first made to point at this resource (a FONT record); 0: unchanged
  } cases[] = {{"mobi/kf7-no-exth.mobi", 0}, {"mobi/joined-kf7-kf8.mobi", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.book);
    const std::string dir = ScratchDir("mobimeta-insert");
    const std::string book = CopyBook(dir, c.book);
    WriteFileBytes(dir + "c.png", image);
    Book before(ReadFileBytes(book));
    if (c.fontCover) {
      // A cover number naming the FONT record counts as no cover.
      const std::string r0 = before.Record(0);
      const size_t at = r0.find(std::string("\0\0\0\xC9\0\0\0\x0C", 8));
      ASSERT_NE(at, std::string::npos);
      Put32(before.bytes, before.offsets[0] + at + 8, c.fontCover);
      ASSERT_EQ(before.Record(before.Field(0, 92) + c.fontCover).substr(0, 4), "FONT");
      WriteFileBytes(book, before.bytes);
    }
    const std::string text = TextBody(book, dir);
    const uint32_t firstImage = before.Field(0, 92);
    const uint32_t at = std::min(before.Field(0, 184), before.Field(0, 192));
    const uint32_t kf8 = before.ExthNumber(0, 121);

    ASSERT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " -a 'Lena Holm' -cover " + Quote(dir + "c.png")), 0);
    const Book after(ReadFileBytes(book));
    ASSERT_EQ(after.Count(), before.Count() + 2);
    EXPECT_TRUE(after.Record(at) == image);
    EXPECT_TRUE(after.Record(at + 1) == image) << "the thumbnail is the cover again";
    for (size_t n = 1; n < before.Count(); ++n) {
      if (n == 0 || n == kf8) continue;
      EXPECT_TRUE(after.Record(n < at ? n : n + 2) == before.Record(n)) << "record " << n;
    }
    EXPECT_EQ(after.Field(0, 184), before.Field(0, 184) + 2);
    EXPECT_EQ(after.Field(0, 192), before.Field(0, 192) + 2);
    EXPECT_EQ(after.Field(0, 92), firstImage);
    EXPECT_NE(after.Field(0, 112) & 0x40, 0u) << "the EXTH block is announced";
    EXPECT_EQ(after.ExthNumber(0, 201), at - firstImage);
    EXPECT_EQ(after.ExthNumber(0, 202), at - firstImage + 1);
    if (kf8 != 0xFFFFFFFF) {
      EXPECT_EQ(after.ExthNumber(0, 121), kf8 + 2);
      EXPECT_EQ(after.ExthNumber(0, 125), before.ExthNumber(0, 125) + 2);
      EXPECT_EQ(after.Record(kf8 + 1), "BOUNDARY");
      EXPECT_EQ(after.ExthNumber(kf8 + 2, 201), at - firstImage) << "the KF8 part names the new cover";
      for (uint32_t field : {176u, 184u, 192u, 228u, 232u, 236u, 244u})
        EXPECT_EQ(after.Field(kf8 + 2, field), before.Field(kf8, field)) << field;
    }
    const std::string json = GetMeta(book, dir, dir + "back.png");
    EXPECT_NE(json.find("\"creator\":\"Lena Holm\""), std::string::npos) << json;
    EXPECT_TRUE(ReadFileBytes(dir + "back.png") == image);
    EXPECT_EQ(TextBody(book, dir), text);
  }
}

TEST(MobiMetaWriter, ValuesKeepEachPartsCodePage) {
  REQUIRE_FIXTURES();
  // A windows-1252 book given two creators: both are converted and stored joined.
  {
    const std::string dir = ScratchDir("mobimeta-cp1252");
    const std::string book = CopyBook(dir, "mobi/kf7-cp1252.mobi");
    WriteFileBytes(dir + "m.json", "{\"creator\":\"Zo\xC3\xAB \xC3\x85s & J\xC3\xB6rg \xE2\x82\xAC\"}");
    ASSERT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " " + Quote(dir + "m.json")), 0);
    const Book after(ReadFileBytes(book));
    EXPECT_EQ(after.Exth(0, 100), std::vector<std::string>{"Zo\xEB \xC5s & J\xF6rg \x80"});
    EXPECT_NE(GetMeta(book, dir).find("\"creator\":\"Zo\xC3\xAB \xC3\x85s & J\xC3\xB6rg \xE2\x82\xAC\""), std::string::npos);
  }
  // A joined book whose KF7 part is windows-1252: the UTF-8 KF8 part keeps UTF-8.
  {
    const std::string dir = ScratchDir("mobimeta-mixed");
    const std::string book = CopyBook(dir, "mobi/joined-kf7-kf8.mobi");
    Book before(ReadFileBytes(book));
    before.SetField(0, 12, 1252);
    WriteFileBytes(book, before.bytes);
    ASSERT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " -t 'Caf\xC3\xA9 \xC3\x9Cnd'"), 0);
    const Book after(ReadFileBytes(book));
    const uint32_t kf8 = after.ExthNumber(0, 121);
    EXPECT_EQ(after.Exth(0, 503), std::vector<std::string>{"Caf\xE9 \xDCnd"});
    EXPECT_EQ(after.Exth(kf8, 503), std::vector<std::string>{"Caf\xC3\xA9 \xC3\x9Cnd"});
    EXPECT_NE(GetMeta(book, dir).find("\"title\":\"Caf\xC3\xA9 \xC3\x9Cnd\""), std::string::npos);
  }
}

TEST(MobiMetaWriter, RefusedLayoutsLeaveTheBookUnchanged) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* name;
    const char* book;
    std::vector<std::pair<uint32_t, uint32_t>> fields;  // MOBI header fields of record 0 set first
    bool cover;
    const char* missingCover;  // a cover file that does not exist
    int32_t code;
  } cases[] = {
      {"FLIS and FCIS name a text record", "mobi/kf7-no-exth.mobi", {{184, 1}, {192, 1}}, true, nullptr,
       vexon::kErrMobiRecordLayout},
      {"no FLIS and FCIS", "mobi/kf7-no-exth.mobi", {{184, 0xFFFFFFFF}, {192, 0xFFFFFFFF}}, true, nullptr,
       vexon::kErrMobiRecordLayout},
      {"FLIS past the part", "mobi/kf7-no-exth.mobi", {{184, 40}, {192, 40}}, true, nullptr, vexon::kErrMobiRecordLayout},
      {"an image after the place", "mobi/kf7-huffcdic.mobi", {{184, 9}, {192, 9}}, true, nullptr,
       vexon::kErrMobiRecordLayout},
      {"header too short for EXTH flags", "mobi/kf7-no-exth.mobi", {{4, 100}}, false, nullptr,
       vexon::kErrMobiRecordLayout},
      {"cover file missing", "mobi/kf7-cp1252.mobi", {}, false, "nothere.png", vexon::kErrFileOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir("mobimeta-refuse");
    const std::string book = CopyBook(dir, c.book);
    Book patched(ReadFileBytes(book));
    for (const auto& [field, value] : c.fields) patched.SetField(0, field, value);
    WriteFileBytes(book, patched.bytes);
    WriteFileBytes(dir + "c.png", ReadFileBytes(Fixture(kCoverFixture)));
    const uint64_t sum = Checksum(patched.bytes);
    std::string args = "s " + Quote(book) + " " + Quote(dir + "tmp/") + " -t Refused";
    if (c.cover) args += " -cover " + Quote(dir + "c.png");
    if (c.missingCover) args += " -cover " + Quote(dir + c.missingCover);
    std::string out;
    EXPECT_EQ(RunCmd(args, &out), 1) << out;
    EXPECT_NE(out.find("return " + std::to_string(c.code) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find(vexon::GetErrorMessage(c.code)), std::string::npos) << out;
    EXPECT_EQ(Checksum(ReadFileBytes(book)), sum) << "the book changed";
    EXPECT_TRUE(Leftovers(dir).empty());
  }
}

TEST(MobiMetaWriter, CoverNumbersNamingNoImageCountAsNone) {
  REQUIRE_FIXTURES();
  // The first image field names the first text record, so cover number 0 would be text.
  const std::string dir = ScratchDir("mobimeta-badcover");
  const std::string book = CopyBook(dir, "mobi/kf7-cp1252.mobi");
  Book before(ReadFileBytes(book));
  before.SetField(0, 92, 1);
  WriteFileBytes(book, before.bytes);
  WriteFileBytes(dir + "c.png", ReadFileBytes(Fixture(kCoverFixture)));
  ASSERT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " -cover " + Quote(dir + "c.png")), 0);
  const Book after(ReadFileBytes(book));
  ASSERT_EQ(after.Count(), before.Count() + 2) << "a new cover is inserted";
  for (size_t n = 1; n < before.Count(); ++n)
    EXPECT_TRUE(after.Record(n < 6 ? n : n + 2) == before.Record(n)) << "record " << n;
  EXPECT_EQ(after.ExthNumber(0, 201), 5u);
}

TEST(MobiMetaWriter, ProtectedBookKeepsItsDrmBlock) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("mobimeta-drm");
  const std::string book = CopyBook(dir, "mobi/drm-type2.mobi");
  const Book before(ReadFileBytes(book));
  const std::string drm = before.Record(0).substr(before.Field(0, 152), before.Field(0, 160));
  ASSERT_EQ(drm.size(), 48u);
  ASSERT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " -t Locked -desc '" + std::string(2000, 'x') + "'"), 0);
  const Book after(ReadFileBytes(book));
  EXPECT_EQ(after.Record(0).substr(after.Field(0, 152), after.Field(0, 160)), drm);
  EXPECT_EQ(after.Field(0, 156), before.Field(0, 156));
  EXPECT_EQ(after.Field(0, 164), before.Field(0, 164));
  std::string out;
  EXPECT_EQ(RunCmd("g " + Quote(book) + " " + Quote(dir + "g/") + " " + Quote(dir + "g.json") + " " + Quote(dir + "c.bin"), &out), 2)
      << out;
  EXPECT_NE(ReadFileBytes(dir + "g.json").find("\"title\":\"Locked\""), std::string::npos);
}

TEST(MobiMetaWriter, EmptyTitleKeepsAValidFullName) {
  REQUIRE_FIXTURES();
  // No database name, no full name and no EXTH block: the book has no title at all.
  const std::string dir = ScratchDir("mobimeta-notitle");
  const std::string book = CopyBook(dir, "mobi/kf7-no-exth.mobi");
  Book before(ReadFileBytes(book));
  before.bytes.replace(0, 32, std::string(32, '\0'));
  before.SetField(0, 72, 0);
  WriteFileBytes(book, before.bytes);
  ASSERT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " -a 'Nils Ek'"), 0);
  const Book after(ReadFileBytes(book));
  EXPECT_LE(after.Field(0, 68), after.Record(0).size());
  EXPECT_GT(after.Field(0, 68), 16 + after.Field(0, 4)) << "the name lies after the EXTH block";
  EXPECT_EQ(after.Field(0, 72), 0u);
  const std::string json = GetMeta(book, dir);
  EXPECT_NE(json.find("\"creator\":\"Nils Ek\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"title\""), std::string::npos) << json;
}

TEST(MobiMetaWriter, RecordFieldsShiftOnlyInsideTheHeader) {
  // Record 0 with a MOBI header of the given length; fields beyond it must not change.
  auto record0 = [](uint32_t length) {
    std::string r(16 + 264, '\0');
    Put32(r, 20, length);
    return r;
  };
  struct Case {
    uint32_t length;
    bool kf8;
    uint32_t field;
    uint32_t value;
    uint32_t expected;
  } cases[] = {
      {264, false, 192, 10, 12},         {264, false, 184, 11, 13},      {264, false, 228, 9, 9},
      {264, false, 228, 0xFFFFFFFF, 0xFFFFFFFF}, {264, true, 176, 10, 12},   {264, true, 232, 20, 22},
      {264, true, 244, 10, 12},          {264, true, 240, 30, 32},       {264, false, 64, 10, 12},
      {190, false, 192, 10, 10},         {188, false, 184, 11, 13},      {187, false, 184, 11, 11},
      {264, false, 176, 0x0001000C, 0x0001000E},  // KF7: first and last content record, 16 bits each
  };
  for (const auto& c : cases) {
    std::string r = record0(c.length);
    Put32(r, 16 + c.field, c.value);
    vexon::mobimeta::ShiftRecordFields(r, c.length, c.kf8, 10);
    EXPECT_EQ(Be32At(r, 16 + c.field), c.expected) << "field " << c.field << " length " << c.length;
  }
}

TEST(MobiMetaWriter, WriteFailureLeavesTheBookUnchanged) {
  REQUIRE_FIXTURES();
  // The file-size limit makes writing the new book fail part way (a read-only folder cannot stop a
  // privileged user); the old book must stay and the partial file go.
  const std::string dir = ScratchDir("mobimeta-limit");
  const std::string book = CopyBook(dir, "mobi/joined-kf7-kf8.mobi");
  const uint64_t sum = Checksum(ReadFileBytes(book));
  std::string out;
  // 20 KiB: the limit is set in bytes (a shell's ulimit -f counts blocks whose size depends on the shell).
  const int status = testsupport::RunProgram(
      "VexonCmd", {"s", book, dir + "tmp/", "-t", "Limited", "-desc", std::string(3000, 'y')}, &out, 20 * 1024);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("return " + std::to_string(vexon::kErrFileWrite) + "\n"), std::string::npos) << out;
  EXPECT_EQ(Checksum(ReadFileBytes(book)), sum);
  EXPECT_TRUE(Leftovers(dir).empty());
}

TEST(MobiMetaWriter, KillDuringRewriteLeavesOldOrNewBook) {
  REQUIRE_FIXTURES();
  // A book made large by a large cover, so that writing the new book takes some milliseconds.
  const std::string dir = ScratchDir("mobimeta-kill");
  const std::string book = CopyBook(dir, "mobi/kf7-no-exth.mobi");
  std::string big = ReadFileBytes(Fixture(kCoverFixture));
  big.resize(8u << 20, '\x5A');
  WriteFileBytes(dir + "big.png", big);
  big.clear();
  WriteFileBytes(dir + "m.json", "{\"coverimage\":\"" + dir + "big.png\",\"thumbimage\":\"" +
                                     Fixture(kCoverFixture) + "\"}");
  ASSERT_EQ(RunCmd("s " + Quote(book) + " " + Quote(dir + "tmp/") + " " + Quote(dir + "m.json")), 0);
  std::remove((dir + "big.png").c_str());

  auto commandFor = [&](const std::string& target, int i) {
    // Long and short descriptions in turn: a new record table, or record 0 patched in the same layout.
    const std::string desc = i % 2 ? std::string(1500 + 10 * i, 'k') : "s" + std::to_string(i);
    return std::vector<std::string>{BinDir() + "VexonCmd", "s", target, dir + "tmp/", "-t", "Run " + std::to_string(i),
                                    "-desc", desc};
  };
  auto spawn = [](const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };

  // Waits until the temporary file of the new book is there or the program has ended; true when the
  // file came first.
  auto untilWriting = [&dir](pid_t pid, int* status) {
    while (Leftovers(dir).empty()) {
      if (waitpid(pid, status, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
  };

  std::mt19937 random(20261217);
  int interrupted = 0, kills = 0;
  for (int i = 0; i < 30 && (interrupted < 3 || kills < 8); ++i) {
    const std::string old = ReadFileBytes(book);
    // The complete result of this command, from a copy; how long it took, and how long it wrote.
    const std::string copy = dir + "expected.mobi";
    WriteFileBytes(copy, old);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = spawn(commandFor(copy, i));
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = !untilWriting(pid, &status);
    const auto writing = std::chrono::steady_clock::now();
    auto written = writing;  // when the temporary file became the book
    while (!ended && !Leftovers(dir).empty()) {
      if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      written = std::chrono::steady_clock::now();
    }
    if (!ended) waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const uint64_t oldSum = Checksum(old), newSum = Checksum(ReadFileBytes(copy));
    ASSERT_NE(oldSum, newSum);

    // Every other run is killed while it writes the new book (in turn early, and late, where the book
    // is completed and put in place), the others at any time in the later half of the run.
    const bool whileWriting = i % 2 == 1;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(whileWriting ? written - writing : end - start);
    const double from = whileWriting ? (i % 4 == 1 ? 0.0 : 0.6) : 0.5, to = whileWriting && i % 4 == 1 ? 0.6 : 1.0;
    const auto delay = span * std::uniform_real_distribution<double>(from, to)(random);
    pid = spawn(commandFor(book, i));
    ASSERT_GT(pid, 0);
    ended = whileWriting && !untilWriting(pid, &status);
    if (!ended) {
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ++kills;
    const uint64_t sum = Checksum(ReadFileBytes(book));
    EXPECT_TRUE(sum == oldSum || sum == newSum) << "run " << i << ": the book is broken";
    // A temporary file left behind shows the kill came while the new book was being written.
    for (const std::string& name : Leftovers(dir)) {
      ++interrupted;
      std::remove((dir + name).c_str());
    }
    if (sum != oldSum && sum != newSum) break;
  }
  EXPECT_GT(interrupted, 0) << "no kill came during the rewrite in " << kills << " runs";
  std::printf("%d kills, %d during the rewrite\n", kills, interrupted);
  std::remove((dir + "expected.mobi").c_str());
}
