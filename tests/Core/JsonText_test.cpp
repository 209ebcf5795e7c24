/*
 * Pins the JSON helpers from both sides: quoted text is compared byte for byte and then parsed
 * back, and the parser gets empty, cut-off, too deep and wrongly typed input, which must end in
 * false or the caller's fallback value.
 */
#include "Core/JsonText.h"

#include <gtest/gtest.h>
#include <json/json.h>

namespace vexon {
namespace {

TEST(JsonText, QuotesByteForByte) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("x\0y", 3), "\"x\\u0000y\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001F\x7f\""},
      {"/</", "\"/</\""},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\""},  // UTF-8 kept, not \uXXXX
      {"\xC3(\xFF", "\"\xC3(\xFF\""},                                // invalid UTF-8 kept
  };
  for (const Case& c : cases) EXPECT_EQ(JsonQuoted(c.in), c.out) << c.in;
}

TEST(JsonText, QuotedTextReadsBack) {
  // The space after \x01 ends the escape; an "e" straight after it would be read as one more hex
  // digit.
  const std::string value = "Ti\"tle\\ \xC3\xA9 \t & \x01 end";
  Json::Value root;
  ASSERT_TRUE(ParseJsonText("{\"k\":" + JsonQuoted(value) + "}", &root));
  EXPECT_EQ(JsonStringMember(root, "k", "none"), value);
}

TEST(JsonText, ParseNeverThrowsAndChecksTypes) {
  Json::Value root;
  EXPECT_FALSE(ParseJsonText("", &root));
  EXPECT_FALSE(ParseJsonText("{\"a\":", &root));
  // A parse that fails midway leaves a null value, not a half-filled object.
  EXPECT_TRUE(root.isNull());
  EXPECT_FALSE(ParseJsonText(std::string(100000, '['), &root));  // too deep, no crash
  // The text opens with a UTF-8 byte order mark, which must not make the parse fail.
  ASSERT_TRUE(ParseJsonText("\xEF\xBB\xBF{\"a\":1,\"b\":\"x\"}", &root));
  EXPECT_EQ(JsonStringMember(root, "a", "fb"), "fb");  // a number is no string
  EXPECT_EQ(JsonStringMember(root, "b", "fb"), "x");
  EXPECT_EQ(JsonStringMember(root, "c", "fb"), "fb");
  ASSERT_TRUE(ParseJsonText("[1,2]", &root));
  EXPECT_EQ(JsonStringMember(root, "b", "fb"), "fb");  // no object
}

}  // namespace
}  // namespace vexon
