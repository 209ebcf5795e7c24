/*
 * Feeds small FictionBook texts and sample books to the FB2 reader and checks what comes out:
 * metadata in the book model, the page index.html and the images decoded into a work folder. The
 * simpler tests go through one helper that writes the book to a scratch folder, converts it and
 * reads the page back, while others call the metadata read or run the command-line program. The
 * later tests set two routes through the reader against each other, so the slower, plainer route
 * supplies the expected result even for random books. Those tests share one parse service and a
 * global pointer to the counters of the check under way, which has to be set before the service
 * parses a page.
 */
#include "fb2/EbookFb2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <functional>
#include <string>

#include "Core/CharsetConv.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/ParseService.h"
#include "ebook/Xml/XmlNoCase.h"

using namespace vexon;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

struct Converted {
  int32_t result = -1;
  std::string page;
  std::string work;
};

// Converts an FB2 text; the work folder is a fresh scratch folder.
Converted Convert(CEbookFb2& book, const std::string& name, const std::string& fb2) {
  Converted out;
  // The name becomes part of the folder name, so tests that pass different names do not see each
  // other's files. The book lies one level above the work folder, which keeps the input apart from
  // what the conversion writes.
  const std::string dir = ScratchDir("fb2_" + name);
  WriteFileBytes(dir + "in.fb2", fb2);
  out.work = dir + "work/";
  // The work folder is made before the conversion starts, because its path is handed over as the
  // place for the output.
  testsupport::RunShell("mkdir -p '" + out.work + "'");
  ConvertInputParams params;
  params.m_strTempDir = out.work;
  out.result = book.Convert_Input(dir + "in.fb2", params);
  // The page is read whatever the result was; callers check the result first when they need a
  // page.
  out.page = ReadFileBytes(out.work + "index.html");
  return out;
}

// Reads one metadata value by key. The return value of the lookup is dropped, so an absent key and
// an empty value both come back as an empty string.
std::string Item(CEbookFb2& book, const std::string& key) {
  std::string value;
  book.GetBookMeta()->GetItem(key, value);
  return value;
}

// One book that packs many special cases together: an element name in capitals, an author outside
// title-info, a binary before the first body, image links with three spellings of the href
// attribute, a binary without an id and base64 text broken by both kinds of line end. Several
// tests share it, so a change here has to be followed through all of their expectations.
const char* kBook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
    "xmlns:l=\"http://www.w3.org/1999/xlink\">\n"
    "<description><title-info>\n"
    " <author><first-name>Ada</first-name><middle-name>M</middle-name><last-name>Fenwick</last-name></author>\n"
    " <AUTHOR><last-name>Merrow</last-name></AUTHOR>\n"
    " <book-title>Tides &amp; Lamps</book-title>\n"
    " <annotation><p>One.</p><p>Two &lt;b&gt;</p></annotation>\n"
    " <coverpage><image l:href=\"#cover.jpg\"/></coverpage>\n"
    " <lang>en</lang>\n"
    "</title-info>\n"
    "<document-info><author><first-name>Not</first-name></author></document-info>\n"
    "<publish-info><publisher>Saltmarsh</publisher><year>2024</year><isbn>978</isbn></publish-info>\n"
    "</description>\n"
    "<binary id=\"early.png\">QUJD</binary>\n"
    "<body><section><title><p>Chapter</p></title>\n"
    " <p id=\"p1\">Hello</p>\n"
    " <p>a <emphasis>b</emphasis> c <a l:href=\"#n1\">d</a> &lt;script&gt;</p>\n"
    " <empty-line/>\n"
    " <image l:href=\"#cover.jpg\"/><image xlink:href=\"pic.png#Cover.JPG\"/><image href=\"#no.png\"/>\n"
    " <p>in <image l:href=\"#inline.png\"/> line</p>\n"
    "</section></body>\n"
    "<binary id=\"cover.jpg\" content-type=\"image/jpeg\">SGVs\nbG8s\r\nIHdv\ncmxk</binary>\n"
    "<binary id=\"../escape.jpg\">QUJD</binary>\n"
    "<binary>QUJD</binary>\n"
    "</FictionBook>\n";

TEST(EbookFb2, MetadataFromTitleAndPublishInfo) {
  CEbookFb2 book;
  const Converted c = Convert(book, "meta", kBook);
  ASSERT_EQ(kResultOk, c.result);
  // First and last name are joined by a blank, the middle name M is left out, and two authors are
  // joined by " & ". The second author counts although its element is written in capitals, so
  // names are matched without regard to case.
  EXPECT_EQ("Ada Fenwick & Merrow", Item(book, "creator"));  // document-info authors do not count
  EXPECT_EQ("Tides & Lamps", Item(book, "title"));
  EXPECT_EQ("en", Item(book, "language"));
  // The paragraphs of the annotation run together without a separator, and the entities are
  // decoded: the model holds plain text, not markup.
  EXPECT_EQ("One.Two <b>", Item(book, "description"));
  EXPECT_EQ("Saltmarsh", Item(book, "publisher"));
  EXPECT_EQ("2024", Item(book, "date_publication"));
  EXPECT_EQ("978", Item(book, "identifier_ISBN"));
  EXPECT_EQ("cover.jpg", book.GetBookMeta()->m_strCoverImage);
  // The cover is linked from the coverpage and again from the body, yet it is listed once, and the
  // link spelled Cover.JPG adds no second entry. Comparing vectors also fixes the order of the
  // list.
  const std::vector<std::string> sources{"cover.jpg", "inline.png"};
  EXPECT_EQ(sources, book.GetBookMeta()->m_SourceList);
  EXPECT_EQ(std::vector<std::string>{"index.html"}, book.GetBookMeta()->m_HtmlList);
}

TEST(EbookFb2, BodyBecomesOneEscapedPage) {
  CEbookFb2 book;
  const Converted c = Convert(book, "body", kBook);
  ASSERT_EQ(kResultOk, c.result);
  // Position 0 means that nothing, not even a blank or a byte order mark, may come before the
  // document type.
  EXPECT_EQ(0u, c.page.find("<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\""));
  EXPECT_NE(std::string::npos, c.page.find("<title>Tides &amp; Lamps</title>"));
  // Unlike the flattened description in the model, the page keeps the annotation's paragraphs
  // apart and escapes the decoded markup characters again.
  EXPECT_NE(std::string::npos, c.page.find("<h3>Annotation</h3><p>One.</p><p>Two &lt;b&gt;</p></div>"));
  EXPECT_NE(std::string::npos, c.page.find("<p id=\"p1\">Hello</p>"));
  // Mixed content keeps its text in order, and decoded markup characters are escaped again.
  EXPECT_NE(std::string::npos,
            c.page.find("<p>a <emphasis>b</emphasis> c <a l:href=\"#n1\">d</a> &lt;script&gt;</p>"));
  EXPECT_NE(std::string::npos, c.page.find("<p>Chapter</p>"));
  EXPECT_NE(std::string::npos, c.page.find("<br/>"));
  // One image div per reference; an inline image once inside and once after its paragraph.
  EXPECT_NE(std::string::npos, c.page.find("<p>in <image l:href=\"#inline.png\"></image> line</p>\r\n"
                                           "<div><img src=\"inline.png\"/></div>"));
  EXPECT_NE(std::string::npos, c.page.find("<img src=\"cover.jpg\"/>"));
  // This image is linked by a plain href without a namespace prefix, and such a link gives no
  // image on the page.
  EXPECT_EQ(std::string::npos, c.page.find("no.png"));
  TiXmlDocument doc;
  // The parse starts at the html element, so the document type in front of it is left out. A
  // result of 0 means the rest of the page is well-formed, and the parser's own description is
  // printed otherwise.
  EXPECT_EQ(0, ParseXmlNoCase(&doc, c.page.substr(c.page.find("<html")))) << doc.ErrorDesc();
}

// Text outside paragraphs keeps its place: epigraph and citation authors, subtitles, a poem's lines
// and date, and a table's cells (a table without cells writes nothing).
TEST(EbookFb2, PoemsTablesAuthorsAndSubtitlesKeepTheirText) {
  CEbookFb2 book;
  const Converted c = Convert(
      book, "blocks",
      "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><body>"
      "<epigraph><p>Waits on the water.</p><text-author>a <emphasis>saying</emphasis></text-author></epigraph>"
      "<section><subtitle id=\"s1\">The rhyme</subtitle>"
      "<poem><title><p>Lamp</p></title><stanza><v>Lamp at dusk,</v><v>trim &amp; wind;</v></stanza>"
      "<text-author>the keepers</text-author><date value=\"1900\">1900</date></poem>"
      "<cite><p>3 March.</p><text-author>the log</text-author></cite>"
      "<table id=\"t\"><tr><th>Day</th><th colspan=\"2\">High</th></tr><tr><td>Mon</td><td>02:30</td>"
      "<td rowspan=\"1\" align=\"right\">4.6</td></tr><tr></tr></table><table></table>"
      "</section></body></FictionBook>");
  ASSERT_EQ(kResultOk, c.result);
  // Each part spans several blocks, so the order and the line ends between them are checked as
  // well as the text. The poem's title becomes a plain paragraph and the date shows its text
  // without the value attribute. In the table, id, colspan and rowspan survive while align is
  // dropped. The last part ends right at the closing body tag, which proves that the row without
  // cells and the second, empty table left nothing behind.
  for (const char* part : {
           "<p>Waits on the water.</p>\r\n<p class=\"text-author\">a <emphasis>saying</emphasis></p>",
           "<p class=\"subtitle\" id=\"s1\">The rhyme</p>\r\n<p>Lamp</p>\r\n<p class=\"v\">Lamp at dusk,</p>\r\n"
           "<p class=\"v\">trim &amp; wind;</p>\r\n<p class=\"text-author\">the keepers</p>\r\n<p class=\"date\">1900</p>",
           "<p>3 March.</p>\r\n<p class=\"text-author\">the log</p>",
           "<table id=\"t\"><tr><th>Day</th><th colspan=\"2\">High</th></tr><tr><td>Mon</td><td>02:30</td>"
           "<td rowspan=\"1\">4.6</td></tr></table>\r\n</body>",
       })
    EXPECT_NE(std::string::npos, c.page.find(part)) << part << "\n" << c.page;
  TiXmlDocument doc;
  EXPECT_EQ(0, ParseXmlNoCase(&doc, c.page.substr(c.page.find("<html")))) << doc.ErrorDesc();
}

TEST(EbookFb2, BinariesAfterTheBodyAreDecodedInsideTheWorkFolder) {
  CEbookFb2 book;
  const Converted c = Convert(book, "binary", kBook);
  ASSERT_EQ(kResultOk, c.result);
  // The four groups SGVs, bG8s, IHdv and cmxk decode to "Hel", "lo,", " wo" and "rld". A line
  // break that was counted as a character would shift the six-bit groups and spoil the text after
  // it.
  EXPECT_EQ("Hello, world", ReadFileBytes(c.work + "cover.jpg"));  // line breaks skipped
  EXPECT_EQ("", ReadFileBytes(c.work + "early.png"));              // before the first body
  // This id climbs out of the work folder, to where the input book lies, and no file may appear
  // there. A file that does not exist reads as an empty string, while a decoded one would read as
  // "ABC".
  EXPECT_EQ("", ReadFileBytes(c.work + "../escape.jpg"));
}

// Four base64 characters carry three bytes, and a shorter last group yields just its whole bytes.
// In "QU JD\n RA" the white space is skipped, QUJD gives "ABC", and the unpadded RA has twelve
// bits, of which the first eight are "D". A single Q has six bits, too few for a byte, and text
// without any base64 character gives an empty result.
TEST(EbookFb2, Base64Groups) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"QU JD\n RA", "ABCD"}, {"Q", ""}, {"*&^", ""},
  };
  for (const auto& t : cases) EXPECT_EQ(t.out, CEbookFb2::DecodeBase64(t.in)) << t.in;
}

// An empty title element and no title element at all are different cases. The first puts "Unknown"
// on the page but leaves the title in the model empty, so the placeholder does not pass for real
// metadata; the second gives an empty title on the page.
TEST(EbookFb2, TitleEdgeCases) {
  CEbookFb2 empty;
  const Converted a = Convert(empty, "notitle",
                              "<FictionBook><description><title-info><book-title/></title-info>"
                              "</description><body/></FictionBook>");
  ASSERT_EQ(kResultOk, a.result);
  EXPECT_NE(std::string::npos, a.page.find("<title>Unknown</title>"));
  EXPECT_EQ("", Item(empty, "title"));
  CEbookFb2 none;
  const Converted b = Convert(none, "none", "<FictionBook><body><p>x</p></body></FictionBook>");
  ASSERT_EQ(kResultOk, b.result);
  EXPECT_NE(std::string::npos, b.page.find("<title></title>"));
}

// Empty input has a code of its own, while text without markup, a wrongly closed element and a
// prolog without a root element share the code for input that is not XML. The last case matters
// because nothing in it is malformed: there is just no element to walk.
TEST(EbookFb2, BadInputGivesAFailureCodeAndNoPage) {
  const struct {
    const char* name;
    std::string text;
    int32_t code;
  } cases[] = {
      {"empty", "", kErrInputMissingOrEmpty},
      {"notxml", "just text", kErrFb2NotXml},
      {"broken", "<FictionBook><body><p>x</body>", kErrFb2NotXml},
      {"noroot", "<?xml version=\"1.0\"?>\n<!-- nothing -->", kErrFb2NotXml},
  };
  for (const auto& t : cases) {
    CEbookFb2 book;
    const Converted c = Convert(book, t.name, t.text);
    EXPECT_EQ(t.code, c.result) << t.name;
    // The shift leaves the top byte of the code, which has to be nonzero for a failure.
    EXPECT_NE(0x00, c.result >> 24) << t.name;  // a failure, not a notice
    EXPECT_EQ("", c.page) << t.name;
  }
}

TEST(EbookFb2, Fixtures) {
  REQUIRE_FIXTURES();
  {
    CEbookFb2 book;
    const Converted c = Convert(book, "fx_utf8", ReadFileBytes(testsupport::Fixture("fb2/book-utf8.fb2")));
    ASSERT_EQ(kResultOk, c.result);
    EXPECT_EQ("Ada Fenwick & Jonas Merrow", Item(book, "creator"));
    EXPECT_EQ("The Wrenmouth Almanac", Item(book, "title"));
    EXPECT_EQ("cover.jpg", book.GetBookMeta()->m_strCoverImage);
    for (const char* image : {"cover.jpg", "lighthouse.png", "flag.png"})
      EXPECT_FALSE(ReadFileBytes(c.work + image).empty()) << image;
    // The first four bytes are the start of the PNG signature, so this shows that the image was
    // decoded to binary and not copied as base64 text.
    EXPECT_EQ(0, ReadFileBytes(c.work + "lighthouse.png").compare(0, 4, "\x89PNG"));
    // A second, independent parser judges the page here. The xmllint program has to be installed,
    // and its exit status is 0 for a well-formed file.
    EXPECT_EQ(0, testsupport::RunShell("xmllint --noout '" + c.work + "index.html'"));
  }
  {
    // Declared windows-1251: the text reaches the model and the page as UTF-8.
    CEbookFb2 book;
    const Converted c =
        Convert(book, "fx_1251", ReadFileBytes(testsupport::Fixture("fb2/book-windows-1251.fb2")));
    ASSERT_EQ(kResultOk, c.result);
    EXPECT_EQ("Маяк на мысе Чаек", Item(book, "title"));
    EXPECT_EQ("Анна Ветрова & Морской", Item(book, "creator"));
    EXPECT_EQ("ru", Item(book, "language"));
    EXPECT_NE(std::string::npos, c.page.find("<title>Маяк на мысе Чаек</title>"));
  }
  {
    // Very deep nesting has to come back as an ordinary failure code. A reader that recursed
    // without a limit could exhaust the stack and take the whole test program down with it.
    CEbookFb2 book;
    const Converted c =
        Convert(book, "fx_nested", ReadFileBytes(testsupport::Fixture("hostile/fb2-nested-50000.fb2")));
    EXPECT_EQ(kErrFb2NotXml, c.result);
  }
}

// The metadata read puts the cover at the path given by the caller, not under its id in the
// temporary folder. Neither another image of the book nor a page may turn up in that folder.
TEST(EbookFb2, GetMetaDataWritesOnlyTheCover) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("fb2_getmeta");
  CEbookFb2 book;
  GetMetaParams params;
  params.m_strTempDir = dir;
  // The parameters hold a bare pointer into this string, so it has to stay alive and unchanged
  // until GetMetaData has returned.
  const std::string cover = dir + "cover.out";
  params.m_pszCoverImage = cover.c_str();
  ASSERT_EQ(kResultOk, book.GetMetaData(testsupport::Fixture("fb2/book-utf8.fb2"), params));
  EXPECT_EQ("Saltmarsh Lane Press", Item(book, "publisher"));
  // These three bytes open a JPEG file, which shows that the cover was decoded.
  EXPECT_EQ(0, ReadFileBytes(cover).compare(0, 3, "\xFF\xD8\xFF"));
  EXPECT_EQ("", ReadFileBytes(dir + "lighthouse.png"));
  EXPECT_EQ("", ReadFileBytes(dir + "index.html"));
}

TEST(EbookFb2, CommandLineReportsAMalformedBookAsFictionBook) {
  const std::string dir = ScratchDir("fb2_cmd_bad");
  WriteFileBytes(dir + "bad.fb2", "<FictionBook><body><p>x</body>");
  std::string out;
  // The program is expected to exit with 1 for a book it cannot read, and its output is collected
  // in out so that the message can be checked.
  EXPECT_EQ(1, testsupport::RunShell("'" + testsupport::BinDir() + "VexonCmd' c '" + dir + "bad.fb2' '" + dir +
                                         "out.txt' '" + dir + "w/'",
                                     &out));
  EXPECT_NE(std::string::npos, out.find("FictionBook File is not standard xml file!")) << out;
  // The message has to name the format that was actually read and not speak of another kind of
  // book.
  EXPECT_EQ(std::string::npos, out.find("Opf")) << out;
}

TEST(EbookFb2, CommandLineGetsMetadata) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("fb2_cmd");
  std::string out;
  ASSERT_EQ(0, testsupport::RunShell("'" + testsupport::BinDir() + "VexonCmd' g '" +
                                         testsupport::Fixture("fb2/book-windows-1251.fb2") + "' '" + dir +
                                         "w/' '" + dir + "m.json' '" + dir + "c.jpg'",
                                     &out))
      << out;
  // The book is stored in windows-1251, but the title must reach the JSON file as plain UTF-8
  // characters and not as escape sequences.
  EXPECT_NE(std::string::npos, ReadFileBytes(dir + "m.json").find("\"title\":\"Маяк на мысе Чаек\""));
}

}  // namespace

namespace {

TEST(EbookFb2, ConvertsToPlainTextWithParagraphBreaks) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("fb2_to_txt");
  WriteFileBytes(dir + "book.fb2", ReadFileBytes(testsupport::Fixture("fb2/book-utf8.fb2")));
  std::string out;
  ASSERT_EQ(0, testsupport::RunShell("'" + testsupport::BinDir() + "VexonCmd' c '" + dir + "book.fb2' '" + dir +
                                         "out.txt' '" + dir + "w/'",
                                     &out))
      << out;
  const std::string text = ReadFileBytes(dir + "out.txt");
  EXPECT_NE(std::string::npos, text.find("Title : The Wrenmouth Almanac"));
  EXPECT_NE(std::string::npos, text.find("Arrival at Wrenmouth\r\n"));
  // The line end in front of this sentence shows that the paragraph starts a line of its own
  // instead of running on from the text before it.
  EXPECT_NE(std::string::npos, text.find("\r\nWrenmouth is not on the way to anywhere."));
}

}  // namespace

namespace {

TEST(EbookFb2, InlineElementsAddNoCharacters) {
  // Every case goes into one book as a paragraph of its own, so a single run of the program covers
  // the table. Dropping an inline tag may neither add a blank nor lose one: "a <emphasis> b
  // </emphasis> c" has two blanks at each edge, and each pair shrinks to one, giving "a b c". In
  // the last case the string literal is split before "ePub", because e is a hexadecimal digit and
  // would otherwise be read as part of the escape before it.
  const struct {
    const char* what;
    const char* paragraph;  // FictionBook markup inside <p>
    const char* line;       // the line of plain text
  } cases[] = {
      {"inside a word", "wo<emphasis>rd</emphasis> here", "word here"},
      {"at a word's start", "<strong>it</strong>alic text", "italic text"},
      {"at a word's end", "bol<strong>d</strong>, then", "bold, then"},
      {"blank between two inline elements", "<emphasis>one</emphasis> <strong>two</strong>", "one two"},
      {"blanks at the edges", "a <emphasis> b </emphasis> c", "a b c"},
      {"line break next to markup", "end\n<emphasis>next</emphasis>", "end next"},
      {"nested", "un<emphasis>be<strong>liev</strong><sub>a</sub></emphasis>ble", "unbelievable"},
      {"every inline element", "<strikethrough>s</strikethrough><sup>u</sup><code>p</code><style name=\"x\">e</style>r",
       "super"},
      {"link inside a word", "foot<a l:href=\"#n1\" type=\"note\">note</a>d", "footnoted"},
      // 使用<code>ePub</code>，格式 : full-width punctuation follows the inline code directly.
      {"CJK with inline code", "\xE4\xBD\xBF\xE7\x94\xA8<code>ePub</code>\xEF\xBC\x8C\xE6\xA0\xBC\xE5\xBC\x8F",
       "\xE4\xBD\xBF\xE7\x94\xA8" "ePub\xEF\xBC\x8C\xE6\xA0\xBC\xE5\xBC\x8F"},
  };
  std::string fb2 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
      "xmlns:l=\"http://www.w3.org/1999/xlink\">\n<body>\n <section>\n";
  for (const auto& c : cases) fb2 += std::string("  <p>") + c.paragraph + "</p>\n";
  fb2 += " </section>\n</body>\n</FictionBook>\n";
  const std::string dir = ScratchDir("fb2_inline");
  WriteFileBytes(dir + "book.fb2", fb2);
  std::string log;
  ASSERT_EQ(0, testsupport::RunShell("'" + testsupport::BinDir() + "VexonCmd' c '" + dir + "book.fb2' '" + dir +
                                         "out.txt' '" + dir + "w/'",
                                     &log))
      << log;
  const std::string text = ReadFileBytes(dir + "out.txt");
  // The expected text is searched for together with the line ends around it, so a stray blank at
  // either edge fails the case as surely as one in the middle.
  for (const auto& c : cases)
    EXPECT_NE(std::string::npos, text.find(std::string("\n") + c.line + "\r\n")) << c.what << "\n" << text;
}

// Without a declared encoding the reader has to work it out from the bytes. Text that is already
// UTF-8 must pass unchanged, and windows-1251 bytes, which here do not form valid UTF-8, must be
// converted. Both the model and the page are checked.
TEST(EbookFb2, BooksWithoutDeclaredEncoding) {
  const std::string utf8Title = "Caf\xC3\xA9 notes";  // one accented letter: the detector alone guesses wrong
  const std::string russian = "\xD0\x9C\xD0\xB0\xD1\x8F\xD0\xBA \xD0\xBD\xD0\xB0 \xD0\xBC\xD1\x8B\xD1\x81\xD0\xB5";
  std::string russian1251;
  CharsetConv conv;
  // The windows-1251 bytes are made from the UTF-8 string, so both forms are sure to spell the
  // same title. The test stops if this fails, as the case below would have no input.
  ASSERT_EQ(kResultOk, conv.Convert("UTF-8", "WINDOWS-1251", russian, russian1251));
  const struct {
    const char* what;
    std::string title;  // as written in the file
    std::string want;   // as read
  } cases[] = {
      {"UTF-8", utf8Title, utf8Title},
      {"windows-1251", russian1251, russian},
  };
  for (const auto& c : cases) {
    CEbookFb2 book;
    const Converted r =
        Convert(book, std::string("undeclared_") + c.what,
                "<?xml version=\"1.0\"?>\n<FictionBook><description><title-info><book-title>" + c.title +
                    "</book-title></title-info></description><body><p>" + c.title + "</p></body></FictionBook>");
    ASSERT_EQ(kResultOk, r.result) << c.what;
    EXPECT_EQ(c.want, Item(book, "title")) << c.what;
    EXPECT_NE(std::string::npos, r.page.find("<p>" + c.want + "</p>")) << c.what;
  }
}

}  // namespace

namespace {

// The metadata read parses only what precedes the first body and reads the cover's binary alone: the
// cover it writes is the file the whole walk of a conversion decodes for the cover's id.
TEST(EbookFb2, MetadataReadTakesTheCoverTheWalkWouldWrite) {
  // Each case adds markup at the end of the body, after the body, or in neither place, to a book
  // that already has a binary with the cover's id in front of the body. That early one decodes to
  // "BEFORE", and no case expects it.
  struct Case {
    const char* name;
    const char* bodyExtra;
    const char* tail;
    const char* cover;  // bytes written for the cover, "" for none
  };
  // In these cases QUFB decodes to "AAA", QkJC to "BBB" and Q0ND to "CCC", so the bytes tell which
  // binary won. A later binary replaces an earlier one of the same id unless it yields nothing, as
  // when it is empty or begins with a comment. Entities count in both places: &#85; is the letter
  // U, which completes QUFB, and &#46; is the dot in c.png.
  const Case cases[] = {
      {"last_wins", "", "<binary id=\"c.png\">QUFB</binary><binary id=\"c.png\">QkJC</binary>", "BBB"},
      {"empty_writes_nothing", "", "<binary id=\"c.png\">QUFB</binary><binary id=\"c.png\"></binary>", "AAA"},
      {"entity_in_text", "", "<binary id=\"c.png\">Q&#85;FB</binary>", "AAA"},
      {"entity_in_id", "", "<binary id=\"c&#46;png\">QUFB</binary><binary id=\"x.png\">QkJC</binary>", "AAA"},
      {"inside_the_body", "<section><binary id=\"c.png\">Q0ND</binary></section>", "", "CCC"},
      {"attributes_and_lines", "", "<binary content-type=\"image/png\" id = 'c.png'>\n  QUFB\n</binary>", "AAA"},
      {"comment_first", "", "<binary id=\"c.png\">QUFB</binary><binary id=\"c.png\"><!-- x -->QkJC</binary>", "AAA"},
      {"other_id", "", "<binary id=\"other.png\">QUFB</binary>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fb2 = std::string(
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>"
                                "<book-title>T</book-title><coverpage><image l:href=\"#c.png\"/></coverpage>"
                                "</title-info></description>\n"
                                "<binary id=\"c.png\">QkVGT1JF</binary>\n<body><p>x</p>") +
                            c.bodyExtra + "</body>\n" + c.tail + "\n</FictionBook>\n";
    // The conversion and the metadata read each get their own reader object and folder, so the
    // second cannot pass on what the first left in memory or on disk. Both are held to the same
    // expected bytes.
    CEbookFb2 whole;
    const Converted converted = Convert(whole, std::string("cover_") + c.name, fb2);
    ASSERT_EQ(kResultOk, converted.result);
    EXPECT_EQ(c.cover, ReadFileBytes(converted.work + "c.png"));

    const std::string dir = ScratchDir(std::string("fb2_meta_") + c.name);
    WriteFileBytes(dir + "in.fb2", fb2);
    CEbookFb2 meta;
    GetMetaParams params;
    params.m_strTempDir = dir;
    const std::string cover = dir + "cover.out";
    params.m_pszCoverImage = cover.c_str();
    ASSERT_EQ(kResultOk, meta.GetMetaData(dir + "in.fb2", params));
    EXPECT_EQ("T", Item(meta, "title"));
    // For the case without a matching binary the expected value is empty, which also fits a cover
    // file that was never written.
    EXPECT_EQ(c.cover, ReadFileBytes(cover));
  }
}

TEST(EbookFb2, MetadataReadStopsBeforeTheBody) {
  // The body is not well-formed: a conversion refuses the book, the metadata read does not look at it.
  const std::string fb2 =
      "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>T</book-title>"
      "<coverpage><image l:href=\"#c.png\"/></coverpage></title-info>"
      "<publish-info><publisher>P</publisher></publish-info></description>"
      "<body><p>x</section></body><binary id=\"c.png\">QUFB</binary></FictionBook>";
  CEbookFb2 whole;
  // This shows that the book really is malformed; without it the success below would prove
  // nothing.
  EXPECT_EQ(kErrFb2NotXml, Convert(whole, "meta_stop", fb2).result);
  const std::string dir = ScratchDir("fb2_meta_stop_g");
  WriteFileBytes(dir + "in.fb2", fb2);
  CEbookFb2 meta;
  GetMetaParams params;
  params.m_strTempDir = dir;
  const std::string cover = dir + "cover.out";
  params.m_pszCoverImage = cover.c_str();
  ASSERT_EQ(kResultOk, meta.GetMetaData(dir + "in.fb2", params));
  EXPECT_EQ("T", Item(meta, "title"));
  EXPECT_EQ("P", Item(meta, "publisher"));
  // The cover's binary stands after the broken body and is found all the same, so finding it
  // cannot depend on parsing what lies between.
  EXPECT_EQ("AAA", ReadFileBytes(cover));
}


// Converts a book and parses its page as the writers do, with every tree the reader handed over
// compared with the parse: whether a tree was handed over, and whether it differed.
struct PageTreeCheck {
  // Counters for one book. A mismatch is counted just for a tree that was taken, so mismatches
  // never exceeds built, and zero mismatches mean something only when built is not zero.
  bool converted = false;
  int built = 0;
  int mismatches = 0;
};

// One service for every check, as a job has (its helpers start once); its hand-off check counts into
// the check under way.
PageTreeCheck* g_checking = nullptr;

// The service is created on first use and then kept for the rest of the program. The lambda that
// is called on the spot exists to fill in the options before the constructor sees them.
CParseService& CheckingService() {
  static CParseService service([] {
    ParseServiceOptions options;
    // Called when a parse takes a tree the reader handed over, with the verdict whether that tree
    // equals the parsed one. It counts through the global pointer, so the counters have to outlive
    // the parse.
    options.onHandOnTaken = [](const std::string&, bool same) {
      ++g_checking->built;
      if (!same) ++g_checking->mismatches;
    };
    return options;
  }());
  return service;
}

// Converts the book and then parses the page it wrote. The reader and the parser are given the
// same service, since that is the way a tree gets from one to the other; with two services no tree
// would be taken and built would stay 0. The pointer to the counters is set first, before anything
// can call back.
PageTreeCheck CheckPageTree(const std::string& book, const std::string& work) {
  PageTreeCheck out;
  g_checking = &out;
  const std::string path = work + "book.fb2";
  WriteFileBytes(path, book);
  CParseService& service = CheckingService();
  CEbookFb2 fb2;
  fb2.m_pParse = &service;
  ConvertInputParams params;
  params.m_strTempDir = work;
  out.converted = fb2.Convert_Input(path, params) == kResultOk;
  // The work folder is used again for many books, so after a refused book it may still hold the
  // page of an earlier one. Returning here keeps that old page from being parsed and counted.
  if (!out.converted) return out;
  CHtmlParse parse;
  parse.m_pParse = &service;
  parse.m_strFileName = "index.html";
  EXPECT_EQ(0, parse.Init(ReadFileBytes(work + "index.html"), false, true));
  return out;
}

// Both arguments are pasted in as markup, so they have to be escaped already. The default gives
// the book a title when a test cares about the body alone.
std::string BookWithBody(const std::string& body, const std::string& titleInfo = "<book-title>T</book-title>") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
         "xmlns:l=\"http://www.w3.org/1999/xlink\">\n<description><title-info>" + titleInfo +
         "</title-info></description>\n<body>" + body + "</body>\n</FictionBook>\n";
}

TEST(EbookFb2, ReaderHandsItsPageTreeToTheWriters) {
  REQUIRE_FIXTURES();
  const std::string work = ScratchDir("Fb2PageTree");
  // The sample books: the page is not parsed by the writers, and its tree is the parse's.
  for (const char* file : {"book-utf8.fb2", "book-windows-1251.fb2"}) {
    const PageTreeCheck c = CheckPageTree(ReadFileBytes(testsupport::Fixture(std::string("fb2/") + file)), work);
    EXPECT_TRUE(c.converted) << file;
    EXPECT_EQ(1, c.built) << file;
    EXPECT_EQ(0, c.mismatches) << file;
  }
  // Pieces the tree is built for (true) and pieces left to the parse: white space at the edges of
  // inline elements, dropped and kept elements, attributes the parse adds to, and markup it repairs.
  const std::pair<const char*, bool> cases[] = {
      {"<p>a <emphasis>b</emphasis> c<strong>d</strong>.<a l:href=\"#n\" type=\"note\">[1]</a></p>", true},
      {"<p xml:lang=\"ru\" id=\"x\">\xD0\x94\xD0\xB0 &amp; &lt;x&gt; \xC2\xA0 \"q\"</p><empty-line/><empty-line/>", true},
      {"<p>  lead\t and\n trail  </p><p>a<emphasis> b</emphasis><image l:href=\"#p.png\"/>.</p>", true},
      {"<table id=\"t\"><tr><th colspan=\"2\">h <sub>1</sub></th></tr><tr><td/><td> c </td></tr></table>", true},
      {"<section><title><p>T</p></title><image l:href=\"#pic.png\"/><poem><stanza><v>l</v></stanza></poem>"
       "<subtitle id=\"s\">s</subtitle><cite><p>c</p><text-author>a</text-author></cite></section>", true},
      {"<p>a <strong> b</strong></p>", false},
      {"<p>a <strong>b </strong>c</p>", false},
      {"<p>a <strong/>b</p>", false},
      {"<p>a <emphasis> </emphasis> b</p>", false},
      {"<p><code>a<code>b</code></code></p>", false},
      {"<p><style name=\"x\">s</style></p>", false},
      {"<p style=\"x\">s</p>", false},
      {"<p>para<p>inside</p></p>", false},
      {"<p></p>", false},
      {"<p>next line \xC2\x85 here</p>", false},
      {"<image l:href=\"#a b.png\"/>", false},
  };
  for (const auto& c : cases) {
    const PageTreeCheck r = CheckPageTree(BookWithBody(c.first), work);
    EXPECT_TRUE(r.converted) << c.first;
    // A piece marked true must give exactly one tree, and a piece marked false must give none,
    // which leaves the work to the parse. Small differences decide: "a<emphasis> b</emphasis>"
    // gets a tree while "a <strong> b</strong>" does not. Checking for 0 as well keeps the reader
    // from claiming pieces it was not meant to build.
    EXPECT_EQ(c.second ? 1 : 0, r.built) << c.first;
    EXPECT_EQ(0, r.mismatches) << c.first;
  }
  // The title and the annotation also end up on the page, so their doubled and outer blanks must
  // be treated as the parse treats them. A count of 1 also shows that the conversion succeeded,
  // because a refused book leaves it at 0.
  const PageTreeCheck annotated = CheckPageTree(
      BookWithBody("<p>x</p>", "<book-title> A  b </book-title><annotation><p>one</p><p> two  words </p></annotation>"), work);
  EXPECT_EQ(1, annotated.built);
  EXPECT_EQ(0, annotated.mismatches);
}

TEST(EbookFb2, BuiltPageTreeIsTheTreeItsParseGivesForRandomBooks) {
  // Books made at random from FictionBook's pieces, white space and markup characters: a tree the
  // reader builds is always the parse's; most books with plain inline edges get one.
  const std::string work = ScratchDir("Fb2PageTreeRandom");
  // The seed is fixed, so a run of the same build makes the same books again and a failure can be
  // repeated. One more call of the generator anywhere shifts all the books after it.
  uint32_t seed = 11;
  auto next = [&seed](uint32_t n) {
    // A linear congruential step that relies on unsigned wraparound. The upper half of the number
    // is used because the low bits of such a generator repeat after short periods. The argument
    // must not be 0, and the result lies between 0 and n - 1.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* texts[] = {"a", "word", " ", "  ", "\t", "\n", "\r\n", "&amp;", "&lt;", "&gt;", "\"", "'", "\xC2\xA0",
                         "\xD0\x94\xD0\xB0", "\xE6\xAC\xA2", " x ", "y.", "&#160;", "&#8217;", "\xF0\x9F\x98\x80",
                         "]]&gt;", "-", "&#x9;", "&#10;"};
  // The opening and closing tags are parallel lists: one index picks from both, so a new tag needs
  // an entry at the same position in each, and the bound of 10 used below has to follow.
  const char* opens[] = {"<emphasis>", "<strong>", "<a l:href=\"#n1\" type=\"note\">", "<sub>", "<sup>",
                         "<code>", "<strikethrough>", "<style name=\"s\">", "<a l:href=\"#x\">", "<em>"};
  const char* closes[] = {"</emphasis>", "</strong>", "</a>", "</sub>", "</sup>",
                          "</code>", "</strikethrough>", "</style>", "</a>", "</em>"};
  // Chooses between simple and difficult books. When set, each inline element has a letter against
  // both of its tags, and self-closed elements, the style element and the last two paragraph
  // attributes are left out. The generators below capture it by reference, so setting it once per
  // round is enough.
  bool plainEdges = false;
  std::function<std::string(int)> inlines = [&](int depth) {
    std::string s;
    for (uint32_t i = next(6); i > 0; --i) {
      // Below depth 3 the draw stays under 10, which always picks text, so the recursion ends
      // there.
      const uint32_t k = next(depth > 3 ? 10 : 16);
      if (k < 10) {
        s += texts[next(sizeof texts / sizeof *texts)];
      } else if (next(10) == 0) {
        s += "<image l:href=\"#p.png\"/>";
      } else {
        uint32_t e = next(10);
        // Index 7 is the style element, which is swapped for emphasis in a book with plain edges.
        if (plainEdges && e == 7) e = 0;
        if (!plainEdges && next(8) == 0) {
          // Cuts the closing bracket off the opening tag and ends it as an empty element, so
          // "<sub>" becomes "<sub/>". The continue then skips the content and the closing tag.
          s += std::string(opens[e], std::strlen(opens[e]) - 1) + "/>";
          continue;
        }
        s += opens[e];
        if (plainEdges) s += "w";
        s += inlines(depth + 1);
        if (plainEdges) s += "w";
        s += closes[e];
      }
    }
    return s;
  };
  // The three empty entries make a bare paragraph the likeliest. Books with plain edges draw from
  // the first six entries and so never get the style attribute or the id with a blank, which stand
  // last for that reason.
  const char* paragraphAttrs[] = {"", "", "", " id=\"p1\"", " xml:lang=\"ru\"", " id=\"q\" xml:lang=\"en\"", " style=\"x\"",
                                  " id=\"a b\""};
  std::function<std::string(int)> block = [&](int depth) -> std::string {
    // Numbers from 9 up make a section, so below depth 2 the smaller range rules further sections
    // out and ends the nesting. Four of the numbers give a paragraph, which makes it the commonest
    // block.
    switch (next(depth > 2 ? 9 : 12)) {
      case 0: case 1: case 2: case 3:
        return std::string("<p") + paragraphAttrs[next(plainEdges ? 6 : 8)] + ">" + inlines(0) + "</p>";
      case 4: return "<v>" + inlines(0) + "</v>";
      case 5: return std::string("<subtitle") + (next(2) ? " id=\"s1\"" : "") + ">" + inlines(0) + "</subtitle>";
      case 6: return "<empty-line/>";
      case 7: return "<image l:href=\"#pic.png\"/>";
      case 8: {
        std::string t = "<table>";
        // Both loops may run zero times, so tables without rows and rows without cells occur too.
        for (uint32_t r = next(3); r > 0; --r) {
          t += "<tr>";
          for (uint32_t c = next(3); c > 0; --c)
            t += std::string(next(2) ? "<td" : "<th") + (next(4) == 0 ? " colspan=\"2\"" : "") + ">" + inlines(1) + "</td>";
          t += "</tr>";
        }
        return t + "</table>";
      }
      default: {
        std::string s = "<section>";
        if (next(2)) s += "<title><p>" + inlines(1) + "</p></title>";
        for (uint32_t i = next(4); i > 0; --i) s += block(depth + 1);
        return s + "</section>";
      }
    }
  };
  int built = 0, converted = 0;
  for (int round = 0; round < 400; ++round) {
    // Three rounds in four use plain edges. Difficult markup is mostly left to the parse, so
    // without this share few trees would be built and compared.
    plainEdges = round % 4 != 0;
    std::string titleInfo = "<book-title>" + std::string(next(3) ? texts[next(sizeof texts / sizeof *texts)] : "") + "</book-title>";
    if (next(2)) {
      titleInfo += "<annotation>";
      for (uint32_t i = next(3); i > 0; --i) titleInfo += "<p>" + inlines(2) + "</p>";
      titleInfo += "</annotation>";
    }
    std::string body;
    for (uint32_t i = 1 + next(8); i > 0; --i) body += block(0) + (next(2) ? "\n" : "");
    const std::string book = BookWithBody(body, titleInfo);
    const PageTreeCheck c = CheckPageTree(book, work);
    // A refused book has no page to compare; the totals at the end make sure that not too many are
    // skipped this way.
    if (!c.converted) continue;
    ++converted;
    built += c.built;
    EXPECT_EQ(0, c.mismatches) << book;
  }
  // Without these floors the test could pass while checking nothing, because no mismatch can occur
  // when books are refused or no tree is built.
  EXPECT_GT(converted, 300);
  EXPECT_GT(built, 60);
}


// Maps each file's path below the folder to its bytes. The folder has to be passed with its
// closing slash, so that the cut leaves a relative name, and two folders can then be compared as
// maps whatever order the directory is listed in. Empty subfolders do not show up.
std::map<std::string, std::string> FilesIn(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[e.path().string().substr(folder.size())] = ReadFileBytes(e.path().string());
  return files;
}

TEST(EbookFb2, BinariesClosingTheBookAreWrittenAsTheWalkWritesThem) {
  // The run of binaries that ends a book is written from the text instead of the parsed tree: every
  // file, its bytes and which of two same-named binaries wins are what walking the parsed book gives.
  const std::string run[] = {
      "<binary id=\"a.png\" content-type=\"image/png\">QUJD\nREVG</binary>\n<binary id=\"b.png\">  R0hJ  </binary>",
      "<binary id=\"a.png\">QUFB</binary><binary ID='a.png'>QkJC</binary>",                   // the last one wins
      "<binary id=\"a.png\">QUFB</binary><binary id=\"c.png\">Q&#67;Q=</binary><binary id=\"a.png\">QkJC</binary>",
      "<binary id=\"a.png\">QUFB</binary><binary id=\"e.png\">   </binary><binary id=\"f.png\"></binary>",
      "<binary id=\"../out.png\">QUFB</binary><binary>QUFB</binary><binary id=\"d/g.png\">QUFB</binary>",
      "<binary id=\"a.png\" id=\"b.png\">QUFB</binary><binary id=\"a b.png\">QUFB</binary><!-- c -->",
  };
  int n = 0;
  for (const std::string& binaries : run) {
    for (const bool withBody : {true, false}) {
      const std::string book = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FictionBook><description/>" +
                               std::string(withBody ? "<body><p>x</p><binary id=\"a.png\">SW5z</binary></body>" : "") +
                               binaries + "\n</FictionBook>\n";
      // The counter gives each combination a folder of its own, so no file from an earlier one can
      // join the comparison.
      const std::string dir = ScratchDir("Fb2ClosingBinaries" + std::to_string(n++));
      const std::string cut = dir + "cut/", walked = dir + "walked/";
      std::filesystem::create_directories(cut);
      std::filesystem::create_directories(walked);
      WriteFileBytes(dir + "book.fb2", book);
      CEbookFb2 a;
      ASSERT_EQ(kResultOk, a.WalkFb2(cut, dir + "book.fb2", nullptr, false, false, false)) << book;
      CEbookFb2 b;
      // The text is passed as a copy, which leaves the original whole for the failure messages.
      std::string text = book;
      ASSERT_EQ(kResultOk, b.ParseAndWalk(walked, dir + "book.fb2", text)) << book;
      EXPECT_EQ(FilesIn(walked), FilesIn(cut)) << book;
      // Without a body neither route may write a single file, since binaries count only once a
      // body has begun. With a body there is at least the a.png inside it, holding "Ins", which a
      // binary of the same name in the closing run then replaces. This check also keeps two empty
      // folders from passing as equal by accident.
      EXPECT_EQ(withBody, !FilesIn(cut).empty()) << book;
    }
  }
  // A book whose binaries are cut out still fails as a whole when the rest is not well-formed.
  const std::string dir = ScratchDir("Fb2ClosingBinariesBad");
  WriteFileBytes(dir + "book.fb2", "<FictionBook><body><p>x</body><binary id=\"a.png\">QUFB</binary></FictionBook>");
  CEbookFb2 bad;
  EXPECT_EQ(kErrFb2NotXml, bad.WalkFb2(dir, dir + "book.fb2", nullptr, false, false, false));
  // The binary itself is flawless, so its absence shows that nothing is written before the rest of
  // the book has been parsed successfully.
  EXPECT_FALSE(std::filesystem::exists(dir + "a.png"));
}

}  // namespace

namespace {

// A book walked whole (pieceBytes 0) or in pieces of about pieceBytes, in a fresh work folder.
struct Walked {
  // The page and the metadata stay empty when the walk fails, but the files are collected in any
  // case. Two failed walks are therefore compared by their code and by whatever they had already
  // written.
  int32_t result = -1;
  std::string page;
  std::string meta;
  std::map<std::string, std::string> files;
};

// The folder is emptied first because the same one serves several piece sizes, and a file left
// from the last walk would hide one that this walk failed to write. The book is passed as text; no
// file is written at the path that goes with it.
Walked Walk(const std::string& book, size_t pieceBytes, const std::string& dir) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  CEbookFb2 fb2;
  fb2.m_pParse = &CheckingService();
  std::string text = book;
  Walked w;
  w.result = pieceBytes ? fb2.WalkInPieces(dir, dir + "book.fb2", text, pieceBytes)
                        : fb2.ParseAndWalk(dir, dir + "book.fb2", text);
  // The page is built from what the walk gathered in the reader, so it is asked for only after a
  // successful walk.
  if (w.result == kResultOk) {
    w.page = fb2.BuildPage();
    w.meta = fb2.GetBookMeta()->ToJson();
  }
  w.files = FilesIn(dir);
  return w;
}

// The whole parse sets the standard for the result code, page, metadata and files, so a case needs
// no expected output of its own and malformed books can be used too. A piece size of 1 asks for
// the smallest pieces, while the larger sizes put several blocks into one. The checks do not stop
// at the first difference, so each size that differs is reported.
void ExpectPiecesWalkAsTheWhole(const std::string& book, const std::string& dir) {
  const Walked whole = Walk(book, 0, dir + "whole/");
  for (const size_t pieceBytes : {size_t(1), size_t(40), size_t(300)}) {
    const Walked pieces = Walk(book, pieceBytes, dir + "pieces/");
    EXPECT_EQ(whole.result, pieces.result) << pieceBytes << ": " << book;
    EXPECT_EQ(whole.page, pieces.page) << pieceBytes << ": " << book;
    EXPECT_EQ(whole.meta, pieces.meta) << pieceBytes << ": " << book;
    EXPECT_EQ(whole.files, pieces.files) << pieceBytes << ": " << book;
  }
}

}  // namespace

TEST(EbookFb2, BookWalkedInPiecesGivesWhatItsWholeParseGives) {
  const std::string dir = ScratchDir("Fb2Pieces");
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::string description =
      "<description><title-info><book-title>T</book-title><author><first-name>A</first-name></author>"
      "<annotation><p>an</p></annotation><coverpage><image l:href=\"#c.png\"/></coverpage></title-info>"
      "<publish-info><publisher>P</publisher></publish-info></description>";
  // The chapter is longer than the largest piece size and nests sections three deep, so a cut can
  // fall while several elements are still open.
  const std::string chapter =
      "<section id=\"s1\"><title><p>One</p></title><p>a <emphasis>b</emphasis> c</p><empty-line/>"
      "<poem><stanza><v>line</v></stanza><text-author>au</text-author></poem>"
      "<table><tr><td>x</td></tr></table><image l:href=\"#c.png\"/>"
      "<section><p>deep</p><section><subtitle>s</subtitle><p>deeper</p></section></section></section>\n";
  const std::string cases[] = {
      kBook,
      head + "<FictionBook>" + description + "<body>" + chapter + chapter + "</body><body name=\"notes\">" + chapter +
          "</body><binary id=\"c.png\">QUJD</binary></FictionBook>",
      // Markup other than elements between the blocks, text in a section, a binary in the body.
      head + "<!DOCTYPE FictionBook [ <!ENTITY e \"x\"> ]>\n<!-- before -->\n<FictionBook>" + description +
          "<body>loose <!-- c --> text<section><![CDATA[<p>not</p>]]><?pi a > b ?><p>p</p>tail"
          "<binary id=\"in.png\">QkJC</binary><binary id=\"c&#46;png\">Q0ND</binary></section>" + chapter +
          "</body><binary id=\"c.png\">QUJD</binary><!-- after --></FictionBook>\n<!-- end -->",
      // Modes: a title-info met after a body, a body inside the description, names in capitals.
      head + "<FictionBook><DESCRIPTION><Title-Info><book-title>X</book-title></Title-Info><body><p>in</p></body>"
          "</DESCRIPTION><BODY>" + chapter + "</BODY><title-info><book-title>Y</book-title></title-info>"
          "<publish-info><isbn>1</isbn></publish-info></FictionBook>",
      // Repeated attributes, markup the library reads its own way, text after the root.
      head + "<FictionBook>" + description + "<body id=\"a\" ID=\"b\"><section id=\"x\" id=\"y\">< a>b</section>" +
          chapter + "</body></FictionBook>trailing <p>text</p>",
      // Not well-formed at different places.
      head + "<FictionBook>" + description + "<body>" + chapter + "<section><p>a</p></sect></section>" + chapter +
          "</body></FictionBook>",
      head + "<FictionBook>" + description + "<body>" + chapter + chapter + "</body>",
      head + "<FictionBook>" + description + "<body>" + chapter + "<section><!-- open " + chapter + "</body></FictionBook>",
      head + "<FictionBook>" + description + "<body>" + chapter + "</body></FictionBook></FictionBook>",
      head + "<FictionBook>" + description + "<body>" + chapter + "<p a=\"1>" + chapter + "</body></FictionBook>",
      head + "<FictionBook>" + description + "<body>" + chapter + "</FictionBook></body>" + chapter + "</FictionBook>",
      head + "<FictionBook>" + description + "<body>" + chapter + "<binary id=\"b.png\">QUJD</binary>" + chapter +
          "<p>x</body></FictionBook>",
  };
  for (const std::string& book : cases) ExpectPiecesWalkAsTheWhole(book, dir);

  // Random books: blocks of every kind, nested, with now and then a character dropped or a markup
  // character put in.
  uint32_t seed = 7;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  // The blocks that end a branch: text, images, a binary, a comment and a table, which are all
  // whole in themselves and can stand anywhere in a section.
  const char* blocks[] = {"<p>a <strong>b</strong></p>", "<empty-line/>", "<v>v</v>", "<image l:href=\"#c.png\"/>",
                          "<binary id=\"b.png\">QUJD</binary>", " text ", "<!-- c -->", "<table><tr><td>t</td></tr></table>"};
  std::function<std::string(int)> block = [&](int depth) -> std::string {
    // Two draws in three give a simple block, and below depth 3 there is nothing else, so the
    // nesting always ends.
    if (depth > 3 || next(3) != 0) return blocks[next(sizeof blocks / sizeof *blocks)];
    std::string s = next(2) ? "<section>" : "<cite>";
    for (uint32_t i = next(5); i > 0; --i) s += block(depth + 1);
    // The second character of the opening tag tells which element was begun: s for section, c for
    // cite. The closing tag therefore matches without a further variable.
    return s + (s[1] == 's' ? "</section>" : "</cite>");
  };
  for (int round = 0; round < 60; ++round) {
    std::string body;
    for (uint32_t i = 1 + next(6); i > 0; --i) body += block(0);
    std::string book = head + "<FictionBook>" + description + "<body>" + body + "</body><body>" + block(1) +
                       "</body><binary id=\"c.png\">QUJD</binary></FictionBook>";
    // Every third book is damaged by a single character dropped or inserted. The position is drawn
    // from behind the XML declaration, so the damage falls on the book's own markup or text. Some
    // of these books stay well-formed and others do not; either way the pieces must give the same
    // outcome as the whole.
    if (round % 3 == 0) {
      const size_t at = head.size() + next(static_cast<uint32_t>(book.size() - head.size()));
      if (next(2))
        book.erase(at, 1);
      else
        book.insert(at, 1, "<>/\"&"[next(5)]);
    }
    ExpectPiecesWalkAsTheWhole(book, dir);
  }
}
