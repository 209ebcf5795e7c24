// Resource records made by the MOBI writers from the files the XHTML refers to.
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Core/MetaData.h"
#include "TestSupport.h"
#include "mobi/common/EbookMobiBase.h"

using testsupport::ScratchDir;

namespace {

// Passes the header and content folder straight through, so the tests exercise the base class's
// own methods.
class TestConverter : public vexon::CEbookMobiBase {
 public:
  TestConverter(vexon::CMobiHeader* header, const std::string& dir) : CEbookMobiBase(header, dir) {}
};

// The eight-byte PNG signature plus 40 filler bytes, 48 in all. The explicit length 8 covers just
// the signature. No image data follows, so nothing tested with it can depend on decoding a
// picture.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, 'p');

// The bytes cycle through 0 to 6, so a second call with the same size rebuilds the expected
// content for comparison.
std::string Font(size_t size) {
  std::string font(size, '\0');
  for (size_t i = 0; i < size; ++i) font[i] = static_cast<char>(i % 7);
  return font;
}

// Creates the parent folders first, since paths such as Images/ lie below the scratch folder. The
// inner call needs its testsupport:: prefix; without it this function would call itself.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  testsupport::WriteFileBytes(path, bytes);
}

}  // namespace

TEST(MobiResourceWriter, ImagesFontsFlowsAndRefusals) {
  const std::string dir = ScratchDir("mobibase");
  WriteFileBytes(dir + "Images/a b.png", kPng);
  // 1039 and 1040 bytes sit on either side of the size at which a font gets compressed.
  WriteFileBytes(dir + "Fonts/small.ttf", Font(1039));
  WriteFileBytes(dir + "Fonts/big.ttf", Font(1040));
  WriteFileBytes(dir + "Styles/s.css", "p{}");
  WriteFileBytes(dir + "Text/notes.txt", "x");

  vexon::CMobiHeader part;
  part.m_bKF8 = true;
  TestConverter conv(&part, dir);
  // The reference is resolved from this folder: "../Images" steps out of Text to the content root.
  // The quotes are dropped and %20 becomes a space.
  conv.m_FolderParts = {"Text"};
  const std::string link = conv.AddResource("\"../Images/a%20b.png\"");
  EXPECT_EQ(link, "kindle:embed:0001?mime=image/png");
  conv.m_FolderParts = {};
  EXPECT_EQ(conv.AddResource("Images/a b.png"), link);  // one record for two references
  ASSERT_EQ(conv.m_ResourceRecords.size(), 1u);
  EXPECT_EQ(conv.m_ResourceRecords[0].m_strName, "Images/a b.png");
  EXPECT_EQ(conv.m_ResourceRecords[0].m_strKind, "image/png");

  EXPECT_EQ(conv.AddResource("Fonts/small.ttf"), "kindle:embed:0002?mime=ttf");
  EXPECT_FALSE(conv.m_bFontCompressed);
  // A compressed font's link carries no mime part, unlike the plain font before it.
  EXPECT_EQ(conv.AddResource("Fonts/big.ttf"), "kindle:embed:0003");
  EXPECT_TRUE(conv.m_bFontCompressed);
  // Index 2 is the third record, after the picture and the small font.
  const std::string& rec = conv.m_ResourceRecords[2].m_strContent;
  ASSERT_GT(rec.size(), 24u);
  EXPECT_EQ(rec.substr(0, 4), "FONT");
  EXPECT_EQ(rec.size() % 4, 0u);
  std::string inflated(1040, '\0');
  // On input n is the room in the buffer, on return the inflated length. A shorter result would
  // leave zeros at the end, where Font(1040) ends in 1039 % 7 = 3, so the comparison would fail.
  uLongf n = inflated.size();
  const std::string packed = rec.substr(24);
  // The padding zeros after the stream do not disturb decompression.
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &n, reinterpret_cast<const Bytef*>(packed.data()),
                       packed.size()),
            Z_OK);
  EXPECT_EQ(inflated, Font(1040));

  // Flows are numbered apart from embedded resources: this is flow 0001 although three resource
  // records exist.
  EXPECT_EQ(conv.AddResource("Styles/s.css"), "kindle:flow:0001?mime=text/css");
  EXPECT_EQ(conv.m_FlowRecords.size(), 1u);
  EXPECT_EQ(conv.AddResource("Styles/s.css"), "kindle:flow:0001?mime=text/css");
  EXPECT_EQ(conv.m_FlowRecords.size(), 1u);

  // Nothing outside the content folder, nothing unknown, nothing missing.
  for (const char* path : {"../../etc/passwd.png", "%2e%2e/%2e%2e/x.png", "/etc/x.png", "Text/notes.txt", "none.png"})
    EXPECT_EQ(conv.AddResource(path), "") << path;
  // Still the picture and two fonts: a refused path leaves no record behind.
  EXPECT_EQ(conv.m_ResourceRecords.size(), 3u);
}

TEST(MobiResourceWriter, CoverAndThumbnail) {
  const std::string dir = ScratchDir("mobibase-cover");
  WriteFileBytes(dir + "cover.png", kPng);
  vexon::CMetaData meta;
  meta.AddItem("coverimage", "cover.png");

  vexon::CMobiHeader kf8;
  kf8.m_bKF8 = true;
  TestConverter conv(&kf8, dir);
  ASSERT_EQ(conv.AddCover(&meta), 0);
  ASSERT_EQ(conv.m_ResourceRecords.size(), 2u);
  EXPECT_EQ(conv.m_ResourceRecords[0].m_strLink, "kindle:embed:0001?mime=image/png");
  // One cover file gives two records, the cover and its thumbnail, each with its own number.
  EXPECT_EQ(conv.m_ResourceRecords[1].m_strLink, "kindle:embed:0002?mime=image/png");
  EXPECT_EQ(conv.m_ResourceRecords[1].m_strName, "cover.png.thumb");
  // A picture's bytes stay in its file until its record is written.
  EXPECT_TRUE(conv.m_ResourceRecords[1].m_strContent.empty());
  EXPECT_EQ(conv.m_ResourceRecords[1].m_strDiskPath, dir + "cover.png");
  EXPECT_EQ(conv.m_ResourceRecords[1].m_nDiskSize, kPng.size());

  vexon::CMobiHeader kf7;
  TestConverter conv7(&kf7, dir);
  ASSERT_EQ(conv7.AddCover(&meta), 0);
  // Without m_bKF8 set, the reference is a bare five-digit number instead of a kindle:embed link.
  EXPECT_EQ(conv7.FindResource("cover.png"), "00001");

  vexon::CMetaData none;
  EXPECT_EQ(conv7.AddCover(&none), -1);
  none.AddItem("coverimage", "../cover.png");
  EXPECT_EQ(conv7.AddCover(&none), -1);
}

TEST(MobiResourceWriter, UniqueFileList) {
  vexon::CMobiHeader part;
  // The test creates none of the listed files; the list is built from names alone.
  TestConverter conv(&part, "/nowhere/");
  EXPECT_EQ(conv.MakeUniqueFileList({}), 0x05010002);
  ASSERT_EQ(conv.MakeUniqueFileList({"a.html", "b.html", "a.html", "c.html"}), 0);
  // The first name is taken by hand because NextFile moves on from index before giving a name, so
  // its first call yields b.html. The repeated a.html is dropped and first-seen order is kept.
  std::vector<std::string> order = {conv.m_FileList[0].m_strName};
  int index = 0;
  std::string name;
  while (conv.NextFile(&index, &name)) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"a.html", "b.html", "c.html"}));
}
