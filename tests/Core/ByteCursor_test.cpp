/*
 * Checks ByteCursor, a bounds-checked reader over a byte array, and the path functions that keep
 * relative names inside a base folder. The first test follows the error state through sequential
 * reads, the second covers absolute offsets and sub-ranges, and the last runs a table of names.
 */
#include <gtest/gtest.h>

#include "Core/ByteCursor.h"
#include "Core/SafePath.h"

using vexon::ByteCursor;

TEST(ByteCursor, ReadsAndKeepsFirstOverrun) {
  const unsigned char data[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  ByteCursor c(data, sizeof data);
  EXPECT_EQ(c.u16be(), 0x0102);
  EXPECT_EQ(c.u16le(), 0x0403);
  EXPECT_TRUE(c.ok());
  EXPECT_EQ(c.u32be(), 0u);  // only two bytes left
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.u8(), 0);      // sticky: nothing more is read
  // The failed four-byte read consumed nothing, so the position stays just behind the two u16
  // reads.
  EXPECT_EQ(c.pos(), 4u);
}

TEST(ByteCursor, AbsoluteReadsAndSubRanges) {
  const unsigned char data[] = {0xAA, 0x00, 0x00, 0x01, 0x00, 0xFF};
  ByteCursor c(data, sizeof data);
  EXPECT_EQ(c.u32beAt(1), 0x00000100u);
  EXPECT_TRUE(c.has(2, 4));
  EXPECT_FALSE(c.has(2, 5));
  // UINT64_MAX + 2 would wrap to 1 and look in range.
  EXPECT_FALSE(c.has(UINT64_MAX, 2));  // no wrap-around
  ByteCursor s = c.sub(4, 2);
  EXPECT_EQ(s.u16be(), 0x00FF);
  // 5 + UINT64_MAX wraps to 4, below the six-byte size, so only an overflow-proof check refuses
  // it.
  ByteCursor bad = c.sub(5, UINT64_MAX);
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(c.ok());
}

TEST(SafePath, ConfinesBookNames) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"OEBPS/Text/ch01.xhtml", true, "OEBPS/Text/ch01.xhtml"},
      {"a/./b//c", true, "a/b/c"},
      {"a\\b\\c.css", true, "a/b/c.css"},
      {"a/../b", true, "b"},
      {"a/../../x", false, ""},
      {"/abs", false, ""},
      {"../../evil", false, ""},
      {"a\\..\\..\\y", false, ""},
      {"C:/x", false, ""},
      {"./", false, ""},
      {"", false, ""},
  };
  for (const auto& k : cases) {
    std::string out;
    EXPECT_EQ(vexon::ConfineRelative(k.in, &out), k.ok) << k.in;
    EXPECT_EQ(out, k.out) << k.in;
  }
  std::string joined;
  EXPECT_TRUE(vexon::ConfinedJoin("/tmp/w", "x/y", &joined));
  EXPECT_EQ(joined, "/tmp/w/x/y");
  EXPECT_FALSE(vexon::ConfinedJoin("/tmp/w/", "../y", &joined));
}
