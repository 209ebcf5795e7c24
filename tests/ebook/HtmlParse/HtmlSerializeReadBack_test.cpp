// The rules that tell whether a page written from a tree reads back as that tree, checked against real
// parses: whenever they say yes, a parse of the written page (as the serialiser writes a whole tree,
// and as the readers write one node after the other) gives exactly the tree they made; and for a
// table of shapes they give the verdict the parser's behaviour calls for.
#include "ebook/HtmlParse/HtmlSerializeReadBack.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/ParseService.h"

using namespace vexon;

namespace {

const char kDoctype[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">";

// The extra head markup goes in after the title, and html carries both lang and xml:lang, so a
// case can take one of the two away and see what the rules make of it.
std::string Page(const std::string& body, const std::string& head = std::string()) {
  return std::string(kDoctype) + "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" xml:lang=\"en\"><head>" +
         "<title>t</title>" + head + "</head><body>" + body + "</body></html>";
}

// The encoded bytes stand for the whole tree: two trees count as equal when their forms are equal,
// and decoding a form gives an independent copy.
std::string FormOf(const HtmlDoc& doc) {
  std::string form;
  EncodeHtmlDoc(doc, form);
  return form;
}

// One service for every parse here, as a job has: its helpers are started once.
CParseService& Service() {
  static CParseService service;
  return service;
}

bool Parse(const std::string& text, bool clean, HtmlDoc* out) {
  CHtmlParse parse;
  parse.m_pParse = &Service();
  // A parse that reports success but leaves no tree counts as failed too, so the line below can
  // dereference the tree.
  if (parse.Init(text, false, clean) != 0 || !parse.GetTidyDoc()) return false;
  // The tree is reached through the local parse object, which ends with this function. Encoding
  // and decoding it gives the caller a copy that outlives the parse.
  return DecodeHtmlDoc(FormOf(*parse.GetTidyDoc()), out);
}

// The readers' way of writing a page: one node after the other, comments left out.
void WriteNodeByNode(HtmlDoc* doc, HtmlNode* node, std::string& out) {
  // Walks the children in document order and recurses into elements. The node passed in is not
  // written itself, so a call with the root writes the whole page.
  for (HtmlNode* c = node->FirstChild(); c; c = c->Next()) {
    if (c->Type() == HtmlNodeType::DocType) {
      WriteDoctype(c, out);
    } else if (c->IsElement()) {
      // The same flag goes to the start tag and the end tag, so that both agree on the form of the
      // element. Children of a self-closing element are not visited.
      const bool selfClosing = IsSelfClosingTag(c->TagId());
      WriteStartTag(c, selfClosing, out);
      if (!selfClosing) WriteNodeByNode(doc, c, out);
      WriteEndTag(c, selfClosing, out);
    } else {
      // Whatever is neither a doctype nor an element arrives here, comments included, so leaving
      // those out is up to WriteText.
      WriteText(doc, c, out);
    }
  }
}

// The first node below body (depth first) that matches.
HtmlNode* Find(HtmlDoc* doc, const std::function<bool(const HtmlNode*)>& match) {
  // The search begins with body itself and stays inside it, so nothing in the head can match.
  // Without a body the loop does not run and the result is null.
  HtmlNode* body = doc->FindSection(TidyTag_BODY);
  for (HtmlNode* n = body; n; n = NextInTree(n, body))
    if (match(n)) return n;
  return nullptr;
}
// Null when body holds no text. The edits below use the result unchecked, so a page they are
// applied to must have the text or element they ask for.
HtmlNode* FirstText(HtmlDoc* doc) {
  return Find(doc, [](const HtmlNode* n) { return n->Type() == HtmlNodeType::Text; });
}
HtmlNode* FirstElement(HtmlDoc* doc, TidyTagId id) {
  return Find(doc, [id](const HtmlNode* n) { return n->Is(id); });
}

// The two flags are independent: a no from the rules may go with a page that does read back, which
// is merely cautious, while a yes with same false is the error these tests look for.
struct Outcome {
  bool verdict = false;
  bool same = false;  // a parse of the written page gives the tree the rules made
  std::string differs;  // when not: the two trees, written
};

// The verdict for tree, and whether it holds for the page written both ways and parsed with and
// without the clean-up (the verdict of that mode each).
Outcome Check(const HtmlDoc& tree, ReadBackParse mode, bool wholeTree, std::string* written) {
  // ToReadBackTree changes the tree it is given, so it works on a copy and the caller can check
  // the same tree again in another mode.
  HtmlDoc copy;
  EXPECT_TRUE(DecodeHtmlDoc(FormOf(tree), &copy));
  // The page must be written before the rules run. It has to come from the tree as it was, since
  // the rules turn the copy into what a parse of that page is expected to give.
  written->clear();
  if (wholeTree) SerializeChildren(&copy, copy.Root(), *written);
  else WriteNodeByNode(&copy, copy.Root(), *written);
  Outcome o;
  o.verdict = ToReadBackTree(&copy, mode);
  HtmlDoc real;
  // The comparison is with the copy after the rules have changed it, not with the tree passed in.
  // A failed parse stops at the && and counts as not the same.
  o.same = Parse(*written, mode == ReadBackParse::Cleaned, &real) && FormOf(real) == FormOf(copy);
  if (!o.same) {
    std::string a, b;
    // Both trees are written node by node, whichever way the page itself was written, so that the
    // two lines of the message differ only where the trees do.
    WriteNodeByNode(&copy, copy.Root(), a);
    WriteNodeByNode(&real, real.Root(), b);
    o.differs = "rules: " + a + "\nparse: " + b;
  }
  return o;
}

// Every way a page is written and parsed: a yes must hold for each.
void ExpectNoWrongYes(const HtmlDoc& tree, const std::string& what, int* yes = nullptr) {
  // Two parse modes times two ways of writing make four checks for each tree. Each starts again
  // from the unchanged tree and gets its own verdict.
  for (ReadBackParse mode : {ReadBackParse::Cleaned, ReadBackParse::Plain}) {
    for (bool whole : {true, false}) {
      std::string written;
      const Outcome o = Check(tree, mode, whole, &written);
      // Only one of the four combinations is counted, so a tree adds at most 1 and the total is a
      // number of pages, not of checks.
      if (yes && o.verdict && mode == ReadBackParse::Cleaned && whole) ++*yes;
      // An implication: a no passes whatever the parse gave, and a yes passes only when the trees
      // are equal.
      EXPECT_TRUE(!o.verdict || o.same) << "a parse does not give the tree the rules made ("
                                        << (mode == ReadBackParse::Cleaned ? "cleaned" : "plain")
                                        << (whole ? ", whole tree" : ", node by node") << ")\n"
                                        << what << "\nwritten: " << written << "\n" << o.differs;
    }
  }
}

}  // namespace

// Each case is parsed with the clean-up and then edited if it has an edit. Editing after the parse
// puts shapes such as two blanks in a row into the tree directly, without the parser having a
// chance to change them first.
TEST(HtmlSerializeReadBack, VerdictsMatchRealParses) {
  using Edit = std::function<void(HtmlDoc*)>;
  auto setText = [](const char* text) -> Edit {
    // The lambda keeps only the pointer, which is enough because the texts in the table are string
    // literals and live as long as the program.
    return [text](HtmlDoc* d) { FirstText(d)->SetText(text); };
  };
  auto emptyElement = [](TidyTagId id) -> Edit {
    return [id](HtmlDoc* d) {
      // Children are unlinked from the front until none is left. The element stays in the tree
      // with its attributes, which is what tells an empty span with a class from a missing one.
      HtmlNode* e = FirstElement(d, id);
      while (e->FirstChild()) d->Unlink(e->FirstChild());
    };
  };
  auto setAttr = [](TidyTagId id, const char* name, const char* value) -> Edit {
    return [=](HtmlDoc* d) {
      // The html element lies above body, where FirstElement starts, so it is taken as the last
      // child of the root, behind the doctype.
      HtmlNode* e = id == TidyTag_HTML ? d->Root()->LastChild() : FirstElement(d, id);
      // A null value asks for a bare attribute. It is added directly with its last member false,
      // which is how a name without a value differs from one with an empty value.
      if (value) SetAttrValue(d, e, name, value);
      else e->Attrs().push_back(HtmlAttr{name, "", false});
    };
  };
  // A null edit leaves the function object empty, and the tree is then checked just as the parser
  // made it.
  const struct Case {
    const char* what;
    std::string page;
    Edit edit;
    bool verdict;  // with the clean-up
  } cases[] = {
      {"inline elements and text", Page("<p>One <b>two</b> three <a href=\"c.html#x\">link</a></p>"), nullptr, true},
      {"a comment between two texts", Page("<p>before<!-- a note -->after</p>"), nullptr, true},
      {"entities", Page("<p>a &amp; b &lt;c&gt; &quot;q&quot; &#160;nbsp &eacute;</p>"), nullptr, true},
      {"text after a line break", Page("<p>first<br/>second<br/>third</p>"), nullptr, true},
      {"a line break last in an inline element", Page("<p>a<b>b<br/></b>c</p>"), nullptr, false},
      {"a run of blanks", Page("<p>x</p>"), setText("two  blanks"), false},
      {"a tab", Page("<p>x</p>"), setText("a\tb"), false},
      {"a line end", Page("<p>x</p>"), setText("a\nb"), false},
      {"a blank at the start of a block", Page("<p>x</p>"), setText(" lead"), false},
      {"a blank at the end of a block", Page("<p>x</p>"), setText("trail "), false},
      {"a C1 control", Page("<p>x</p>"), setText("a\xC2\x85" "b"), false},
      {"text after a block", Page("<div><p>a</p>tail</div>"), nullptr, false},
      {"an inline element before a block", Page("<div><span>a</span><p>b</p></div>"), nullptr, true},
      {"text before a nested list", Page("<ul><li>a<ul><li>b</li></ul></li></ul>"), nullptr, true},
      {"pre with runs and line ends", Page("<pre>line one\n  indented  twice\nend</pre>"), nullptr, true},
      {"pre with inline elements", Page("<pre>a <b>bold</b>  gap\n<i>x</i> </pre>"), nullptr, true},
      {"pre with entities", Page("<pre>&lt;tag&gt; &amp;  x</pre>"), nullptr, true},
      {"pre starting with a line end", Page("<pre>x</pre>"), setText("\nstart"), false},
      {"pre with a tab", Page("<pre>x</pre>"), setText("a\tb"), false},
      {"pre with a carriage return", Page("<pre>x</pre>"), setText("a\r\nb"), false},
      {"an empty inline element with a class", Page("<p>x<span class=\"c\">y</span></p>"), emptyElement(TidyTag_SPAN), false},
      {"an empty block with a class", Page("<div class=\"c\">x</div>"), emptyElement(TidyTag_DIV), true},
      {"an empty paragraph", Page("<p>x</p>"), emptyElement(TidyTag_P), false},
      {"an empty table cell", Page("<table><tr><td>a</td><td></td></tr></table>"), nullptr, true},
      {"an attribute without a value", Page("<p>x</p>"), setAttr(TidyTag_P, "hidden", nullptr), false},
      {"an attribute value with two blanks", Page("<p>x</p>"), setAttr(TidyTag_P, "title", "a  b"), false},
      {"a link with a blank", Page("<p><a href=\"a.html\">x</a></p>"), setAttr(TidyTag_A, "href", "a b.html"), false},
      {"a link with a query", Page("<p><a href=\"kindle:embed:0001?mime=image/jpeg\">x</a></p>"), nullptr, true},
      {"an image then text", Page("<p><img src=\"i.png\" alt=\"x\"/>after</p>"), nullptr, false},
      {"an image then an inline element", Page("<p><img src=\"i.png\" alt=\"x\"/><b>after</b></p>"), nullptr, false},
      {"an image then a block", Page("<div><img src=\"i.png\" alt=\"x\"/><p>after</p></div>"), nullptr, true},
      {"a style sheet in the head", Page("<p>x</p>", "<style type=\"text/css\">p { color: red }</style>"), nullptr, true},
      {"a style sheet with markup characters", Page("<p>x</p>", "<style type=\"text/css\">p:after { content: \"<\" }</style>"), nullptr, false},
      {"a content type in the head", Page("<p>x</p>", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>"), nullptr, true},
      {"empty elements side by side in the head",
       std::string(kDoctype) + "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta charset=\"utf-8\"/>"
       "<link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\"/><title>t</title></head><body><p>x</p></body></html>",
       nullptr, true},
      {"a character set in the head", Page("<p>x</p>", "<meta charset=\"utf-8\"/>"), nullptr, true},
      {"html with lang alone", Page("<p>x</p>"), [](HtmlDoc* d) { SetAttrValue(d, d->Root()->LastChild(), "xml:lang", nullptr); }, true},
      {"a paragraph with lang alone", Page("<p>x</p>"), setAttr(TidyTag_P, "lang", "de"), false},
      {"an anchor with a name", Page("<p><a href=\"#x\">x</a></p>"), setAttr(TidyTag_A, "name", "n"), false},
      {"svg", Page("<p><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"><rect width=\"5\"/></svg></p>"), nullptr, false},
      {"textarea", Page("<form action=\"x\"><p><textarea rows=\"2\" cols=\"5\">a  b\nc</textarea></p></form>"), nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HtmlDoc tree;
    // Without a tree there is nothing to edit or check, so a failed parse ends the whole test,
    // while a wrong verdict further down only fails its own case.
    ASSERT_TRUE(Parse(c.page, true, &tree));
    if (c.edit) c.edit(&tree);
    std::string written;
    const Outcome o = Check(tree, ReadBackParse::Cleaned, true, &written);
    // The verdict is compared for the cleaned parse of the whole-tree page alone. Whether the page
    // really read back is printed as a help and not tested here.
    EXPECT_EQ(o.verdict, c.verdict) << "written: " << written << "\nreads back: " << o.same;
    // Covers the other writer and the parse without the clean-up as well, where the verdict may
    // differ from the table but a yes must still hold.
    ExpectNoWrongYes(tree, c.what);
  }
}

// Random pages of every shape the rules look at: a yes must always hold.
TEST(HtmlSerializeReadBack, RandomPagesReadBackWheneverTheRulesSaySo) {
  // The pieces are joined with nothing between them, so neighbours form new shapes: "x " followed
  // by " y" gives a run of two blanks across two picks.
  static const char* const kTexts[] = {"word", "two words", " ", "  ", "\n", "\t", "&amp;", "&lt;b&gt;", "&nbsp;",
                                       "&#xA0;", "\xC3\xA9", "&#133;", "x ", " y", "a\n  b", "\"q\"", "&eacute;"};
  static const char* const kInline[] = {"b", "i", "em", "span", "code", "a href=\"p.html#n\"", "span class=\"c\""};
  static const char* const kBlock[] = {"p", "div", "pre", "blockquote", "h2", "li", "div class=\"k\" id=\"i\""};
  // A fixed seed, with plain remainders in place of a library distribution, gives the same pages
  // in every run, so a failure can be repeated.
  std::mt19937 random(35);
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  // A std::function and not auto, because the lambda calls itself through the captured name.
  std::function<std::string(int)> content = [&](int depth) {
    std::string out;
    const size_t n = 1 + pick(4);
    for (size_t k = 0; k < n; ++k) {
      // Down to depth 3 the kinds are 0 to 6: two in seven are text, one an empty piece, two
      // inline elements and two blocks. At depth 4 only 0 to 2 remain, which hold no content, so
      // the recursion ends there.
      const size_t kind = pick(depth > 3 ? 3 : 7);
      if (kind < 2) {
        out += kTexts[pick(sizeof kTexts / sizeof kTexts[0])];
      } else if (kind == 2) {
        static const char* const kEmpty[] = {"<br/>", "<!-- c -->", "<img src=\"i.png\" alt=\"i\"/>"};
        out += kEmpty[pick(3)];
      } else if (kind < 5) {
        const std::string tag = kInline[pick(sizeof kInline / sizeof kInline[0])];
        // The end tag takes the name up to the first blank: span class="c" closes as span. For a
        // tag such as b, find gives npos and substr returns it whole.
        out += "<" + tag + ">" + content(depth + 1) + "</" + tag.substr(0, tag.find(' ')) + ">";
      } else {
        const std::string tag = kBlock[pick(sizeof kBlock / sizeof kBlock[0])];
        const std::string name = tag.substr(0, tag.find(' '));
        // A list item gets a ul of its own around it. Blocks may land inside paragraphs or inline
        // elements, so the parser also meets nesting it has to rearrange.
        out += (name == "li" ? "<ul><" + tag + ">" : "<" + tag + ">") + content(depth + 1) + "</" + name + ">" +
               (name == "li" ? "</ul>" : "");
      }
    }
    return out;
  };
  int yes = 0;
  const int kPages = 300;
  for (int i = 0; i < kPages; ++i) {
    const std::string page = Page(content(0));
    HtmlDoc tree;
    ASSERT_TRUE(Parse(page, true, &tree));
    ExpectNoWrongYes(tree, page, &yes);
  }
  // The rules are of use: most pages of plain shapes are handed on.
  EXPECT_GT(yes, kPages / 4);
}
