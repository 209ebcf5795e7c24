// The serialisers the EPUB writer runs over every text file: attribute clean-up, SVG images whose
// file is missing, the vertical-mode style-sheet link and the language attribute.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlCleanSerialize.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"

using namespace vexon;

namespace {

// Stops inside the open head, right after the title. A test can therefore add head elements of its
// own, and has to write the closing head tag itself.
const char kHead[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>";

// Parses a page made of kHead and the two parts, then returns what SerializeCleaned writes. folder
// and relDir matter for SVG images, whose files are looked up there. A failed parse is reported
// with EXPECT because ASSERT cannot be used in a function that returns a value.
std::string Cleaned(const std::string& head, const std::string& body, const std::string& folder = "",
                    const std::string& relDir = "") {
  CHtmlParse parse;
  EXPECT_EQ(0, parse.Init(std::string(kHead) + head + "</head><body>" + body + "</body></html>", false, true));
  std::string out;
  SerializeCleaned(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out, folder, relDir);
  return out;
}

}  // namespace

TEST(HtmlCleanSerialize, DropsWordAndKindleAttributesAndLowerCasesNames) {
  // Of the seven attributes four remain, in their old order and with their values unchanged.
  // mso-list stays while MSO-FOO:BAR goes, so the beginning "mso-" alone is not what removes an
  // attribute.
  std::string out = Cleaned("", "<p style=\"color:red\" CLASS=\"c\" MSO-FOO:BAR=\"1\" v:shapes=\"x\" "
                                "WIDTH=\"3\" data-AmznPageBreak=\"1\" mso-list=\"2\">x</p>");
  EXPECT_NE(std::string::npos, out.find("<p style=\"color:red\" class=\"c\" width=\"3\" mso-list=\"2\">x</p>"))
      << out;
  // Comments never reach the output; the document type and no XML declaration start it.
  out = Cleaned("", "<!-- note --><p>a</p>");
  EXPECT_EQ(std::string::npos, out.find("note"));
  EXPECT_EQ(0u, out.find("<!DOCTYPE html PUBLIC"));
}

TEST(HtmlCleanSerialize, EscapesTextAndValuesAndTrimsMetaSlash) {
  std::string out = Cleaned("<meta name=\"viewport\" content=\"width=600/\" />",
                            "<p title=\"a&quot;b &lt;c&gt; d&amp;e &amp;nbsp;\">x &amp; y &lt; z \xC2\xA0</p>");
  // The stray slash at the end of the content value is cut off: "width=600/" becomes "width=600".
  EXPECT_NE(std::string::npos, out.find("content=\"width=600\""));
  // Within a value the quote, "<" and "&" are escaped, while ">" may stand as it is in XML. The
  // source text &amp;nbsp; means the literal characters "&nbsp;", so its ampersand has to be
  // escaped again, or it would turn into an entity.
  EXPECT_NE(std::string::npos, out.find("title=\"a&quot;b &lt;c> d&amp;e &amp;nbsp;\""));
  // The no-break space stays as its two UTF-8 bytes and is not turned into a named entity, which
  // XML would not know without the DTD.
  EXPECT_NE(std::string::npos, out.find(">x &amp; y &lt; z \xC2\xA0</p>"));
  // The result is well-formed XML.
  std::string dir = testsupport::ScratchDir("clean_xmllint");
  testsupport::WriteFileBytes(dir + "a.xhtml", out);
  // --nonet keeps xmllint from fetching the DTD named in the document type, so the test does not
  // depend on a network.
  EXPECT_EQ(0, testsupport::RunShell("xmllint --noout --nonet '" + dir + "a.xhtml' 2>&1"));
}

TEST(HtmlCleanSerialize, SvgImageWithoutItsFileIsLeftOut) {
  std::string base = testsupport::ScratchDir("clean_svg");
  std::string dir = base + "book/";
  ASSERT_EQ(0, testsupport::RunShell("mkdir -p '" + dir + "Images'"));
  testsupport::WriteFileBytes(dir + "Images/there.jpg", "jpg");
  // A file of zero bytes has to count as missing, just like one that is not there.
  testsupport::WriteFileBytes(dir + "Images/empty.jpg", "");
  // This file exists and has content, so the last case can fail for no other reason than its place
  // outside the folder.
  testsupport::WriteFileBytes(base + "outside.jpg", "jpg");
  // The %s is a plain marker that the loop replaces by hand, not a printf format.
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "viewBox=\"0 0 10 10\"><image width=\"10\" height=\"10\" xlink:href=\"%s\"><desc>d</desc></image></svg>";
  // relDir is the folder of the document inside the book. With "Text/", the reference
  // "../Images/there.jpg" leads back to Images/there.jpg in the book and is kept; with an empty
  // relDir, "../outside.jpg" climbs out of the book and is dropped.
  struct Case {
    const char* ref;
    const char* relDir;
    bool kept;
  } cases[] = {
      {"Images/there.jpg", "", true},
      {"../Images/there.jpg", "Text/", true},  // relative to the document's own folder
      {"Images/missing.jpg", "", false},
      {"Images/empty.jpg", "", false},
      {"../outside.jpg", "", false},           // never looked for outside the folder
  };
  for (const Case& c : cases) {
    std::string body = svg;
    body.replace(body.find("%s"), 2, c.ref);
    std::string out = Cleaned("", body, dir, c.relDir);
    EXPECT_NE(std::string::npos, out.find("<svg")) << c.ref;
    EXPECT_NE(std::string::npos, out.find("viewBox=\"0 0 10 10\"")) << out;
    EXPECT_EQ(c.kept, out.find("<image") != std::string::npos) << c.ref << "\n" << out;
    // The image goes together with its child elements, so no orphaned desc is left in the svg,
    // which itself stays in the output.
    EXPECT_EQ(c.kept, out.find("<desc>") != std::string::npos) << c.ref;
  }
}

TEST(HtmlCleanSerialize, CssLinkOncePerObjectAndImagesStripped) {
  CHtmlParse parse;
  ASSERT_EQ(0, parse.Init(std::string(kHead) +
                              "<link href=\"a.css\" rel=\"stylesheet\" type=\"text/css\"/></head><body>"
                              "<p><img src=\"i.jpg\" width=\"3\" height=\"4\" alt=\"A\" class=\"c\"/></p></body></html>",
                          false, true));
  // The flag works in both directions: the serialiser sets it once the link is written, and writes
  // no link when it is already set.
  bool added = false;
  std::string out = SerializeWithCssLink(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), "../VerticalMode.css", added);
  EXPECT_TRUE(added);
  // The new link comes last in the head, after a.css, so in the CSS cascade its rules win over
  // equally specific ones in the page's own sheet.
  EXPECT_NE(std::string::npos,
            out.find("<link href=\"../VerticalMode.css\" rel=\"stylesheet\" type=\"text/css\" />\r\n</head>"))
      << out;
  // Width, height and class are taken off the image, while src and alt stay.
  EXPECT_NE(std::string::npos, out.find("<img src=\"i.jpg\" alt=\"A\" />")) << out;
  // A new page is parsed into the same object, but the flag is still true from the first call.
  // That is why this page gets no link, although it has none yet.
  ASSERT_EQ(0, parse.Init(std::string(kHead) + "</head><body><p>x</p></body></html>", false, true));
  out = SerializeWithCssLink(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), "V.css", added);
  EXPECT_EQ(std::string::npos, out.find("V.css"));
}

TEST(HtmlCleanSerialize, DropXmlLangKeepsLang) {
  CHtmlParse parse;
  ASSERT_EQ(0, parse.Init("<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"ja\" xml:lang=\"ja\"><head>"
                          "<title>t</title></head><body><p xml:lang=\"en\">x</p></body></html>",
                          false, true));
  std::string out;
  SerializeDropXmlLang(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out);
  size_t html = out.find("<html");
  ASSERT_NE(std::string::npos, html);
  // Cuts out the html start tag alone, because the paragraph carries an xml:lang of its own that
  // would disturb the checks.
  std::string tag = out.substr(html, out.find('>', html) - html);
  EXPECT_NE(std::string::npos, tag.find("lang=\"ja\"")) << tag;
  // Needed beside the check above, since the text lang="ja" is also contained in xml:lang="ja" and
  // would be found there too.
  EXPECT_EQ(std::string::npos, tag.find("xml:lang")) << tag;
  // The attribute is dropped from the root element, and the paragraph keeps its own.
  EXPECT_NE(std::string::npos, out.find("<p xml:lang=\"en\"")) << out;
}

TEST(HtmlCleanSerialize, StrictRepairKeepsTheLookWithinStrictXhtml) {
  CHtmlParse parse;
  ASSERT_EQ(0, parse.Init(std::string(kHead) + "<meta charset=\"iso-8859-1\"></head><body>loose <b>bold</b>"
                              "<p align=\"center\" width=\"2em\" height=\"10\" cid=\"7\"><font color=\"red\" size=\"5\">f</font>"
                              "<a l:href=\"#n1\">n</a><a href=\"#gone\">g</a><img src=\"\" /><img src=\"i.png\" align=\"left\" width=\"3\" /></p>"
                              "<center>c</center><nav><p id=\"n1\">x</p></nav>"
                              "<table width=\"5\" align=\"right\"><tr><td align=\"left\" width=\"9\">t</td></tr></table>"
                              "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"9\" height=\"9\"><rect width=\"1\" height=\"2\"/></svg>"
                              "</body></html>",
                          false, true));
  // The repair changes the tree in place and gives no text, so it has to run before the
  // serialiser.
  RepairForStrictXhtml(parse.GetTidyDoc(), parse.GetTidyDoc()->Root());
  std::string out;
  SerializeCleaned(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out, "");
  // Presentational attributes turn into styles: the paragraph's align, width and height become
  // text-align:center, text-indent:2em and margin-top:10px, and font size 5 becomes x-large. Where
  // strict XHTML allows an attribute it stays, as the width of the table and of the image do,
  // while the cell loses its width. Loose text in the body gets a div around it, and the link to
  // #gone, which has no target, keeps its text but loses its href.
  for (const char* want : {
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />",
           "<div>loose <b>bold</b></div>",
           "<p style=\"text-align:center; text-indent:2em; margin-top:10px\">",
           "<span style=\"color:red; font-size:x-large\">f</span>",
           "<a href=\"#n1\">n</a><a>g</a>",
           "<img src=\"i.png\" width=\"3\" style=\"float:left\" alt=\"\" />",
           "<div style=\"text-align:center\">c</div>",
           "<div>\r\n<p id=\"n1\">x</p>",
           "<table width=\"5\" style=\"float:right\">",
           "<td align=\"left\">t</td>",
           "<rect width=\"1\" height=\"2\">",
       })
    EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
  // The image with an empty src is removed as a whole, whereas l:href is renamed to href, as the
  // list above shows for #n1.
  for (const char* gone : {"cid", "<font", "<center", "<nav", "src=\"\"", "l:href", "iso-8859-1"})
    EXPECT_EQ(std::string::npos, out.find(gone)) << gone << "\n" << out;
  std::string lint;
  const std::string dir = testsupport::ScratchDir("strict_repair");
  testsupport::WriteFileBytes(dir + "a.xhtml", out);
  // The second argument collects what xmllint prints, so that a failure shows its messages.
  EXPECT_EQ(0, testsupport::RunShell("xmllint --noout '" + dir + "a.xhtml'", &lint)) << lint;
}

TEST(HtmlCleanSerialize, StrictRepairMapsMarkupOutsideEpub2sVocabularyKeepingTheText) {
  CHtmlParse parse;
  ASSERT_EQ(0, parse.Init(std::string(kHead) +
                              "<script>var x = 1;</script></head><body onload=\"go()\">"
                              "<section role=\"main\" data-page=\"4\" aria-label=\"s\" epub:type=\"chapter\">"
                              "<header><h1 id=\"1\">One</h1></header>"
                              "<form action=\"x\"><fieldset><legend>Pick</legend>"
                              "<p><label for=\"q\">Name</label><input type=\"text\" id=\"q\" /><button>Send</button>"
                              "<select><option>Red</option></select><textarea>Long</textarea></p></fieldset></form>"
                              "<ol start=\"3\" type=\"a\"><li value=\"4\">Item</li></ol><menu><li>M</li></menu>"
                              "<p lang=\"\" tabindex=\"1\" dir=\"sideways\"><a name=\"x\" href=\"#1\">back</a>"
                              "<ruby>漢<rt>kan</rt></ruby><mark>hi</mark><wbr />ok</p>"
                              "<p id=\"dup\">a</p><p id=\"dup\">b</p><td>stray</td>"
                              "<table><tr><td valign=\"center\" nowrap=\"nowrap\">c</td></tr></table>"
                              "</section><aside>side</aside></body></html>",
                          false, true));
  RepairForStrictXhtml(parse.GetTidyDoc(), parse.GetTidyDoc()->Root());
  std::string out;
  SerializeCleaned(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out, "");
  // The document type is replaced as well: the page came in with the XHTML 1.0 Strict one from
  // kHead and leaves with XHTML 1.1.
  EXPECT_EQ(0u, out.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" "
                         "\"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">"))
      << out;
  // An id may not begin with a digit, so "1" becomes "_1", and the link to #1 has to follow or it
  // would lead nowhere. The anchor's name turns into an id. Of the two paragraphs with the id
  // "dup" the first keeps it, because an id must be unique in a document. Block elements unknown
  // to the format become div, inline ones span.
  for (const char* want : {"<h1 id=\"_1\">One</h1>", "<div>Pick</div>",
                           "<span>Name</span>", "<span>Send</span>", "<span>Long</span>", "<ol>",
                           "<li>Item</li>", "<ul>\r\n<li>M</li>", "<a href=\"#_1\" id=\"x\">back</a>", "<span>hi</span>",
                           "<p id=\"dup\">a</p>\r\n<p>b</p>", "<td>c</td>", "<div>side</div>"})
    EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
  // The script disappears with its content, which is why "var x" is looked for too. The other
  // elements lose just their tags, as the next loop checks.
  for (const char* gone : {"<section", "<header", "<form", "<fieldset", "<legend", "<label", "<input", "<button",
                           "<select", "<option", "<textarea", "<menu", "<ruby", "<rt", "<mark", "<wbr", "<aside",
                           "<script", "var x", "onload", "role=", "data-page", "aria-", "epub:type", "start=",
                           "type=\"a\"", "value=", "lang=", "tabindex", "dir=", "name=", "valign", "nowrap"})
    EXPECT_EQ(std::string::npos, out.find(gone)) << gone << "\n" << out;
  // Readers must not lose words: the option, the ruby reading and the cell outside a table have no
  // place in the result as elements, but their text has to survive.
  for (const char* text : {"Name", "Send", "Red", "Long", "Item", "kan", "stray"})
    EXPECT_NE(std::string::npos, out.find(text)) << text << "\n" << out;
  const std::string dir = testsupport::ScratchDir("strict_repair_html5");
  testsupport::WriteFileBytes(dir + "a.xhtml", out);
  std::string lint;
  EXPECT_EQ(0, testsupport::RunShell("xmllint --noout '" + dir + "a.xhtml'", &lint)) << lint;
}

TEST(HtmlCleanSerialize, InlineElementOrTextBeforeABlockKeepsAWhiteSpace) {
  CHtmlParse parse;
  ASSERT_EQ(0, parse.Init(std::string(kHead) +
                              "</head><body><div><span>5</span>\n<p>This manual</p>text\n<div>762</div>"
                              "<b>if</b> <p>foo</p></div><pre><b>a</b>\n<span>b</span></pre></body></html>",
                          false, true));
  std::string out;
  SerializeCleaned(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out, "");
  // The white space between inline content and a block may change its form but must not vanish, or
  // the words on both sides would run together. A newline or a space there becomes a line end:
  // "<b>if</b> <p>" is written with \r\n in between. Inside pre white space is part of the
  // content, so the single \n stays exactly as it was.
  for (const char* want : {"<span>5</span>\r\n<p>This manual</p>", "text\r\n<div>762</div>", "<b>if</b>\r\n<p>foo</p>", "<b>a</b>\n<span>b</span></pre>"})
    EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
}

TEST(HtmlCleanSerialize, PiecesJoinToTheWholeText) {
  // A page written in pieces is the same bytes at any piece size: escapes, the CDATA sections of a
  // script holding "]]>", pre and the line ends around blocks are each made within one node.
  const std::string head = "<script type=\"text/javascript\">if (a < b && c) x = \"]]>\";</script>"
                           "<style type=\"text/css\">p > b { color: red }</style>";
  const std::string body = "<h1>T &amp; U</h1><p>one <b>two</b> three</p><pre>  a\n  <i>b</i> &lt;c&gt;\n</pre>"
                           "<div>x<p title=\"&quot;q&quot;\">y \xC3\xA9</p></div><p>last</p>";
  // The page written in one go is the reference that each piece size is compared with.
  const std::string whole = Cleaned(head, body);
  // The sizes run from a single byte, which asks for a cut as often as possible, to one megabyte,
  // which is more than the whole page.
  for (size_t bytes : {size_t(1), size_t(7), size_t(64), size_t(1) << 20}) {
    SCOPED_TRACE(bytes);
    CHtmlParse parse;
    ASSERT_EQ(0, parse.Init(std::string(kHead) + head + "</head><body>" + body + "</body></html>", false, true));
    std::string joined;
    int taken = 0;
    // The serialiser calls this once its buffer holds at least the asked number of bytes. The
    // callback takes the text and empties the buffer, and its return value says whether to go on.
    const SerializePieces pieces{bytes, [&](std::string& piece) {
      EXPECT_GE(piece.size(), bytes);
      joined += piece;
      piece.clear();
      ++taken;
      return true;
    }};
    std::string out;
    EXPECT_TRUE(SerializeCleaned(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out, "", "", &pieces));
    // What is left below the piece size at the end is not handed to the callback but stays in out,
    // so it has to be added to the pieces before comparing.
    EXPECT_EQ(whole, joined + out);
    // Both sides are reduced to 0 or 1: no piece may be taken when the size exceeds the whole
    // page, and at least one must be otherwise. The exact number of pieces is left open.
    EXPECT_EQ(bytes > whole.size() ? 0 : 1, taken > 0 ? 1 : 0);
  }
  // A refused piece stops the writing.
  CHtmlParse parse;
  ASSERT_EQ(0, parse.Init(std::string(kHead) + head + "</head><body>" + body + "</body></html>", false, true));
  int taken = 0;
  // With a size of one byte the callback is reached almost at once, and it refuses the first
  // piece.
  const SerializePieces refuse{1, [&](std::string& piece) {
    piece.clear();
    ++taken;
    return false;
  }};
  std::string out;
  EXPECT_FALSE(SerializeCleaned(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out, "", "", &refuse));
  // A count of 1 shows that the callback is not asked again after its refusal, besides the false
  // that the serialiser returns.
  EXPECT_EQ(1, taken);
}
