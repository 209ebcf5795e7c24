// Plain text format: the text-to-XHTML page, the title rule, the header, the text of XHTML files, and
// whole conversions of the sample text books through VexonCmd.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "Core/CharsetConv.h"
#include "Core/Producer.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/ParseService.h"
#include "txt/EbookTxt.h"

using namespace vexon;

namespace {

std::string BodyOf(const std::string& html) {
  size_t a = html.find("<body>\r\n");
  size_t b = html.find("\r\n</body>");
  return (a == std::string::npos || b == std::string::npos) ? "?" : html.substr(a + 8, b - a - 8);
}

std::string TextOfHtml(const std::string& body) {
  CEbookTxt txt;
  CHtmlParse parse;
  EXPECT_EQ(0, parse.Init("<html><head><title>t</title></head><body>" + body + "</body></html>", false, true));
  std::string out;
  txt.ParseHtmlContent(parse.GetTidyDoc()->FindSection(TidyTag_BODY), out);
  return out;
}

std::string Cmd() { return testsupport::BinDir() + "VexonCmd"; }

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

}  // namespace

TEST(EbookTxt, TextToXhtml) {
  struct Case {
    const char* text;
    const char* body;
  };
  const Case cases[] = {
      {"Hello\r\nWorld\r\n", "<p>Hello<br/>World<br/></p>"},
      {"Hello\nWorld\n", "<p>Hello<br/>World<br/></p>"},
      {"a\nb\r\nc", "<p>a\nb<br/>c</p>"},
      {"a\rb", "<p>a<br/>b</p>"},
      {"one line", "<p>one line</p>"},
      {"a\n\n\nb\n   ", "<p>a<br/>b<br/></p>"},
      {"   \nx", "<p>   <br/>x</p>"},
      // Plain text is never markup: every '&', '<' and '>' is escaped, entity-like text included.
      {"<b>AT&T &amp; co</b>\n", "<p>&lt;b&gt;AT&amp;T &amp;amp; co&lt;/b&gt;<br/></p>"},
  };
  CEbookTxt txt;
  for (const Case& c : cases) EXPECT_EQ(c.body, BodyOf(txt.TxtToHtml(c.text, "T"))) << c.text;

  std::string html = txt.TxtToHtml("x", "a<b & c");
  EXPECT_EQ(0u, html.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
                          "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n\t<title>a&lt;b &amp; c</title>\r\n"
                          "\t<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\r\n"
                          "</head>\r\n<body>\r\n<p>x</p>\r\n</body>\r\n</html>"));
  EXPECT_EQ(html.size(), html.find("</html>") + 7);
}

// The page's tree as the writers' parse gives it, and as the reader builds it, in the tree's compact
// form; "" for a tree the reader leaves to the parse.
std::pair<std::string, std::string> ParsedAndBuilt(const std::string& text, const std::string& title) {
  CEbookTxt txt;
  const std::string html = txt.TxtToHtml(text, title);
  HtmlDoc parsed;
  const CHtmlParseWorker::Result r = CParseService::OfThisThread().ParseHtml(html.c_str(), false, true, &parsed, "", nullptr);
  EXPECT_TRUE(r.status == CHtmlParseWorker::Status::Parsed && r.parse >= 0 && r.clean >= 0);
  std::pair<std::string, std::string> forms;
  EncodeHtmlDoc(parsed, forms.first);
  if (std::unique_ptr<HtmlDoc> built = CEbookTxt::TxtToTree(text, title)) EncodeHtmlDoc(*built, forms.second);
  return forms;
}

TEST(EbookTxt, BuiltPageTreeIsTheTreeItsParseGives) {
  // White space (runs, tabs, line ends inside a line, at both ends), characters the page drops or the
  // parser might read in a way of its own, markup characters, and titles of every kind.
  const std::pair<std::string, std::string> cases[] = {
      {"Hello\r\nWorld\r\n", "T"},
      {"  lead and trail  \n\tTabbed\tline\t\n\n\nlast line without end   ", "  spaced   title "},
      {"a\nb\r\nc", ""},
      {"a\rb\r\r  \rc", "<b>"},
      {"   \nx\n \t \n", "x\ty\nz"},
      {"<b>AT&T &amp; co</b> \"q\" 'a' ]]> <!-- c --> <?pi?>\n", "a<b & c"},
      {std::string("ctl\x01\x0b\x0c\x1f\x7f|\xC2\x85\xC2\x9F|\xC2\xA0nbsp\xC2\xA0|") +
           "\xEF\xBB\xBF" "bom|\xE2\x80\xA8ls|\xE2\x80\x83" "em|\xE3\x80\x80ideo|\xEF\xBF\xBD|\xEF\xB7\x90|\xF4\x8F\xBF\xBE",
       "\xC2\x85"},
      {"bad \xFF\xC3 utf-8 \xED\xA0\x80 and \xF0\x9F\x98\x80 emoji\n", "\xFF"},
      {"\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 \xE0\xB8\x81\xE0\xB8\xB2 \xE1\x9A\x80x", "\xE3\x80\x8A"},
  };
  for (const auto& c : cases) {
    const auto forms = ParsedAndBuilt(c.first, c.second);
    EXPECT_EQ(forms.first, forms.second) << c.first;
  }
  // A text without a character to show leaves its paragraph to the parse.
  EXPECT_EQ("", ParsedAndBuilt(" \n\t\n", "T").second);

  // Texts mixed from those pieces at random.
  const char* pieces[] = {"a", "bc", " ", "  ", "\t", "\r", "\n", "\r\n", "&", "<", ">", "\"", "\xC2\xA0", "\x01",
                          "\x7f", "\xC2\x85", "\xEF\xBB\xBF", "\xE2\x80\xA8", "\xFF", "&amp;", "<br/>", "\xE3\x80\x80"};
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int built = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text, title;
    for (uint32_t i = next(30); i > 0; --i) text += pieces[next(sizeof pieces / sizeof *pieces)];
    for (uint32_t i = next(4); i > 0; --i) title += pieces[next(sizeof pieces / sizeof *pieces)];
    const auto forms = ParsedAndBuilt(text, title);
    if (forms.second.empty()) continue;
    ++built;
    EXPECT_EQ(forms.first, forms.second) << Hex(text) << " / " << Hex(title);
  }
  EXPECT_GT(built, 300);
}

// Reads a text book as the converter does, with a service that checks the tree handed on; then the
// writers' parse of the page written. Returns the page; *taken counts the trees the parse took, and
// *differ those that were not the tree the parse of the page gives.
std::string ReadAndParsePage(const std::string& book, const std::string& work, int* taken, int* differ) {
  ParseServiceOptions options;
  options.onHandOnTaken = [&](const std::string&, bool same) {
    ++*taken;
    if (!same) ++*differ;
  };
  CParseService service(options);
  CEbookTxt txt;
  txt.m_pParse = &service;
  ConvertInputParams params;
  params.m_strTempDir = work;
  EXPECT_EQ(0, txt.Convert_Input(book, params));
  const std::string page = testsupport::ReadFileBytes(work + "content.html");
  CHtmlParse parse;
  parse.m_pParse = &service;
  parse.m_strFileName = "content.html";
  EXPECT_EQ(0, parse.Init(page, false, true));
  return page;
}

TEST(EbookTxt, ReaderHandsItsPageTreeToTheWriters) {
  REQUIRE_FIXTURES();
  // The sample stories (every charset): the page written to the work folder is not parsed by the
  // writers, its tree comes from the reader, and it is the tree the parse would give.
  for (const char* file : {"utf8.txt", "utf16le-bom.txt", "gbk.txt", "big5.txt", "windows-1251.txt"}) {
    int taken = 0, differ = 0;
    ReadAndParsePage(testsupport::Fixture(std::string("txt/") + file),
                     testsupport::ScratchDir(std::string("EbookTxtTree-") + file), &taken, &differ);
    EXPECT_EQ(1, taken) << file;
    EXPECT_EQ(0, differ) << file;
  }

  // The page is written in pieces and handed on without a copy: it is the page TxtToHtml makes, and
  // the tree is taken with it also where the page's text is not its tree's text escaped (white space
  // the parse folds, lines of blanks, characters the page drops), in pages of several pieces too.
  std::string large;
  const char* lines[] = {"A line of words &amp; <marks>.", "  indented", "two  blanks", "\ttab\tbetween", "   ",
                         "trailing   ", "\x01\x7f", "", "\xE3\x80\x80ideographic space"};
  for (int i = 0; large.size() < (size_t(5) << 19); ++i) large += std::string(lines[i % 9]) + "\r\n";
  const std::string cases[] = {
      "Hello\r\nWorld\r\n",
      "  lead and trail  \n\tTabbed\tline\t\n\n\nlast line without end   ",
      "a\nb\r\nc\r\n \t ",
      "a\rb\r\r  \rc\r\x01",
      "   \nx\n \t \n",
      "<b>AT&T &amp; co</b> \"q\" ]]> <!-- c -->\n\xC2\xA0nbsp\xC2\xA0\n",
      large,
      large + "last   \t",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    const std::string work = testsupport::ScratchDir("EbookTxtPage");
    testsupport::WriteFileBytes(work + "book.txt", text);
    int taken = 0, differ = 0;
    const std::string page = ReadAndParsePage(work + "book.txt", work, &taken, &differ);
    std::string utf8, raw = text;
    CharsetConv conv;
    ASSERT_EQ(0, conv.ToUtf8(raw, utf8));
    std::string title = CEbookTxt::GetTitleFromText(utf8.substr(0, 600));
    if (title.empty()) title = "book";
    CEbookTxt txt;
    EXPECT_TRUE(page == txt.TxtToHtml(utf8, title)) << "the page differs from TxtToHtml's";
    EXPECT_EQ(1, taken);
    EXPECT_EQ(0, differ);
  }
}

TEST(EbookTxt, TitleFromText) {
  struct Case {
    std::string text;
    const char* title;
  };
  const Case cases[] = {
      {"\xE3\x80\x8A\xE4\xB8\x89\xE4\xBD\x93\xE3\x80\x8B\nchapter", "\xE4\xB8\x89\xE4\xBD\x93"},  // 《三体》
      {"\xE3\x80\x8A\xE4\xB8\x80\xE3\x80\x8B", ""},  // 一 holds the byte 80: no match
      {"<b>bold</b> <i>it</i>", "b_/b_i_/i"},
      {"<a><a><b>", "a_b"},
      {"<> <<x>", "x"},
      {"no brackets", ""},
      {"<" + std::string(60000, 'x'), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.title, CEbookTxt::GetTitleFromText(c.text)) << c.text.substr(0, 40);
}

TEST(EbookTxt, Header) {
  std::string producer = "Generate From: " + GetProducerValues().producerName + "\r\n\r\n\r\n\r\n";
  EXPECT_EQ(0u, GetProducerValues().producerName.find("Vexon v0.9.11.728 [ "));

  std::string text;
  CEbookTxt::WriteTxtHead({}, text);
  EXPECT_EQ("\r\n" + producer, text);

  text.clear();
  CEbookTxt::WriteTxtHead({{"title", {"T", "U"}},
                           {"creator", {"Ann", "", "Bob"}},
                           {"identifier_ASIN", {"B0"}},
                           {"identifier_ISBN", {""}},
                           {"description", {"<p>d</p>"}},
                           {"publisher", {"P"}}},
                          text);
  EXPECT_EQ("Title : T\r\nAuthor: Ann,Bob\r\nASIN  : B0\r\nDescription: <p>d</p>\r\n\r\n" + producer, text);

  text.clear();
  CEbookTxt::WriteTxtHead({{"creator", {}}}, text);
  EXPECT_EQ("Author: \r\n\r\n" + producer, text);
}

TEST(EbookTxt, TextOfXhtml) {
  // Every block element ends its line, p adds a blank line, cells of a row are kept apart by a tab,
  // br is a line end and inline elements add nothing.
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<h1>Chapter One</h1><p>Every evening</p>", "Chapter One\r\nEvery evening\r\n\r\n"},
      {"<ul><li>one<ul><li>two</li><li>three</li></ul></li><li>four</li></ul>",
       "one\r\ntwo\r\nthree\r\nfour\r\n"},
      {"<ol><li><p>first</p></li><li>second</li></ol>", "first\r\n\r\nsecond\r\n"},
      {"<table><caption>Tides</caption><tr><th>day</th><th>high</th></tr><tr><td>Mon</td><td>6:40</td></tr></table>",
       "Tides\r\nday\thigh\r\nMon\t6:40\r\n"},
      {"<div>one</div><div>two<div>three</div>four</div>", "one\r\ntwo\r\nthree\r\nfour\r\n"},
      {"lead<div>block</div>tail", "lead\r\nblock\r\ntail"},
      {"<p>a<br/>b</p>", "a\r\nb\r\n\r\n"},
      {"<p><b>wo</b>rd and <i>an</i><span>other</span> <a href=\"#x\">link</a></p>", "word and another link\r\n\r\n"},
      {"<pre>line 1\n  line 2</pre><p>after</p>", "line 1\r\n  line 2\r\nafter\r\n\r\n"},
      {"<dl><dt>term</dt><dd>meaning</dd></dl><blockquote>said</blockquote>", "term\r\nmeaning\r\nsaid\r\n"},
      {"<section><header>top</header><article>middle</article><footer>end</footer></section><hr/>x",
       "top\r\nmiddle\r\nend\r\nx"},
      {"<div><img src=\"images/c.jpg\" alt=\"Cover\"/></div>", " [image \"Cover\" file=images/c.jpg] \r\n"},
      {"<div><img src=\"images/c.jpg\"/></div>", " [image file=images/c.jpg] \r\n"},
      {"<div><img alt=\"x\"/></div>", ""},
      // Text comes out as the book shows it: decoded, and no comments or script.
      {"<p>1 &lt; 2 &amp; &amp;lt;<!-- note --><script>var a;</script></p>", "1 < 2 & &lt;\r\n\r\n"},
      {"<p><span>T</span>&nbsp;he</p>", "T\xC2\xA0he\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, TextOfHtml(c.html)) << c.html;
}

TEST(EbookTxt, EveryBlockElementEndsItsLine) {
  // One row per block element, in a parent where it is valid, followed by text (or by a sibling of
  // its own kind where text may not follow it): the line end after the element is its own, not that
  // of a block around it. Container elements whose children are blocks themselves (lists, tables and
  // their row groups, caption, definition lists, hgroup) cannot show a missing line end of their own,
  // and the HTML library turns listing, plaintext and xmp into pre; their rows still show the shape.
  struct Case {
    const char* html;
    const char* text;
  };
  const Case cases[] = {
      {"<address>a</address>b", "a\r\nb"},
      {"<article>a</article>b", "a\r\nb"},
      {"<aside>a</aside>b", "a\r\nb"},
      {"<blockquote>a</blockquote>b", "a\r\nb"},
      {"<table><caption>a</caption><tr><td>c</td></tr></table>b", "a\r\nc\r\nb"},
      {"<center>a</center>b", "a\r\nb"},
      {"<dl><dd>a</dd><dd>b</dd></dl>", "a\r\nb\r\n"},
      {"<details><summary>s</summary>a</details>b", "s\r\na\r\nb"},
      {"<dialog open=\"open\">a</dialog>b", "a\r\nb"},
      {"<dir><li>a</li></dir>b", "a\r\nb"},
      {"<div>a</div>b", "a\r\nb"},
      {"<dl><dt>a</dt></dl>b", "a\r\nb"},
      {"<dl><dt>a</dt><dt>b</dt></dl>", "a\r\nb\r\n"},
      {"<fieldset>a</fieldset>b", "a\r\nb"},
      {"<figure><figcaption>a</figcaption>b</figure>", "a\r\nb\r\n"},
      {"<figure>a</figure>b", "a\r\nb"},
      {"<footer>a</footer>b", "a\r\nb"},
      {"<form>a</form>b", "a\r\nb"},
      {"<h1>a</h1>b", "a\r\nb"},
      {"<h2>a</h2>b", "a\r\nb"},
      {"<h3>a</h3>b", "a\r\nb"},
      {"<h4>a</h4>b", "a\r\nb"},
      {"<h5>a</h5>b", "a\r\nb"},
      {"<h6>a</h6>b", "a\r\nb"},
      {"<header>a</header>b", "a\r\nb"},
      {"<hgroup><h1>a</h1></hgroup>b", "a\r\nb"},
      {"a<hr/>b", "a\r\nb"},
      {"<fieldset><legend>a</legend>b</fieldset>", "a\r\nb\r\n"},
      {"<ul><li>a</li><li>b</li></ul>", "a\r\nb\r\n"},
      {"<listing>a</listing>b", "a\r\nb"},
      {"<main>a</main>b", "a\r\nb"},
      {"<menu><li>a</li></menu>b", "a\r\nb"},
      {"<nav>a</nav>b", "a\r\nb"},
      {"<ol><li>a</li></ol>b", "a\r\nb"},
      {"z<p>a</p>b", "z\r\na\r\n\r\nb"},
      {"<plaintext>a</plaintext>b", "a\r\nb"},
      {"<pre>a</pre>b", "a\r\nb"},
      {"<section>a</section>b", "a\r\nb"},
      {"<details><summary>a</summary>b</details>", "a\r\nb\r\n"},
      {"<table><tr><td>a</td></tr></table>b", "a\r\nb"},
      {"<table><tbody><tr><td>a</td></tr></tbody></table>b", "a\r\nb"},
      {"<table><tfoot><tr><td>a</td></tr></tfoot></table>b", "a\r\nb"},
      {"<table><thead><tr><td>a</td></tr></thead></table>b", "a\r\nb"},
      {"<table><tr><td>a</td></tr><tr><td>b</td></tr></table>", "a\r\nb\r\n"},
      {"<ul><li>a</li></ul>b", "a\r\nb"},
      {"<xmp>a</xmp>b", "a\r\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, TextOfHtml(c.html)) << c.html;
}

TEST(EbookTxt, WordsOfOtherRenderingsStandApart) {
  REQUIRE_FIXTURES();
  // Every word of an independent reader's text of the same book is a word of ours: words glued
  // together ("OneEvery") go missing from our list.
  auto words = [](const std::string& text) {
    std::set<std::string> out;
    std::string w;
    for (size_t i = 0; i <= text.size(); ++i) {
      const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
      size_t skip = 0;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') skip = 1;
      else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) skip = 2;
      else if (c == 0xE3 && text.compare(i, 3, "\xE3\x80\x80") == 0) skip = 3;
      if (!skip) {
        w += static_cast<char>(c);
        continue;
      }
      if (!w.empty()) out.insert(w);
      w.clear();
      i += skip - 1;
    }
    return out;
  };
  const char* const books[] = {"azw3/kf8-small.azw3", "azw3/kf8-svg-flows.azw3", "azw3/kf8-large-bigtoc.azw3",
                               "mobi/joined-kf7-kf8.mobi", "mobi/kf7-palmdoc.mobi", "mobi/kf7-huffcdic.mobi",
                               "mobi/kf7-cp1252.mobi"};
  const std::string dir = testsupport::ScratchDir("EbookTxtWords");
  for (const char* book : books) {
    SCOPED_TRACE(book);
    std::string other = testsupport::Fixture(std::string(book) + ".calibre.txt"), theirs, log;
    if (testsupport::ReadFileBytes(other).empty()) {
      ASSERT_EQ(0, testsupport::RunShell("gzip -dc '" + other + ".gz'", &theirs)) << "missing: " << other;
    } else {
      theirs = testsupport::ReadFileBytes(other);
    }
    ASSERT_FALSE(theirs.empty()) << "missing: " << other;
    const std::string out = dir + "out.txt";
    testsupport::RunShell("rm -rf '" + dir + "work' '" + out + "'");
    ASSERT_EQ(0, testsupport::RunShell("'" + Cmd() + "' c '" + testsupport::Fixture(book) + "' '" + out + "' '" + dir +
                                           "work/'",
                                       &log))
        << log;
    const std::set<std::string> ours = words(testsupport::ReadFileBytes(out));
    // The other rendering runs table cells together ("DayHigh"): such a word counts when it is two of
    // ours in a row.
    auto ourWords = [&ours](const std::string& w) {
      if (ours.count(w)) return true;
      for (size_t cut = 1; cut < w.size(); ++cut)
        if (ours.count(w.substr(0, cut)) && ours.count(w.substr(cut))) return true;
      return false;
    };
    size_t missing = 0;
    for (const std::string& w : words(theirs)) {
      if (ourWords(w)) continue;
      if (++missing <= 20) ADD_FAILURE() << "missing word: " << w;
    }
    EXPECT_EQ(0u, missing);
  }
}

TEST(EbookTxt, ConvertsFixtureBooks) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    const char* title;   // expected "Title : " value
    const char* phrase;  // a line from the end of the story
  };
  const Case cases[] = {
      {"utf8.txt", "utf8", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBC"},            // Паром
      {"utf8-bom.txt", "utf8-bom", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBC"},
      {"utf16le-bom.txt", "utf16le-bom", "\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBC"},
      {"gbk.txt", "\xE6\xB5\xB7\xE8\xBE\xB9\xE7\x9A\x84\xE7\x81\xAF\xE5\xA1\x94", "\xE7\x81\xAF\xE5\xA1\x94"},  // 海边的灯塔
      {"big5.txt", "\xE5\xB1\xB1\xE5\x9F\x8E\xE5\xA4\x9C\xE9\x9B\xA8", "\xE5\xB1\xB1"},  // 山城夜雨
  };
  std::string dir = testsupport::ScratchDir("EbookTxtFixtures");
  for (const Case& c : cases) {
    std::string in = testsupport::Fixture(std::string("txt/") + c.file);
    std::string out = dir + c.file + ".out.txt";
    std::string work = dir + "work-" + c.file + "/";
    std::string log;
    ASSERT_EQ(0, testsupport::RunShell("'" + Cmd() + "' c '" + in + "' '" + out + "' '" + work + "'", &log)) << log;
    std::string text = testsupport::ReadFileBytes(out);
    EXPECT_EQ(0u, text.find(std::string("Title : ") + c.title + "\r\n\r\nGenerate From: Vexon v0.9.11.728 [ ")) << c.file;
    EXPECT_TRUE(IsValidUtf8(text)) << c.file;
    EXPECT_NE(std::string::npos, text.find(c.phrase)) << c.file;
    EXPECT_NE(0xEF, static_cast<unsigned char>(text[0]));
    // The page the reader makes (here written out as an HTML book) is well-formed XHTML.
    const std::string page = dir + c.file + ".html";
    ASSERT_EQ(0, testsupport::RunShell("'" + Cmd() + "' c '" + in + "' '" + page + "' '" + work + "'", &log)) << log;
    EXPECT_EQ(0, testsupport::RunShell("xmllint --noout --nonet '" + page + "' 2>&1", &log)) << log;

    // g reports the title found in the first 600 bytes (none for the stories without brackets).
    std::string json = dir + c.file + ".json";
    ASSERT_EQ(0, testsupport::RunShell("'" + Cmd() + "' g '" + in + "' '" + work + "g/' '" + json + "' ''", &log)) << log;
    std::string meta = testsupport::ReadFileBytes(json);
    if (std::string(c.title).find("utf") == 0) EXPECT_EQ(std::string::npos, meta.find("title")) << meta;
    else EXPECT_NE(std::string::npos, meta.find(std::string("\"title\":\"") + c.title + "\"")) << meta;
  }
}

TEST(EbookTxt, WholeTextSurvivesARoundTrip) {
  REQUIRE_FIXTURES();
  // Every non-empty line of the UTF-8 story appears in the output, in order.
  std::string dir = testsupport::ScratchDir("EbookTxtRoundTrip");
  std::string in = testsupport::Fixture("txt/utf8.txt");
  std::string log;
  ASSERT_EQ(0, testsupport::RunShell("'" + Cmd() + "' c '" + in + "' '" + dir + "o.txt' '" + dir + "w/'", &log)) << log;
  std::string src = testsupport::ReadFileBytes(in), out = testsupport::ReadFileBytes(dir + "o.txt");
  size_t at = 0, pos = 0;
  while (pos < src.size()) {
    size_t e = src.find('\n', pos);
    std::string line = src.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    pos = e == std::string::npos ? src.size() : e + 1;
    if (line.empty()) continue;
    size_t f = out.find(line + "\r\n", at);
    ASSERT_NE(std::string::npos, f) << line;
    at = f + line.size();
  }
}

TEST(EbookTxt, EmptyAndTitlelessInput) {
  std::string dir = testsupport::ScratchDir("EbookTxtEdge");
  testsupport::WriteFileBytes(dir + "my.story.txt", "no title here\n");
  CEbookTxt txt;
  ConvertInputParams params;
  params.m_strTempDir = dir + "w/";
  testsupport::RunShell("mkdir -p '" + params.m_strTempDir + "'");
  ASSERT_EQ(0, txt.Convert_Input(dir + "my.story.txt", params));
  ASSERT_EQ(1u, txt.GetBookMeta()->m_HtmlList.size());
  EXPECT_EQ("my", txt.GetBookMeta()->m_Items["title"].at(0));

  testsupport::WriteFileBytes(dir + "empty.txt", "");
  ASSERT_EQ(0, txt.Convert_Input(dir + "empty.txt", params));
  EXPECT_TRUE(txt.GetBookMeta()->m_HtmlList.empty());

  // A list entry that points outside the work folder reads as an empty page.
  CMetaData book;
  book.m_HtmlList = {"../../etc/passwd"};
  ConvertOutputParams out;
  out.m_pBookMeta = &book;
  out.m_strTempDir = params.m_strTempDir;
  ASSERT_EQ(0, txt.Convert_Output(dir + "o.txt", out));
  EXPECT_EQ(std::string::npos, testsupport::ReadFileBytes(dir + "o.txt").find("root:"));
}

namespace {

// A text in a charset through the plain text reader and writer in one work folder; the written text.
std::string TextThroughTxt(const std::string& dir, const std::string& name, const std::string& bytes) {
  testsupport::WriteFileBytes(dir + name, bytes);
  CEbookTxt in;
  ConvertInputParams params;
  params.m_strTempDir = dir + "w-" + name + "/";
  testsupport::RunShell("mkdir -p '" + params.m_strTempDir + "'");
  EXPECT_EQ(0, in.Convert_Input(dir + name, params)) << name;
  CEbookTxt out;
  ConvertOutputParams outParams;
  outParams.m_pBookMeta = in.GetBookMeta();
  outParams.m_strTempDir = params.m_strTempDir;
  EXPECT_EQ(0, out.Convert_Output(dir + name + ".out", outParams)) << name;
  return testsupport::ReadFileBytes(dir + name + ".out");
}

}  // namespace

TEST(EbookTxt, ShortTextsKeepTheirCharactersInEveryCharset) {
  // Short notes that are mostly ASCII: the detector alone takes most of them for a single-byte
  // charset when they are UTF-8.
  const struct {
    const char* what;
    const char* text;                        // UTF-8
    std::vector<const char*> charsets;       // the charsets the text is also given in
  } cases[] = {
      {"accent", "Short note about a caf\xC3\xA9.", {"windows-1252"}},
      {"em dash", "Wait \xE2\x80\x94 what?", {"windows-1252", "windows-1251"}},
      {"smart quotes", "He said \xE2\x80\x9Cyes\xE2\x80\x9D and \xE2\x80\x98no\xE2\x80\x99.",
       {"windows-1252", "windows-1251"}},
      {"one CJK character", "The character \xE6\xB0\xB4 means water.", {}},
      {"emoji", "Done \xF0\x9F\x91\x8D thanks", {}},
      {"Russian", "\xD0\x9A\xD0\xBE\xD1\x80\xD0\xBE\xD1\x82\xD0\xBA\xD0\xB0\xD1\x8F \xD0\xB7\xD0\xB0\xD0\xBC\xD0\xB5"
                  "\xD1\x82\xD0\xBA\xD0\xB0 \xD0\xBE \xD0\xBA\xD0\xB0\xD1\x84\xD0\xB5.", {"windows-1251"}},
      // 这是一个简短的中文笔记。 / 這是一個簡短的中文筆記。
      {"Chinese", "\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE7\xAE\x80\xE7\x9F\xAD\xE7\x9A\x84\xE4\xB8\xAD"
                  "\xE6\x96\x87\xE7\xAC\x94\xE8\xAE\xB0\xE3\x80\x82", {"GBK"}},
      {"traditional Chinese", "\xE9\x80\x99\xE6\x98\xAF\xE4\xB8\x80\xE5\x80\x8B\xE7\xB0\xA1\xE7\x9F\xAD\xE7\x9A\x84"
                              "\xE4\xB8\xAD\xE6\x96\x87\xE7\xAD\x86\xE8\xA8\x98\xE3\x80\x82", {"GBK", "BIG5"}},
  };
  const std::string dir = testsupport::ScratchDir("EbookTxtShortTexts");
  int n = 0;
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> inputs = {
        {"UTF-8", c.text}, {"UTF-8 with byte-order mark", std::string("\xEF\xBB\xBF") + c.text}};
    for (const char* charset : c.charsets) {
      std::string bytes, back;
      CharsetConv conv;
      ASSERT_EQ(0, conv.Convert("UTF-8", charset, c.text, bytes)) << charset;
      ASSERT_EQ(0, conv.Convert(charset, "UTF-8", bytes, back)) << charset;
      ASSERT_EQ(c.text, back) << c.what << " cannot be written in " << charset;
      inputs.emplace_back(charset, bytes);
    }
    for (const auto& input : inputs) {
      const std::string out = TextThroughTxt(dir, "t" + std::to_string(++n) + ".txt", input.second);
      EXPECT_NE(std::string::npos, out.find(std::string("\n") + c.text + "\r\n"))
          << c.what << " in " << input.first << ": " << out;
    }
  }
}

TEST(EbookTxt, HtmlPageWithoutDeclaredCharsetKeepsItsUtf8) {
  const std::string dir = testsupport::ScratchDir("EbookTxtUndeclaredHtml");
  const std::string note = "Short note about a caf\xC3\xA9.";
  testsupport::WriteFileBytes(dir + "page.html",
                              "<html><head><title>t</title></head><body><p>" + note + "</p></body></html>");
  std::string log;
  ASSERT_EQ(0, testsupport::RunShell("'" + Cmd() + "' c '" + dir + "page.html' '" + dir + "out.txt' '" + dir + "w/'",
                                     &log))
      << log;
  const std::string text = testsupport::ReadFileBytes(dir + "out.txt");
  EXPECT_NE(std::string::npos, text.find(note + "\r\n")) << text;
}
