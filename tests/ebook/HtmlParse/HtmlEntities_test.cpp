// Entity normalisation and the generated table of named references.
#include <gtest/gtest.h>

#include <string>

#include "Core/TextUtil.h"
#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlEntities.h"

using namespace vexon;

namespace {

// The string is taken by value because NormalizeEntities rewrites its argument in place; this lets
// literals and the const keys of the name table be passed.
std::string Norm(std::string s, bool keepAmp) {
  NormalizeEntities(s, keepAmp);
  return s;
}

}  // namespace

TEST(HtmlEntities, Cases) {
  struct Case {
    const char* in;
    bool keepAmp;
    const char* out;
  };
  // Two rules are easy to miss. A numeric reference is decoded to UTF-8, so 8212 (0x2014) becomes
  // the bytes E2 80 94, but a decoded markup character comes back as a named reference. With
  // keepAmp false, "&amp;lt;" loses one level of escaping and bare angle brackets stay; with
  // keepAmp true they are escaped.
  const Case cases[] = {
      {"a<b&c", true, "a&lt;b&amp;c"},
      {"&nbsp; &copy; &leftarrow;", true, "&nbsp; &copy; &leftarrow;"},
      {"&NBSP;", true, "&amp;NBSP;"},
      {"&nbsp x", true, "&amp;nbsp x"},
      {"&LT; &Gt; &AMP;", true, "&LT; &Gt; &AMP;"},
      {"&#160;|&#xA0;|&#38;|&#x3C;|&#62;|&#34;", false, " | |&amp;|&lt;|&gt;|&quot;"},
      {"&#65;&#x41;&#X41;", true, "AAA"},
      {"&#8212;", true, "\xE2\x80\x94"},
      {"&#x1F600;", true, "\xF0\x9F\x98\x80"},
      {"&#; &#x; &#abc;", true, "&amp;#; &amp;#x; &amp;#abc;"},
      {"&a&b;", true, "&amp;a&amp;b;"},
      {"&amp;lt; &amp;amp; &amp;nbsp;", false, "&lt; &amp; &nbsp;"},
      {"&amp;", false, "&amp;"},
      {"&amp;", true, "&amp;"},
      {"plain", false, "plain"},
      {"<x>", true, "&lt;x&gt;"},
      {"<x>", false, "<x>"},
      // References that would give invalid UTF-8 or characters XML forbids are removed.
      {"a&#0;b&#xD800;c&#x110000;d&#1;e&#xFFFE;f&#99999999999;g", true, "abcdefg"},
      {"&#9;&#10;&#13;", true, "\t\n\r"},
      {"&#65x;", true, "A"},
      {"&#x;", true, "&amp;#x;"},
      {"& ;", true, "&amp; ;"},
  };
  // The mode is printed as well, since "&amp;" and "<x>" each appear under both modes.
  for (const Case& c : cases) EXPECT_EQ(c.out, Norm(c.in, c.keepAmp)) << c.in << " keepAmp=" << c.keepAmp;
}

TEST(HtmlEntities, TableHoldsTheStandardList) {
  const auto& names = HtmlEntityNames();
  EXPECT_EQ(2125u, names.size());
  EXPECT_EQ(32, names.at("&nbsp;"));
  EXPECT_EQ(38, names.at("&amp;"));
  EXPECT_EQ(0x2190, names.at("&leftarrow;"));
  EXPECT_EQ(0x2242, names.at("&NotEqualTilde;"));  // first of two code points
  // Keys hold the ampersand and the semicolon, so a name without its semicolon is not found.
  EXPECT_EQ(0u, names.count("&amp"));
  // Every name survives normalisation unchanged, in both modes.
  for (const auto& kv : names) {
    EXPECT_EQ(kv.first, Norm(kv.first, true));
    // Without keepAmp "&amp;" (in any case) collapses and comes back as "&amp;".
    std::string expected = (kv.first == "&amp;" || kv.first == "&AMP;") ? "&amp;" : kv.first;
    EXPECT_EQ(expected, Norm(kv.first, false));
  }
}

// The script writes a fresh table to a scratch directory and the bytes are compared with the
// source file, so a hand edit, or a script change without a new table, fails here.
TEST(HtmlEntities, GeneratedTableIsCurrent) {
  std::string out = testsupport::ScratchDir("HtmlEntitiesGen") + "table.cpp";
  std::string script = std::string(VEXON_SOURCE_DIR) + "/scripts/gen_html_entities.py";
  ASSERT_EQ(0, testsupport::RunShell("command -v python3 >/dev/null")) << "python3 not found (scripts/install-deps.sh installs it)";
  ASSERT_EQ(0, testsupport::RunShell("python3 '" + script + "' '" + out + "' >/dev/null"));
  EXPECT_EQ(testsupport::ReadFileBytes(out),
            testsupport::ReadFileBytes(std::string(VEXON_SOURCE_DIR) + "/src/ebook/HtmlParse/HtmlEntityTable.cpp"));
}

TEST(HtmlEntities, LongRunsStayLinear) {
  std::string s(1 << 20, '&');
  NormalizeEntities(s, false);
  // Each of the 1,048,576 ampersands grows from one byte to the five of "&amp;". No time is
  // measured: quadratic work would show only as a very long run.
  EXPECT_EQ(5u << 20, s.size());
  std::string t;
  for (int i = 0; i < 100000; ++i) t += "&#x41;&lt;";
  NormalizeEntities(t, true);
  // Each round leaves "A&lt;", five bytes, so 100,000 rounds give 500,000.
  EXPECT_EQ(500000u, t.size());
  EXPECT_TRUE(IsValidUtf8(t));
}

// The spelling decides, not the value: "&#32;" is escaped while "&#0032;" is kept, and "&#9;" is
// escaped while "&#09;" is kept.
TEST(HtmlEntities, EscapeNakedAmpersands) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"&nbsp;", "&nbsp;"},          {"&#160;", "&#160;"},       {"&#x2014;", "&#x2014;"},
      {"&AMP;", "&AMP;"},            {"&#0032;", "&#0032;"},     {"&#X2f;", "&#X2f;"},
      {"&#09;&#10;&#13;&#33;&#99;", "&#09;&#10;&#13;&#33;&#99;"},
      {"&#9;", "&#38;#9;"},          {"&#32;", "&#38;#32;"},     {"&#1;", "&#38;#1;"},
      {"& ", "&#38; "},              {"&copy ", "&#38;copy "},   {"&", "&#38;"},
      {"&#x;", "&#38;#x;"},          {"&#xg;", "&#38;#xg;"},     {"&#;", "&#38;#;"},
      {"&frac12;", "&frac12;"},      {"&a12345;", "&a12345;"},   {"&a123456;", "&#38;a123456;"},
      {"&1a;", "&#38;1a;"},          {"&&amp;", "&#38;&amp;"},   {"a&b&c;", "a&#38;b&c;"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // The return value tells whether the text changed, so it is derived from the row. Wrapping one
    // side in std::string compares contents instead of pointers.
    EXPECT_EQ(EscapeNakedAmpersands(text), std::string(c.in) != c.out) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
  // These sit on either side of the length limit for a name made of letters: 50 are accepted as a
  // reference, 51 are not.
  std::string fifty = "&" + std::string(50, 'a') + ";", fiftyOne = "&" + std::string(51, 'a') + ";";
  EXPECT_FALSE(EscapeNakedAmpersands(fifty));
  EXPECT_TRUE(EscapeNakedAmpersands(fiftyOne));
  std::string many(200000, '&');  // long input: no recursion, no quadratic blow-up
  EXPECT_TRUE(EscapeNakedAmpersands(many));
  EXPECT_EQ(many.size(), 1000000u);
}
