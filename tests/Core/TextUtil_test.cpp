/*
 * Checks the text helpers on exact bytes: conversion between UTF-8 and UTF-16, cleaning and
 * escaping, searching and trimming, image type detection, and byte order and date packing. Input
 * and expected output are mostly written as byte values, so the results do not depend on the
 * encoding of the source. Several helpers change their argument in place, and for these the tests
 * work on a copy and then inspect it.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/TextUtil.h"

using namespace vexon;

namespace {
// Takes ints because byte values above 0x7F would be a narrowing error in a list of signed chars.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}
// The encoder returns the number of bytes written and adds no terminator that this relies on; a
// count of 0 gives an empty string.
std::string Enc(uint32_t cp) {
  char buf[6];
  int n = EncodeUtf8(cp, buf);
  return std::string(buf, static_cast<size_t>(n));
}
}  // namespace

TEST(TextUtil, EncodeUtf8) {
  EXPECT_EQ(Enc(0x41), "A");
  EXPECT_EQ(Enc(0xE9), Bytes({0xC3, 0xA9}));
  EXPECT_EQ(Enc(0x20AC), Bytes({0xE2, 0x82, 0xAC}));
  EXPECT_EQ(Enc(0x1F600), Bytes({0xF0, 0x9F, 0x98, 0x80}));
  // No invalid UTF-8: surrogates and values beyond Unicode become U+FFFD.
  const std::string fffd = Bytes({0xEF, 0xBF, 0xBD});
  EXPECT_EQ(Enc(0xD800), fffd);
  EXPECT_EQ(Enc(0x110000), fffd);
  EXPECT_EQ(Enc(0x7FFFFFFF), fffd);
  // The limit lies at the top bit: 0x7FFFFFFF still gives U+FFFD, while 0x80000000 writes no bytes
  // at all.
  EXPECT_EQ(Enc(0x80000000u), "");
}

TEST(TextUtil, Utf8AndUtf16RoundTrip) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
  std::u16string wide = Utf8ToWide(text);
  EXPECT_EQ(wide, (std::u16string{u'A', 0xE9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(WideToUtf8(wide), text);
  EXPECT_EQ(AnsiToWide(text.c_str()), wide);
  // The cast picks the pointer overload, for which null counts as empty text.
  EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), u"");
}

TEST(TextUtil, InvalidInputBecomesReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Broken UTF-8: a lone continuation byte, a cut sequence, an overlong form, an encoded surrogate.
  EXPECT_EQ(Utf8ToWide(std::string("a\x80" "b")), (std::u16string{u'a', 0xFFFD, u'b'}));
  // One replacement is made per bad byte, not per sequence: these two bytes give two, and the
  // encoded surrogate below gives three.
  EXPECT_EQ(Utf8ToWide(std::string("\xE2\x82")), (std::u16string{0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf8ToWide(std::string("\xC0\xAF")), (std::u16string{0xFFFD, 0xFFFD}));
  EXPECT_EQ(Utf8ToWide(std::string("\xED\xA0\x80")).size(), 3u);
  // Lone surrogates in UTF-16.
  EXPECT_EQ(WideToUtf8(std::u16string{u'x', 0xD800}), "x" + fffd);
  EXPECT_EQ(WideToUtf8(std::u16string{0xDC00, u'y'}), fffd + "y");
  // The first unit has no partner and is replaced. The second pairs with 0xDC00 and becomes
  // U+10000, so a failed pair must not swallow the unit after it.
  EXPECT_EQ(WideToUtf8(std::u16string{0xD800, 0xD800, 0xDC00}), fffd + "\xF0\x90\x80\x80");
  EXPECT_TRUE(IsValidUtf8(WideToUtf8(std::u16string{0xDBFF, 0xDFFF, 0xDFFF})));
}

TEST(TextUtil, Utf16BytesToUtf8) {
  // The two-byte mark selects the byte order and is not part of the output. Text without a mark,
  // or with nothing after it, comes back unchanged.
  struct Case {
    std::string in, out;
  } cases[] = {
      {Bytes({0xFF, 0xFE, 0x41, 0x00, 0xAC, 0x20}), "A\xE2\x82\xAC"},
      {Bytes({0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}), "A\xE2\x82\xAC"},
      {Bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},  // a pair is combined
      {Bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), "\xEF\xBF\xBD" "A"},   // lone surrogate
      {Bytes({0xFF, 0xFE, 0x41}), "A"},                                     // odd last byte
      {Bytes({0xFF, 0xFE}), Bytes({0xFF, 0xFE})},                           // mark alone
      {"plain", "plain"},                                                   // no mark
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.out);
}

TEST(TextUtil, StripInvalidUtf8) {
  // Only the bad bytes go: after the lead byte C3 the '(' is no continuation, so C3 is dropped and
  // '(' kept. NUL and form feed are removed, while tab, line feed, vertical tab and carriage
  // return stay.
  struct Case {
    std::string in, out;
  } cases[] = {
      {Bytes({0x41, 0xC3, 0x28, 0x42}), "A(B"},
      {Bytes({0x41, 0x0C, 0x42}), "AB"},
      {std::string("a\0b", 3), "ab"},
      {"t\tl\nv\vr\r", "t\tl\nv\vr\r"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"x\xE2\x82", "x"},                  // cut sequence: lead and stray continuation erased
      {"\xFE\xFFok", "ok"},
      {"\xED\xA0\x80z", "z"},              // encoded surrogate
      {"\xF8\x88\x80\x80\x80z", "z"},      // five-byte form
      {"\xC0\xAFz", "z"},                  // overlong
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    StripInvalidUtf8(s);
    EXPECT_EQ(s, c.out);
    EXPECT_TRUE(IsValidUtf8(s));
  }
  // The length is given because the literal holds NULs, at which the plain constructor would stop.
  std::string n("a\0\0b\0", 5);
  StripNulBytes(n);
  EXPECT_EQ(n, "ab");
}

TEST(TextUtil, EscapingAndEntities) {
  // Existing &amp; and &lt; are left alone, so escaping twice does not double them. In the last
  // case &apos; and &#160; are not recognised, and their ampersand is escaped.
  struct Case {
    std::string in, out;
  } escapes[] = {
      {"a&b<c", "a&amp;b&lt;c"},
      {"&amp;", "&amp;"},
      {"\"q\" >", "&quot;q&quot; &gt;"},
      {"&apos;&#160;&lt;&", "&amp;apos;&amp;#160;&lt;&amp;"},
  };
  for (const Case& c : escapes) EXPECT_EQ(XmlEscaped(c.in), c.out);

  // "&amp;lt;" ends as "<": the ampersand is restored first and the entity this forms is then
  // resolved in the same call.
  struct Case2 {
    std::string in, out;
  } unescapes[] = {
      {"x&nbsp;y", "xy"},
      {"a&#160;b&#xA0;c", "a b c"},
      {"&amp;lt;", "<"},
      {"&quot;&gt;&lt;", "\">" "<"},
  };
  for (const Case2& c : unescapes) {
    std::string s = c.in;
    UnescapeEntities(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(TextUtil, ReplaceTrimCase) {
  std::string s = "aaa";
  // Inserted text is not searched again, or replacing "a" by "aa" would not end. An empty search
  // text changes nothing.
  ReplaceAll(s, "a", "aa");
  EXPECT_EQ(s, "aaaaaa");
  s = "abc";
  ReplaceAll(s, "", "x");
  EXPECT_EQ(s, "abc");
  s = "a--b--";
  ReplaceAll(s, "--", "-");
  EXPECT_EQ(s, "a-b-");

  // The two ends differ: the front loses only the given character, while the back loses blanks as
  // well. So " & a &" keeps its leading blank but loses both the last '&' and the blank before it.
  struct Case {
    std::string in;
    char c;
    std::string out;
  } trims[] = {{" a ", ' ', "a"}, {" & a &", '&', " & a"}, {"&&x &  ", '&', "x"}, {"", 'x', ""},
               {"xxx", 'x', ""}};
  for (const Case& t : trims) {
    std::string v = t.in;
    TrimChar(v, t.c);
    EXPECT_EQ(v, t.out) << "[" << t.in << "]";
  }

  char buf[] = "MiXeD.EPUB";
  EXPECT_STREQ(StrToLower(buf), "mixed.epub");
  EXPECT_STREQ(StrToUpper(buf), "MIXED.EPUB");
  const char* hay = "one two";
  EXPECT_EQ(FindSubString(hay, "two"), hay + 4);
  EXPECT_EQ(FindSubString(hay, ""), hay);
  EXPECT_EQ(FindSubString(hay, "three"), nullptr);

  std::string q = "\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x98s\xE2\x80\x99";
  // Double quotes U+201C and U+201D become the corner brackets U+300C and U+300D, single ones the
  // white corner brackets U+300E and U+300F.
  ReplaceQuotesForVertical(q);
  EXPECT_EQ(q, "\xE3\x80\x8Cq\xE3\x80\x8D \xE3\x80\x8Es\xE3\x80\x8F");
}

TEST(TextUtil, ImageTypes) {
  // Fills up with NULs to an exact size, because detection also depends on length: a GIF of 20
  // bytes is accepted and one of 19 is not.
  auto pad = [](std::string head, size_t size) {
    head.resize(size, '\0');
    return head;
  };
  struct Case {
    std::string bytes;
    const char* type;
  } cases[] = {
      {pad("GIF89a", 20), "gif"},
      {pad("GIF89a", 19), ""},
      {pad("GIF87a", 32), "gif"},
      {pad(Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), 24), "png"},
      {pad("BM", 24), "bmp"},
      {pad(Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}), 24), "jpg"},
      {pad(Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0, 16, 'E', 'x', 'i', 'f'}), 24), "jpg"},
      // A bare JPEG recognised by its end marker near the end (trailing NULs skipped).
      {Bytes({0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xFF, 0xD9, 0, 0}),
       "jpg"},
      {pad(Bytes({0xFF, 0xD8, 0xFF, 0xDB}), 40), ""},
      {pad("hello world", 40), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetImageType(c.bytes.data(), c.bytes.size()), c.type);
  EXPECT_EQ(GetImageType(nullptr, 100), "");
}

TEST(TextUtil, BytesAndDates) {
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  EXPECT_EQ(SwapBytes16(0x1122), 0x2211);
  EXPECT_EQ(ReadBigEndian64(Bytes({1, 2, 3, 4, 5, 6, 7, 8}).data()), 0x0102030405060708ull);

  uint16_t date = 0, time = 0;
  MakeDosDateTime(2016, 6, 3, 14, 35, 59, &date, &time);
  // Time packs hour, minute and half seconds: 14<<11 | 35<<5 | 59/2 = 0x747D, so the odd second is
  // lost. The date is (2016-1980)<<9 | 6<<5 | 3 = 0x48C3.
  EXPECT_EQ(time, 0x747D);
  EXPECT_EQ(date, 0x48C3);
  GetDosDateTime(&date, &time);
  EXPECT_GE(date >> 9, 2020 - 1980);

  std::string today = GetTodayDate();
  ASSERT_EQ(today.size(), 10u);
  EXPECT_EQ(today[4], '-');
  EXPECT_EQ(today[7], '-');
  std::string fromYear = MakeDateFromYear(1999);
  // Only the year and the length are fixed here; month and day are left open.
  EXPECT_EQ(fromYear.substr(0, 5), "1999-");
  EXPECT_EQ(fromYear.size(), 10u);
}
