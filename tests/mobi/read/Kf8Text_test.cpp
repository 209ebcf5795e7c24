/*
 * Checks the KF8 reading helpers on small inputs built in memory, so every expected offset can be
 * worked out by hand. The helpers at the top build big-endian numbers and index entries and cut
 * one assembled file back out of the text. The cases then follow a book's text on its way through
 * the reader: flow ranges, resource tokens, the joining of skeletons with their fragments, and the
 * anchors that positions are turned into. Many inputs are deliberately damaged, and they fix
 * whether a function refuses the whole input or drops just the bad part.
 */
#include "mobi/read/Kf8Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vexon;
using namespace vexon::kf8;

namespace {

// Writes the most significant byte first by shifting 24, 16, 8 and then 0 bits, so 100 becomes the
// bytes 00 00 00 64.
std::string Be32(uint32_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

SkelIndexEntry Skel(int32_t number, int32_t chunks, int32_t start, int32_t length) {
  SkelIndexEntry e;
  e.nSkelNumber = number;
  e.nChunkCount = chunks;
  e.nStartOffset = start;
  e.nLength = length;
  return e;
}

// `insert` is a position in the book's text, while `start` counts from the end of the skeleton the
// fragment belongs to.
ChunkIndexEntry Chunk(int32_t insert, int32_t file, int32_t seq, int32_t start, int32_t length) {
  ChunkIndexEntry e;
  e.nInsertPos = insert;
  e.nFileNumber = file;
  e.nSequence = seq;
  e.nStartOffset = start;
  e.nLength = length;
  return e;
}

// nEnd is exclusive, so the length is the plain difference. The index must be below files.size(),
// which is why the tests assert the file count first.
std::string Range(const Assembly& a, size_t i) {
  return a.strText.substr(a.files[i].nStart, a.files[i].nEnd - a.files[i].nStart);
}

}  // namespace

TEST(Kf8Text, FdstFlowsAreTakenAsFarAsTheRecordHoldsThem) {
  // The header takes 12 bytes: the magic, the offset of the first pair and the count. Three pairs
  // are announced but the last has just its start, 150, so two complete pairs remain.
  std::string fdst = "FDST" + Be32(12) + Be32(3) + Be32(0) + Be32(100) + Be32(100) + Be32(150) + Be32(150);
  std::vector<FlowRange> flows;
  ASSERT_TRUE(ParseFdst(fdst, &flows));  // the third pair is cut off
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[1].nStart, 100u);
  EXPECT_EQ(flows[1].nEnd, 150u);

  // These are refused outright, unlike a short pair list: a data offset of 16 in a 20-byte record,
  // a wrong magic, and a magic with no header after it.
  EXPECT_FALSE(ParseFdst("FDST" + Be32(16) + Be32(1) + Be32(0) + Be32(1), &flows));
  EXPECT_FALSE(ParseFdst("FDSX" + Be32(12) + Be32(0), &flows));
  EXPECT_FALSE(ParseFdst("FDST", &flows));
  // A count far beyond the record allocates nothing from it.
  ASSERT_TRUE(ParseFdst("FDST" + Be32(12) + Be32(0xFFFFFFFF) + Be32(0) + Be32(9), &flows));
  // The record has room for the single pair 0 to 9, so the available bytes limit the result, not
  // the announced count.
  EXPECT_EQ(flows.size(), 1u);
}

// Numbers are in base 32 with the digits 0-9 and A-V: 000A is 10, a final V is 31, and W is
// refused. The length covers the whole token including its ?mime= part, so for the first case it
// is 17 + 16 = 33 and stops before the closing bracket. The prefix matches in either letter case,
// and a pos token needs all ten digits of its offset.
TEST(Kf8Text, KindleTokens) {
  struct Case {
    const char* text;
    bool ok;
    KindleToken::Kind kind;
    int32_t number;
    int32_t off;
    size_t length;
  } cases[] = {
      {"kindle:embed:0003?mime=image/jpeg)x", true, KindleToken::kEmbed, 3, 0, 33},
      {"kindle:embed:000A\"", true, KindleToken::kEmbed, 10, 0, 17},
      {"KINDLE:EMBED:0001 rest", true, KindleToken::kEmbed, 1, 0, 17},
      {"kindle:flow:0002?mime=image/svg+xml", true, KindleToken::kFlow, 2, 0, 35},
      {"kindle:pos:fid:0001:off:000000000V", true, KindleToken::kPos, 1, 31, 34},
      {"kindle:pos:fid:0001:off:00000", false, KindleToken::kPos, 0, 0, 0},
      {"kindle:embed:00x1", false, KindleToken::kEmbed, 0, 0, 0},
      {"kindle:embed:00", false, KindleToken::kEmbed, 0, 0, 0},
      {"kindle:embed:000W", false, KindleToken::kEmbed, 0, 0, 0},
      {"kindle:other:0001", false, KindleToken::kEmbed, 0, 0, 0},
  };
  for (const Case& c : cases) {
    KindleToken token;
    ASSERT_EQ(ParseKindleToken(c.text, &token), c.ok) << c.text;
    // After a refusal the token's fields are not compared, so the kind and zeros in those rows are
    // mere fillers.
    if (!c.ok) continue;
    EXPECT_EQ(token.eKind, c.kind) << c.text;
    EXPECT_EQ(token.nNumber, c.number) << c.text;
    EXPECT_EQ(token.nOff, c.off) << c.text;
    EXPECT_EQ(token.nLength, c.length) << c.text;
  }
}

TEST(Kf8Text, EmbedTokensInFlowsAreReplacedAlone) {
  // Keys count from 0 while embed tokens count from 1: token 0003 looks up key 2, and token 0002
  // looks up key 1, which is absent and leaves an empty name.
  const std::map<int, std::string> names = {{0, "Image00001.png"}, {2, "Image00003.jpg"}};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a{background:url(kindle:embed:0003?mime=image/jpeg)} b{}", "a{background:url(Image00003.jpg)} b{}"},
      {"a{background:url('kindle:embed:0003?mime=image/jpeg')}", "a{background:url('Image00003.jpg')}"},
      {"<svg><image xlink:href=\"kindle:embed:0001?mime=image/png\" width=\"10\"/></svg><p>(x)</p>",
       "<svg><image xlink:href=\"Image00001.png\" width=\"10\"/></svg><p>(x)</p>"},
      {"<image xlink:href=\"kindle:embed:0001\"/><image xlink:href=\"kindle:embed:0001\"/>",
       "<image xlink:href=\"Image00001.png\"/><image xlink:href=\"Image00001.png\"/>"},
      {"url(kindle:embed:0002)", "url()"},                     // no such resource
      {"url(kindle:embed:zz) end", "url(kindle:embed:zz) end"},  // not a token
      {"kindle:embed:0001", "Image00001.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceEmbedTokens(c.in, names), c.out) << c.in;
}

TEST(Kf8Text, StyleUrlsRewriteOnlyKindleTokens) {
  // The resolver receives the token's number unshifted, here 1 for embed:0001. An empty result
  // still replaces the token, which is how embed:0009 ends as url(). The cases also fix that a
  // closing bracket inside quotes does not end the url, and that a url left open at the end of the
  // text is still rewritten.
  auto resolve = [](const KindleToken& t) -> std::string {
    if (t.eKind == KindleToken::kEmbed && t.nNumber == 1) return "Image00001.png";
    if (t.eKind == KindleToken::kFlow && t.nNumber == 2) return "flow0002.css";
    return std::string();
  };
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"background: url(kindle:embed:0001?mime=image/png) no-repeat", "background: url(Image00001.png) no-repeat"},
      {"background:url(\"kindle:embed:0001\")", "background:url(\"Image00001.png\")"},
      {"background:url( 'kindle:flow:0002?mime=text/css' )", "background:url( 'flow0002.css' )"},
      {"background:url(images/x.png); color:red", "background:url(images/x.png); color:red"},
      {"background:url(kindle:embed:0009)", "background:url()"},
      {"a:url(kindle:embed:0001);b:url(x.png);c:url(kindle:embed:0001", "a:url(Image00001.png);b:url(x.png);c:url(Image00001.png"},
      {"url(\"a)b\") url(kindle:embed:0001)", "url(\"a)b\") url(Image00001.png)"},
      {"no urls here", "no urls here"},
  };
  for (const Case& c : cases) EXPECT_EQ(RewriteStyleUrls(c.in, resolve), c.out) << c.in;
}

TEST(Kf8Text, SkeletonsAndFragmentsAreAssembled) {
  // File 0: skeleton "<html><body></body></html>" (26 bytes) with two fragments inserted at 12.
  // File 1: skeleton "<p></p>" with one fragment.
  const std::string skel0 = "<html><body></body></html>";
  const std::string frags0 = "<p id=\"a\">one</p><p id=\"b\">two</p>";
  const std::string skel1 = "<p></p>";
  const std::string frags1 = "three";
  const std::string text = skel0 + frags0 + skel1 + frags1;
  // The second skeleton starts behind the first one and its fragments: 26 + 34 = 60.
  const int32_t s1 = static_cast<int32_t>(skel0.size() + frags0.size());
  std::vector<SkelIndexEntry> skels = {Skel(0, 2, 0, 26), Skel(1, 1, s1, 7)};
  // The second fragment goes to 29 = 12 + 17 because its position already counts the 17 bytes
  // inserted before it. Start offsets run on within a file (0, then 17) and begin again at 0 for
  // the next skeleton.
  std::vector<ChunkIndexEntry> chunks = {Chunk(12, 0, 0, 0, 17), Chunk(29, 0, 1, 17, 17),
                                         Chunk(s1 + 3, 1, 2, 0, 5)};
  Assembly a;
  AssembleText(text, skels, chunks, nullptr, &a);
  ASSERT_EQ(a.files.size(), 2u);
  EXPECT_EQ(a.files[0].strName, "text00000.html");
  EXPECT_EQ(a.files[1].strName, "text00001.html");
  EXPECT_EQ(Range(a, 0), "<html><body><p id=\"a\">one</p><p id=\"b\">two</p></body></html>");
  EXPECT_EQ(Range(a, 1), "<p>three</p>");
  EXPECT_EQ(PositionOfFid(a, 0, 0), 12u);
  // Fragment 1 was inserted at 29, and 3 bytes into it gives 32.
  EXPECT_EQ(PositionOfFid(a, 1, 3), 32u);
  EXPECT_EQ(PositionOfFid(a, 2, 0), a.files[1].nStart + 3);
  // An unknown fragment number gives 0, and the offset passed with it is ignored.
  EXPECT_EQ(PositionOfFid(a, 7, 5), 0u);
  // An offset this large is clamped to the end of the text; adding it to 12 in 32 bits would
  // overflow.
  EXPECT_EQ(PositionOfFid(a, 0, 0x7FFFFFFF), a.strText.size());
}

TEST(Kf8Text, BadRangesAreSkippedWithoutShiftingNames) {
  const std::string text = "<a></a>XY<b></b>Z";
  std::vector<SkelIndexEntry> skels = {
      Skel(0, 2, 0, 7),           // fragment 0 fits, fragment 1 has its insert position outside
      Skel(1, 1, 500, 10),        // outside the text: skipped, its fragment is used up
      Skel(2, 3, 9, 7),           // bytes of one fragment past the end, one of another file
  };
  // Skeletons take fragments in table order by their counts, 2 + 1 + 3, so the last entry belongs
  // to none of them. Skeleton 2 starts at 9, so insert position 12 means 3 bytes into "<b></b>",
  // and its fragment data begins at 16, the "Z".
  std::vector<ChunkIndexEntry> chunks = {
      Chunk(3, 0, 0, 0, 1),   Chunk(99, 0, 1, 1, 1),  Chunk(503, 1, 2, 0, 1),
      Chunk(12, 2, 3, 0, 1),  Chunk(0, 5, 4, 0, 1),   Chunk(12, 2, 5, 100, 1),
      Chunk(-4, 2, 6, 0, 1),
  };
  Assembly a;
  AssembleText(text, skels, chunks, nullptr, &a);
  ASSERT_EQ(a.files.size(), 2u);
  EXPECT_EQ(Range(a, 0), "<a>X</a>");
  // The name follows the place among the files kept, while nSkelNumber keeps the number from the
  // index, here 2.
  EXPECT_EQ(a.files[1].strName, "text00001.html");
  EXPECT_EQ(a.files[1].nSkelNumber, 2);
  EXPECT_EQ(Range(a, 1), "<b>Z</b>");
  EXPECT_EQ(a.fragmentPos.count(1), 0u);
  EXPECT_EQ(a.fragmentPos.count(6), 0u);
  // The position is in the assembled text: file 1 starts at 8 there, giving 11 and not the 12 of
  // the table.
  EXPECT_EQ(PositionOfFid(a, 3, 0), a.files[1].nStart + 3);
}

TEST(Kf8Text, FragmentsInsertedBeforeEarlierOnesShiftThem) {
  const std::string text = "<div></div>AB";
  std::vector<SkelIndexEntry> skels = {Skel(0, 2, 0, 11)};
  // Both go in at 5. "A" is placed first, then "B" pushes it to 6, so the recorded position of
  // fragment 0 has to move along with the bytes.
  std::vector<ChunkIndexEntry> chunks = {Chunk(5, 0, 0, 0, 1), Chunk(5, 0, 1, 1, 1)};
  Assembly a;
  AssembleText(text, skels, chunks, nullptr, &a);
  EXPECT_EQ(a.strText, "<div>BA</div>");
  EXPECT_EQ(PositionOfFid(a, 0, 0), 6u);
  EXPECT_EQ(PositionOfFid(a, 1, 0), 5u);
}

TEST(Kf8Text, AnchorsAreCollectedLikeTheTagsShowThem) {
  // Covers double, single and missing quotes, and names on both a and abbr. Attributes that merely
  // end in "id", such as aid and data-id, must not count, nor must an empty id. The h1 with two
  // ids yields one anchor, "last".
  const std::string text =
      "<body><p id=\"c1\">x</p><p class=\"q\" aid=\"7\">y</p><a name=\"n1\">z</a>"
      "<div data-id=\"no\" id='c2' class=\"x\"><span id=c3>w</span><h1 class=\"a\" id=\"#h\" id=\"last\">"
      "<abbr name=\"ab\">t</abbr><p id=\"\">e</p><p id=\"out\">";
  std::map<int, std::string> anchors;
  // The range ends where the "out" paragraph begins, so that id must stay out of the result.
  CollectAnchors(text, 0, text.find("<p id=\"out\""), "text00001.html", &anchors);
  std::vector<std::string> values;
  for (const auto& kv : anchors) values.push_back(kv.second);
  const std::vector<std::string> expected = {"text00001.html#c1", "text00001.html#n1",
                                             "text00001.html#c2", "text00001.html#c3",
                                             "text00001.html#last", "text00001.html#ab"};
  EXPECT_EQ(values, expected);
  // The key is the offset of the tag's opening "<", not of the attribute. This also puts the
  // values in text order when the map is walked.
  EXPECT_EQ(anchors.begin()->first, static_cast<int>(text.find("<p id=\"c1\"")));

  // A 200 KB tag is walked without trouble.
  std::string big = "<p " + std::string(200 * 1024, 'x') + " id=\"deep\">";
  anchors.clear();
  CollectAnchors(big, 0, big.size(), "f.html", &anchors);
  ASSERT_EQ(anchors.size(), 1u);
  EXPECT_EQ(anchors[0], "f.html#deep");
  anchors.clear();
  CollectAnchors(big, 0, 1000000000, "f.html", &anchors);  // an end beyond the text is clamped
  EXPECT_EQ(anchors.size(), 1u);
}

TEST(Kf8Text, NearestAnchor) {
  std::map<int, std::string> anchors;
  EXPECT_EQ(FindNearestAnchor(anchors, 5), "");
  anchors = {{10, "a"}, {20, "b"}, {30, "c"}};
  struct Case {
    int pos;
    const char* want;
  } cases[] = {{0, "a"}, {10, "a"}, {14, "a"}, {15, "b"}, {16, "b"}, {20, "b"}, {29, "c"}, {99, "c"}};
  // The nearer neighbour on either side wins: 14 is 4 from "a" and 6 from "b". A tie, as at 15,
  // goes to the later anchor, and positions outside the range take the first or last one.
  for (const Case& c : cases) EXPECT_EQ(FindNearestAnchor(anchors, c.pos), c.want) << c.pos;
}
