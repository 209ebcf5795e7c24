// Reading MOBI-family containers: PalmDB, record 0, EXTH, text decompression and resources.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "Core/FileUtil.h"
#include "TestSupport.h"
#include "mobi/MobiTestBook.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/common/MOBIHeader.h"

using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;
using vexon::CEbookMobiFrame;
using vexon::CMobiHeader;

namespace {

// Gives "<absent>" for a null object as well as for a failed lookup, so an expectation can tell a
// missing item from one that is present but empty.
std::string Item(vexon::CMetaData* meta, const std::string& key) {
  std::string value;
  if (!meta || meta->GetItem(key, value) != 0) return "<absent>";
  return value;
}

// Writes the bytes as a book file in a scratch folder and returns its path.
std::string WriteBook(const std::string& dir, const std::string& bytes, const std::string& name = "b.mobi") {
  // The folder and the name are joined without a separator, so dir has to end with a slash. With
  // the default name, a later book in the same folder takes the place of the earlier one.
  WriteFileBytes(dir + name, bytes);
  return dir + name;
}

}  // namespace

// A pair such as 80 11 holds 14 bits after its two top bits: 0x0011 >> 3 is the distance 2, and
// (0x0011 & 7) + 3 is the length 4. For 80 29 the same sums give distance 5 and length 4. A byte
// like C1 stands for a space and the byte with its top bit cleared, 0x41 or 'A'.
TEST(MobiText, PalmDocTokens) {
  // Inputs and outputs with zero bytes or high bytes are built with an explicit length, because a
  // plain C string would end at the first zero.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"\xC1", " A"},                                  // space + letter
      {std::string("\x03xyz!", 5), "xyz!"},            // literal run
      {std::string("ab\x80\x11", 4), "ababab"},        // distance 2, length 4 overlaps itself
      {std::string("a\x80\x29", 3), std::string("a\0\0\0\0", 5)},  // distance 5 > produced: zeros
      {std::string("\x08" "ab", 3), "ab"},             // literal run cut by the end of input
      {std::string("x\x80", 2), "x"},                  // pair without its second byte
  };
  for (const auto& c : cases) {
    std::string out;
    vexon::PalmDocDecompress(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), out);
    // Both strings may hold control bytes, so the input size is what tells the cases apart when
    // one fails.
    EXPECT_EQ(out, c.out) << "input size " << c.in.size();
  }
  // A record's back-references never reach into the text of the records before it.
  std::string out = "xy";
  // Distance 2 would reach "xy" if it were counted over the whole output string. Nothing has been
  // produced by this call yet, so the four copied bytes come out as zeros.
  const std::string in("\x80\x11", 2);
  // The return value counts the bytes this call added, 4, and not the length of the string, which
  // is 6 afterwards.
  EXPECT_EQ(4u, vexon::PalmDocDecompress(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out));
  EXPECT_EQ(std::string("xy\0\0\0\0", 6), out);
}

TEST(MobiText, PalmDocOutputIsBoundedPerRecord) {
  // Back-references of 10 bytes each: output stops shortly after 4,096 bytes.
  std::string in = "abcdefgh";
  // The pair 80 47 has distance 0x47 >> 3 = 8 and length (0x47 & 7) + 3 = 10. Without a bound,
  // 5,000 of them after the first 8 bytes would give 50,008 bytes.
  for (int i = 0; i < 5000; ++i) in += std::string("\x80\x47", 2);
  std::string out;
  vexon::PalmDocDecompress(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
  EXPECT_GE(out.size(), 4096u);
  // The bound may be passed by the token that reaches it. Output grows as 8 + 10n, and the first
  // such total at or above 4,096 is 4,098, so a margin of one token is enough.
  EXPECT_LT(out.size(), 4096u + 11);
}

// The trailing bytes are peeled from the end of the record: first the sized entries, then the
// multibyte bytes. The fields are set by hand, so no container is needed.
TEST(MobiText, TrailingEntries) {
  CMobiHeader part;
  // Extra flags 3: one backward-sized entry, then the multibyte bytes.
  part.m_bMultibyte = 1;
  part.m_nExtraEntries = 1;
  // text "hello", multibyte byte 0x01 (one extra byte 'x' before it => 2 bytes), entry of size 3.
  std::string rec = std::string("hello") + "x\x01" + std::string("\x00\x00\x83", 3);
  // The record has 10 bytes. Its last byte 0x83 has the high bit set, which ends the backward
  // size, and gives 3, so 7 bytes are left. The byte now last is 0x01, whose low bits mean 1 + 1 =
  // 2 bytes, which leaves the 5 of "hello".
  EXPECT_EQ(part.GetRecordDataSize(rec, rec.size()), 5);
  // A size that is not below the record counts as 0.
  part.m_bMultibyte = 0;
  // No byte here has the high bit that ends a size, so the size is gathered over several bytes.
  // The last two alone give 127 + 127 * 128 = 16,383, far more than the 4 bytes of the record, and
  // nothing is taken off.
  std::string bad = std::string("ab") + std::string("\x7F\x7F", 2);
  EXPECT_EQ(part.GetRecordDataSize(bad, bad.size()), 4);
}

// The two good outcomes trace the decoder, and the remaining cases spoil one thing apiece so that
// the code returned points at that one cause. The text is one byte per code: a byte b selects
// dictionary entry 255 - b.
TEST(MobiText, HuffCdicDecodingAndRefusals) {
  using mobitest::BuildPalmDb;
  using mobitest::CdicRecord;
  using mobitest::HuffRecord;
  const std::string dir = ScratchDir("mobihuff");
  // Entries: 255 - 'a' = 158 is "Hello ", 255 - 'b' = 157 refers to 158 twice, 255 - 'c' = 156 refers to
  // itself, 255 - 'd' = 155 starts a chain of 40 entries that each refer to the next.
  std::vector<std::pair<std::string, bool>> entries(256, {"?", true});
  // The flag says whether an entry is final text (true) or is itself packed and has to be decoded
  // again (false). Thus "ab" gives "Hello " for 'a' and, through "aa", two more for 'b'.
  entries[158] = {"Hello ", true};
  entries[157] = {"aa", false};
  // Decoding 'c' opens the entry "c!". The inner 'c' meets the entry that is still being decoded
  // and yields its packed bytes "c!", and the '!' selects entry 255 - 33 = 222, which is "?".
  // Together that is "c!?".
  entries[156] = {"c!", false};
  // Entry 155 holds 'e', which selects 255 - 101 = 154, and so on down to entry 116, whose byte
  // 140 selects 115. That one is final text, so the refusal comes from the depth of the chain and
  // not from a loop.
  for (int i = 0; i < 40; ++i) entries[155 - i] = {std::string(1, static_cast<char>('d' + i + 1)), false};
  entries[155 - 40] = {"end", true};

  struct Case {
    const char* name;
    std::string text;
    std::string huff;
    std::string cdic;
    // Index of the first of the two dictionary records. The book is laid out as header, text,
    // HUFF, CDIC and end record, so 2 is right, while 3 names the CDIC and the end record.
    uint32_t huffRecord;
    int32_t result;
    std::string expected;
  } cases[] = {
      {"plain", "ab", HuffRecord(), CdicRecord(entries, 256), 2, 0, "Hello Hello Hello "},
      {"self reference", "c", HuffRecord(), CdicRecord(entries, 256), 2, 0, "c!?"},  // packed bytes of itself
      {"too deep", "d", HuffRecord(), CdicRecord(entries, 256), 2, 0x07000108, ""},
      {"HUFF index", "a", HuffRecord(), CdicRecord(entries, 256), 3, 0x07000101, ""},
      {"HUFF magic", "a", "HUFX" + HuffRecord().substr(4), CdicRecord(entries, 256), 2, 0x07000102, ""},
      {"HUFF tables", "a", HuffRecord().substr(0, 12) + mobitest::Be32(1000) + HuffRecord().substr(16),
       CdicRecord(entries, 256), 2, 0x07000105, ""},
      {"code length 0", "a", HuffRecord().substr(0, 24) + mobitest::Be32(0x80) + HuffRecord().substr(28),
       CdicRecord(entries, 256), 2, 0x07000105, ""},
      {"CDIC magic", "a", HuffRecord(), "CDIX" + CdicRecord(entries, 256).substr(4), 2, 0x07000103, ""},
      {"CDIC entry", "a", HuffRecord(), CdicRecord(entries, 256).substr(0, 100), 2, 0x07000106, ""},
  };
  for (const auto& c : cases) {
    mobitest::Record0 r0;
    r0.compression = 17480;
    r0.huffRecord = c.huffRecord;
    r0.huffCount = 2;
    CEbookMobiFrame frame;
    // Opening has to succeed even for the spoiled dictionaries, since their contents are judged
    // when the text is unpacked.
    ASSERT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build(), c.text, c.huff, c.cdic, "\xE9\x8E\r\n"}))), 0);
    EXPECT_EQ(frame.m_MobiHeader.UnpackTextRecord(dir), c.result) << c.name;
    // After a refusal the state of the text is left open; the code alone is checked.
    if (c.result == 0) {
      EXPECT_EQ(frame.m_MobiHeader.m_strText, c.expected) << c.name;
    }
  }
}

class MobiFixtureText : public ::testing::TestWithParam<const char*> {};

TEST_P(MobiFixtureText, DecompressedTextEqualsExpected) {
  REQUIRE_FIXTURES();
  const std::string book = Fixture(std::string("mobi/") + GetParam() + ".mobi");
  const std::string expected = ReadFileBytes(Fixture(std::string("mobi/") + GetParam() + ".expected.txt"));
  // An empty expectation would be met by a reader that produces no text, so it ends the test here.
  ASSERT_FALSE(expected.empty());
  CEbookMobiFrame frame;
  ASSERT_EQ(frame.OpenContainer(book), 0);
  ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(ScratchDir(std::string("mobitext-") + GetParam())), 0);
  EXPECT_EQ(frame.m_MobiHeader.m_strText, expected);
}

INSTANTIATE_TEST_SUITE_P(HandBuilt, MobiFixtureText,
                         ::testing::Values("kf7-exth-cover-thumb", "kf7-huffcdic", "kf7-no-exth", "kf7-cp1252"));

// Checks text lengths against numbers fixed in the table. The uncompressed book has no number of
// its own: its 0 means that it is compared with the PalmDoc edition of the same text instead.
TEST(MobiText, IndependentWritersTextHasDeclaredLength) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    // True when the KF8 text sits behind a KF7 part in the same file. A book that is KF8 alone,
    // such as kf8-small.azw3, is read into the first header and counts as false here.
    bool kf8;
    size_t length;
  } cases[] = {
      {"mobi/kf7-palmdoc.mobi", false, 23162},
      {"mobi/kf7-uncompressed.mobi", false, 0},
      {"mobi/joined-kf7-kf8.mobi", true, 28732},
      {"azw3/kf8-small.azw3", false, 28731},
  };
  // Filled by the PalmDoc case and read by the uncompressed one, so the PalmDoc book must stay
  // ahead of it in the table.
  std::string palmdoc;
  for (const auto& c : cases) {
    CEbookMobiFrame frame;
    ASSERT_EQ(frame.OpenContainer(Fixture(c.book)), 0) << c.book;
    CMobiHeader& part = c.kf8 ? frame.m_MobiHeaderKF8 : frame.m_MobiHeader;
    ASSERT_EQ(c.kf8, frame.HasKf8Part()) << c.book;
    ASSERT_EQ(part.UnpackTextRecord(ScratchDir("mobitext-calibre")), 0) << c.book;
    if (c.length) {
      EXPECT_EQ(part.m_strText.size(), c.length) << c.book;
    }
    // If the tag is missing, find returns npos, the largest size_t, so this one comparison also
    // fails for a text without any html tag.
    EXPECT_LT(part.m_strText.find("<html"), 100u) << c.book;
    if (std::string(c.book) == "mobi/kf7-palmdoc.mobi") {
      palmdoc = part.m_strText;
    } else if (std::string(c.book) == "mobi/kf7-uncompressed.mobi") {
      EXPECT_EQ(part.m_strText.size(), palmdoc.size());
    }
  }
}

TEST(MobiText, JoinedFileParts) {
  REQUIRE_FIXTURES();
  CEbookMobiFrame frame;
  ASSERT_EQ(frame.OpenContainer(Fixture("mobi/joined-kf7-kf8.mobi")), 0);
  // The boundary value names the KF8 part's header record and not the marker. With 17, the marker
  // is record 16 and the KF7 part ends at record 15, as the next two checks expect.
  EXPECT_EQ(frame.m_MobiHeader.m_nBoundary, 17);
  EXPECT_EQ(frame.m_MobiHeader.m_nLastRecord, 15);
  EXPECT_EQ(frame.m_MobiHeaderKF8.m_nFirstRecord, 17);
  EXPECT_TRUE(frame.m_MobiHeaderKF8.m_bKF8);
  EXPECT_TRUE(frame.m_MobiHeaderKF8.m_bSharedResources);
  ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(ScratchDir("mobi-joined")), 0);
  EXPECT_EQ(frame.m_MobiHeader.m_strText.size(), 23162u);
  std::string fdst;
  EXPECT_EQ(frame.m_MobiHeaderKF8.ReadFdst(fdst), 0);
  EXPECT_EQ(fdst.compare(0, 4, "FDST"), 0);
  // The KF7 part has no FDST record, and that is answered with -1 and not with one of the 0x07
  // codes.
  EXPECT_EQ(frame.m_MobiHeader.ReadFdst(fdst), -1);
}

// One book with the metadata it must give. The strings are compared with what Item returns, so
// "<absent>" in a field demands that the item is missing.
struct MetaCase {
  const char* book;
  const char* title;
  const char* creator;
  const char* isbn;
  int32_t result;
};

// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of
// MetaCase. Failures then name the book instead of dumping the bytes of the struct.
void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.book; }

class MobiFixtureMeta : public ::testing::TestWithParam<MetaCase> {};

// The three DRM books return 0x00010001 and still have to deliver title, creator and ISBN, so
// metadata must be read before that answer is given.
TEST_P(MobiFixtureMeta, GetMetaDataReadsTheBook) {
  REQUIRE_FIXTURES();
  const MetaCase& c = GetParam();
  const std::string dir = ScratchDir("mobimeta");
  CEbookMobiFrame frame;
  vexon::GetMetaParams params;
  params.m_strTempDir = dir;
  EXPECT_EQ(frame.GetMetaData(Fixture(c.book), params), c.result) << c.book;
  vexon::CMetaData* meta = frame.GetBookMeta();
  EXPECT_EQ(Item(meta, "title"), c.title) << c.book;
  EXPECT_EQ(Item(meta, "creator"), c.creator) << c.book;
  EXPECT_EQ(Item(meta, "identifier_ISBN"), c.isbn) << c.book;
  // The book without EXTH has no creator, and publisher and language come from the same block, so
  // they are checked just for books that have one.
  if (std::string(c.creator) != "<absent>") {
    EXPECT_EQ(Item(meta, "publisher"), "Saltmarsh Lane Press");
    EXPECT_EQ(Item(meta, "language"), "en");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Books, MobiFixtureMeta,
    ::testing::Values(
        MetaCase{"mobi/kf7-palmdoc.mobi", "The Wrenmouth Almanac", "Ada Fenwick & Jonas Merrow", "9781234567897", 0},
        MetaCase{"mobi/kf7-uncompressed.mobi", "The Wrenmouth Almanac", "Ada Fenwick & Jonas Merrow", "9781234567897", 0},
        MetaCase{"mobi/joined-kf7-kf8.mobi", "The Wrenmouth Almanac", "Ada Fenwick & Jonas Merrow", "9781234567897", 0},
        MetaCase{"azw3/kf8-small.azw3", "The Wrenmouth Almanac", "Ada Fenwick & Jonas Merrow", "9781234567897", 0},
        MetaCase{"mobi/kf7-cp1252.mobi", "Caf\xC3\xA9 Notes from Wrenmouth", "Ada Fenwick & Jonas Merrow", "9781234567897", 0},
        MetaCase{"mobi/kf7-huffcdic.mobi", "The Wrenmouth Almanac (Huffman edition)", "Ada Fenwick & Jonas Merrow", "9781234567897", 0},
        MetaCase{"mobi/kf7-no-exth.mobi", "The Lighthouse on Gull Point", "<absent>", "<absent>", 0},
        MetaCase{"mobi/drm-type1.mobi", "The Wrenmouth Almanac", "Ada Fenwick & Jonas Merrow", "9781234567897", 0x00010001},
        MetaCase{"mobi/drm-type2.mobi", "The Wrenmouth Almanac", "Ada Fenwick & Jonas Merrow", "9781234567897", 0x00010001},
        MetaCase{"mobi/drm-type2-no-drm-block.mobi", "The Wrenmouth Almanac", "Ada Fenwick & Jonas Merrow", "9781234567897", 0x00010001}));

TEST(MobiMeta, Cp1252ValuesBecomeUtf8Once) {
  REQUIRE_FIXTURES();
  CEbookMobiFrame frame;
  vexon::GetMetaParams params;
  ASSERT_EQ(frame.GetMetaData(Fixture("mobi/kf7-cp1252.mobi"), params), 0);
  // The first of two calls on purpose. If the conversion ran again on the second, the UTF-8 bytes
  // C3 A9 of the accented letter would be taken for two code page 1252 characters and become C3 83
  // C2 A9.
  frame.GetBookMeta();
  vexon::CMetaData* meta = frame.GetBookMeta();
  EXPECT_EQ(Item(meta, "title"), "Caf\xC3\xA9 Notes from Wrenmouth");
  EXPECT_NE(Item(meta, "description").find("caf\xC3\xA9 steam"), std::string::npos);
  // Items without a name of their own are stored under keys that begin with these eight
  // characters; none may be left in the list handed out.
  for (const auto& item : meta->m_Items) EXPECT_NE(item.first.compare(0, 8, "MOBI_ID_"), 0) << item.first;
}

TEST(MobiMeta, CoverIsSavedByteForByte) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    // Record number of the cover counted from the start of the container, or -1 to use the number
    // found by the separate reader below.
    int record;
  } cases[] = {{"mobi/kf7-palmdoc.mobi", 10}, {"mobi/joined-kf7-kf8.mobi", -1}, {"azw3/kf8-small.azw3", -1},
               {"mobi/kf7-exth-cover-thumb.mobi", -1}};
  for (const auto& c : cases) {
    const std::string dir = ScratchDir("mobicover");
    const std::string cover = dir + "cover.jpg";
    CEbookMobiFrame frame;
    vexon::GetMetaParams params;
    params.m_strTempDir = dir;
    // The parameter holds a bare pointer into the string, so cover must stay alive and unchanged
    // until GetMetaData has returned.
    params.m_pszCoverImage = cover.c_str();
    ASSERT_EQ(frame.GetMetaData(Fixture(c.book), params), 0) << c.book;
    const std::string saved = ReadFileBytes(cover);
    ASSERT_FALSE(saved.empty()) << c.book;
    EXPECT_EQ(Item(frame.GetBookMeta(), "coverimageext"), "jpg") << c.book;
    // The cover record as the container's own header names it (EXTH 201), read apart from our reader.
    const mobitest::CoverRecords named = mobitest::ReadCoverRecords(ReadFileBytes(Fixture(c.book)));
    ASSERT_TRUE(named.ok) << c.book;
    const int record = c.record >= 0 ? c.record : named.cover;
    // The index is checked on both sides before it is used, because the cover number may be
    // negative or lie beyond the table.
    ASSERT_TRUE(record >= 0 && static_cast<size_t>(record) < named.records.size()) << c.book;
    const std::string& rec = named.records[static_cast<size_t>(record)];
    EXPECT_EQ(saved.size(), rec.size()) << c.book;
    // The size check before it reports numbers; comparing inside EXPECT_TRUE keeps a mismatch from
    // printing the whole image.
    EXPECT_TRUE(saved == rec) << c.book;
  }
}

// Containers of other kinds get a code of their own where they are recognised. The EPUB and the
// damaged KFX files fall back to the general 0x07000001.
TEST(MobiContainer, RefusalsAndNotices) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    int32_t result;
  } cases[] = {
      {"topaz/book.tpz", 0x00010006},
      {"kfx/drmion.kfx", 0x00010007},
      {"kfx/cont-no-drm.kfx", 0x00020002},
      {"kfx/cont-no-marker.kfx", 0x07000001},
      {"hostile/kfx-drmion-85-bytes.kfx", 0x07000001},
      {"hostile/kfx-cont-offset-past-end.kfx", 0x07000001},
      {"azw4/print-replica.azw4", 0x00020001},
      {"hostile/azw4-two-pdfs.azw4", 0x07000107},
      {"epub/epub2-clean.epub", 0x07000001},
  };
  for (const auto& c : cases) {
    CEbookMobiFrame frame;
    vexon::GetMetaParams params;
    EXPECT_EQ(frame.GetMetaData(Fixture(c.book), params), c.result) << c.book;
  }
}

TEST(MobiContainer, Azw4PdfIsExtracted) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("mobiazw4");
  CEbookMobiFrame frame;
  vexon::ConvertInputParams params;
  params.m_strTempDir = dir;
  params.m_nOutFormat = vexon::kFormatPdf;
  // The nonzero answer is a notice here and not a failure: the PDF has been written by the time it
  // is returned, and it must match the source PDF byte for byte.
  EXPECT_EQ(frame.Convert_Input(Fixture("azw4/print-replica.azw4"), params), 0x00020001);
  const std::string pdf = ReadFileBytes(dir + "content.pdf");
  EXPECT_EQ(pdf, ReadFileBytes(Fixture("pdf/leaflet.pdf")));

  // A print-replica book claiming two PDFs writes nothing.
  const std::string dir2 = ScratchDir("mobiazw4-two");
  CEbookMobiFrame frame2;
  // The folder alone changes; the PDF output format set above still applies to the second book.
  params.m_strTempDir = dir2;
  EXPECT_EQ(frame2.Convert_Input(Fixture("hostile/azw4-two-pdfs.azw4"), params), 0x07000107);
  EXPECT_TRUE(ReadFileBytes(dir2 + "content.pdf").empty());
}

// Asking for the format the book already has gives 0x14000002, and a DRM book gives 0x00010001
// whatever the output format.
TEST(MobiContainer, ConvertInputAnswersBeforeUnpacking) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    int32_t outFormat;
    int32_t result;
  } cases[] = {
      {"mobi/joined-kf7-kf8.mobi", vexon::kFormatMobi, 0x14000002},
      {"mobi/kf7-palmdoc.mobi", vexon::kFormatPrc, 0x14000002},
      {"azw3/kf8-small.azw3", vexon::kFormatAzw3, 0x14000002},
      {"mobi/drm-type1.mobi", vexon::kFormatEpub, 0x00010001},
      {"mobi/drm-type2.mobi", vexon::kFormatTxt, 0x00010001},
  };
  for (const auto& c : cases) {
    const std::string dir = ScratchDir("mobiconvert");
    CEbookMobiFrame frame;
    vexon::ConvertInputParams params;
    params.m_strTempDir = dir;
    params.m_nOutFormat = c.outFormat;
    EXPECT_EQ(frame.Convert_Input(Fixture(c.book), params), c.result) << c.book;
    // UnpackTextRecord fills this string and UnpackAllRecord fills the source list, so both being
    // empty shows that neither step left a result.
    EXPECT_TRUE(frame.m_MobiHeader.m_strText.empty()) << c.book;
    EXPECT_TRUE(frame.m_MobiHeader.m_MetaData.m_SourceList.empty()) << c.book;
  }
}

TEST(MobiContainer, HostileBooksGiveCodes) {
  REQUIRE_FIXTURES();
  // The answer each book must give; books that still hold readable text give it as a partial book.
  const struct {
    const char* book;
    int32_t code;
  } cases[] = {
      {"hostile/huff-self-reference.mobi", 0},
      {"hostile/mobi-exth-length-overflow.mobi", 0x07000006},
      {"hostile/mobi-exth-record-size-overflow.mobi", 0},
      {"hostile/mobi-first-image-past-end.mobi", 0},
      {"hostile/mobi-header-length-overflow.mobi", 0x07000005},
      {"hostile/mobi-offsets-past-eof.mobi", 0x07000001},
      {"hostile/mobi-text-record-count-huge.mobi", 0},
      {"hostile/mobi-truncated-in-record0.mobi", 0x07000001},
      {"hostile/mobi-truncated-mid-text.mobi", 0x07000001},
      {"hostile/kf8-indx-bitflip-header.azw3", 0x07000202},
      {"hostile/kf8-indx-bitflip-idxt.azw3", 0},
  };
  for (const auto& c : cases) {
    const std::string dir = ScratchDir("mobihostile");
    CEbookMobiFrame frame;
    vexon::GetMetaParams meta;
    const std::string cover = dir + "cover.jpg";
    meta.m_pszCoverImage = cover.c_str();
    // The results are ignored on purpose: reading metadata and cover from a damaged book just has
    // to come back. The conversion below uses a frame of its own, so nothing is carried over.
    frame.GetMetaData(Fixture(c.book), meta);
    frame.GetBookMeta();
    CEbookMobiFrame frame2;
    vexon::ConvertInputParams in;
    in.m_strTempDir = dir;
    in.m_nOutFormat = vexon::kFormatEpub;
    EXPECT_EQ(frame2.Convert_Input(Fixture(c.book), in), c.code) << c.book;
    // Ties the two outcomes together: pages are listed exactly when the code is 0, so a refused
    // book leaves no partial list.
    EXPECT_EQ(frame2.GetBookMeta()->m_HtmlList.empty(), c.code != 0) << c.book;
  }
  // Specific answers.
  CEbookMobiFrame frame;
  vexon::GetMetaParams meta;
  EXPECT_EQ(frame.GetMetaData(Fixture("hostile/mobi-offsets-past-eof.mobi"), meta), 0x07000001);
  EXPECT_EQ(frame.GetMetaData(Fixture("hostile/mobi-exth-length-overflow.mobi"), meta), 0x07000006);
  EXPECT_EQ(frame.GetMetaData(Fixture("hostile/mobi-truncated-in-record0.mobi"), meta), 0x07000001);
  // The same frame has just refused three books; opening a readable one afterwards has to work
  // without a new object.
  ASSERT_EQ(frame.GetMetaData(Fixture("hostile/mobi-first-image-past-end.mobi"), meta), 0);
  // A first image beyond the record table counts as unset. Cover and thumbnail numbers are counted
  // from that record, so without it they have no base and are unset too.
  EXPECT_EQ(frame.m_MobiHeader.m_nFirstImage, -1);
  EXPECT_EQ(frame.m_MobiHeader.m_MetaData.m_nCoverIndex, -1);
  EXPECT_EQ(frame.m_MobiHeader.m_MetaData.m_nThumbIndex, -1);
}

TEST(MobiContainer, BuiltBooks) {
  using mobitest::BuildPalmDb;
  using mobitest::Record0;
  const std::string dir = ScratchDir("mobibuilt");
  const std::string text = "<html><body>Hello</body></html>";

  {  // One record: record 0 runs to the end of the file; the database name stands in for the title.
    Record0 r0;
    r0.fullName = "";
    r0.withExth = false;
    // With no text record declared, opening still works and gives a title, while unpacking answers
    // 0x05010002.
    r0.textRecords = 0;
    CEbookMobiFrame frame;
    ASSERT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build()}, "Db_Name"))), 0);
    EXPECT_EQ(Item(&frame.m_MobiHeader.m_MetaData, "title"), "Db_Name");
    EXPECT_EQ(frame.m_MobiHeader.UnpackTextRecord(dir), 0x05010002);
  }
  {  // EXTH 201 of three bytes leaves the cover unset; encryption type 2 without a DRM block is DRM.
    Record0 r0;
    r0.encryption = 2;
    r0.firstImage = 2;
    // The thumbnail's value has the full four bytes and reads as 0, a valid index that must differ
    // from the unset -1. Type 208 is kept under its number, padded to eight digits.
    r0.exth = {{201, std::string("\0\0\1", 3)}, {202, mobitest::Be32(0)}, {503, "Title"}, {208, "raw"}};
    CEbookMobiFrame frame;
    ASSERT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build(), text, "GIF89a" + std::string(30, 'x')}))), 0);
    EXPECT_EQ(frame.m_MobiHeader.m_MetaData.m_nCoverIndex, -1);
    EXPECT_EQ(frame.m_MobiHeader.m_MetaData.m_nThumbIndex, 0);
    EXPECT_TRUE(frame.m_MobiHeader.HasDrm());
    // Asked twice, since the answer has to stay the same on a repeated call.
    EXPECT_TRUE(frame.m_MobiHeader.HasDrm());
    EXPECT_EQ(Item(&frame.m_MobiHeader.m_MetaData, "MOBI_ID_00000208"), "raw");
  }
  {  // Offsets that go backwards are refused.
    std::string book = BuildPalmDb({Record0().Build(), text, text});
    // The PalmDB header takes 78 bytes and a table entry takes 8, so 78 + 16 is the offset field
    // of record 2. The table of three entries ends at 102, so the offset 100 lies before all
    // record data.
    mobitest::Put32(book, 78 + 16, 100);
    CEbookMobiFrame frame;
    EXPECT_EQ(frame.OpenContainer(WriteBook(dir, book)), 0x07000001);
  }
  {  // A code page other than 1252 and 65001, and a compression word out of range.
    Record0 r0;
    r0.codePage = 1251;
    CEbookMobiFrame frame;
    EXPECT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build(), text}))), 0x07000004);
    // The code page is put right first, so that the compression word is the single fault left and
    // its own code can show.
    r0.codePage = 65001;
    r0.compression = 3;
    EXPECT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build(), text}))), 0x07000002);
  }
  {  // A boundary record of 9 bytes is no boundary: the book is read as KF7 alone.
    Record0 r0;
    // EXTH 121 gives the index of the KF8 header, 3, so the marker is looked for in record 2.
    r0.exth = {{121, mobitest::Be32(3)}};
    Record0 kf8;
    kf8.version = 8;
    CEbookMobiFrame frame;
    ASSERT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build(), text, "BOUNDARYX", kf8.Build(), text}))), 0);
    EXPECT_FALSE(frame.HasKf8Part());
    // Reopening on the same frame, with a marker of exactly eight bytes, must turn the earlier
    // answer around.
    ASSERT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build(), text, "BOUNDARY", kf8.Build(), text}))), 0);
    EXPECT_TRUE(frame.HasKf8Part());
    ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(dir), 0);
    EXPECT_EQ(frame.m_MobiHeader.m_strText, text);  // the KF7 text ends before the boundary
  }
  {  // A last text record of four zeros ends the text; a text record count beyond the table stops there.
    Record0 r0;
    r0.textRecords = 60000;
    CEbookMobiFrame frame;
    ASSERT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build(), text, std::string(4, '\0'), "more"}))), 0);
    ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(dir), 0);
    EXPECT_EQ(frame.m_MobiHeader.m_strText, text);
  }
  {  // Text records larger than 8,192 bytes are read whole, trailing entries included.
    Record0 r0;
    // Flag value 2 has the multibyte bit clear and asks for one sized entry.
    r0.extraFlags = 2;
    std::string big(10000, 'a');
    CEbookMobiFrame frame;
    ASSERT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb({r0.Build(), big + "\x83"}))), 0);
    ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(dir), 0);
    // The record has 10,001 bytes. The size 3 in the last byte counts that byte as well, so two
    // letters go with it and 9,998 remain.
    EXPECT_EQ(frame.m_MobiHeader.m_strText, big.substr(0, 9998));
  }
}

// Resource numbers count from the first image record, here record 2, and skipped records use up a
// number. That is why the sound is number 5 although it is the third file written.
TEST(MobiResources, RecordsBecomeFiles) {
  using mobitest::BuildPalmDb;
  using mobitest::Record0;
  const std::string dir = ScratchDir("mobires");
  Record0 r0;
  r0.firstImage = 2;
  const std::string gif = "GIF89a" + std::string(30, 'g');
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(30, 'p');
  std::vector<std::string> records = {
      r0.Build(),
      "<html>text</html>",
      gif + std::string(2, '\0'),         // 0: two trailing zeros dropped
      png + std::string(4, '\0'),         // 1: four trailing zeros kept
      "FONT" + std::string(19, '\0'),     // 2: 23 bytes: skipped
      "kind" + std::string(20, 'k'),      // 3: before any boundary: skipped
      "INDX" + std::string(20, 'i'),      // 4: skipped
      std::string("AUDI\0\0\0\x0C\0\0\0\x28", 12) + "sound" + std::string(1, '\0'),  // 5
      std::string("\xE9\x8E\r\n", 4),
  };
  CEbookMobiFrame frame;
  ASSERT_EQ(frame.OpenContainer(WriteBook(dir, BuildPalmDb(records))), 0);
  ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(dir), 0);
  ASSERT_EQ(frame.m_MobiHeader.UnpackAllRecord(dir), 0);
  EXPECT_EQ(ReadFileBytes(dir + "Image00000.gif"), gif);
  EXPECT_EQ(ReadFileBytes(dir + "Image00001.png"), png + std::string(4, '\0'));
  // The sound starts at offset 12, as the 0x0C in the record's header says; the header and the
  // closing zero are left out of the file.
  EXPECT_EQ(ReadFileBytes(dir + "AUDI00005.mp3"), "sound");
  const std::vector<std::string> expected = {"Image00000.gif", "Image00001.png", "AUDI00005.mp3"};
  EXPECT_EQ(frame.m_MobiHeader.m_MetaData.m_SourceList, expected);
  // The three written files have names here; skipped records add none.
  EXPECT_EQ(frame.m_MobiHeader.m_ResourceNames.size(), 3u);
  EXPECT_EQ(frame.m_MobiHeader.m_ResourceNames[1], "Image00001.png");
}

// Builds a font record the way a book stores it, compressed first and then XORed, so the reader
// has to undo the XOR before it can inflate.
TEST(MobiResources, ObfuscatedFontsAreDecoded) {
  using mobitest::Be32;
  const std::string dir = ScratchDir("mobifont");
  std::string font(3000, '\0');
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>((i * 31) % 251);
  // zlib needs room for the worst case. compress2 then lowers packedSize to the real length, and
  // the buffer has to be cut to it before use.
  uLongf packedSize = compressBound(font.size());
  std::string packed(packedSize, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(font.data()),
                      font.size(), 9),
            Z_OK);
  packed.resize(packedSize);
  const std::string key = "0123456789abcdef";
  std::string obfuscated = packed;
  // The XOR covers no more than the first 1,040 bytes, 65 rounds of the 16-byte key. The smaller
  // of the two sizes keeps a shorter stream from being overrun.
  for (size_t i = 0; i < std::min<size_t>(obfuscated.size(), 1040); ++i) obfuscated[i] ^= key[i % key.size()];
  // The header is six fields of 4 bytes: magic, unpacked size, flags, data offset, key length and
  // key offset. The key therefore starts at 24 and the data at 24 + 16 = 40. Flags 3 mean
  // compressed and XORed.
  const std::string good = "FONT" + Be32(font.size()) + Be32(3) + Be32(40) + Be32(16) + Be32(24) + key + obfuscated;
  // Flags 1 claim compression without a key, so the data starts at 24, right after the header. It
  // does not inflate, and the record must then be written whole, header included.
  const std::string bad = "FONT" + Be32(font.size()) + Be32(1) + Be32(24) + Be32(0) + Be32(0) + "not zlib data";

  mobitest::Record0 r0;
  r0.firstImage = 2;
  CEbookMobiFrame frame;
  ASSERT_EQ(frame.OpenContainer(WriteBook(dir, mobitest::BuildPalmDb({r0.Build(), "<p>t</p>", good, bad, "\xE9\x8E\r\n"}))), 0);
  ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(dir), 0);
  ASSERT_EQ(frame.m_MobiHeader.UnpackAllRecord(dir), 0);
  EXPECT_TRUE(ReadFileBytes(dir + "FONT00000.ttf") == font);
  EXPECT_EQ(ReadFileBytes(dir + "FONT00001.ttf"), bad);  // kept as it is
}

TEST(MobiResources, FixtureResourcesAndFonts) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("mobires-fixture");
  CEbookMobiFrame frame;
  ASSERT_EQ(frame.OpenContainer(Fixture("azw3/kf8-small.azw3")), 0);
  ASSERT_EQ(frame.m_MobiHeader.UnpackTextRecord(dir), 0);
  ASSERT_EQ(frame.m_MobiHeader.UnpackAllRecord(dir), 0);
  const std::vector<std::string> expected = {"Image00000.jpg", "Image00001.jpg", "Image00002.png", "FONT00003.ttf"};
  EXPECT_EQ(frame.m_MobiHeader.m_MetaData.m_SourceList, expected);
  // The font record is zlib-compressed in the book; the file written is the TrueType font itself.
  const std::string font = ReadFileBytes(dir + "FONT00003.ttf");
  // A TrueType file opens with a table of 12 bytes; a shorter file could not be a font.
  ASSERT_GE(font.size(), 12u);
  EXPECT_EQ(font.substr(0, 4), std::string("\0\1\0\0", 4));
  std::string rec;
  // Record 21 is the first image of this book, so it belongs to the file numbered 0.
  ASSERT_EQ(frame.m_MobiHeader.ReadRecord(21, rec), 0);
  // Zeros at the end of the record are not part of the image file. For a record of nothing but
  // zeros, npos + 1 wraps to 0 and the expected text would be empty.
  EXPECT_EQ(ReadFileBytes(dir + "Image00000.jpg"), rec.substr(0, rec.find_last_not_of('\0') + 1));
}
