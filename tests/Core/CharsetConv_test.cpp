#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Core/CharsetConv.h"
#include "TestSupport.h"

using vexon::CharsetConv;

namespace {

// Debian's interpreter when present: it starts much faster than a version-manager shim.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// UTF-8 of a fixture text as Python decodes it (an independent decoder).
std::string PythonDecode(const std::string& path, const char* codec) {
  std::string out;
  int rc = testsupport::RunShell(Python() + std::string(" -c \"import sys; sys.stdout.buffer.write(open(sys.argv[1],'rb')"
                                             ".read().decode('") + codec + "').encode('utf-8'))\" '" + path + "'",
                                 &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

}  // namespace

TEST(CharsetConv, DetectsAndConvertsBookTexts) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    const char* codec;  // Python's name for the expected decoding
  } cases[] = {
      {"txt/utf8.txt", "utf-8"},         {"txt/utf8-bom.txt", "utf-8-sig"},
      {"txt/utf16le-bom.txt", "utf-16"}, {"txt/gbk.txt", "gbk"},
      {"txt/big5.txt", "big5"},          {"txt/windows-1251.txt", "cp1251"},
  };
  for (const auto& c : cases) {
    const std::string path = testsupport::Fixture(c.file);
    std::string in = testsupport::ReadFileBytes(path), out;
    ASSERT_FALSE(in.empty()) << c.file;
    CharsetConv conv;
    ASSERT_EQ(conv.ToUtf8(in, out), 0) << c.file;
    EXPECT_EQ(out, PythonDecode(path, c.codec)) << c.file;
  }
}

TEST(CharsetConv, ByteOrderMarksAndNulBytes) {
  CharsetConv conv;
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      // UTF-16 and UTF-32 keep their NUL bytes; surrogate pairs become one 4-byte character.
      {std::string("\xFF\xFE" "A\0\xAC\x20" "\x34\xD8\x1E\xDD", 10), "A\xE2\x82\xAC\xF0\x9D\x84\x9E"},
      {std::string("\xFE\xFF\0A\x20\xAC", 6), "A\xE2\x82\xAC"},
      {std::string("\xFF\xFE\0\0" "A\0\0\0" "\x1E\xD1\x01\0", 12), "A\xF0\x9D\x84\x9E"},
      {std::string("\0\0\xFE\xFF" "\0\0\0A", 8), "A"},
      // Anything else ends at its first NUL byte; a UTF-8 byte-order mark is dropped.
      {std::string("a\0b", 3), "a"},
      {"\xEF\xBB\xBFh\xC3\xA9llo w\xC3\xB6rld", "h\xC3\xA9llo w\xC3\xB6rld"},
      {"", ""},
  };
  for (auto& c : cases) {
    std::string in = c.in, out = "old";
    ASSERT_EQ(conv.ToUtf8(in, out), 0);
    EXPECT_EQ(out, c.want);
  }
}

TEST(CharsetConv, Windows1252TextWithPrintablesAbove0x80) {
  // Curly quotes and the euro sign sit where ISO-8859-1 has control characters.
  std::string in = Repeat("The caf\xE9 sold cr\xE8me br\xFBl\xE9" "e for 5\x80 \x93" "each\x94. ", 20);
  std::string out;
  CharsetConv conv;
  ASSERT_EQ(conv.ToUtf8(in, out), 0);
  EXPECT_NE(out.find("caf\xC3\xA9"), std::string::npos);
  EXPECT_NE(out.find("5\xE2\x82\xAC \xE2\x80\x9C" "each\xE2\x80\x9D"), std::string::npos) << out;
}

TEST(CharsetConv, PieceBoundariesLoseNothing) {
  CharsetConv conv;
  // 4,096 Cyrillic letters: 8,192 bytes of UTF-8.
  std::string cyr(4096, '\xE0'), out;
  ASSERT_EQ(conv.Convert("windows-1251", "utf-8", cyr, out), 0);
  EXPECT_EQ(out, Repeat("\xD0\xB0", 4096));
  // 4,000 euro signs fill the output buffer more than once.
  std::string euro(4000, '\x80');
  ASSERT_EQ(conv.Convert("windows-1252", "utf-8", euro, euro), 0);  // in and out the same string
  EXPECT_EQ(euro, Repeat("\xE2\x82\xAC", 4000));
}

TEST(CharsetConv, DropsIllegalAndUnmappableInputWithoutSpinning) {
  CharsetConv conv;
  std::string out;
  // Illegal bytes in the middle of UTF-8 are dropped, the rest survives.
  std::string bad = Repeat("ab\xFF\xFE" "c\xC3" "d", 3000) + "\xE4\xB8";  // ends in a cut sequence
  ASSERT_EQ(conv.Convert("utf-8", "utf-16le", bad, out), 0);
  EXPECT_EQ(out.size(), 3000u * 4 * 2);
  // A GBK text ending with the first byte of a two-byte character keeps everything before it.
  std::string gbk = "\xD6\xD0\xCE\xC4\xD6";
  ASSERT_EQ(conv.Convert("gbk", "utf-8", gbk, out), 0);
  EXPECT_EQ(out, "\xE4\xB8\xAD\xE6\x96\x87");
  // UTF-8 to windows-1252: representable characters map, others are dropped.
  ASSERT_EQ(conv.Convert("utf-8", "windows-1252", "caf\xC3\xA9 \xE4\xB8\xAD!", out), 0);
  EXPECT_EQ(out, "caf\xE9 !");
  // A lone surrogate in UTF-16 drops one unit and keeps the text aligned.
  std::string u16("\x41\x00\x00\xD8\x42\x00", 6);
  ASSERT_EQ(conv.Convert("utf-16le", "utf-8", u16, out), 0);
  EXPECT_EQ(out, "AB");
}

TEST(CharsetConv, UnknownNamesFailAndLeaveOutput) {
  CharsetConv conv;
  std::string out = "unchanged";
  EXPECT_EQ(conv.Convert("no-such-charset", "utf-8", "x", out), 0x05000002);
  EXPECT_EQ(conv.Convert("HZ-GB-2312", "utf-8", "x", out), 0x05000002);
  EXPECT_EQ(out, "unchanged");
  std::string name;
  EXPECT_EQ(conv.Detect("", name), 0);
  EXPECT_EQ(name, "ascii");
}

TEST(CharsetConv, WellFormedUtf8IsUtf8WhateverTheDetectorGuesses) {
  const struct {
    const char* what;
    std::string in;
    bool utf8;         // Detect answers UTF-8
    const char* want;  // ToUtf8's text; null where the detector's guess decides
  } cases[] = {
      {"one accented letter", "Short note about a caf\xC3\xA9.", true, "Short note about a caf\xC3\xA9."},
      {"byte-order mark only", "\xEF\xBB\xBFplain", true, "plain"},
      {"cut last character", "caf\xC3\xA9 \xE2\x80", true, "caf\xC3\xA9 "},
      // Not UTF-8: the detector decides.
      {"Latin-1 family", "Short note about a caf\xE9.", false, "Short note about a caf\xC3\xA9."},
      {"overlong form", "a\xC0\xAF", false, nullptr},
      {"surrogate", "a\xED\xA0\x80", false, nullptr},
      {"ASCII only", "plain", false, "plain"},
  };
  CharsetConv conv;
  for (const auto& c : cases) {
    std::string name, in = c.in, out;
    ASSERT_EQ(conv.Detect(c.in, name), 0) << c.what;
    EXPECT_EQ(c.utf8, name == "UTF-8") << c.what << ": " << name;
    ASSERT_EQ(conv.ToUtf8(in, out), 0) << c.what;
    if (c.want) {
      EXPECT_EQ(c.want, out) << c.what;
    }
  }
  // UTF-16 byte-order marks keep their meaning.
  std::string name;
  ASSERT_EQ(conv.Detect(std::string("\xFF\xFE" "A\0\xE9\0", 6), name), 0);
  EXPECT_STRCASEEQ("UTF-16", name.c_str());
}
