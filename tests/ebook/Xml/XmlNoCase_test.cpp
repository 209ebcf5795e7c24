/*
 * Checks a layer over TinyXML that finds, sets and removes names without regard to ASCII case, and
 * the parse that feeds it. Text goes through ParseXmlNoCase, which fills the caller's
 * TiXmlDocument and returns 0 or kXmlNotWellFormed; the tests then look the tree up in other
 * spellings than the text used. The pass that drops repeated attributes is also run by itself, so
 * that its output text can be compared byte for byte. Elements and attributes handled here belong
 * to their document, so they are good only while it lives and is not parsed again.
 */
#include "ebook/Xml/XmlNoCase.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <string>

using namespace vexon;

namespace {

// A failed parse is reported with the parser's own message but does not end the test, since a
// gtest ASSERT cannot be used in a function that returns a value.
TiXmlElement* ParseRoot(TiXmlDocument* doc, const std::string& text) {
  EXPECT_EQ(0, ParseXmlNoCase(doc, text)) << text << ": " << doc->ErrorDesc();
  return doc->RootElement();
}

// Joins the attributes in document order, so one comparison covers names, spelling, values and
// position. Values are not quoted: an empty one shows as "ID=", and one with spaces looks like
// several attributes.
std::string AttributeList(const TiXmlElement* e) {
  std::string out;
  for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    if (!out.empty()) out += ' ';
    out += std::string(a->Name()) + "=" + a->Value();
  }
  return out;
}

// Nest(2) gives "<a><a></a></a>": the depth is the number of elements open at once.
std::string Nest(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

}  // namespace

TEST(XmlNoCase, AttributeLookupIgnoresAsciiCaseOnly) {
  TiXmlDocument doc;
  TiXmlElement* root = ParseRoot(&doc,
      "<rootfile Full-Path=\"OEBPS/content.opf\" HREF=\"x\" \xC3\x84t=\"u\" media-type=\"m\"/>");
  ASSERT_NE(nullptr, root);
  // "full" is the start of an existing name, so a prefix comparison would wrongly find it. The
  // bytes 0x84 and 0xA4 differ by 0x20, just as ASCII upper and lower case do, so folding by that
  // bit alone would wrongly match the two non-ASCII names.
  struct Case {
    const char* name;
    const char* value;  // null: not found
  } cases[] = {
      {"full-path", "OEBPS/content.opf"},
      {"FULL-PATH", "OEBPS/content.opf"},
      {"href", "x"},
      {"Media-Type", "m"},
      {"\xC3\x84t", "u"},
      {"\xC3\xA4t", nullptr},  // bytes above 127 compare exactly
      {"full", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const char* v = XmlAttribute(root, c.name);
    if (c.value == nullptr) {
      EXPECT_EQ(nullptr, v) << c.name;
    } else {
      ASSERT_NE(nullptr, v) << c.name;
      EXPECT_STREQ(c.value, v) << c.name;
    }
  }
  // The text form turns a missing attribute into an empty string, where XmlAttribute gives null.
  EXPECT_EQ("", XmlAttributeText(root, "missing"));
  EXPECT_EQ(nullptr, XmlAttribute(nullptr, "href"));
}

TEST(XmlNoCase, FirstChildMatchesAnyNodeTypeIgnoringCase) {
  TiXmlDocument doc;
  TiXmlElement* root = ParseRoot(&doc,
      "<container><!--x--><rootfiles><rootfile/></rootfiles><opf:Metadata/></container>");
  ASSERT_NE(nullptr, root);
  TiXmlNode* n = XmlFirstChild(root, "ROOTFILES");
  ASSERT_NE(nullptr, n);
  EXPECT_STREQ("rootfiles", n->Value());
  EXPECT_NE(nullptr, XmlFirstChild(root, "OPF:METADATA"));
  EXPECT_EQ(nullptr, XmlFirstChild(root, "metadata"));  // the prefix is part of the name
  EXPECT_NE(nullptr, XmlFirstChildElement(n, "RootFile"));

  // A text node whose text equals the name matches too.
  TiXmlDocument doc2;
  TiXmlElement* p = ParseRoot(&doc2, "<p>rootfiles</p>");
  TiXmlNode* t = XmlFirstChild(p, "ROOTFILES");
  ASSERT_NE(nullptr, t);
  // TinyXML keeps a text node's text as its Value(), which is what the name is compared with; the
  // element lookup below must pass over it.
  EXPECT_NE(nullptr, t->ToText());
  EXPECT_EQ(nullptr, XmlFirstChildElement(p, "rootfiles"));
}

TEST(XmlNoCase, SetAndRemoveKeepTheExistingSpelling) {
  TiXmlDocument doc;
  TiXmlElement* e = ParseRoot(&doc, "<package xmlns:dc=\"old\" href=\"a\"/>");
  XmlSetAttribute(e, "xmlns:DC", "new");
  XmlSetAttribute(e, "HREF", "b");
  EXPECT_EQ("xmlns:dc=new href=b", AttributeList(e));
  XmlSetAttribute(e, "Version", "2.0");  // a new attribute keeps the given spelling, at the end
  EXPECT_EQ("xmlns:dc=new href=b Version=2.0", AttributeList(e));
  TiXmlAttribute* created = XmlFindOrCreateAttribute(e, "ID");
  ASSERT_NE(nullptr, created);
  EXPECT_STREQ("ID", created->Name());
  EXPECT_STREQ("", created->Value());
  // The same pointer shows that the other spelling found the attribute and no second one was
  // added.
  EXPECT_EQ(created, XmlFindOrCreateAttribute(e, "id"));
  XmlRemoveAttribute(e, "HrEf");
  XmlRemoveAttribute(e, "nothing");
  EXPECT_EQ("xmlns:dc=new Version=2.0 ID=", AttributeList(e));

  // <a id="1" Id="2"> parses as id=1 alone; removing ID leaves no attribute.
  TiXmlDocument doc2;
  TiXmlElement* a = ParseRoot(&doc2, "<a id=\"1\" Id=\"2\"/>");
  EXPECT_EQ("id=1", AttributeList(a));
  XmlRemoveAttribute(a, "ID");
  EXPECT_EQ(nullptr, a->FirstAttribute());
}

TEST(XmlNoCase, RepeatedAttributesAreDroppedWithoutError) {
  // The first spelling and value win. The rows also vary the white space and quoting around
  // repeats, and put attribute-like text and a ">" inside quoted values, where neither may be
  // taken for markup.
  struct Case {
    const char* text;
    const char* attributes;  // of the root element
  } cases[] = {
      {"<item id=\"a\" ID=\"b\" href=\"x\"/>", "id=a href=x"},
      {"<item id=\"a\" id=\"b\"/>", "id=a"},  // an exact repeat stops the stock parser
      {"<item\n id='a'\tId = \"b\" HREF=x href=\"y\" >t</item>", "id=a HREF=x"},
      {"<item a=\"1\" b=\"id='2' id='3'\" A='4'/>", "a=1 b=id='2' id='3'"},
      {"<item a=\"x>y\" A=\"z\"></item>", "a=x>y"},
  };
  for (const Case& c : cases) {
    TiXmlDocument doc;
    TiXmlElement* root = ParseRoot(&doc, c.text);
    ASSERT_NE(nullptr, root) << c.text;
    EXPECT_EQ(c.attributes, AttributeList(root)) << c.text;
  }
}

TEST(XmlNoCase, PrePassLeavesCommentsCdataAndDeclarationsAlone) {
  const std::string kept[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"x a a\">",
      "<!-- <b c=\"1\" c=\"2\"> -->",
      "<![CDATA[<b c=\"1\" C=\"2\">]]>",
      "<?pi d=\"1\" d=\"2\"?>",
      "text with > and ' and \" ",
  };
  for (const std::string& piece : kept) {
    // Each piece stands both before and inside the element. The repeat in the start tag proves
    // that the pass is working again after the piece; a lone quote in plain text, for one, must
    // not hide the tag after it.
    std::string text = piece + "<r a=\"1\" A=\"2\">" + piece + "</r>";
    std::string out;
    ASSERT_TRUE(XmlDropRepeatedAttributes(text, &out)) << piece;
    EXPECT_EQ(piece + "<r a=\"1\">" + piece + "</r>", out) << piece;
  }
  std::string out;
  // The explicit length carries the string past the NUL, where a plain literal would end.
  ASSERT_TRUE(XmlDropRepeatedAttributes(std::string("<r/>\0<a a='1' a='2'>", 19), &out));
  EXPECT_EQ("<r/>", out);  // the parser stops at a NUL byte, so does the pre-pass
}

TEST(XmlNoCase, EndTagsMustMatchExactly) {
  TiXmlDocument doc;
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&doc, "<Metadata></metadata>"));
  EXPECT_TRUE(doc.Error());
  // The same document is parsed again after an error, so the earlier failure must not stick.
  EXPECT_EQ(0, ParseXmlNoCase(&doc, "<Metadata></Metadata>"));
  EXPECT_NE(nullptr, XmlFirstChild(&doc, "METADATA"));
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&doc, ""));
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&doc, "<a b=\"1\""));
}

TEST(XmlNoCase, DepthGuardRefusesDeepDocuments) {
  TiXmlDocument doc;
  EXPECT_EQ(0, ParseXmlNoCase(&doc, Nest(kXmlMaxDepth)));
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&doc, Nest(kXmlMaxDepth + 1)));
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&doc, Nest(50000)));
  // The tree from the first, accepted parse is gone too: a refusal leaves no old root behind.
  EXPECT_EQ(nullptr, doc.RootElement());
  // Start tags without end tags count too, and self-closing ones do not.
  std::string open;
  for (int i = 0; i < 50000; ++i) open += "<x a='1'>";
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&doc, open));
  std::string flat = "<r>";
  // These 50000 elements are siblings, never more than two levels deep, so the guard must measure
  // nesting and not count tags.
  for (int i = 0; i < 50000; ++i) flat += "<x/>";
  flat += "</r>";
  EXPECT_EQ(0, ParseXmlNoCase(&doc, flat));
}

TEST(XmlNoCase, HostileNestedBookIsRefused) {
  REQUIRE_FIXTURES();
  std::string text = testsupport::ReadFileBytes(testsupport::Fixture("hostile/fb2-nested-50000.fb2"));
  ASSERT_FALSE(text.empty());
  TiXmlDocument doc;
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&doc, text));
  std::string fine = testsupport::ReadFileBytes(testsupport::Fixture("fb2/book-utf8.fb2"));
  EXPECT_EQ(0, ParseXmlNoCase(&doc, fine));
  EXPECT_NE(nullptr, XmlFirstChildElement(&doc, "FICTIONBOOK"));
}

TEST(XmlNoCase, EncodingOfTheParse) {
  // 0xF0 announces a four-byte sequence, so stepping over it whole would swallow the "</t" that
  // follows. The cut pair E2 82 becomes two U+FFFD, one for each byte.
  struct Case {
    std::string text;
    std::string value;  // text of the root element
  } cases[] = {
      // No declaration: UTF-8, so references beyond one byte survive.
      {"<t>&#8212;</t>", "\xE2\x80\x94"},
      {"\xEF\xBB\xBF<t>\xC3\xA9</t>", "\xC3\xA9"},
      // Another declared encoding: bytes kept as they are.
      {"<?xml version=\"1.0\" encoding=\"windows-1251\"?><t>\xCF\xF0</t>", "\xCF\xF0"},
      // Broken sequences in a UTF-8 document become U+FFFD instead of swallowing markup.
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>a\xF0</t>", "a\xEF\xBF\xBD"},
      {"<t>\xE2\x82</t>", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    TiXmlDocument doc;
    ASSERT_EQ(0, ParseXmlNoCase(&doc, c.text)) << c.text << ": " << doc.ErrorDesc();
    ASSERT_NE(nullptr, doc.RootElement());
    // GetText() is null when the first child is not text, and comparing a std::string with null is
    // undefined, so this check must end the test first.
    ASSERT_NE(nullptr, doc.RootElement()->GetText()) << c.text;
    EXPECT_EQ(c.value, doc.RootElement()->GetText()) << c.text;
  }
  // A lead byte just before the end must not carry the parser past it.
  std::string tail = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b x=\"1\"/><c\xF0";
  TiXmlDocument doc;
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&doc, tail));
}
