// The XHTML writer: layout, escaping, line breaks, doctype, SVG names, and the whole-document path
// through Tidy checked with xmllint.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

using namespace vexon;

namespace {

// Body content of a parsed fragment, as SerializeChildren writes it.
std::string BodyOf(const std::string& html) {
  CHtmlParse parse;
  // An EXPECT in a helper records the failure and goes on, which is why the body is tested again
  // before it is used below.
  EXPECT_EQ(0, parse.Init("<html><head><title>t</title></head><body>" + html + "</body></html>", false, true));
  HtmlNode* body = parse.GetTidyDoc()->FindSection(TidyTag_BODY);
  EXPECT_NE(nullptr, body);
  std::string out;
  // Only the children of body are written, so the expected strings hold no body tag.
  if (body) SerializeChildren(parse.GetTidyDoc(), body, out);
  return out;
}

}  // namespace

TEST(HtmlSerialize, LayoutOfBuiltNodes) {
  HtmlDoc doc;
  // The nodes are linked to one another but not to the root: SerializeNode starts at whatever node
  // it is given and needs no complete document.
  HtmlNode* div = doc.NewElement("div", TidyTag_DIV);
  HtmlNode* p = doc.NewElement("p", TidyTag_P);
  doc.AppendChild(div, p);
  doc.AppendChild(p, doc.NewText("Hi"));
  std::string out;
  SerializeNode(&doc, div, out);
  // The div breaks after its start tag because its first child, p, has a child of its own. The
  // first child of p is plain text, so "Hi" follows its tag directly.
  EXPECT_EQ("<div>\r\n<p>Hi</p>\r\n</div>\r\n", out);

  HtmlNode* br = doc.NewElement("br", TidyTag_BR);
  out.clear();
  SerializeNode(&doc, br, out);
  EXPECT_EQ("<br/>\r\n", out);

  HtmlNode* hr = doc.NewElement("hr", TidyTag_HR);
  hr->Attrs().push_back({"class", "x", true});
  out.clear();
  SerializeNode(&doc, hr, out);
  // With an attribute, hr is closed with a blank before the slash, whereas the bare br above has
  // none.
  EXPECT_EQ("<hr class=\"x\" />\r\n", out);

  // A bare attribute gets an empty value; values are escaped.
  HtmlNode* td = doc.NewElement("td", TidyTag_TD);
  td->Attrs().push_back({"nowrap", "", false});
  td->Attrs().push_back({"title", "a\"b&c<d>e", true});
  out.clear();
  WriteStartTag(td, false, out);
  // The quote, the ampersand and the less-than sign are escaped, while the greater-than sign stays
  // as it is.
  EXPECT_EQ("<td nowrap=\"\" title=\"a&quot;b&amp;c&lt;d>e\">", out);

  // NUL and C0 controls other than tab, LF and CR never reach the output.
  HtmlNode* span = doc.NewElement("span", TidyTag_SPAN);
  // The length of 5 is needed because a plain C string would end at the NUL. The literal is split
  // after \x01 because the b would otherwise be read as a further hex digit.
  span->Attrs().push_back({"title", std::string("a\x01" "b\0c", 5), true});
  doc.AppendChild(span, doc.NewText(std::string("x\0y\x1f\tz\r\n", 8)));
  out.clear();
  SerializeNode(&doc, span, out);
  // Of the 8 bytes of text, NUL and 0x1F go and six remain. A span is inline, so no line break
  // follows its end tag.
  EXPECT_EQ("<span title=\"abc\">xy\tz\r\n</span>", out);

  // Ill-formed UTF-8, surrogates and non-characters are dropped byte by byte.
  out.clear();
  // In order: a surrogate (ED A0 80), a lead byte C3 without its continuation, U+FFFF, a value
  // above U+10FFFF and an overlong form (C0 AF). The "(" after C3 is kept, since only the broken
  // byte is dropped, and the euro sign at the end is well formed.
  AppendEscapedText(out, "a\xED\xA0\x80" "b\xC3(c\xEF\xBF\xBF\xF4\x90\x80\x80\xC0\xAF\xE2\x82\xAC");
  EXPECT_EQ("ab(c\xE2\x82\xAC", out);

  // The -1 and the "x" are there to show that the call sets len and appends to out without
  // clearing it. The text that p still holds from above is not written.
  int len = -1;
  out = "x";
  WriteSkeletonTag(p, out, len);
  EXPECT_EQ("x<p></p>\r\n", out);
  EXPECT_EQ(4, len);
}

TEST(HtmlSerialize, Doctype) {
  HtmlDoc doc;
  HtmlNode* dt = doc.NewNode(HtmlNodeType::DocType, "HTML", TidyTag_UNKNOWN, "");
  // SYSTEM is stored ahead of PUBLIC on purpose: the written order must be public identifier
  // first, however the attributes are stored.
  dt->Attrs().push_back({"SYSTEM", "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd", true});
  dt->Attrs().push_back({"PUBLIC", "-//W3C//DTD XHTML 1.0 Strict//EN", true});
  std::string out;
  WriteDoctype(dt, out);
  EXPECT_EQ("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
            out);
  // The node's own name is lower case after the call, not just the written text.
  EXPECT_EQ("html", dt->Name());
}

TEST(HtmlSerialize, CasesThroughTidy) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The start-tag rule can be followed in two cases: a paragraph opening with a span that holds
  // text breaks after its tag, but one opening with "x " does not, although an element with
  // children comes later.
  const Case cases[] = {
      // Decoded text is escaped again: no markup appears from a book's text.
      {"<p>&lt;b&gt; a &amp; b</p>", "<p>&lt;b&gt; a &amp; b</p>\r\n"},
      {"<p><img src=\"a.jpg\" alt=\"x &quot;y&quot; &amp; <z>\"></p>",
       "<p><img src=\"a.jpg\" alt=\"x &quot;y&quot; &amp; &lt;z>\" />\r\n</p>\r\n"},
      // Inline elements keep words whole (the break after <p> is the layout's start-tag rule).
      {"<p><span>T</span>he <b><i>end</i></b>.</p>", "<p>\r\n<span>T</span>he <b><i>end</i></b>.</p>\r\n"},
      {"<p>x <a href=\"#n\"><sup>1</sup></a>y</p>", "<p>x <a href=\"#n\"><sup>1</sup></a>y</p>\r\n"},
      // A block whose first child holds children breaks after its start tag.
      {"<div><p>x</p></div>", "<div>\r\n<p>x</p>\r\n</div>\r\n"},
      {"<p>a<br>b</p>", "<p>a<br/>\r\nb</p>\r\n"},
      // Nothing is added inside pre.
      {"<pre>a\n <b>x</b><br>y</pre><p>z</p>", "<pre>a\n <b>x</b><br/>y</pre>\r\n<p>z</p>\r\n"},
      // Comments and processing instructions never become text; CDATA is written escaped.
      {"<p>a<!-- secret -->b</p>", "<p>ab</p>\r\n"},
      {"<p>a<?php echo 1; ?>b</p>", "<p>ab</p>\r\n"},
      // Controls are dropped.
      {"<p>a\x01\x0b" "b c</p>", "<p>ab c</p>\r\n"},
      // Numeric references decode to characters and stay characters.
      {"<p>&#x263A;&#233;</p>", "<p>\xE2\x98\xBA\xC3\xA9</p>\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, BodyOf(c.in)) << c.in;
}

TEST(HtmlSerialize, ScriptStyleAndSvgNames) {
  std::string out = BodyOf("<script>if (a < b && c) {}</script><p>x</p>");
  // Inside the CDATA section an XML parser takes < and && as plain text, so they stay unescaped.
  // The // before each marker makes it a comment to the script engine.
  EXPECT_NE(std::string::npos, out.find("<script>//<![CDATA[\nif (a < b && c) {}\n//]]></script>")) << out;

  out = BodyOf("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\" preserveAspectRatio=\"none\">"
               "<defs><linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\"/></defs></svg>");
  // XML names are case-sensitive, so viewBox or linearGradient in lower case would be a different,
  // unknown name to an SVG reader.
  EXPECT_NE(std::string::npos, out.find("viewBox=\"0 0 10 10\" preserveAspectRatio=\"none\"")) << out;
  EXPECT_NE(std::string::npos, out.find("<linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\"")) << out;
}

TEST(HtmlSerialize, HeadingTextAndRawText) {
  CHtmlParse parse;
  ASSERT_EQ(0, parse.Init("<h1>One <!--note--><i>&lt;Two&gt;</i> &amp; three</h1>", false, true));
  HtmlNode* body = parse.GetTidyDoc()->FindSection(TidyTag_BODY);
  ASSERT_NE(nullptr, body);
  std::string label;
  GetHeadingText(parse.GetTidyDoc(), body->FirstChild(), label);
  // The texts "One ", "<Two>" and " & three" are joined with one blank between them, hence the
  // double blanks. The comment adds nothing, and the characters are left unescaped.
  EXPECT_EQ("One  <Two>  & three", label);
}

TEST(HtmlSerialize, FixtureDocumentsAreWellFormed) {
  REQUIRE_FIXTURES();
  const char* files[] = {"html/wrenmouth/index.html",         "html/wrenmouth/chapters/ch01.html",
                         "html/wrenmouth/chapters/ch02.html", "html/wrenmouth/chapters/ch03.html",
                         "html/wrenmouth/chapters/ch04.html", "html/wrenmouth/chapters/ch06.html",
                         "html/wrenmouth/chapters/notes.html"};
  std::string dir = testsupport::ScratchDir("HtmlSerializeFixtures");
  for (const char* f : files) {
    CHtmlParse parse;
    ASSERT_EQ(0, parse.Init(testsupport::ReadFileBytes(testsupport::Fixture(f)), false, true)) << f;
    std::string out;
    SerializeChildren(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out);
    // Position 0 means that nothing, not even a blank, precedes the doctype.
    EXPECT_EQ(0u, out.find("<!DOCTYPE html PUBLIC")) << f;
    EXPECT_EQ(std::string::npos, out.find("<!--")) << f;
    std::string path = dir + "out.xhtml";
    testsupport::WriteFileBytes(path, out);
    std::string log;
    // The --nonet option keeps xmllint from fetching the DTD named in the doctype. It tests that
    // the page is well formed, not that it is valid, and its messages end up in log.
    EXPECT_EQ(0, testsupport::RunShell("xmllint --noout --nonet '" + path + "' 2>&1", &log)) << f << "\n" << log;
  }
}

TEST(HtmlSerialize, EveryFixtureEpubPageIsWrittenWellFormed) {
  REQUIRE_FIXTURES();
  // Pages of every sample EPUB, the encrypted ones (binary noise to the parser) included.
  std::string dir = testsupport::ScratchDir("HtmlSerializeEpubPages");
  std::string list;
  // Each book is unpacked into a directory of its own, so pages with the same name do not
  // overwrite one another. Complaints from unzip are discarded, and sorting keeps the order of
  // pages steady.
  ASSERT_EQ(0, testsupport::RunShell("cd '" + dir + "' && for e in '" + testsupport::Fixture("epub") +
                                         "'/*.epub; do d=$(basename \"$e\" .epub); mkdir -p \"$d\"; "
                                         "unzip -qq -o \"$e\" -d \"$d\" 2>/dev/null; done; "
                                         "find . -name '*.xhtml' -o -name '*.html' | sort",
                                     &list));
  int pages = 0;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t e = list.find('\n', pos);
    // On a last line without a line end e is npos; the length is then huge and substr cuts it at
    // the end of the list.
    std::string rel = list.substr(pos, e - pos);
    pos = e == std::string::npos ? list.size() : e + 1;
    if (rel.empty()) continue;
    CHtmlParse parse;
    // A page that the parser refuses is passed over and not counted, because only what gets
    // written is under test.
    if (parse.Init(testsupport::ReadFileBytes(dir + rel), false, true) != 0) continue;
    std::string out;
    SerializeChildren(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out);
    testsupport::WriteFileBytes(dir + "written.xhtml", out);
    std::string log;
    EXPECT_EQ(0, testsupport::RunShell("xmllint --noout --nonet '" + dir + "written.xhtml' 2>&1", &log)) << rel << "\n" << log;
    ++pages;
  }
  // Guards against passing with an empty list or with nearly every page passed over.
  EXPECT_GT(pages, 20);
}

TEST(HtmlSerialize, Windows1252Input) {
  CHtmlParse parse;
  // The second argument has the bytes read as windows-1252: E9 becomes U+00E9, written as C3 A9,
  // and 80 becomes the euro sign, written as E2 82 AC.
  ASSERT_EQ(0, parse.Init("<p>caf\xE9 \x80</p>", true, true));
  std::string out;
  SerializeChildren(parse.GetTidyDoc(), parse.GetTidyDoc()->FindSection(TidyTag_BODY), out);
  EXPECT_EQ("<p>caf\xC3\xA9 \xE2\x82\xAC</p>\r\n", out);
}
