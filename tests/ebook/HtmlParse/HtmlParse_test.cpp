// CHtmlParse::Init and the tree it builds, the attribute helpers, the UTF-8 cut helpers and the
// refusal of inputs nested too deeply for the parser.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/HtmlParse/Utf8Cut.h"

using namespace vexon;

TEST(HtmlParse, InitBuildsTreeAndReleases) {
  CHtmlParse parse;
  EXPECT_EQ(nullptr, parse.GetTidyDoc());
  ASSERT_EQ(0, parse.Init("<p class=a id=b>x</p>", false, true));
  HtmlDoc* doc = parse.GetTidyDoc();
  ASSERT_NE(nullptr, doc);
  // Clean-up adds the strict XHTML document type and namespace, and no generator meta element.
  HtmlNode* dt = doc->Root()->FirstChild();
  ASSERT_EQ(HtmlNodeType::DocType, dt->Type());
  EXPECT_EQ("-//W3C//DTD XHTML 1.0 Strict//EN", GetAttrValue(dt, "PUBLIC").value_or(""));
  HtmlNode* head = doc->FindSection(TidyTag_HEAD);
  ASSERT_NE(nullptr, head);
  for (HtmlNode* n = head->FirstChild(); n; n = n->Next()) EXPECT_FALSE(n->Is(TidyTag_META));
  // The input has no body element; the parser supplies the missing structure, so the paragraph is
  // found as the first child of a body that was never written.
  HtmlNode* p = doc->FindSection(TidyTag_BODY)->FirstChild();
  ASSERT_TRUE(p->Is(TidyTag_P));
  EXPECT_EQ("p", p->Name());
  EXPECT_EQ("x", p->FirstChild()->Text());
  EXPECT_EQ(p, p->FirstChild()->Parent());
  ASSERT_EQ(0, parse.Init("<p>y</p>", false, false));  // replaces the document
  EXPECT_NE(doc, nullptr);
  parse.ReleaseTidyDoc();
  EXPECT_EQ(nullptr, parse.GetTidyDoc());
  parse.ReleaseTidyDoc();  // harmless twice
}

TEST(HtmlParse, AttributeHelpers) {
  HtmlDoc doc;
  HtmlNode* n = doc.NewElement("p", TidyTag_P);
  // The third field tells whether the attribute has a value. Names are in mixed case on purpose,
  // to show where the helpers heed case and where they do not.
  n->Attrs() = {{"class", "c", true}, {"MSO-A", "1", true}, {"mso-b:c", "2", true}, {"id", "i", true}};
  EXPECT_EQ("c", GetAttrValue(n, "CLASS").value_or("?"));
  EXPECT_FALSE(GetAttrValue(n, "style").has_value());
  EXPECT_FALSE(GetAttrValue(nullptr, "id").has_value());

  // The pattern takes "mso-b:c" but not "MSO-A", which has no colon. The name that stays is
  // nevertheless left in lower case, as the check on index 1 shows.
  DropAttrsByPattern(&doc, n, "mso-***:");
  ASSERT_EQ(3u, n->Attrs().size());
  EXPECT_EQ("class", n->Attrs()[0].name);
  EXPECT_EQ("mso-a", n->Attrs()[1].name);
  EXPECT_EQ("id", n->Attrs()[2].name);
  DropAttrsByPattern(&doc, n, "mso-");
  EXPECT_EQ(2u, n->Attrs().size());

  // Set: exact-case match replaced, other case left alone, missing name appended.
  n->Attrs().push_back({"Title", "T", true});
  // Unlike GetAttrValue, setting heeds case: "title" does not match "Title" at index 2, so it is
  // appended at index 3 and the element holds both.
  EXPECT_TRUE(SetAttrValue(&doc, n, "title", "new"));
  EXPECT_EQ("T", n->Attrs()[2].value);
  EXPECT_EQ("title", n->Attrs()[3].name);
  EXPECT_TRUE(SetAttrValue(&doc, n, "Title", "u"));
  EXPECT_EQ("u", n->Attrs()[2].value);
  // Remove: missing name is still true and changes nothing.
  EXPECT_TRUE(SetAttrValue(&doc, n, "nothere", nullptr));
  EXPECT_EQ(4u, n->Attrs().size());
  // A null value means removal, so the count goes from 4 to 3.
  EXPECT_TRUE(SetAttrValue(&doc, n, "Title", nullptr));
  EXPECT_EQ(3u, n->Attrs().size());
  EXPECT_FALSE(SetAttrValue(&doc, nullptr, "a", "b"));
  EXPECT_FALSE(SetAttrValue(nullptr, n, "a", "b"));
  // A bare attribute reads as none.
  n->Attrs().push_back({"hidden", "", false});
  EXPECT_FALSE(GetAttrValue(n, "hidden").has_value());
}

TEST(HtmlParse, TreeEdits) {
  HtmlDoc doc;
  HtmlNode* div = doc.NewElement("div", TidyTag_DIV);
  doc.AppendChild(doc.Root(), div);
  HtmlNode* a = doc.NewText("a");
  HtmlNode* c = doc.NewText("c");
  doc.AppendChild(div, a);
  doc.AppendChild(div, c);
  // The new node goes in front of the given sibling; no parent is passed.
  doc.InsertBefore(c, doc.NewText("b"));
  std::string out;
  SerializeChildren(&doc, doc.Root(), out);
  EXPECT_EQ("<div>abc</div>\r\n", out);
  doc.Unlink(a);
  out.clear();
  SerializeChildren(&doc, doc.Root(), out);
  EXPECT_EQ("<div>bc</div>\r\n", out);
  // An unlinked node can still be read, because unlinking takes it out of the tree without
  // destroying it.
  EXPECT_EQ(nullptr, a->Parent());
}

TEST(HtmlParse, TagClasses) {
  EXPECT_TRUE(IsSelfClosingTag(TidyTag_BR));
  EXPECT_FALSE(IsSelfClosingTag(TidyTag_P));
  EXPECT_TRUE(IsTableTag(TidyTag_COLGROUP));
  EXPECT_TRUE(IsUnwrappedTag(TidyTag_BASEFONT));
  // The two classes are not opposites: DEL belongs to both, so neither answer can be worked out
  // from the other.
  EXPECT_TRUE(IsNoAidTag(TidyTag_DEL));
  EXPECT_TRUE(IsAidTag(TidyTag_DEL));
  EXPECT_TRUE(IsNoAidTag(TidyTag_MATHML));
  EXPECT_FALSE(IsAidTag(TidyTag_TABLE));
}

TEST(HtmlParse, Utf8CutHelpers) {
  auto u = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  // The cut falls before the last multi-byte character even when that character is complete: of
  // these four bytes only the "a" is kept.
  EXPECT_EQ(1, Utf8SafeCut(u("a\xE4\xB8\x80"), 4));
  EXPECT_EQ(2, Utf8SafeCut(u("ab\xE4\xB8\x80"), 5));
  EXPECT_EQ(1, Utf8SafeCut(u("a"), 1));
  EXPECT_EQ(0, Utf8SafeCut(u(""), 0));
  EXPECT_EQ(1, Utf8SafeCut(u("\xE4\xB8\x80\x80"), 4));
  // The result is the number of bytes the last character still lacks: E4 opens a three-byte
  // character and one byte is there, so two are missing.
  EXPECT_EQ(2, Utf8OverlapLength(u("ab\xE4"), 3));
  EXPECT_EQ(0, Utf8OverlapLength(u("ab\xE4\xB8\x80"), 5));
  EXPECT_EQ(0, Utf8OverlapLength(u("a"), 1));
  EXPECT_EQ(2, Utf8OverlapLength(u("a\x80\x80"), 3));  // no lead byte: the continuation bytes
  // C3 opens a two-byte character but four bytes are there, so the plain difference would be -2;
  // the result is held at 0.
  EXPECT_EQ(0, Utf8OverlapLength(u("a\xC3\x80\x80\x80"), 5));  // over-long run is not negative
}

TEST(HtmlParse, NestingEstimate) {
  int tags = 0;
  // The depth goes 1, 2 for the two div elements and 3 for the span, drops to 2 at its end and is
  // 3 again for the unclosed b. The br and img add no level but do count as tags, which makes six.
  EXPECT_EQ(3, EstimateNestingDepth("<div><div><span>x</span><b>y<br/><img src=a></div></div>", &tags));
  EXPECT_EQ(6, tags);
  // Elements with implied ends, comments and raw text do not count.
  EXPECT_EQ(0, EstimateNestingDepth("<p>a<p>b<li>c<!-- <div> --><script>'<div>'</script>", &tags));
  std::string deep;
  for (int i = 0; i < 1000; ++i) deep += "<div>";
  EXPECT_EQ(1000, EstimateNestingDepth(deep, &tags));
}

TEST(HtmlParse, DeepNesting) {
  // Past the bound: refused before the parser sees it.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div>";
  CHtmlParse parse;
  EXPECT_EQ(0x05010001, parse.Init(deep, false, true));

  // Just under it: parsed.
  std::string nested = "<html><body>";
  // Ten levels below the limit, so the estimate stays under it. The spans are left open, and the
  // parser has to close them.
  for (int i = 0; i < CHtmlParse::kMaxEstimatedDepth - 10; ++i) nested += "<span>";
  nested += "x";
  ASSERT_EQ(0, parse.Init(nested, false, true));
  std::string out;
  SerializeChildren(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out);
  EXPECT_NE(std::string::npos, out.find("<span><span>x</span></span>"));

  // A tree of 100,000 levels is written and read without recursion.
  HtmlDoc doc;
  // Built by hand because Init refuses input this deep; the variable follows the innermost
  // element.
  HtmlNode* at = doc.Root();
  for (int i = 0; i < 100000; ++i) {
    HtmlNode* d = doc.NewElement("div", TidyTag_DIV);
    doc.AppendChild(at, d);
    at = d;
  }
  doc.AppendChild(at, doc.NewText("x"));
  out.clear();
  SerializeChildren(&doc, doc.Root(), out);
  // That is 99,999 x 7 = 699,993, plus 6, plus 100,000 x 8 = 800,000 bytes.
  EXPECT_EQ(1499999u, out.size());  // 99,999 "<div>" CR LF, "<div>x", 100,000 "</div>" CR LF
  std::string label;
  GetHeadingText(&doc, doc.Root(), label);
  EXPECT_EQ("x", label);
}

TEST(HtmlParse, HostileFixtures) {
  REQUIRE_FIXTURES();
  const char* files[] = {"hostile/html-nested-100000.html", "hostile/txt-long-tag-60000.txt"};
  for (const char* f : files) {
    CHtmlParse parse;
    int32_t rc = parse.Init(testsupport::ReadFileBytes(testsupport::Fixture(f)), false, true);
    // The expected code hangs on the file name: any fixture with "nested" in its name must be
    // refused and any other must parse. Keep to this when adding one.
    EXPECT_EQ(std::string(f).find("nested") != std::string::npos ? 0x05010001 : 0, rc) << f;
    if (rc == 0) {
      std::string out;
      SerializeChildren(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out);
      EXPECT_FALSE(out.empty()) << f;
    }
  }
}
