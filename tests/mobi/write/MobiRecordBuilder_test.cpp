#include <gtest/gtest.h>

#include "Core/ByteCursor.h"
#include "mobi/write/MobiRecordBuilder.h"

using namespace mobiwrite;
using vexon::ByteCursor;

namespace {

// The text a reader gets back: each record without its trailing byte and completing bytes.
std::string ReadBack(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) {
    if (r.size() <= 4 && r.find_first_not_of('\0') == std::string::npos) break;  // padding
    const size_t strip = (static_cast<uint8_t>(r.back()) & 3) + 1;
    text.append(r, 0, r.size() - strip);
  }
  return text;
}

}  // namespace

TEST(MobiWriterText, Utf8OverlapLength) {
  EXPECT_EQ(Utf8OverlapLength("ab\xE2", 3), 2);
  EXPECT_EQ(Utf8OverlapLength("ab\xE2\x82", 4), 1);
  EXPECT_EQ(Utf8OverlapLength("ab\xE2\x82\xAC", 5), 0);
  EXPECT_EQ(Utf8OverlapLength("a", 1), 0);
  EXPECT_EQ(Utf8OverlapLength("ab", 2), 0);
}

TEST(MobiWriterText, SlicesKeepCharactersWhole) {
  // Exactly 8,192 bytes: two records of 4,097 and a 2-byte padding record.
  std::vector<std::string> r = BuildTextRecords(std::string(8192, 'x'));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].size(), 4097u);
  EXPECT_EQ(r[0].back(), '\0');
  EXPECT_EQ(r[2], std::string(2, '\0'));

  // A 3-byte character cut after its first byte: the record carries the two missing bytes, its
  // trailing byte says 2, and the next record's trailing byte repeats it in its high bits.
  std::string text = std::string(4095, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
  r = BuildTextRecords(text);
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[0].size(), 4096u + 2 + 1);
  EXPECT_EQ(r[0].substr(4095, 3), "\xE2\x82\xAC");
  EXPECT_EQ(static_cast<uint8_t>(r[0].back()), 2);
  EXPECT_EQ(r[1].substr(0, 2), "\x82\xAC");
  EXPECT_EQ(static_cast<uint8_t>(r[1].back()), 0x20);
  EXPECT_EQ(ReadBack(r), text);

  uint64_t total = 0;
  for (const std::string& rec : r) total += rec.size();
  EXPECT_EQ(total % 4, 0u);

  // Broken sequences never store a count above 3 and still read back unchanged.
  for (const std::string& tail : {std::string("\xFC\x80", 2), std::string("\xC2\x80\x80\x80", 4),
                                  std::string("\x80\x80\x80\x80\x80", 5)}) {
    std::string broken = std::string(4096 - tail.size(), 'c') + tail + std::string(8, '\x80');
    std::vector<std::string> out = BuildTextRecords(broken);
    EXPECT_LE(static_cast<uint8_t>(out[0].back()) & 0x0F, 3);
    EXPECT_EQ(ReadBack(out), broken);
  }
  // Characters cut at every boundary of many records (the records are laid out in the text's own
  // room, each ahead of bytes the ones before it still read): each record carries its slice and the
  // bytes its trailing byte counts, and the whole reads back.
  std::string euros;
  for (int i = 0; i < 7000; ++i) euros += "\xE2\x82\xAC";
  r = BuildTextRecords(euros);
  ASSERT_EQ(r.size(), 6u);
  int previous = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    const size_t slice = std::min<size_t>(4096, euros.size() - k * 4096);
    const int count = static_cast<uint8_t>(r[k].back()) & 0x0F;
    EXPECT_EQ(static_cast<uint8_t>(r[k].back()) >> 4, previous) << k;
    ASSERT_EQ(r[k].size(), slice + count + 1) << k;
    EXPECT_EQ(r[k].substr(0, slice + count), euros.substr(k * 4096, slice + count)) << k;
    previous = count;
  }
  EXPECT_EQ(ReadBack(r), euros);

  // Nothing to complete after the end of the text.
  r = BuildTextRecords("ab\xE2");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], std::string("ab\xE2\x00", 4));
  EXPECT_TRUE(BuildTextRecords("").empty());
}

TEST(MobiWriterRecords, ExthFlisFcisAndEof) {
  const std::string nine(9, 'v');
  std::string exth = BuildExthBlock({{100, nine}, {101, nine}, {503, nine}});
  EXPECT_EQ(exth.size(), 68u);  // 12 + 3 x 17 = 63, padded with 5 zero bytes
  ByteCursor e(exth);
  EXPECT_EQ(e.bytesAt(0, 4), "EXTH");
  EXPECT_EQ(e.u32beAt(4), 68u);
  EXPECT_EQ(e.u32beAt(8), 3u);
  EXPECT_EQ(e.u32beAt(12), 100u);
  EXPECT_EQ(e.u32beAt(16), 17u);
  EXPECT_EQ(exth.substr(63), std::string(5, '\0'));
  EXPECT_EQ(BuildExthBlock({}).size(), 16u);  // remainder 0: four zero bytes

  const std::string flis = BuildFlisRecord();
  EXPECT_EQ(flis, std::string("FLIS\0\0\0\x08\0\x41\0\0\0\0\0\0\xFF\xFF\xFF\xFF\0\x01\0\x03\0\0\0\x03\0\0\0\x01"
                              "\xFF\xFF\xFF\xFF", 36));
  const std::string fcis = BuildFcisRecord(0x01020304);
  ASSERT_EQ(fcis.size(), 44u);
  ByteCursor f(fcis);
  EXPECT_EQ(f.u32beAt(4), 20u);
  EXPECT_EQ(f.u32beAt(8), 16u);
  EXPECT_EQ(f.u32beAt(12), 1u);
  EXPECT_EQ(f.u32beAt(20), 0x01020304u);
  EXPECT_EQ(f.u32beAt(28), 32u);
  EXPECT_EQ(f.u32beAt(32), 8u);
  EXPECT_EQ(f.u16beAt(36), 1u);
  EXPECT_EQ(f.u16beAt(38), 1u);
  EXPECT_EQ(EofRecord(), "\xE9\x8E\x0D\x0A");
}

TEST(MobiWriterRecords, Record0Fields) {
  Record0Fields f;
  f.nTextLength = 10000;
  f.nTextRecords = 3;
  f.nIndexRecords = 0;
  f.nResources = 4;
  const std::string exth = BuildExthBlock({{503, "Title"}});
  std::string r = BuildRecord0(f, exth, "Title");
  ASSERT_EQ(r.size(), 1024u);
  ByteCursor c(r);
  EXPECT_EQ(c.u16beAt(0), 1u);
  EXPECT_EQ(c.u32beAt(4), 10000u);
  EXPECT_EQ(c.u16beAt(8), 3u);
  EXPECT_EQ(c.u16beAt(10), 4096u);
  EXPECT_EQ(c.bytesAt(16, 4), "MOBI");
  EXPECT_EQ(c.u32beAt(20), 264u);
  EXPECT_EQ(c.u32beAt(28), 65001u);
  EXPECT_EQ(c.u32beAt(36), 7u);
  EXPECT_EQ(c.u32beAt(40), 0xFFFFFFFFu);
  EXPECT_EQ(c.u32beAt(76), 0xFFFFFFFFu);
  EXPECT_EQ(c.u32beAt(80), 0xFFFFFFFFu);   // no index records: no first non-book record
  EXPECT_EQ(c.u32beAt(84), 280u + exth.size());
  EXPECT_EQ(c.u32beAt(88), 5u);
  EXPECT_EQ(r.substr(280 + exth.size(), 5), "Title");
  EXPECT_EQ(c.u32beAt(104), 7u);
  EXPECT_EQ(c.u32beAt(108), 4u);           // first image: c + 1
  EXPECT_EQ(c.u32beAt(128), 0x50u);
  // u = n + c + 1 + r = 8: content records 1 to 7, FLIS 8, FCIS 9.
  EXPECT_EQ(c.u16beAt(192), 1u);
  EXPECT_EQ(c.u16beAt(194), 7u);
  EXPECT_EQ(c.u32beAt(196), 1u);
  EXPECT_EQ(c.u32beAt(200), 9u);
  EXPECT_EQ(c.u32beAt(208), 8u);
  EXPECT_EQ(c.u16beAt(242), 1u);
  for (uint64_t off : {244, 248, 252, 256, 260, 264, 272}) EXPECT_EQ(c.u32beAt(off), 0xFFFFFFFFu) << off;
  EXPECT_EQ(r.substr(280, exth.size()), exth);

  // A KF8 part with index records and flows, the KF8 half of a joined file.
  f.bKF8 = true;
  f.bSharedResources = true;
  f.nIndexRecords = 9;
  f.layout.nFonts = 1;
  f.layout.nSkelIndex = 3;
  f.layout.nNcxIndex = 6;
  f.layout.nFlowCount = 2;
  r = BuildRecord0(f, BuildExthBlock({}), "");
  ByteCursor k(r);
  EXPECT_EQ(k.u32beAt(36), 8u);
  EXPECT_EQ(k.u32beAt(80), 4u);
  EXPECT_EQ(k.u32beAt(88), 0u);  // no title
  EXPECT_EQ(k.u32beAt(108), 13u);
  EXPECT_EQ(k.u32beAt(128), 0x1050u);
  // u = 9 + 3 + 1 (+ 1 for the FDST record; shared resources are not counted) = 14
  EXPECT_EQ(k.u32beAt(192), 13u);
  EXPECT_EQ(k.u32beAt(196), 2u);
  EXPECT_EQ(k.u32beAt(200), 15u);
  EXPECT_EQ(k.u32beAt(208), 14u);
  EXPECT_EQ(k.u32beAt(244), 6u + 3 + 1);
  EXPECT_EQ(k.u32beAt(248), 4u);
  EXPECT_EQ(k.u32beAt(252), 3u + 3 + 1);
  EXPECT_EQ(k.u32beAt(260), 0xFFFFFFFFu);

  f.bKF8 = false;
  f.bSharedResources = false;
  f.bJoinedKF7 = true;
  f.layout = RecordLayout();
  EXPECT_EQ(ByteCursor(BuildRecord0(f, BuildExthBlock({}), "")).u32beAt(128), 0x850u);
}

TEST(MobiWriterRecords, PalmDbHeader) {
  std::string h;
  ASSERT_TRUE(BuildPalmDbHeader("A name that is longer than thirty-one bytes", {1024, 4097, 36}, &h));
  ASSERT_EQ(h.size(), 80u + 3 * 8);
  EXPECT_EQ(h.substr(0, 32), std::string("A name that is longer than thir") + '\0');
  EXPECT_EQ(h.substr(32, 28), std::string(28, '\0'));
  EXPECT_EQ(h.substr(60, 8), "BOOKMOBI");
  ByteCursor c(h);
  EXPECT_EQ(c.u16beAt(76), 3u);
  EXPECT_EQ(c.u32beAt(78), 104u);
  EXPECT_EQ(c.u32beAt(82), 0u);
  EXPECT_EQ(c.u32beAt(86), 104u + 1024);
  EXPECT_EQ(c.u32beAt(90), 2u);
  EXPECT_EQ(c.u32beAt(94), 104u + 1024 + 4097);
  EXPECT_EQ(c.u32beAt(98), 4u);
  EXPECT_EQ(c.u16beAt(102), 0u);

  // Records past the 16-bit count or the 32-bit offsets do not fit the format.
  EXPECT_FALSE(BuildPalmDbHeader("x", std::vector<uint64_t>(65536, 4), &h));
  EXPECT_TRUE(h.empty());
  EXPECT_TRUE(BuildPalmDbHeader("x", std::vector<uint64_t>(65535, 4), &h));
  EXPECT_FALSE(BuildPalmDbHeader("x", {0xFFFFFFF0u, 100}, &h));
}
