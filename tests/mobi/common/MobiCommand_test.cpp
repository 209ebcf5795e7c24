// VexonCmd on MOBI-family books: metadata JSON, cover, DRM and container answers, AZW4 to PDF.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "mobi/MobiTestBook.h"

using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;

namespace {

// Single quotes keep spaces and other shell characters literal. The text must not contain a single
// quote itself, as that would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Only the program path is quoted here; args reaches the shell as given, so callers must quote
// each path themselves. The result is the status the tests compare, and the printed text lands in
// out.
int RunCmd(const std::string& args, std::string* out) {
  return RunShell(Quote(BinDir() + "VexonCmd") + " " + args, out);
}

}  // namespace

TEST(MobiCommand, GetMetaWritesJsonAndCover) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    const char* title;
    bool cover;
  } cases[] = {
      {"mobi/kf7-palmdoc.mobi", "The Wrenmouth Almanac", true},
      {"mobi/kf7-uncompressed.mobi", "The Wrenmouth Almanac", true},
      {"mobi/joined-kf7-kf8.mobi", "The Wrenmouth Almanac", true},
      {"azw3/kf8-small.azw3", "The Wrenmouth Almanac", true},
      {"mobi/kf7-exth-cover-thumb.mobi", "The Wrenmouth Almanac", true},
      {"mobi/kf7-huffcdic.mobi", "The Wrenmouth Almanac (Huffman edition)", false},
      {"mobi/kf7-cp1252.mobi", "Caf\xC3\xA9 Notes from Wrenmouth", true},
  };
  for (const auto& c : cases) {
    const std::string dir = ScratchDir("mobicmd-g");
    std::string out;
    const int status = RunCmd("g " + Quote(Fixture(c.book)) + " " + Quote(dir + "tmp/") + " " +
                                  Quote(dir + "m.json") + " " + Quote(dir + "cover.jpg"),
                              &out);
    EXPECT_EQ(status, 0) << c.book << "\n" << out;
    EXPECT_NE(out.find("succeed"), std::string::npos) << c.book;
    EXPECT_NE(out.find("return 0"), std::string::npos) << c.book;
    const std::string json = ReadFileBytes(dir + "m.json");
    // The JSON is searched for fragments, not parsed, so key order does not matter. The date
    // fragment has no closing quote, which lets a time follow the day, while the last fragment's
    // quote pins the end of its text.
    for (const std::string& part :
         {std::string("\"title\":\"") + c.title + "\"", std::string("\"creator\":\"Ada Fenwick & Jonas Merrow\""),
          std::string("\"publisher\":\"Saltmarsh Lane Press\""), std::string("\"language\":\"en\""),
          std::string("\"identifier_ISBN\":\"9781234567897\""), std::string("\"date_publication\":\"2024-03-15"),
          std::string("caf\xC3\xA9 steam on the window.\"")})
      EXPECT_NE(json.find(part), std::string::npos) << c.book << ": " << part << "\n" << json;
    EXPECT_EQ(json.find("MOBI_ID_"), std::string::npos) << c.book;

    // The cover record as the container's own header names it (EXTH 201), read apart from our reader.
    const std::string cover = ReadFileBytes(dir + "cover.jpg");
    const mobitest::CoverRecords named = mobitest::ReadCoverRecords(ReadFileBytes(Fixture(c.book)));
    ASSERT_TRUE(named.ok) << c.book;
    // A negative index means the book names no cover. This checks the table's own flag against the
    // fixture, so a wrong row shows up here.
    EXPECT_EQ(c.cover, named.cover >= 0) << c.book;
    // With no cover named there is no record to compare, so the output must be empty and the loop
    // moves on.
    if (!c.cover) {
      EXPECT_TRUE(cover.empty()) << c.book;
      continue;
    }
    // The check above does not stop the test on failure. A cover of -1 would turn into a huge
    // number in this cast and fail here, before it is used as an index.
    ASSERT_LT(static_cast<size_t>(named.cover), named.records.size()) << c.book;
    const std::string& record = named.records[static_cast<size_t>(named.cover)];
    // Compared inside EXPECT_TRUE so that a mismatch reports the size instead of dumping the
    // picture's bytes.
    EXPECT_TRUE(cover == record) << c.book << ": cover of " << cover.size() << " bytes";
  }
}

// The exit status gives the broad outcome: 2 for the DRM books, 3 for the KFX and AZW4 containers
// that get their own answer, 1 for the damaged book. The printed code tells the cases apart within
// a status.
TEST(MobiCommand, ProtectedAndOtherContainers) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    const char* message;
    int32_t code;
    int status;
  } cases[] = {
      {"mobi/drm-type1.mobi", "Have Kindle DRM!", 0x00010001, 2},
      {"mobi/drm-type2.mobi", "Have Kindle DRM!", 0x00010001, 2},
      {"mobi/drm-type2-no-drm-block.mobi", "Have Kindle DRM!", 0x00010001, 2},
      {"kfx/drmion.kfx", "Have Kindle KFX DRM!", 0x00010007, 2},
      {"kfx/cont-no-drm.kfx", "KFX DRM decrypted file!", 0x00020002, 3},
      {"azw4/print-replica.azw4", "AZW4 file, unpack to pdf file!", 0x00020001, 3},
      {"hostile/mobi-offsets-past-eof.mobi", "BAD Book :: PalmDBHeader MAGIC error!", 0x07000001, 1},
  };
  for (const auto& c : cases) {
    const std::string dir = ScratchDir("mobicmd-drm");
    std::string out;
    const int status = RunCmd("g " + Quote(Fixture(c.book)) + " " + Quote(dir + "tmp/") + " " +
                                  Quote(dir + "m.json") + " " + Quote(dir + "cover.jpg"),
                              &out);
    EXPECT_EQ(status, c.status) << c.book << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.book << "\n" << out;
    // The code is printed in decimal: 0x00010001 appears as "return 65537" while the process exits
    // with 2. The newline in the pattern stops a longer number from matching.
    EXPECT_NE(out.find("return " + std::to_string(c.code) + "\n"), std::string::npos) << c.book << "\n" << out;
  }
  // The DRM book's metadata is still read.
  const std::string dir = ScratchDir("mobicmd-drm-json");
  std::string out;
  // The status is ignored here because the loop above already expects 2 for this book.
  RunCmd("g " + Quote(Fixture("mobi/drm-type2.mobi")) + " " + Quote(dir + "tmp/") + " " + Quote(dir + "m.json") +
             " " + Quote(dir + "c.jpg"),
         &out);
  EXPECT_NE(ReadFileBytes(dir + "m.json").find("\"title\":\"The Wrenmouth Almanac\""), std::string::npos);
}

TEST(MobiCommand, Azw4ConvertsToItsPdf) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("mobicmd-azw4");
  std::string out;
  // The c command takes the output path before the temporary folder, while g takes the folder
  // first. It succeeds on the same book that g answers with status 3.
  const int status = RunCmd("c " + Quote(Fixture("azw4/print-replica.azw4")) + " " + Quote(dir + "out.pdf") + " " +
                                Quote(dir + "tmp/"),
                            &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("return 0"), std::string::npos) << out;
  const std::string pdf = ReadFileBytes(dir + "out.pdf");
  // Without this check, two empty reads would compare equal below and the test would pass with no
  // PDF at all.
  EXPECT_FALSE(pdf.empty());
  // The result must match the leaflet byte for byte, so the PDF has to come out of the container
  // unchanged.
  EXPECT_TRUE(pdf == ReadFileBytes(Fixture("pdf/leaflet.pdf")));
}
