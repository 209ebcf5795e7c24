// The index writers, checked byte by byte where the layout matters and otherwise by reading the
// records back with the index reader.
#include <gtest/gtest.h>

#include "Core/ByteCursor.h"
#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "mobi/common/IndexCncx.h"
#include "mobi/read/IndexReader.h"

using vexon::ByteCursor;

namespace {

// Reads a 32-bit big-endian number at an absolute offset, so the layout tests can name header
// fields by their position in the record.
uint32_t Be32(const std::string& s, size_t at) {
  ByteCursor c(s);
  return c.u32beAt(at);
}

// The records of one index, read back through the reader as they would be read from a file.
template <typename Index>
struct ReadBack {
  Index index;
  int32_t rc = -1;
  std::vector<std::string> cncx;

  explicit ReadBack(const std::vector<std::string>& records) {
    IndexRecordSource source;
    // The callback holds the caller's records by reference, which is enough because source does
    // not outlive this constructor. Record numbers outside the vector are answered with false
    // instead of being indexed.
    source.read = [&records](int32_t n, std::string* out) {
      if (n < 0 || static_cast<size_t>(n) >= records.size()) return false;
      *out = records[n];
      return true;
    };
    source.nFirstRecord = 0;
    source.nLastRecord = static_cast<int32_t>(records.size()) - 1;
    int32_t last = 0;
    uint32_t cncxCount = 0;
    // The index has to be read first: it fills last and cncxCount, which ReadCncxRecords then
    // takes to find the strings. A failed read is not reported here; rc keeps the result for the
    // test to check.
    rc = ReadIndex(source, &last, &index, &cncxCount);
    cncx = ReadCncxRecords(source, last, cncxCount);
  }
};

// Looks up one string by the offset stored in an entry. It builds a new resolver on each call,
// which suits small tables; the large test keeps a single resolver for its 3,000 lookups.
std::string Resolve(const std::vector<std::string>& cncx, int32_t offset, CncxKind kind) {
  CCncxResolver resolver(cncx);
  std::string out;
  resolver.Resolve(offset, kind, &out);
  return out;
}

// Builds an entry of a tree at most two levels deep: the depth is 0 without a parent and 1 with
// one. -1 stands for "no link". The offset repeats the position, so a test can predict both from
// one argument.
NcxIndexEntry NcxEntry(const std::string& name, int32_t pos, const std::string& label, int32_t parent = -1,
                       int32_t first = -1, int32_t last = -1) {
  NcxIndexEntry e;
  e.strName = name;
  e.nPos = pos;
  e.nLength = 10;
  e.strLabel = label;
  e.nDepth = parent == -1 ? 0 : 1;
  e.nParent = parent;
  e.nFirstChild = first;
  e.nLastChild = last;
  e.nFid = 3;
  e.nOff = pos;
  return e;
}

void ExpectWordAligned(const std::vector<std::string>& records) {
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].size() % 4, 0u) << "record " << i;
}

}  // namespace

// A forward varint carries seven bits per byte, highest group first, and sets the top bit on its
// last byte. 200 is 1 * 128 + 72, giving 0x01 and then 0x48 | 0x80 = 0xC8. The largest 32-bit
// value needs five bytes, with just four bits left for the first.
TEST(IndexWriter, ForwardNumbersAndUtf8Cuts) {
  struct Case {
    uint32_t value;
    std::string bytes;
  } cases[] = {{0, "\x80"}, {127, "\xFF"}, {128, std::string("\x01\x80", 2)}, {200, "\x01\xC8"},
               {0xFFFFFFFFu, "\x0F\x7F\x7F\x7F\xFF"}};
  for (const Case& c : cases) {
    std::string out;
    AppendForwardVarint(out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    ByteCursor cursor(out);
    uint32_t back = 0;
    EXPECT_TRUE(ReadForwardVarint(cursor, &back));
    EXPECT_EQ(back, c.value);
  }
  // "é" is two bytes: a cut inside it moves before it.
  EXPECT_EQ(CutUtf8Bytes("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(CutUtf8Bytes("ab\xC3\xA9", 4), "ab\xC3\xA9");
  // The limit here counts characters, not bytes: two characters keep four bytes.
  EXPECT_EQ(CutUtf8Chars("\xC3\xA9\xC3\xA9x", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(CutUtf8Chars("abc", 5), "abc");
  std::string padded = "abcde";
  PadToMultiple(padded, 4);
  // Five bytes grow to eight with three zeros. The expected string needs its explicit length,
  // since a plain literal would end at the first zero.
  EXPECT_EQ(padded, std::string("abcde\0\0\0", 8));
}

TEST(IndexWriter, ChunkIndexLayoutAndReadBack) {
  std::vector<ChunkIndexEntry> table(3);
  // Two equal selectors check that a string is shared, and the null is replaced by the long
  // selector below.
  const char* selectors[] = {"P-//*[@aid='0']", "P-//*[@aid='0']", nullptr};
  // 200 is above 127, the largest length that fits in one varint byte.
  const std::string longSelector(200, 's');
  for (int i = 0; i < 3; ++i) {
    table[i].nInsertPos = 100 * (i + 1);
    table[i].strSelector = selectors[i] ? selectors[i] : longSelector;
    table[i].nFileNumber = i;
    table[i].nSequence = i;
    table[i].nStartOffset = 1000 * i;
    table[i].nLength = 999;
  }
  CChunkIndex writer;
  ASSERT_EQ(writer.MakeChunkRecords(table), 0);
  const std::vector<std::string>& records = writer.Records();
  ASSERT_EQ(records.size(), 3u);  // header, one entry record, one CNCX record
  ExpectWordAligned(records);

  const std::string& header = records[0];
  EXPECT_EQ(header.compare(0, 4, "INDX"), 0);
  EXPECT_EQ(Be32(header, 4), 192u);
  EXPECT_EQ(Be32(header, 16), 2u);
  EXPECT_EQ(Be32(header, 24), 1u);      // entry records
  EXPECT_EQ(Be32(header, 28), 65001u);  // UTF-8
  EXPECT_EQ(Be32(header, 36), 3u);      // entries
  EXPECT_EQ(Be32(header, 52), 1u);      // CNCX records
  // The TAGX block starts right behind the 192-byte header, and the header names that offset here
  // as well.
  EXPECT_EQ(Be32(header, 180), 192u);
  EXPECT_EQ(header.compare(192, 4, "TAGX"), 0);
  EXPECT_EQ(Be32(header, 196), 32u);
  // The field at 20 is itself an offset, so it is followed to the IDXT block instead of fixing
  // where that block lies.
  EXPECT_EQ(header.compare(Be32(header, 20), 4, "IDXT"), 0);
  const std::string& entries = records[1];
  EXPECT_EQ(Be32(entries, 12), 1u);
  EXPECT_EQ(Be32(entries, 24), 3u);
  EXPECT_EQ(Be32(entries, 28), 0xFFFFFFFFu);
  EXPECT_EQ(entries.compare(Be32(entries, 20), 4, "IDXT"), 0);

  // The shared selector is stored once; the 200-byte one has a two-byte length in front.
  const std::string& cncx = records[2];
  // The selector has 15 bytes, so its length byte is 0x80 | 15 = 0x8F and the whole string takes
  // 16 bytes. The next string starting at 16 shows that the repeated selector was not written
  // again.
  EXPECT_EQ(cncx.compare(0, 16, "\x8FP-//*[@aid='0']"), 0);
  EXPECT_EQ(cncx.compare(16, 2, "\x01\xC8"), 0);

  ReadBack<CChunkIndex> back(records);
  ASSERT_EQ(back.rc, 0);
  ASSERT_EQ(back.index.m_Entries.size(), 3u);
  EXPECT_EQ(back.index.m_Entries[0].nCncxOffset, back.index.m_Entries[1].nCncxOffset);
  for (int i = 0; i < 3; ++i) {
    const ChunkIndexEntry& e = back.index.m_Entries[i];
    EXPECT_EQ(e.nInsertPos, table[i].nInsertPos);
    EXPECT_EQ(e.nFileNumber, i);
    EXPECT_EQ(e.nSequence, i);
    EXPECT_EQ(e.nStartOffset, 1000 * i);
    EXPECT_EQ(e.nLength, 999);
    EXPECT_EQ(Resolve(back.cncx, e.nCncxOffset, CncxKind::kText), table[i].strSelector);
  }
}

TEST(IndexWriter, SkeletonAndGuideReadBack) {
  std::vector<SkelIndexEntry> skel(2);
  skel[0].strName = "SKEL0000000000";
  skel[0].nChunkCount = 2;
  skel[0].nLength = 300;
  skel[1].nSkelNumber = 12;  // no name: written from the number
  skel[1].nChunkCount = 1;
  skel[1].nStartOffset = 300;
  // A length above 16,383 needs three varint bytes, so this entry covers a longer number than the
  // others.
  skel[1].nLength = 40000;
  CSkelIndex skelWriter;
  ASSERT_EQ(skelWriter.MakeSkelRecords(skel), 0);
  ASSERT_EQ(skelWriter.Records().size(), 2u);  // no CNCX
  EXPECT_EQ(Be32(skelWriter.Records()[0], 196), 24u);
  ReadBack<CSkelIndex> skelBack(skelWriter.Records());
  ASSERT_EQ(skelBack.rc, 0);
  ASSERT_EQ(skelBack.index.m_Entries.size(), 2u);
  EXPECT_EQ(skelBack.index.m_Entries[1].nSkelNumber, 12);
  EXPECT_EQ(skelBack.index.m_Entries[1].nChunkCount, 1);
  EXPECT_EQ(skelBack.index.m_Entries[1].nStartOffset, 300);
  EXPECT_EQ(skelBack.index.m_Entries[1].nLength, 40000);

  std::vector<GuideIndexEntry> guide(2);
  guide[0].strType = "text";
  guide[0].strTitle = "Beginning";
  guide[0].nFid = 1;
  guide[0].nOff = 0;
  guide[1].strType = "toc";
  guide[1].strTitle = "Table of Contents";
  guide[1].nFid = 7;
  guide[1].nOff = 65;
  CGuideIndex guideWriter;
  // The guide table is passed by pointer because the writer stores each title's CNCX offset in it.
  ASSERT_EQ(guideWriter.MakeGuideRecords(&guide), 0);
  EXPECT_EQ(guide[0].nCncxOffset, 0);
  // "Beginning" takes one length byte and nine characters, so the second title starts at 10. The
  // types take no room between them; they are not in the CNCX.
  EXPECT_EQ(guide[1].nCncxOffset, 10);
  ReadBack<CGuideIndex> guideBack(guideWriter.Records());
  ASSERT_EQ(guideBack.rc, 0);
  ASSERT_EQ(guideBack.index.m_Entries.size(), 2u);
  EXPECT_EQ(guideBack.index.m_Entries[1].strType, "toc");
  EXPECT_EQ(guideBack.index.m_Entries[1].nFid, 7);
  EXPECT_EQ(guideBack.index.m_Entries[1].nOff, 65);
  EXPECT_EQ(Resolve(guideBack.cncx, guideBack.index.m_Entries[1].nCncxOffset, CncxKind::kText),
            "Table of Contents");
}

TEST(IndexWriter, EmptyTableGivesHeaderAndOneEmptyEntryRecord) {
  CSkelIndex writer;
  ASSERT_EQ(writer.MakeSkelRecords({}), 0);
  const std::vector<std::string>& records = writer.Records();
  ASSERT_EQ(records.size(), 2u);
  ExpectWordAligned(records);
  // An empty table still gets one entry record, and the header counts it although the entry total
  // is 0.
  EXPECT_EQ(Be32(records[0], 24), 1u);
  EXPECT_EQ(Be32(records[0], 36), 0u);
  EXPECT_EQ(Be32(records[1], 24), 0u);
  // Header entry after the TAGX: empty name, count 0.
  EXPECT_EQ(records[0].compare(192 + 24, 3, std::string("\0\0\0", 3)), 0);
  ReadBack<CSkelIndex> back(records);
  EXPECT_EQ(back.rc, 0);
  EXPECT_TRUE(back.index.m_Entries.empty());
}

TEST(IndexWriter, NcxControlBytesFollowTheLinks) {
  std::vector<NcxIndexEntry> table = {NcxEntry("1", 0, "Part One", -1, 1, 2), NcxEntry("2", 50, "Chapter 1", 0),
                                      NcxEntry("3", 90, "Chapter 2", 0), NcxEntry("4", 200, "Afterword")};
  for (bool kf8 : {true, false}) {
    // The writer fills in CNCX offsets, so each round works on its own copy and table stays as the
    // expected input.
    std::vector<NcxIndexEntry> copy = table;
    CNcxIndex kf8Writer;
    CNcxIndexMobi kf7Writer;
    ASSERT_EQ(kf8 ? kf8Writer.MakeNcxRecords(&copy) : kf7Writer.MakeNcxRecordsMobi(&copy), 0);
    const std::vector<std::string>& records = kf8 ? kf8Writer.Records() : kf7Writer.Records();
    ASSERT_EQ(records.size(), 3u);
    ExpectWordAligned(records);
    // The KF8 tag table is four bytes longer, for the fid and offset that KF7 entries do not
    // carry. The same difference appears as bit 0x80 in the control bytes below.
    EXPECT_EQ(Be32(records[0], 196), kf8 ? 48u : 44u);
    // The entry of "4" (no links): name length, name, control byte.
    const std::string& entries = records[1];
    // After the four-byte IDXT mark come 16-bit entry offsets, so the fourth one is at 4 + 3 * 2.
    // In the entry, byte 0 is the name length, byte 1 is "4" and byte 2 is the control byte.
    const std::string lastEntry = entries.substr(ByteCursor(entries).u16beAt(Be32(entries, 20) + 4 + 6));
    // The cast is needed where char is signed: 0x8F would otherwise compare as a negative number.
    EXPECT_EQ(static_cast<uint8_t>(lastEntry[2]), kf8 ? 0x8F : 0x0F);
    // The first entry begins at 192, behind the record header. Its two child links add 0x20 and
    // 0x40 to the 0x0F of an entry without links.
    EXPECT_EQ(static_cast<uint8_t>(entries[192 + 2]), kf8 ? 0xEF : 0x6F);  // first child and last child
    // "Part One" takes 1 + 8 bytes and "Chapter 1" takes 1 + 9, so the third label starts at 19.
    EXPECT_EQ(copy[2].nCncxOffset, 19);

    // One reader class serves both forms. Fields that the KF7 records lack come back as -1, which
    // the fid and offset checks below rely on.
    ReadBack<CNcxIndexMobi> back(records);
    ASSERT_EQ(back.rc, 0);
    ASSERT_EQ(back.index.m_Entries.size(), 4u);
    for (size_t i = 0; i < table.size(); ++i) {
      const NcxIndexEntry& e = back.index.m_Entries[i];
      EXPECT_EQ(e.strName, table[i].strName);
      EXPECT_EQ(e.nPos, table[i].nPos);
      EXPECT_EQ(e.nLength, 10);
      EXPECT_EQ(e.nDepth, table[i].nDepth);
      EXPECT_EQ(e.nParent, table[i].nParent);
      EXPECT_EQ(e.nFirstChild, table[i].nFirstChild);
      EXPECT_EQ(e.nLastChild, table[i].nLastChild);
      EXPECT_EQ(e.nFid, kf8 ? 3 : -1);
      EXPECT_EQ(e.nOff, kf8 ? table[i].nPos : -1);
      EXPECT_EQ(Resolve(back.cncx, e.nCncxOffset, CncxKind::kLabel), table[i].strLabel);
    }
  }
}

TEST(IndexWriter, NegativeValueIsWrittenAsZeroAndLogged) {
  const std::string work = testsupport::ScratchDir("index-writer-log") + "job/";
  vexon::CLogger logger;
  ASSERT_EQ(logger.Init(work, "book.azw3", 1), 0);
  std::vector<NcxIndexEntry> table = {NcxEntry("1", 0, "Only")};
  // The two negative values differ, so each one can be found by itself in the log.
  table[0].nFid = -1;
  table[0].nOff = -7;
  CNcxIndex writer;
  // The logger must be set before the records are made, as the messages arise while the entries
  // are written.
  writer.SetLogger(&logger);
  ASSERT_EQ(writer.MakeNcxRecords(&table), 0);
  ReadBack<CNcxIndexMobi> back(writer.Records());
  ASSERT_EQ(back.index.m_Entries.size(), 1u);
  EXPECT_EQ(back.index.m_Entries[0].nFid, 0);
  EXPECT_EQ(back.index.m_Entries[0].nOff, 0);
  // The logger is still alive here, so its lines must already have reached the file.
  const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
  EXPECT_NE(log.find("Error::Value: -1"), std::string::npos) << log;
  EXPECT_NE(log.find("Error::Value: -7"), std::string::npos) << log;
}

TEST(IndexWriter, LongNamesAndLabelsAreCutOnCharacterBoundaries) {
  std::string name = "xy";
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";  // 402 bytes; byte 255 continues a character
  std::string label;
  for (int i = 0; i < 600; ++i) label += "\xE6\x97\xA5";  // 600 characters, 1800 bytes
  std::vector<NcxIndexEntry> table = {NcxEntry(name, 0, label)};
  CNcxIndexMobi writer;
  ASSERT_EQ(writer.MakeNcxRecordsMobi(&table), 0);
  ReadBack<CNcxIndexMobi> back(writer.Records());
  ASSERT_EQ(back.index.m_Entries.size(), 1u);
  // The name is limited to 255 bytes. After the two bytes of "xy" each character starts at an even
  // offset, so the cut at 255 would split one and moves back to 254.
  EXPECT_EQ(back.index.m_Entries[0].strName, name.substr(0, 254));
  // Of the 600 three-byte characters 500 remain, which makes 1,500 bytes.
  EXPECT_EQ(Resolve(back.cncx, back.index.m_Entries[0].nCncxOffset, CncxKind::kLabel), label.substr(0, 1500));
}

TEST(IndexWriter, LargeTablesSpanEntryAndCncxRecords) {
  // 3,000 entries with distinct labels of about 300 bytes: several entry records and CNCX records.
  std::vector<NcxIndexEntry> table;
  for (int i = 0; i < 3000; ++i) {
    const std::string number = std::to_string(i + 1);
    // The number in front makes each label distinct; equal labels would be stored once and would
    // not fill a second CNCX record.
    table.push_back(NcxEntry(number + std::string(40, 'n'), i * 100, number + " " + std::string(300, 'L')));
  }
  CNcxIndexMobi writer;
  ASSERT_EQ(writer.MakeNcxRecordsMobi(&table), 0);
  const std::vector<std::string>& records = writer.Records();
  ExpectWordAligned(records);
  const uint32_t entryRecords = Be32(records[0], 24);
  const uint32_t cncxRecords = Be32(records[0], 52);
  EXPECT_GT(entryRecords, 1u);
  EXPECT_GT(cncxRecords, 1u);
  EXPECT_EQ(records.size(), 1 + entryRecords + cncxRecords);
  EXPECT_EQ(Be32(records[0], 36), 3000u);
  for (uint32_t i = 1; i <= entryRecords; ++i) EXPECT_LE(records[i].size(), 192u + CIndex::kBlockLimit + 8);
  // Padding to a multiple of four adds at most three bytes to a record's content.
  for (uint32_t i = 1 + entryRecords; i < records.size(); ++i) EXPECT_LT(records[i].size(), CIndex::kCncxLimit + 4);
  // A label in the second CNCX record has an offset from 0x10000 on.
  EXPECT_GE(table.back().nCncxOffset, 0x10000);

  ReadBack<CNcxIndexMobi> back(records);
  ASSERT_EQ(back.rc, 0);
  ASSERT_EQ(back.index.m_Entries.size(), 3000u);
  CCncxResolver resolver(back.cncx);
  for (size_t i = 0; i < table.size(); ++i) {
    std::string text;
    ASSERT_TRUE(resolver.Resolve(back.index.m_Entries[i].nCncxOffset, CncxKind::kLabel, &text)) << i;
    EXPECT_EQ(text, table[i].strLabel);
    EXPECT_EQ(back.index.m_Entries[i].nPos, static_cast<int32_t>(i * 100));
  }
}

TEST(IndexWriter, HeaderRecordThatCannotHoldItsBlocksIsRefused) {
  // Entries of about 270 bytes with 255-byte names: some 240 per record, and every record's last
  // name goes into the header record, whose 16-bit offsets cannot reach past 65,535 bytes.
  std::vector<NcxIndexEntry> table;
  // One shared label keeps the CNCX tiny, so the names alone cause the refusal.
  std::string label = "same label";
  for (int i = 0; i < 64000; ++i) {
    char digits[16];
    // Eight digits and 247 letters give exactly 255 bytes, so no name is cut. 64,000 entries at
    // about 240 per record make some 267 records, and 267 names of 255 bytes already exceed
    // 65,535.
    snprintf(digits, sizeof digits, "%08d", i);
    table.push_back(NcxEntry(digits + std::string(247, 'n'), i, label));
  }
  CNcxIndexMobi writer;
  EXPECT_EQ(writer.MakeNcxRecordsMobi(&table), vexon::kErrMobiTooLarge);
  // A refused table leaves no partial set of records behind.
  EXPECT_TRUE(writer.Records().empty());
}
