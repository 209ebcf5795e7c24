// EPUB 3 books whose spine holds SVG documents or pictures, and a cover named only by the manifest's
// "cover-image" property (tests/fixtures/epub3/), read with g and converted to EPUB, AZW3, joined MOBI
// and plain text. The outputs are read by outside readers: epubcheck and Python's zipfile for EPUB,
// calibre for the MOBI family (cover, text, contents, and every picture among the records).
#include <gtest/gtest.h>
#include <json/json.h>

#include <ostream>
#include <string>
#include <vector>

#include "Core/JsonText.h"
#include "TestSupport.h"
#include "mobi/CalibreReadBack.h"

namespace {

using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;

struct PageBook {
  const char* fixture;                // under tests/fixtures
  const char* title;
  const char* cover;                  // the source's entry of the cover picture
  std::vector<const char*> pictures;  // source entries every output holds, byte for byte
  std::vector<const char*> words;     // text the plain text output holds
};

const PageBook kBooks[] = {
    {"epub3/svg-spine.epub", "Harbour Drawings", "OEBPS/images/cover.jpg", {"OEBPS/images/gull.png"},
     {"Dawn over Wrenmouth quay", "The boats go out at first light.", "Blue and white: pilot wanted"}},
    {"epub3/picture-spine.epub", "Tide Pictures", "OEBPS/images/p001.jpg",
     {"OEBPS/images/p001.jpg", "OEBPS/images/p002.png", "OEBPS/images/p003.png"}, {}},
    {"epub3/cover-property.epub", "The Lamp Keeper's Year", "OEBPS/images/front.jpg", {"OEBPS/images/lamp.png"},
     {"the lamp burns sixteen hours", "paints the tower white"}},
};

// epubcheck's ERROR and FATAL lines.
std::string EpubcheckErrors(const std::string& epub) {
  std::string all;
  RunShell("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar /usr/share/java/epubcheck.jar '" + epub + "' 2>&1", &all);
  if (all.find("EPUBCheck completed") == std::string::npos) return "epubcheck did not complete:\n" + all;
  std::string errors;
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    if (line.rfind("ERROR(", 0) == 0 || line.rfind("FATAL(", 0) == 0) errors += line + "\n";
  }
  return errors;
}

// Empty when every picture (and, for an EPUB, the cover as its package names it) is in the target.
std::string MissingPictures(const PageBook& b, const std::string& target, bool withCover) {
  std::string args;
  for (const char* p : b.pictures) args += std::string(" '") + p + "'";
  if (withCover) args += std::string(" --cover '") + b.cover + "'";
  std::string out;
  const int rc = RunShell("python3 '" VEXON_SOURCE_DIR "/tests/epub/scripts/pictures_kept.py' '" + Fixture(b.fixture) +
                              "' '" + target + "'" + args + " 2>&1",
                          &out);
  return rc == 0 ? std::string() : out + "(exit " + std::to_string(rc) + ")";
}

void PrintTo(const PageBook& b, std::ostream* os) { *os << b.fixture; }

class Epub3PageBooks : public testing::TestWithParam<PageBook> {};

TEST_P(Epub3PageBooks, ReadAndConvertedWithCoverPicturesAndText) {
  REQUIRE_FIXTURES();
  const PageBook& b = GetParam();
  const std::string source = Fixture(b.fixture);
  std::string name = b.fixture;
  name = name.substr(name.find('/') + 1, name.rfind('.') - name.find('/') - 1);
  const std::string dir = testsupport::ScratchDir("epub3pages-" + name);
  const std::string cover = dir + "source-cover.img";
  ASSERT_EQ(0, RunShell("unzip -p '" + source + "' '" + b.cover + "' > '" + cover + "'"));
  const std::string coverBytes = ReadFileBytes(cover);
  ASSERT_FALSE(coverBytes.empty());

  // g: the package's metadata and its cover picture.
  std::string log;
  ASSERT_EQ(0, RunShell(BinDir() + "VexonCmd g '" + source + "' '" + dir + "g/' '" + dir + "g.json' '" + dir + "g.img'",
                        &log))
      << log;
  Json::Value meta;
  ASSERT_TRUE(vexon::ParseJsonText(ReadFileBytes(dir + "g.json"), &meta)) << ReadFileBytes(dir + "g.json");
  EXPECT_EQ(meta["title"].isString() ? meta["title"].asString() : std::string(), b.title);
  EXPECT_TRUE(ReadFileBytes(dir + "g.img") == coverBytes) << "g wrote " << ReadFileBytes(dir + "g.img").size()
                                                          << " bytes, the cover has " << coverBytes.size();

  for (const char* ext : {"epub", "azw3", "mobi", "txt"}) {
    SCOPED_TRACE(std::string(b.fixture) + " -> " + ext);
    const std::string out = dir + "book." + ext;
    ASSERT_EQ(0, RunShell(BinDir() + "VexonCmd c '" + source + "' '" + out + "' '" + dir + "w-" + ext + "/'", &log))
        << log;
    const std::string e = ext;
    if (e == "epub") {
      EXPECT_EQ("", EpubcheckErrors(out));
      EXPECT_EQ("", MissingPictures(b, out, true));
    } else if (e == "txt") {
      const std::string text = ReadFileBytes(out);
      for (const char* w : b.words) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
    } else {
      // calibre drops pictures and SVG documents from a spine, and then has no book to compare with:
      // the EPUB written above (checked by epubcheck) stands for the source. Its date is read a day
      // later in some time zones, so the package's date is given.
      EXPECT_EQ("", calibrecheck::ReadBack(dir + "book.epub", out,
                                           "--cover '" + cover + "' --date 2024-05-01" +
                                               calibrecheck::KnownFor(std::string(b.fixture) + " -> " + ext)));
      // The pictures calibre finds among the records of the written file.
      EXPECT_EQ("", MissingPictures(b, out + ".calibre/output/inspect", false));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Books, Epub3PageBooks, testing::ValuesIn(kBooks),
                         [](const testing::TestParamInfo<PageBook>& info) {
                           std::string n = info.param.fixture;
                           n = n.substr(n.find('/') + 1, n.rfind('.') - n.find('/') - 1);
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
