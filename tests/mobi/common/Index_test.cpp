#include <gtest/gtest.h>

#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "mobi/IndexTestBuilder.h"
#include "mobi/common/IndexCncx.h"
#include "mobi/read/IndexReader.h"

using namespace indextest;
using vexon::ByteCursor;

namespace {

const std::vector<Tag> kChunkTags = {{2, 1, 1, 0}, {3, 1, 2, 0}, {4, 1, 4, 0}, {6, 2, 8, 0}, {0, 0, 0, 1}};
const std::vector<Tag> kNcxTags = {{1, 1, 1, 0},   {2, 1, 2, 0},   {3, 1, 4, 0},   {4, 1, 8, 0},
                                   {21, 1, 16, 0}, {22, 1, 32, 0}, {23, 1, 64, 0}, {6, 2, 128, 0},
                                   {0, 0, 0, 1}};

// Runs one entry record through an index whose header record has the given tags.
template <typename Index>
Index ReadOne(const std::vector<Tag>& tags, const std::vector<std::string>& entries,
              HeaderOptions options = {}) {
  Index index;
  uint32_t entryRecords = 0, cncx = 0;
  EXPECT_EQ(index.ParseIndexHeader(HeaderRecord(tags, options), &entryRecords, &cncx), 0);
  index.ParseIndexEntries(EntryRecord(entries));
  return index;
}

// Records of a small "file" for ReadPartIndexes.
IndexRecordSource Source(const std::vector<std::string>& records) {
  IndexRecordSource s;
  s.read = [records](int32_t n, std::string* out) {
    if (n < 0 || static_cast<size_t>(n) >= records.size()) return false;
    *out = records[n];
    return true;
  };
  s.nFirstRecord = 0;
  s.nLastRecord = static_cast<int32_t>(records.size()) - 1;
  return s;
}

// A MOBI header of the given length naming index records (0 for none).
std::string MobiHeader(uint32_t length, uint32_t ncx, uint32_t chunk = 0, uint32_t skel = 0,
                       uint32_t guide = 0) {
  std::string h(std::max<uint32_t>(length, 8), '\0');
  h.replace(0, 4, "MOBI");
  Put32(h, 4, length);
  if (length >= 232) Put32(h, 228, ncx ? ncx : 0xFFFFFFFF);
  if (length >= 236) Put32(h, 232, chunk ? chunk : 0xFFFFFFFF);
  if (length >= 240) Put32(h, 236, skel ? skel : 0xFFFFFFFF);
  if (length >= 248) Put32(h, 244, guide ? guide : 0xFFFFFFFF);
  return h;
}

}  // namespace

TEST(IndexVarint, ReadsForwardNumbers) {
  struct Case {
    std::string bytes;
    bool ok;
    uint32_t value;
    size_t used;
  } cases[] = {
      {"\x80", true, 0, 1},
      {std::string("\x01\x80", 2), true, 128, 2},
      {"\x7F\xFF", true, 16383, 2},
      {"\x05\x81\x99", true, 5 * 128 + 1, 2},                 // stops after the last byte
      {"\x01", false, 1, 1},                                  // runs out of bytes
      {std::string("\x01\x01\x01\x01\x01\x81", 6), false, 0, 5},  // no last byte within five
      {std::string("\x0F\x7F\x7F\x7F\xFF", 5), true, 0xFFFFFFFFu, 5},
      {std::string("\x10\x00\x00\x00\x80", 5), false, 0xFFFFFFFFu, 5},  // past 32 bits
  };
  for (const Case& c : cases) {
    ByteCursor cursor(c.bytes);
    uint32_t value = 0;
    EXPECT_EQ(ReadForwardVarint(cursor, &value), c.ok) << testing::PrintToString(c.bytes);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(cursor.pos(), c.used);
  }
  const std::string bigBytes("\x0F\x7F\x7F\x7F\xFF", 5);
  ByteCursor big(bigBytes);
  int32_t signedValue = 0;
  EXPECT_FALSE(ReadIndexValue(big, &signedValue));  // unsigned: never a negative table value
  EXPECT_EQ(signedValue, -1);
}

TEST(IndexHeader, RefusesBrokenHeaders) {
  const std::string good = HeaderRecord(kChunkTags, {});
  std::string noIndx = good;
  noIndx[0] = 'X';
  std::string tagxPast = good;
  Put32(tagxPast, 180, static_cast<uint32_t>(good.size() + 1));
  std::string tagxAtEnd = good;
  Put32(tagxAtEnd, 180, static_cast<uint32_t>(good.size() - 2));
  std::string noTagx = good;
  noTagx[192] = 'X';
  std::string tableTooLong = good;
  Put32(tableTooLong, 196, 12 + 4 * 100);
  HeaderOptions three;
  three.controlBytes = 3;
  struct Case {
    const char* what;
    std::string record;
    int32_t code;
  } cases[] = {
      {"good", good, 0},
      {"no INDX", noIndx, vexon::kErrMobiNcxRecord},
      {"TAGX offset past the record", tagxPast, vexon::kErrMobiNcxRecord},
      {"TAGX cut by the record end", tagxAtEnd, vexon::kErrMobiNcxRecord},
      {"no TAGX magic", noTagx, vexon::kErrMobiNcxRecord},
      {"tag table past the record", tableTooLong, vexon::kErrMobiNcxRecord},
      {"three control bytes", HeaderRecord(kChunkTags, three), vexon::kErrControlBytesCount},
      {"too short for any field", "INDX", vexon::kErrMobiNcxRecord},
      {"empty", "", vexon::kErrMobiNcxRecord},
  };
  for (const Case& c : cases) {
    CChunkIndex index;
    uint32_t entries = 7, cncx = 7;
    EXPECT_EQ(index.ParseIndexHeader(c.record, &entries, &cncx), c.code) << c.what;
  }
}

TEST(IndexHeader, SplitsTagListsAndReadsOrdtOnlyForItsEncoding) {
  HeaderOptions two;
  two.controlBytes = 2;
  two.entryRecords = 3;
  two.cncxRecords = 2;
  CNcxIndexMobi index;
  uint32_t entries = 0, cncx = 0;
  ASSERT_EQ(index.ParseIndexHeader(
                HeaderRecord({{1, 1, 1, 0}, {3, 1, 2, 0}, {0, 0, 0, 1}, {21, 1, 1, 0}, {0, 0, 0, 1}}, two),
                &entries, &cncx),
            0);
  EXPECT_EQ(entries, 3u);
  EXPECT_EQ(cncx, 2u);
  EXPECT_EQ(index.ControlByteCount(), 2);
  ASSERT_EQ(index.FirstTags().size(), 2u);
  ASSERT_EQ(index.SecondTags().size(), 1u);
  EXPECT_EQ(index.SecondTags()[0].nTag, 21);

  // ORDT: entry i maps name byte i to the entry's low byte; bytes past the map keep their value.
  HeaderOptions ordt;
  ordt.ordt = Be16('a') + Be16('b') + Be16('c');
  ordt.encoding = 65002;
  CGuideIndex mapped = ReadOne<CGuideIndex>(kChunkTags, {}, ordt);
  const uint8_t name[] = {0, 2, 1, 'Z'};
  EXPECT_EQ(mapped.DecodeEntryName(name, 4), "acbZ");
  ordt.encoding = 65001;
  CGuideIndex plain = ReadOne<CGuideIndex>(kChunkTags, {}, ordt);
  EXPECT_EQ(plain.DecodeEntryName(name, 4), std::string(reinterpret_cast<const char*>(name), 4));
  // A count larger than the block takes only the entries inside the record.
  std::string big = HeaderRecord(kChunkTags, [] {
    HeaderOptions o;
    o.encoding = 65002;
    o.ordt = Be16('q');
    return o;
  }());
  Put32(big, 168, 0x7FFFFFFF);
  CGuideIndex clipped;
  ASSERT_EQ(clipped.ParseIndexHeader(big, &entries, &cncx), 0);
  EXPECT_EQ(clipped.OrdtMap(), "q");
}

TEST(IndexEntries, DecodesEachKindAndSkipsBadEntries) {
  CChunkIndex chunks = ReadOne<CChunkIndex>(
      kChunkTags, {Entry("0000000123", "\x0F", Varints({7, 1, 2, 300, 40})),
                   Entry("0000000200", "\x0E", Varints({7, 1, 2, 300})),  // wrong control byte
                   Entry("0000000300", "\x0F", Varints({7, 1})),          // values missing
                   std::string("\x00\x0F", 2),                             // empty name
                   std::string("\x09" "ab", 3)});                          // name longer than entry
  ASSERT_EQ(chunks.m_Entries.size(), 1u);
  const ChunkIndexEntry& c = chunks.m_Entries[0];
  EXPECT_EQ(c.nInsertPos, 123);
  EXPECT_EQ(c.nCncxOffset, 7);
  EXPECT_EQ(c.nFileNumber, 1);
  EXPECT_EQ(c.nSequence, 2);
  EXPECT_EQ(c.nStartOffset, 300);
  EXPECT_EQ(c.nLength, 40);

  CSkelIndex skels = ReadOne<CSkelIndex>(
      {{1, 1, 3, 0}, {6, 2, 12, 0}, {0, 0, 0, 1}},
      {Entry("SKEL0000000012", "\x0A", Varints({3, 3, 5000, 900, 5000, 900})),
       Entry("SKEL", "\x0A", Varints({1, 1, 0, 10, 0, 10})), Entry("SKEL1", "\x0B", Varints({1, 1, 0, 1}))});
  ASSERT_EQ(skels.m_Entries.size(), 2u);
  EXPECT_EQ(skels.m_Entries[0].nSkelNumber, 12);
  EXPECT_EQ(skels.m_Entries[0].nChunkCount, 3);
  EXPECT_EQ(skels.m_Entries[0].nStartOffset, 5000);  // a two-byte count copy is skipped whole
  EXPECT_EQ(skels.m_Entries[0].nLength, 900);
  EXPECT_EQ(skels.m_Entries[1].nSkelNumber, 0);

  CGuideIndex guide = ReadOne<CGuideIndex>({{1, 1, 1, 0}, {6, 2, 2, 0}, {0, 0, 0, 1}},
                                           {Entry("toc", "\x03", Varints({0x10005, 2, 77})),
                                            Entry("text", "\x01", Varints({1}))});
  ASSERT_EQ(guide.m_Entries.size(), 1u);
  EXPECT_EQ(guide.m_Entries[0].strType, "toc");
  EXPECT_EQ(guide.m_Entries[0].nCncxOffset, 0x10005);
  EXPECT_EQ(guide.m_Entries[0].nFid, 2);
  EXPECT_EQ(guide.m_Entries[0].nOff, 77);

  // NCX: values follow the tag table; absent tags keep -1.
  CNcxIndexMobi ncx = ReadOne<CNcxIndexMobi>(
      kNcxTags, {Entry("0", "\x0D", Varints({10, 20, 1})),                       // tags 1, 3, 4
                 Entry("1", "\xFF", Varints({30, 5, 40, 1, 0, 2, 3, 4, 99})),    // all tags
                 Entry("2", "\x8F", Varints({1, 2, 3}))});                       // values run out
  ASSERT_EQ(ncx.m_Entries.size(), 3u);
  const NcxIndexEntry& a = ncx.m_Entries[0];
  EXPECT_EQ(a.strName, "0");
  EXPECT_EQ(a.nPos, 10);
  EXPECT_EQ(a.nCncxOffset, 20);
  EXPECT_EQ(a.nDepth, 1);
  EXPECT_EQ(a.nParent, -1);
  EXPECT_EQ(a.nFirstChild, -1);
  EXPECT_EQ(a.nLastChild, -1);
  EXPECT_EQ(a.nFid, -1);
  EXPECT_EQ(a.nOff, -1);
  const NcxIndexEntry& b = ncx.m_Entries[1];
  EXPECT_EQ(b.nLength, 5);
  EXPECT_EQ(b.nParent, 0);
  EXPECT_EQ(b.nFirstChild, 2);
  EXPECT_EQ(b.nLastChild, 3);
  EXPECT_EQ(b.nFid, 4);
  EXPECT_EQ(b.nOff, 99);
  EXPECT_EQ(ncx.m_Entries[2].nDepth, 0);
  EXPECT_EQ(ncx.m_Entries[2].nCncxOffset, 3);

  // Two control bytes: the second list is read against the second byte.
  HeaderOptions two;
  two.controlBytes = 2;
  CNcxIndexMobi twoBytes = ReadOne<CNcxIndexMobi>(
      {{1, 1, 1, 0}, {0, 0, 0, 1}, {21, 1, 1, 0}, {0, 0, 0, 1}},
      {Entry("7", std::string("\x01\x01", 2), Varints({11, 6}))}, two);
  ASSERT_EQ(twoBytes.m_Entries.size(), 1u);
  EXPECT_EQ(twoBytes.m_Entries[0].nPos, 11);
  EXPECT_EQ(twoBytes.m_Entries[0].nParent, 6);
}

TEST(IndexEntries, ChecksIdxtAgainstTheRecord) {
  CChunkIndex index;
  uint32_t entries = 0, cncx = 0;
  ASSERT_EQ(index.ParseIndexHeader(HeaderRecord(kChunkTags, {}), &entries, &cncx), 0);
  const std::string a = Entry("0000000001", "\x0F", Varints({0, 0, 0, 0, 1}));
  const std::string b = Entry("0000000002", "\x0F", Varints({0, 0, 1, 1, 1}));
  const std::string c = Entry("0000000003", "\x0F", Varints({0, 0, 2, 2, 1}));

  EXPECT_EQ(index.ParseIndexEntries(EntryRecord({})), 0);
  EXPECT_TRUE(index.m_Entries.empty());

  // The first offset points outside the record: that entry is lost, the others are read.
  std::string record = EntryRecord({a, b, c});
  const uint32_t idxt = ByteCursor(record).u32beAt(20);
  record[idxt + 4] = static_cast<char>(0xF0);
  EXPECT_EQ(index.ParseIndexEntries(record), vexon::kErrMobiNcxRecord);
  ASSERT_EQ(index.m_Entries.size(), 2u);
  EXPECT_EQ(index.m_Entries[0].nInsertPos, 2);

  // Offsets that go backwards give no entry for the broken range.
  index.m_Entries.clear();
  record = EntryRecord({a, b, c});
  record[idxt + 7] = static_cast<char>(192);  // third offset back to the first
  index.ParseIndexEntries(record);
  EXPECT_EQ(index.m_Entries.size(), 2u);

  // An entry count past the IDXT block, an IDXT offset past the record, no IDXT magic.
  std::string tooMany = EntryRecord({a});
  Put32(tooMany, 24, 0xFFFFFFFF);
  std::string idxtPast = EntryRecord({a});
  Put32(idxtPast, 20, 0xFFFFFFF0);
  std::string noMagic = EntryRecord({a});
  noMagic[ByteCursor(noMagic).u32beAt(20)] = 'x';
  index.m_Entries.clear();
  for (const std::string& r : {tooMany, idxtPast, noMagic}) {
    EXPECT_EQ(index.ParseIndexEntries(r), vexon::kErrMobiNcxRecord);
    EXPECT_EQ(CIndex::CountIndexEntries(r), 0u);
  }
  EXPECT_TRUE(index.m_Entries.empty());

  // The count that sizes the entry list: the IDXT's, never more than the bytes before it can hold.
  EXPECT_EQ(CIndex::CountIndexEntries(EntryRecord({a, b, c})), 3u);
  EXPECT_EQ(CIndex::CountIndexEntries(EntryRecord({})), 0u);
  EXPECT_EQ(CIndex::CountIndexEntries("INDX"), 0u);
  std::string claims = EntryRecord({a});
  const uint32_t at = ByteCursor(claims).u32beAt(20);
  claims.append(2 * 40000, '\0');  // room for 40000 IDXT offsets
  Put32(claims, 24, 40000);
  EXPECT_EQ(CIndex::CountIndexEntries(claims), at / 3);
}

TEST(IndexPart, SizesTheEntryListOnceForAllEntryRecords) {
  HeaderOptions o;
  o.entryRecords = 2;
  const std::vector<std::string> records = {
      HeaderRecord(kNcxTags, o),
      EntryRecord({Entry("0", "\x0D", Varints({0, 0, 0})), Entry("1", "\x0D", Varints({1, 0, 0})),
                   Entry("2", "\x0D", Varints({2, 0, 0}))}),
      EntryRecord({Entry("3", "\x0D", Varints({3, 0, 0})), Entry("4", "\x0D", Varints({4, 0, 0}))}),
  };
  CNcxIndexMobi ncx;
  int32_t record = 0;
  uint32_t cncx = 0;
  ASSERT_EQ(ReadIndex(Source(records), &record, &ncx, &cncx), 0);
  EXPECT_EQ(record, 2);
  ASSERT_EQ(ncx.m_Entries.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ncx.m_Entries[i].strName, std::to_string(i));
  EXPECT_EQ(ncx.m_Entries.capacity(), 5u);  // one allocation, not a growing list

  // Records claiming more entries than any book has size nothing ahead: the list holds what could
  // be read (here the one entry each record's last offset spans), with no room set aside.
  std::string claims = EntryRecord({});
  Put32(claims, 20, 200000);  // IDXT at 200000, 40000 offsets of 0 behind it
  claims.resize(200000, '\0');
  claims += "IDXT" + std::string(2 * 40000, '\0');
  Put32(claims, 24, 40000);
  ASSERT_EQ(CIndex::CountIndexEntries(claims), 40000u);
  CNcxIndexMobi big;
  record = 0;
  ASSERT_EQ(ReadIndex(Source({records[0], claims, claims}), &record, &big, &cncx), 0);
  EXPECT_EQ(big.m_Entries.size(), 2u);
  EXPECT_LE(big.m_Entries.capacity(), 2u);
}

TEST(IndexCncx, ResolvesRecordAndPositionWithRunningBaseFallback) {
  std::string first = CncxString("Before") + CncxString("After");
  std::string second = CncxString(std::string(200, 'L')) + CncxString("Chapter 2");
  const int32_t afterOffset = static_cast<int32_t>(CncxString("Before").size());
  const int32_t chapter2 = 0x10000 + static_cast<int32_t>(CncxString(std::string(200, 'L')).size());
  {
    CCncxResolver r({first, second});
    std::string s;
    EXPECT_TRUE(r.Resolve(0x10000, CncxKind::kLabel, &s));
    EXPECT_EQ(s, std::string(200, 'L'));  // two-byte length prefix read whole
    EXPECT_TRUE(r.Resolve(afterOffset, CncxKind::kLabel, &s));  // back into the first record
    EXPECT_EQ(s, "After");
    EXPECT_TRUE(r.Resolve(chapter2, CncxKind::kLabel, &s));
    EXPECT_EQ(s, "Chapter 2");
    EXPECT_FALSE(r.Resolve(-1, CncxKind::kLabel, &s));
  }
  {
    // Offsets that run on across records: the second record continues at the first one's end.
    std::string a = CncxString("One") + CncxString("Two");
    std::string b = CncxString("Three");
    CCncxResolver r({a, b});
    std::string s;
    EXPECT_TRUE(r.Resolve(0, CncxKind::kLabel, &s));
    EXPECT_EQ(s, "One");
    EXPECT_TRUE(r.Resolve(static_cast<int32_t>(a.size()), CncxKind::kLabel, &s));
    EXPECT_EQ(s, "Three");
  }
  {
    // A label whose length runs past its record is passed over.
    CCncxResolver r({std::string("\x85" "ab", 3)});
    std::string s;
    EXPECT_FALSE(r.Resolve(0, CncxKind::kLabel, &s));
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(r.Resolve(0x50000, CncxKind::kLabel, &s));  // no such record, none to run on to
    EXPECT_FALSE(r.Resolve(0x10000, CncxKind::kText, &s));
  }
}

TEST(IndexToc, KeepsLabelledEntriesWithConsistentLinks) {
  std::vector<NcxIndexEntry> e(6);
  auto links = [&](int i, int parent, int first, int last) {
    e[i].nParent = parent;
    e[i].nFirstChild = first;
    e[i].nLastChild = last;
  };
  links(0, -1, 1, 3);
  links(1, 0, -1, -1);
  links(2, 0, -1, -1);  // no label: dropped
  links(3, 0, 3, 3);    // child of itself
  links(4, 9, 99, 5);   // out of range
  links(5, 5, -1, -1);  // parent of itself
  std::vector<NcxIndexEntry> toc = KeepLabelledTocEntries(e, {true, true, false, true, true, true});
  ASSERT_EQ(toc.size(), 5u);
  EXPECT_EQ(toc[0].nFirstChild, 1);
  EXPECT_EQ(toc[0].nLastChild, 2);  // element 3 is now at position 2
  EXPECT_EQ(toc[2].nParent, 0);
  EXPECT_EQ(toc[2].nFirstChild, -1);
  EXPECT_EQ(toc[3].nParent, -1);
  EXPECT_EQ(toc[3].nFirstChild, -1);
  EXPECT_EQ(toc[4].nParent, -1);
  // A child pointing at a dropped element loses the link.
  std::vector<NcxIndexEntry> two(2);
  two[0].nFirstChild = two[0].nLastChild = 1;
  EXPECT_EQ(KeepLabelledTocEntries(two, {true, false})[0].nFirstChild, -1);
}

TEST(IndexPart, ReadsEveryIndexOfAPart) {
  HeaderOptions ncxHeader;
  ncxHeader.cncxRecords = 1;
  HeaderOptions guideHeader;
  guideHeader.cncxRecords = 1;
  std::vector<std::string> records = {
      "record 0",
      // 1..3 NCX index: header, entries, CNCX
      HeaderRecord(kNcxTags, ncxHeader),
      EntryRecord({Entry("0", "\xEF", Varints({0, 10, 0, 0, 1, 1, 0, 0})),
                   Entry("1", "\x9F", Varints({10, 5, 5, 1, 0, 0, 10}))}),
      CncxString("Part") + CncxString("Sub"),
      // 4..5 skeleton index
      HeaderRecord({{1, 1, 3, 0}, {6, 2, 12, 0}, {0, 0, 0, 1}}, {}),
      EntryRecord({Entry("SKEL0000000000", "\x0A", Varints({1, 1, 0, 50, 0, 50}))}),
      // 6..7 guide index (no CNCX record behind it)
      HeaderRecord({{1, 1, 1, 0}, {6, 2, 2, 0}, {0, 0, 0, 1}}, guideHeader),
      EntryRecord({Entry("toc", "\x03", Varints({0, 0, 0}))}),
  };
  IndexRecordSource source = Source(records);

  CNcxIndexMobi ncx;
  CChunkIndex chunk;
  CSkelIndex skel;
  CGuideIndex guide;
  PartIndexes indexes{&ncx, &chunk, &skel, &guide};
  PartIndexResults results;
  ASSERT_EQ(ReadPartIndexes(source, MobiHeader(264, 1, 0, 4, 6), true, indexes, &results), 0);
  ASSERT_EQ(results.toc.size(), 2u);
  EXPECT_EQ(results.toc[0].strLabel, "Part");
  EXPECT_EQ(results.toc[0].nFirstChild, 1);
  EXPECT_EQ(results.toc[1].strLabel, "Sub");
  EXPECT_EQ(results.toc[1].nParent, 0);
  EXPECT_EQ(results.toc[1].nFid, 0);
  EXPECT_EQ(results.toc[1].nOff, 10);
  ASSERT_EQ(skel.m_Entries.size(), 1u);
  EXPECT_EQ(skel.m_Entries[0].nLength, 50);
  // The guide title is missing (its CNCX record does not exist): no guide entry survives.
  EXPECT_EQ(guide.m_Entries.size(), 1u);
  EXPECT_TRUE(results.guide.empty());

  // A KF7 part reads at most the NCX index.
  CSkelIndex skel7;
  PartIndexResults kf7;
  CNcxIndexMobi ncx7;
  ASSERT_EQ(ReadPartIndexes(source, MobiHeader(264, 1, 0, 4, 6), false, {&ncx7, &chunk, &skel7, &guide}, &kf7), 0);
  EXPECT_EQ(kf7.toc.size(), 2u);
  EXPECT_TRUE(skel7.m_Entries.empty());

  // A MOBI header shorter than 232 bytes reads no index at all.
  CNcxIndexMobi none;
  PartIndexResults empty;
  EXPECT_EQ(ReadPartIndexes(source, MobiHeader(228, 0), true, {&none, nullptr, nullptr, nullptr}, &empty), 0);
  EXPECT_TRUE(none.m_Entries.empty());

  // An index that fails ends the walk with its code and leaves no table of contents.
  CNcxIndexMobi ncx2;
  CSkelIndex skel2;
  PartIndexResults failed;
  EXPECT_EQ(ReadPartIndexes(source, MobiHeader(264, 1, 0, 2), true, {&ncx2, nullptr, &skel2, nullptr}, &failed),
            vexon::kErrMobiNcxRecord);
  EXPECT_TRUE(failed.toc.empty());
  // An index record past the part's last record.
  CNcxIndexMobi ncx3;
  EXPECT_EQ(ReadPartIndexes(source, MobiHeader(264, 0x7FFFFFFF), false, {&ncx3, nullptr, nullptr, nullptr}, &failed),
            vexon::kErrMobiNcxRecord);
}

TEST(IndexPart, BoundsCountsByThePartsRecords) {
  // Header claims 1000 entry records and 1000 CNCX records; the walk stops at the first record
  // that is not an index record and the CNCX records at the end of the part.
  HeaderOptions o;
  o.entryRecords = 1000;
  o.cncxRecords = 1000;
  std::vector<std::string> records = {
      HeaderRecord(kNcxTags, o),
      EntryRecord({Entry("0", "\x0D", Varints({0, 0, 0}))}),
      CncxString("Only"),
  };
  IndexRecordSource source = Source(records);
  CNcxIndexMobi ncx;
  int32_t record = 0;
  uint32_t cncx = 0;
  ASSERT_EQ(ReadIndex(source, &record, &ncx, &cncx), 0);
  EXPECT_EQ(record, 1);
  EXPECT_EQ(cncx, 1u);
  EXPECT_EQ(ReadCncxRecords(source, record, cncx).size(), 1u);
  // A header record count of 0 gives an index without elements.
  o.entryRecords = 0;
  CNcxIndexMobi empty;
  record = 0;
  records[0] = HeaderRecord(kNcxTags, o);
  ASSERT_EQ(ReadIndex(Source(records), &record, &empty, &cncx), 0);
  EXPECT_TRUE(empty.m_Entries.empty());
}

TEST(IndexEntries, LogsAWrongControlByte) {
  const std::string work = testsupport::ScratchDir("index-log") + "job/";
  vexon::CLogger logger;
  ASSERT_EQ(logger.Init(work, "book.azw3", 1), 0);
  CSkelIndex skel;
  skel.SetLogger(&logger);
  uint32_t entries = 0, cncx = 0;
  ASSERT_EQ(skel.ParseIndexHeader(HeaderRecord({{1, 1, 3, 0}, {6, 2, 12, 0}, {0, 0, 0, 1}}, {}), &entries, &cncx), 0);
  skel.ParseIndexEntries(EntryRecord({Entry("SKEL0000000001", "\x0B", Varints({1, 1, 0, 5, 0, 5}))}));
  EXPECT_TRUE(skel.m_Entries.empty());
  const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
  EXPECT_NE(log.find("][CSkelIndex::GetItemOne] Skel ControlByte != 10\r\n please send the book to "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("src/mobi/common/IndexSkel:"), std::string::npos);
}
