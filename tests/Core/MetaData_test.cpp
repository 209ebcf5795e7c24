/*
 * Exercises the book metadata model: a map from key to a list of values, filled by key, by numeric
 * EXTH code or from JSON, and read back as text with several values joined by " & ". Codes without
 * a name get a MOBI_ID_ key that carries the number; such items stay inside the model and are left
 * out of the JSON and the text. The remaining tests cover the steps that change the items before
 * output, namely choosing the cover and cutting down and merging dates, and the base 32 number
 * helpers.
 */
#include "Core/MetaData.h"

#include <gtest/gtest.h>

namespace vexon {
namespace {

TEST(MetaData, ExthCodesAndKeys) {
  CMetaData m;
  // A code missing from the name table becomes MOBI_ID_ and eight digits, which GetCodeByKey turns
  // back into the number. A key with neither a table entry nor that prefix, such as "subject",
  // gives -1.
  EXPECT_EQ(m.GetKeyByCode(208), "MOBI_ID_00000208");
  EXPECT_EQ(m.GetKeyByCode(503), "title");
  EXPECT_EQ(m.GetCodeByKey("MOBI_ID_00000208"), 208);
  EXPECT_EQ(m.GetCodeByKey("creator"), 100);
  EXPECT_EQ(m.GetCodeByKey("subject"), -1);
  EXPECT_EQ(m.GetCodeByKey("MOBI_ID_99999999999999"), INT32_MAX);  // no overflow

  // Numbers are four bytes, highest byte first, read as signed: FF FF FF FE gives -2. A value of
  // another length gives -1, as does an absent item.
  m.SetItemByCodeRaw(201, "\x00\x00\x00\x05", 4);
  EXPECT_EQ(m.GetItemInt(201), 5);
  m.SetItemByCodeRaw(201, "\x00\x00\x05", 3);
  EXPECT_EQ(m.GetItemInt(201), -1);
  EXPECT_EQ(m.GetItemInt(202), -1);  // absent
  m.SetItemByCodeRaw(202, "\xFF\xFF\xFF\xFE", 4);
  EXPECT_EQ(m.GetItemInt(202), -2);
}

TEST(MetaData, ItemsByKey) {
  CMetaData m;
  std::string out = "untouched";
  // A missing key is reported by the result, and the output string is not cleared.
  EXPECT_EQ(m.GetItem("title", out), 0x01000002);
  EXPECT_EQ(out, "untouched");

  m.AddItem("creator", "A");
  // Empty values are skipped; stored, this one would show up in the joined text as an empty part
  // between A and B.
  m.AddItem("creator", "");
  m.AddItem("creator", "B");
  ASSERT_EQ(m.GetItem("creator", out), 0);
  EXPECT_EQ(out, "A & B");

  m.SetItem("creator", "");  // an empty value changes nothing
  m.GetItem("creator", out);
  EXPECT_EQ(out, "A & B");
  m.SetItem("creator", "C");
  m.GetItem("creator", out);
  EXPECT_EQ(out, "C");
  m.SetItemRaw("creator", "", 0);  // length 0 erases a present key
  EXPECT_EQ(m.m_Items.count("creator"), 0u);
  m.SetItemRaw("x", "", 0);  // ... and does not make an absent one
  // A null pointer stores nothing even with a length above 0.
  m.SetItemRaw("y", nullptr, 3);
  EXPECT_TRUE(m.m_Items.empty());

  EXPECT_TRUE(CMetaData::IsNonExthKey("thumbimage"));
  EXPECT_FALSE(CMetaData::IsNonExthKey("title"));
}

TEST(MetaData, ToJsonAndBack) {
  CMetaData m;
  EXPECT_EQ(m.ToJson(), "");  // no items: the empty text
  m.AddItem("coverimage", "c.jpg");
  // ToJson changes the object: it removes the cover item. The result is "{}" and not the empty
  // text because the model did hold an item at the start.
  EXPECT_EQ(m.ToJson(), "{}");  // the cover is never written, and leaves the model
  EXPECT_TRUE(m.m_Items.empty());

  m.AddItem("title", "T \"q\" \\ \xE4\xB8\xAD");
  m.AddItem("creator", "A");
  m.AddItem("creator", "B");
  // The length is needed: built from the literal alone the string would end at its first zero
  // byte, be empty, and never be added.
  m.AddItem("MOBI_ID_00000208", std::string("\x00\x01", 2));
  m.AddItem("coverimage", "c.jpg");
  const std::string json = m.ToJson();
  // Keys come out sorted, not in the order they were added; the raw code and the cover are
  // missing.
  EXPECT_EQ(json, "{\"creator\":\"A & B\",\"title\":\"T \\\"q\\\" \\\\ \xE4\xB8\xAD\"}");

  CMetaData back;
  ASSERT_EQ(back.InitFromJson(json), 0);
  std::string v;
  back.GetItem("creator", v);
  EXPECT_EQ(v, "A & B");  // joined values travel as one
  back.GetItem("title", v);
  EXPECT_EQ(v, "T \"q\" \\ \xE4\xB8\xAD");
  EXPECT_EQ(back.m_Items.size(), 2u);
}

TEST(MetaData, ParseJsonItems) {
  struct Case {
    const char* json;
    int32_t result;
    size_t items;
  } cases[] = {
      {"{\"title\":\"X\",\"year\":2010}", 0, 1},
      {"{\"a\":null,\"b\":[\"x\"],\"c\":{\"d\":\"e\"},\"f\":true}", 0, 0},
      {"[\"title\",\"x\"]", 0, 0},
      {"\"text\"", 0, 0},
      {"not json", 0x01000003, 0},
      {"{\"title\":", 0x01000003, 0},
      {"", 0x01000003, 0},
  };
  for (const Case& c : cases) {
    // String members of a top-level object are the ones taken. Valid JSON of another shape
    // succeeds with no items, while text that does not parse gives the error result.
    MetaItems items;
    EXPECT_EQ(CMetaData::ParseJsonItems(c.json, items), c.result) << c.json;
    EXPECT_EQ(items.size(), c.items) << c.json;
  }
  // Appends to what the map holds; a failed parse leaves it as it was.
  MetaItems items{{"title", {"A"}}};
  CMetaData::ParseJsonItems("{\"title\":\"B\"}", items);
  EXPECT_EQ(items["title"], (std::vector<std::string>{"A", "B"}));
  CMetaData::ParseJsonItems("{", items);
  EXPECT_EQ(items.size(), 1u);

  CMetaData m;
  m.AddItem("old", "x");
  m.m_HtmlList.push_back("a.html");
  // InitFromJson empties the model before it parses, so a failure leaves neither the old items nor
  // the old lists. ParseJsonItems above differs: it adds to the map it is given.
  EXPECT_EQ(m.InitFromJson("garbage"), 0x01000003);
  EXPECT_TRUE(m.m_Items.empty());
  EXPECT_TRUE(m.m_HtmlList.empty());
}

TEST(MetaData, ToJsonStaysWithinTheBuffer) {
  CMetaData m;
  m.AddItem("a", std::string(40000, 'x'));
  m.AddItem("b", std::string(40000, 'y'));  // would pass the limit: left out
  // Writing stops at the first item that does not fit instead of skipping it: "c" needs just 8
  // more bytes after the 40,008 of the text with "a".
  m.AddItem("c", "z");                      // after it: left out too
  std::string json = m.ToJson();
  EXPECT_EQ(json, "{\"a\":\"" + std::string(40000, 'x') + "\"}");

  CMetaData n;  // escapes count: 20000 quotes are 40000 bytes written
  n.AddItem("a", std::string(20000, '"'));
  // 13000 quotes take 26,000 bytes, and with the 40,008 of "a" they pass the limit of 65,533,
  // although the unescaped lengths would add up to far less.
  n.AddItem("b", std::string(13000, '"'));
  json = n.ToJson();
  EXPECT_LE(json.size(), kMaxMetaJsonLength);
  EXPECT_EQ(json.back(), '}');
  MetaItems items;
  EXPECT_EQ(CMetaData::ParseJsonItems(json, items), 0);
  EXPECT_EQ(items.size(), 1u);

  CMetaData exact;  // a text of exactly 65,533 bytes is still written whole
  // The wrapper {"k":""} takes 8 bytes, so this value fills the limit to the last byte. One byte
  // more, below, drops the item and leaves "{}".
  exact.AddItem("k", std::string(kMaxMetaJsonLength - 8, 'v'));  // {"k":"..."}
  EXPECT_EQ(exact.ToJson().size(), kMaxMetaJsonLength);
  CMetaData over;
  over.AddItem("k", std::string(kMaxMetaJsonLength - 7, 'v'));
  EXPECT_EQ(over.ToJson(), "{}");
}

TEST(MetaData, ToTextAndContentDirectory) {
  CMetaData m;
  m.AddItem("title", "T");
  m.AddItem("creator", "A");
  m.AddItem("creator", "B");
  m.AddItem("MOBI_ID_00000300", "raw");
  EXPECT_EQ(m.ToText(), "creator: A & B\r\ntitle: T\r\n");

  // The folder is appended when both flags are set; its name alone has no effect, and clearing
  // m_bOpfRelative takes it away again.
  m.m_strOpfFolder = "OEBPS/";
  EXPECT_EQ(m.GetContentDirectory("/w/job/"), "/w/job/");
  m.m_bHasOpfFolder = true;
  EXPECT_EQ(m.GetContentDirectory("/w/job/"), "/w/job/OEBPS/");
  m.m_bOpfRelative = false;
  EXPECT_EQ(m.GetContentDirectory("/w/job/"), "/w/job/");
}

TEST(MetaData, ResetKeepsTableLoggerCoverAndCodePage) {
  CMetaData m;
  // Fields are given values unlike those of a new object, so that what Reset restores can be told
  // from what it keeps.
  m.m_strCoverImage = "c.jpg";
  m.m_bCp1252 = true;
  m.m_nCoverIndex = 3;
  m.m_HtmlList = {"a"};
  m.m_NvPointList.resize(2);
  m.m_bOpfRelative = false;
  m.Reset();
  EXPECT_EQ(m.m_strCoverImage, "c.jpg");
  EXPECT_TRUE(m.m_bCp1252);
  EXPECT_EQ(m.m_nCoverIndex, -1);
  EXPECT_TRUE(m.m_HtmlList.empty());
  EXPECT_TRUE(m.m_NvPointList.empty());
  EXPECT_TRUE(m.m_bOpfRelative);
  EXPECT_EQ(m.m_ExthKeys.size(), 9u);

  CMetaData copy;
  copy = m;
  EXPECT_EQ(copy.m_strCoverImage, "c.jpg");
}

TEST(MetaData, PrepareForOutput) {
  CMetaData m;
  m.m_nCoverIndex = 3;
  // Index 3 is matched against the five digits in the name, not the position in the list. Two
  // names carry 00003, and the first one wins.
  m.m_SourceList = {"a.css", "Image00001.jpg", "Image00003.jpg", "Image00003.png"};
  m.AddItem("MOBI_ID_00000208", "x");
  m.AddItem("title", "T");
  m.PrepareForOutput();
  EXPECT_EQ(m.m_Items["coverimage"], std::vector<std::string>{"Image00003.jpg"});
  EXPECT_EQ(m.m_strCoverImage, "Image00003.jpg");
  EXPECT_EQ(m.m_Items.count("MOBI_ID_00000208"), 0u);

  // A joined book's KF8 part lists its style sheets before the pictures of the KF7 part: a name
  // whose positions 5 to 9 are no five digits ("flow0001.css", "FONT00001.ttf") is no picture.
  CMetaData joined;
  joined.m_nCoverIndex = 1;
  // Positions 5 to 9 of "flow0001.css" are "001.c" and those of "FONT00001.ttf" are "0001."; a
  // loose number parse would read both as 1, the cover index here, and pick a style sheet or a
  // font.
  joined.m_SourceList = {"flow0001.css", "FONT00001.ttf", "Image00000.jpg", "Image00001.jpg"};
  joined.PrepareForOutput();
  EXPECT_EQ(joined.m_Items["coverimage"], std::vector<std::string>{"Image00001.jpg"});
  EXPECT_EQ(joined.m_strCoverImage, "Image00001.jpg");

  CMetaData none;  // no cover index: nothing set
  none.m_SourceList = {"Image00003.jpg"};
  none.PrepareForOutput();
  EXPECT_EQ(none.m_Items.count("coverimage"), 0u);
}

TEST(MetaData, KeepFirstValuesAndRemoveDates) {
  CMetaData m;
  for (const char* key : {"title", "creator", "date_publication", "identifier_ISBN", "titlex"}) {
    m.AddItem(key, "1");
    m.AddItem(key, "2");
  }
  m.AddItem("date", "d");
  m.KeepFirstValues();
  // Keys starting with "title" shrink to their first value, while "creator" keeps both.
  EXPECT_EQ(m.m_Items["title"].size(), 1u);
  EXPECT_EQ(m.m_Items["titlex"].size(), 1u);  // prefix match
  EXPECT_EQ(m.m_Items["creator"].size(), 2u);
  // Removes "date" and "date_publication" alike.
  m.RemoveDateKeys();
  EXPECT_EQ(m.m_Items.count("date"), 0u);
  EXPECT_EQ(m.m_Items.count("date_publication"), 0u);
  EXPECT_EQ(m.m_Items.count("title"), 1u);
}

TEST(MetaData, ChooseDate) {
  // The earlier date wins, compared by year, then month, then day: 2009-06-07 beats 2010-05-03
  // despite its later month. If one side is empty or has no usable year, the other is returned,
  // and a time after "T" is cut off.
  struct Case {
    const char *a, *b, *expected;
  } cases[] = {
      {"", "2010", "2010"},
      {"2010", "", "2010"},
      {"2010-05-07", "2010-05-03", "2010-05-03"},
      {"2010-05-07", "2010-05-07", "2010-05-07"},
      {"2010-05-03", "2010-05-07", "2010-05-03"},
      {"2010-04-07", "2010-05-03", "2010-04-07"},
      {"2010-06-07", "2010-05-03", "2010-05-03"},
      {"2009-06-07", "2010-05-03", "2009-06-07"},
      {"2011-06-07T10:00:00", "2010-05-03", "2010-05-03"},
      {"x", "2010-05-03T01:02", "2010-05-03"},   // no year: the other one, cut at "T"
      {"2010-05-03T01:02", "abc", "2010-05-03"},
      {"abc", "xyz", ""},
      {"2010-05", "2010-04-01", "2010-04-01"},   // "2010-05" has a year only
      {"2010-04-01", "2010-05", "2010-04-01"},
  };
  for (const Case& c : cases) EXPECT_EQ(CMetaData::ChooseDate(c.a, c.b), c.expected) << c.a << " | " << c.b;

  // A year without a month loses to nothing: it becomes that year with today's month and day.
  const std::string made = CMetaData::ChooseDate("2011-03-04", "2010");
  // Just the year and the length are checked, since the month and day are those of the day the
  // test runs. 2010 comes before 2011 on any such day, so the choice itself does not vary.
  EXPECT_EQ(made.substr(0, 5), "2010-");
  EXPECT_EQ(made.size(), 10u);

  std::string y, mo, d;
  // A month counts only when a second dash follows it, so "2010-05" yields a year alone. Whatever
  // comes after the second dash is the day, even "07-x".
  CMetaData::SplitDate("2010-05", &y, &mo, &d);
  EXPECT_EQ(y, "2010");
  EXPECT_EQ(mo, "");
  CMetaData::SplitDate("2010-05-07-x", &y, &mo, &d);
  EXPECT_EQ(d, "07-x");
}

TEST(MetaData, MergeDateTime) {
  CMetaData m;
  m.MergeDateTime();  // no items: nothing at all
  EXPECT_TRUE(m.m_Items.empty());

  m.AddItem("date", "2011-03-04T10:00:00");
  m.MergeDateTime();
  // A single date is copied whole, with its time part.
  EXPECT_EQ(m.m_Items["date_publication"], std::vector<std::string>{"2011-03-04T10:00:00"});

  CMetaData n;
  n.AddItem("date", "2011-03-04T10:00:00");
  n.AddItem("date_publication", "2010");
  n.MergeDateTime();
  ASSERT_EQ(n.m_Items["date_publication"].size(), 1u);
  // With two dates the outcome is as in ChooseDate: the bare year 2010 is earlier than 2011 and is
  // filled up with today's month and day. It replaces the old value instead of joining it.
  EXPECT_EQ(n.m_Items["date_publication"][0].substr(0, 5), "2010-");
  EXPECT_EQ(n.m_Items.count("date"), 1u);  // the other date keys stay

  CMetaData o;
  o.AddItem("title", "T");
  // Unlike the empty model above, one with any item gets the key, here holding an empty value that
  // AddItem would have skipped.
  o.MergeDateTime();  // no date key: an empty date_publication
  EXPECT_EQ(o.m_Items["date_publication"], std::vector<std::string>{""});
}

TEST(MetaData, Base32) {
  // INT32_MAX takes seven digits, so eight bytes hold the longest of the values converted here and
  // its end mark. The result is the number of digits written.
  char buf[8];
  EXPECT_EQ(CMetaData::ToBase32(0, buf), 1);
  EXPECT_STREQ(buf, "0");
  // The digits are 0 to 9 and A to V: 1023 is 31 * 32 + 31, thus "VV", and 33 below is 32 + 1,
  // thus "11" after the padding.
  EXPECT_EQ(CMetaData::ToBase32(1023), "VV");
  EXPECT_EQ(CMetaData::ToBase32(32), "10");
  EXPECT_EQ(CMetaData::ToBase32(INT32_MAX), "1VVVVVV");
  EXPECT_EQ(CMetaData::ToBase32Width10(33), "0000000011");
  EXPECT_EQ(CMetaData::ToBase32Width10(0), "0000000000");
  char w4[5] = "xxxx";
  CMetaData::ToBase32Width4(1023, w4);
  EXPECT_STREQ(w4, "00VV");
  // The largest value that fits four digits: 20 bits, five for each.
  CMetaData::ToBase32Width4(0xFFFFF, w4);
  EXPECT_STREQ(w4, "VVVV");
  EXPECT_EQ(CMetaData::Base32ToInt("VV", 2), 1023);
  EXPECT_EQ(CMetaData::Base32ToInt("0000000011", 10), 33);
  EXPECT_EQ(CMetaData::Base32ToInt("1VVVVVV", 7), INT32_MAX);
  EXPECT_EQ(CMetaData::Base32ToInt("A", 5), 10);  // never reads past the text
  // Sixteen digits of 31 set more bits than the result holds; the 32 that remain are all ones,
  // which is -1.
  EXPECT_EQ(CMetaData::Base32ToInt("VVVVVVVVVVVVVVVV", 16), -1);  // wraps, no overflow trap
}

}  // namespace
}  // namespace vexon
