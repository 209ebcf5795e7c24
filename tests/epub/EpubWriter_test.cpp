/*
 * Checks the EPUB writer from single texts up to finished packages. Helpers fill a book model and
 * put the files it names into a scratch folder. The first tests call the writer's makers directly
 * and compare the container, package document, NCX and cover page with exact strings or telling
 * fragments. The later ones run the packing and the output options through CEbookEpub and read the
 * archive back with unzip, Python, xmllint and epubcheck. A model's names and its files must
 * agree, because the writer leaves names it cannot read out of the manifest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/Ebook.h"
#include "Core/MetaData.h"
#include "TestSupport.h"
#include "ebook/ParseService.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/EbookEpub.h"
#include "epub/Epub.h"
#include "epub/EpubcheckBatch.h"

using namespace vexon;

namespace {

// Lines given as (indent, text); every line ends with CR LF except where the text holds its own end.
std::string Lines(const std::vector<std::pair<int, std::string>>& lines) {
  std::string out;
  // The indent counts spaces and must not be negative, since the cast to size_t would turn it into
  // a huge length. Each line gets its CR LF here, so a document whose last line has no line end
  // adds that closing tag after the call.
  for (const auto& l : lines) out += std::string(static_cast<size_t>(l.first), ' ') + l.second + "\r\n";
  return out;
}

// `rel` may name folders that do not exist yet: the parents are created first, so a model can list
// Text/part1/c1.xhtml without preparing anything.
void PutFile(const std::string& folder, const std::string& rel, const std::string& bytes) {
  std::filesystem::path p = std::filesystem::path(folder) / rel;
  std::filesystem::create_directories(p.parent_path());
  testsupport::WriteFileBytes(p.string(), bytes);
}

// The links are indexes into the list that holds the entry, and -1 stands for no child or no
// parent. With (1, -1) an entry is a top one whose first child is the list's second element. The
// last child keeps its default; a test that needs it sets it afterwards.
TocEntry Toc(const std::string& label, const std::string& href, int firstChild, int parent) {
  TocEntry e;
  e.m_strLabel = label;
  e.m_strHref = href;
  e.m_nFirstChild = firstChild;
  e.m_nParent = parent;
  e.m_nNumber = 7;  // the writer resets these
  return e;
}

GuideEntry Guide(const std::string& type, const std::string& title, const std::string& href) {
  GuideEntry g;
  g.m_strType = type;
  g.m_strTitle = title;
  g.m_strHref = href;
  return g;
}

const char* const kXhtml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
    "<head><title>T</title></head><body><p>x</p></body></html>\n";

// The model of the golden tests, with its files in `work`.
CMetaData GoldenModel(const std::string& work) {
  // The golden text expects the metadata elements in the order of these keys, not in the order of
  // the statements, so a new item belongs in the expected text at its sorted place.
  CMetaData m;
  m.m_Items["contributor_VexonProducerName"] = {"Vexon v0.9.11.728 [ https://x ]"};
  m.m_Items["coverimage"] = {"Images/cover.jpg"};
  // The literal is split after \x86 because a hexadecimal escape takes every hex digit that
  // follows, and the "e" of "elo" would be read as part of it.
  m.m_Items["creator"] = {"Ann & Bob", "\xC4\x86" "elo"};
  m.m_Items["date_publication"] = {"2024-03-15"};
  m.m_Items["identifier_ISBN"] = {"9780000000002"};
  m.m_Items["language"] = {"en"};
  m.m_Items["title"] = {"Tom &copy; \"Q\" <x>"};
  // This item and the thumbnail below are internal: no element is expected for them, and MakeOpf
  // also removes them from the model it is given.
  m.m_Items["cdetype"] = {"EBOK"};
  m.m_Items["thumbimage"] = {"t.jpg"};
  m.m_HtmlList = {"Text/c1.xhtml", "Text/Q&A.xhtml"};
  // The bitmap exists on disk yet gets no manifest line and uses up no number. The cover is the
  // fourth stored file but carries the id cover-image, so the font after it is id_5 and README
  // id_6.
  m.m_SourceList = {"Styles/a.css", "Images/b.bmp", "Images/cover.jpg", "Fonts/x.ttf", "README"};
  m.m_GuideList = {Guide("cover", "Cover \"1\"", "Text/c1.xhtml"),
                   Guide("text", "Q&A", "Text/Q&A.xhtml#a")};
  PutFile(work, "Text/c1.xhtml", kXhtml);
  PutFile(work, "Text/Q&A.xhtml", kXhtml);
  PutFile(work, "Styles/a.css", "p { margin: 0 }\n");
  PutFile(work, "Images/b.bmp", "BMxxxxxxxxxxxxxxxxxxxxxxxxxx");
  PutFile(work, "Images/cover.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF" + std::string(40, 'j'));
  // The length is passed because the data starts with a zero byte; built from the bare literal,
  // the string would end there and be empty.
  PutFile(work, "Fonts/x.ttf", std::string("\0\1\0\0", 4) + std::string(40, 'f'));
  PutFile(work, "README", "read me\n");
  return m;
}

const std::string kOpfNs = "http://www.idpf.org/2007/opf";

}  // namespace

TEST(EpubWriter, ContainerAndMimetype) {
  std::string name;
  // The makers return the text and give the archive name through the pointer, so one `name`
  // variable is reused and has to be checked before the next call overwrites it.
  EXPECT_EQ("application/epub+zip", CEpubBase::MakeMimetype(&name));
  EXPECT_EQ("mimetype", name);
  std::string text = CEpubBase::MakeContainerXml(&name, "OEBPS/content.opf");
  EXPECT_EQ("META-INF/container.xml", name);
  // The closing tag is added outside Lines because the document ends without a CR LF. The package
  // document and the NCX follow the same rule.
  EXPECT_EQ(Lines({{0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
                   {0, "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"},
                   {2, "<rootfiles>"},
                   {5, "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"},
                   {2, "</rootfiles>"}}) +
                "</container>",
            text);
}

TEST(EpubWriter, PackageDocumentGolden) {
  std::string work = testsupport::ScratchDir("epub_opf_golden");
  CMetaData m = GoldenModel(work);
  CEpub w;
  std::string name;
  // The work folder is needed besides the model, since a listed file gets a manifest line only if
  // it can be read there.
  std::string opf = w.MakeOpf(&m, work, &name);
  EXPECT_EQ("OEBPS/content.opf", name);
  // The ISBN appears twice: once as the bookid that the package's unique-identifier points to, and
  // once with its scheme. The cover is also tied by id, as the meta element's content must equal
  // the id of the image's manifest item.
  const std::string expected =
      Lines({{0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
             {0, "<package xmlns:opf=\"" + kOpfNs + "\" unique-identifier=\"bookid\" xmlns=\"" + kOpfNs +
                     "\" version=\"2.0\">"},
             {3, "<metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:opf=\"" + kOpfNs +
                     "\" xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"},
             {8, "<dc:identifier id=\"bookid\">9780000000002</dc:identifier>"},
             {8, "<dc:contributor opf:file-as=\"Vexon\" opf:role=\"bkp\">Vexon v0.9.11.728 [ https://x ]</dc:contributor>"},
             {8, "<meta name=\"cover\" content=\"cover-image\"/>"},
             {8, "<dc:creator opf:file-as=\"Ann &amp; Bob\" opf:role=\"aut\">Ann &amp; Bob</dc:creator>"},
             {8, "<dc:creator opf:file-as=\"\xC4\x86" "elo\" opf:role=\"aut\">\xC4\x86" "elo</dc:creator>"},
             {8, "<dc:date opf:event=\"publication\">2024-03-15</dc:date>"},
             {8, "<dc:identifier opf:scheme=\"ISBN\">9780000000002</dc:identifier>"},
             {8, "<dc:language>en</dc:language>"},
             {8, "<dc:title>Tom \xC2\xA9 &quot;Q&quot; &lt;x&gt;</dc:title>"},
             {3, "</metadata>"},
             {3, "<manifest>"},
             {8, "<item href=\"Text/c1.xhtml\" id=\"id_1\" media-type=\"application/xhtml+xml\"/>"},
             {8, "<item href=\"Text/Q&amp;A.xhtml\" id=\"id_2\" media-type=\"application/xhtml+xml\"/>"},
             {8, "<item href=\"Styles/a.css\" id=\"id_3\" media-type=\"text/css\"/>"},
             {8, "<item href=\"Images/cover.jpg\" id=\"cover-image\" media-type=\"image/jpeg\"/>"},
             {8, "<item href=\"Fonts/x.ttf\" id=\"id_5\" media-type=\"text/plain\"/>"},
             {8, "<item href=\"README\" id=\"id_6\" media-type=\"text/plain\"/>"},
             {8, "<item href=\"toc.ncx\" id=\"ncx\" media-type=\"application/x-dtbncx+xml\"/>"},
             {3, "</manifest>"},
             {3, "<spine toc = \"ncx\">"},
             {8, "<itemref idref=\"id_1\"/>"},
             {8, "<itemref idref=\"id_2\"/>"},
             {3, "</spine>"},
             {3, "<guide>"},
             {8, "<reference type=\"cover\" title=\"Cover &quot;1&quot;\" href=\"Text/c1.xhtml\" />"},
             {8, "<reference type=\"text\" title=\"Q&amp;A\" href=\"Text/Q&amp;A.xhtml#a\" />"},
             {3, "</guide>"}}) +
      "</package>";
  EXPECT_EQ(expected, opf);
  // The writer's filter dropped the internal items from the model itself.
  EXPECT_EQ(0u, m.m_Items.count("cdetype"));
  EXPECT_EQ(0u, m.m_Items.count("thumbimage"));
  // Only the pages of m_HtmlList enter the spine; style sheets, images and the font have manifest
  // ids but no place in the reading order.
  EXPECT_EQ(std::vector<std::string>({"id_1", "id_2"}), w.m_SpineIds);

  // A second look at the same text: the comparison above proves the bytes, this proves that they
  // parse, with 0 meaning success.
  TiXmlDocument doc;
  EXPECT_EQ(0, ParseXmlNoCase(&doc, opf));
}

TEST(EpubWriter, PackageDocumentVariants) {
  std::string work = testsupport::ScratchDir("epub_opf_variants");
  CMetaData m;
  m.m_Items["title"] = {"T"};
  // A date key without a suffix has no event to name, so the element is expected with an empty
  // opf:event, unlike date_publication in the golden test.
  m.m_Items["date"] = {"2020"};
  m.m_Items["bad key"] = {"x"};   // no element name: left out
  m.m_Items["subject"] = {};      // an empty value list leaves an empty line
  m.m_Items["date_publication"] = {"", " "};  // empty values make no element
  m.m_Items["publisher"] = {""};
  // The literal is split before "c", a hex digit that \x01 would otherwise absorb. The vertical
  // tab, the 0x01, the encoded U+FFFF and the stray 0xFF all go, which leaves "abc".
  m.m_Items["description"] = {"a\vb\x01" "c\xEF\xBF\xBF\xFF"};  // characters XML does not allow
  m.m_Items["coverimage"] = {"nothere.jpg"};  // a cover that is not in the package
  // Five names for two stored pages: one has no file, one climbs out of the folder, and "./b.html"
  // and "b.html" are the same page once the prefix is dropped. The ids therefore end at id_2.
  m.m_HtmlList = {"a.html", "missing.html", "./b.html", "../../etc/passwd", "b.html"};
  PutFile(work, "a.html", kXhtml);
  PutFile(work, "b.html", kXhtml);
  CEpub w;
  // Has to come before MakeOpf, which writes the direction into the metadata.
  w.SetRtl(true);
  std::string name;
  std::string opf = w.MakeOpf(&m, work, &name);
  // Right to left is named by a meta element OPF 2.0 allows, not by the spine attribute of EPUB 3.
  EXPECT_NE(std::string::npos, opf.find("   <spine toc = \"ncx\">\r\n"));
  EXPECT_NE(std::string::npos, opf.find("        <meta name=\"primary-writing-mode\" content=\"vertical-rl\"/>\r\n"));
  EXPECT_EQ(std::string::npos, opf.find("page-progression-direction"));
  EXPECT_EQ(std::string::npos, opf.find("<dc:date opf:event=\"publication\""));
  EXPECT_EQ(std::string::npos, opf.find("<dc:publisher"));
  // With an empty guide list the element is left out altogether, so the package's closing tag
  // follows the spine directly.
  EXPECT_NE(std::string::npos, opf.find("   </spine>\r\n</package>"));  // no guide
  EXPECT_EQ(std::string::npos, opf.find("<guide>"));
  EXPECT_NE(std::string::npos, opf.find("        <dc:date opf:event=\"\">2020</dc:date>\r\n"));
  EXPECT_EQ(std::string::npos, opf.find("bad key"));
  EXPECT_NE(std::string::npos, opf.find("<dc:description>abc</dc:description>"));
  EXPECT_EQ(std::string::npos, opf.find("name=\"cover\""));
  // Shows two rules at once in key order: publisher, whose only value is empty, leaves nothing at
  // all, while subject, whose list is empty, leaves the one blank line before the title.
  EXPECT_NE(std::string::npos, opf.find("</dc:description>\r\n\r\n        <dc:title>"));
  // Unreadable, repeated and unstorable names get no manifest line; "./" is dropped.
  EXPECT_NE(std::string::npos, opf.find("<item href=\"a.html\" id=\"id_1\""));
  EXPECT_NE(std::string::npos, opf.find("<item href=\"b.html\" id=\"id_2\""));
  EXPECT_EQ(std::string::npos, opf.find("missing"));
  EXPECT_EQ(std::string::npos, opf.find("passwd"));
  EXPECT_EQ(std::string::npos, opf.find("id_3"));

  // Without an identifier of its own every book gets a fresh version 4 UUID.
  const std::string uid = w.GetUid();
  // The prefix "urn:uuid:" has 9 characters and a UUID 36, which makes 45. In the 8-4-4-4-12 form
  // the version digit is at offset 14 and the variant digit at 19, hence the indexes 23 and 28
  // below.
  ASSERT_EQ(45u, uid.size()) << uid;
  EXPECT_EQ("urn:uuid:", uid.substr(0, 9));
  EXPECT_EQ('4', uid[23]);
  EXPECT_NE(std::string::npos, std::string("89ab").find(uid[28]));
  EXPECT_NE(std::string::npos, opf.find("<dc:identifier id=\"bookid\">" + uid + "</dc:identifier>"));
  std::set<std::string> uids;
  // The identifier belongs to the writer object, so each round needs a new CEpub. The set drops
  // duplicates, and a size of 20 means that no two were equal.
  for (int i = 0; i < 20; ++i) uids.insert(CEpub().GetUid());
  EXPECT_EQ(20u, uids.size());
  // The NCX carries the same identifier.
  EXPECT_NE(std::string::npos, w.MakeNcx(&m, &name).find("content=\"" + uid + "\""));
}

// Without a nested list, the table of contents is made from the pages: entry k takes title k, and
// a page whose title is empty or absent falls back to its file name without folder and extension,
// as Text/c1.xhtml gives "c1". Of a title with a slash only the part after it stays, so "A/B"
// gives "B". Entities in these titles are not decoded: "&copy; x" comes out as "&amp;copy; x".
TEST(EpubWriter, FlatNcx) {
  CMetaData m;
  m.m_HtmlList = {"Text/c1.xhtml", "Text/c2.xhtml", "Q&A.html", "noext"};
  struct Case {
    std::vector<std::string> titles;
    std::vector<std::string> labels;
  } cases[] = {
      {{}, {"c1", "c2", "Q&amp;A", "noext"}},
      {{"One", "Two", "", "A/B"}, {"One", "Two", "Q&amp;A", "B"}},
      {{"&copy; x", "a<b"}, {"&amp;copy; x", "a&lt;b", "Q&amp;A", "noext"}},
  };
  for (const Case& c : cases) {
    // Only the titles change from case to case; the four pages stay. The third case gives two
    // titles, so pages three and four show the fallback.
    m.m_TitleList = c.titles;
    CEpub w;
    std::string name;
    std::string ncx = w.MakeNcx(&m, &name);
    EXPECT_EQ("OEBPS/toc.ncx", name);
    std::string nav;
    for (size_t k = 0; k < m.m_HtmlList.size(); ++k) {
      // Ids and play order count from 1 while the lists count from 0. The page at index 2 is the
      // one with an ampersand, so its address is spelled out escaped in the expected text.
      std::string n = std::to_string(k + 1);
      nav += Lines({{6, "<navPoint id=\"id" + n + "\" playOrder=\"" + n + "\">"},
                    {9, "<navLabel>"},
                    {11, "<text>" + c.labels[k] + "</text>"},
                    {9, "</navLabel>"},
                    {9, "<content src=\"" + (k == 2 ? std::string("Q&amp;A.html") : m.m_HtmlList[k]) + "\"/>"}});
      nav += "      </navPoint>";
      // Line ends stand between the entries and not after the last, so the closing navMap tag is
      // expected on the same line as the last closing navPoint.
      if (k + 1 < m.m_HtmlList.size()) nav += "\r\n";
    }
    // The identifier is random for a model without one, so it is asked from the same writer that
    // made the NCX. A book without a title is expected to be named "UnKnown".
    const std::string expected =
        Lines({{0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
               {0, "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"},
               {3, "<head>"},
               {6, "<meta name=\"dtb:uid\" content=\"" + w.GetUid() + "\"/>"},
               {6, "<meta name=\"dtb:depth\" content=\"0\"/>"},
               {6, "<meta name=\"dtb:totalPageCount\" content=\"0\"/>"},
               {6, "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>"},
               {3, "</head>"},
               {3, "<docTitle>"},
               {6, "<text>UnKnown</text>"},
               {3, "</docTitle>"},
               {3, "<navMap>"}}) +
        nav + Lines({{3, "</navMap>"}}) + "</ncx>";
    EXPECT_EQ(expected, ncx);
  }
}

TEST(EpubWriter, NestedNcxGolden) {
  CMetaData m;
  // The tree is Part 1 > "A & B" > "Sub", then Part 2 as a second top entry. The third label is
  // escaped twice: it decodes first to "&copy;" and then to the sign itself, which is what the NCX
  // must hold.
  m.m_NvPointList = {Toc("Part 1", "Text/c1.xhtml", 1, -1), Toc("A & B", "Text/Q&A.xhtml#x", 2, 0),
                     Toc("Sub &amp;copy;", "Text/c1.xhtml#s", -1, 1), Toc("Part 2", "Text/c2.xhtml", -1, -1)};
  CEpub w;
  std::string name;
  std::string ncx = w.MakeNcx(&m, &name);
  // Builds an entry without its closing tag, so that children can follow inside it. The indent is
  // the same at every depth, as nesting shows only in where the closing tags stand.
  auto point = [](int n, const std::string& label, const std::string& src) {
    std::string s = std::to_string(n);
    return Lines({{5, "<navPoint id=\"id" + s + "\" playOrder=\"" + s + "\">"},
                  {7, "<navLabel>"},
                  {9, "<text>" + label + "</text>"},
                  {7, "</navLabel>"},
                  {7, "<content src=\"" + src + "\"/>"}});
  };
  const std::string end = Lines({{5, "</navPoint>"}});
  // The three closing tags after "Sub" end entries 3, 2 and 1 in turn; Part 2 then opens at the
  // top level. The numbers follow document order through all the levels.
  const std::string nav = point(1, "Part 1", "Text/c1.xhtml") + point(2, "A &amp; B", "Text/Q&amp;A.xhtml#x") +
                          point(3, "Sub \xC2\xA9", "Text/c1.xhtml#s") + end + end + end +
                          point(4, "Part 2", "Text/c2.xhtml") + end;
  const std::string head = "   <navMap>\r\n";
  size_t at = ncx.find(head);
  ASSERT_NE(std::string::npos, at);
  // Comparing from navMap onward leaves out the head, which holds the random identifier.
  EXPECT_EQ(head + nav + "   </navMap>\r\n</ncx>", ncx.substr(at));
  for (size_t k = 0; k < m.m_NvPointList.size(); ++k) {
    // MakeNcx writes into the model's entries: the 7 that Toc put in becomes 1, and the position
    // becomes the index in the list.
    EXPECT_EQ(1, m.m_NvPointList[k].m_nNumber);
    EXPECT_EQ(static_cast<int>(k), m.m_NvPointList[k].m_nPosition);
  }
  TiXmlDocument doc;
  EXPECT_EQ(0, ParseXmlNoCase(&doc, ncx));
}

TEST(EpubWriter, NcxEntriesOfOneTargetShareTheirPlayOrder) {
  // Nested: a part and its first chapter open one page; a later entry comes back to an earlier anchor.
  CMetaData m;
  // A target is the whole address with its anchor. c1.xhtml gets 1 for both of the first entries,
  // c1.xhtml#s gets 2, c2.xhtml 3, the return to c1.xhtml#s gets 2 again and c3.xhtml 4. The ids
  // still count every entry, so they stay unique.
  m.m_NvPointList = {Toc("Part 1", "c1.xhtml", 1, -1),   Toc("Chapter 1", "c1.xhtml", -1, 0),
                     Toc("Section", "c1.xhtml#s", -1, 0), Toc("Part 2", "c2.xhtml", -1, -1),
                     Toc("Again", "c1.xhtml#s", -1, -1),  Toc("End", "c3.xhtml", -1, -1)};
  // Part 1 has two children, at indexes 1 and 2, so its last child has to be named as well as its
  // first.
  m.m_NvPointList[0].m_nLastChild = 2;
  CEpub w;
  std::string name;
  const std::string ncx = w.MakeNcx(&m, &name);
  std::vector<std::pair<std::string, std::string>> points;  // (id, playOrder) in document order
  for (size_t p = ncx.find("<navPoint id=\""); p != std::string::npos; p = ncx.find("<navPoint id=\"", p + 1)) {
    // 14 is the length of the searched text up to and including the opening quote, and 11 that of
    // the playOrder attribute's start. A change to either search string must change its number
    // too.
    const size_t idEnd = ncx.find('"', p + 14);
    const size_t order = ncx.find("playOrder=\"", p) + 11;
    points.emplace_back(ncx.substr(p + 14, idEnd - p - 14), ncx.substr(order, ncx.find('"', order) - order));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"id1", "1"}, {"id2", "1"}, {"id3", "2"}, {"id4", "3"}, {"id5", "2"}, {"id6", "4"}};
  EXPECT_EQ(expected, points) << ncx;

  // Flat: a page listed twice gets one number.
  CMetaData flat;
  // The third entry returns to a.html and takes its 1 again, and c.html then gets 3, the next
  // number not used, rather than 4.
  flat.m_HtmlList = {"a.html", "b.html", "a.html", "c.html"};
  CEpub f;
  const std::string flatNcx = f.MakeNcx(&flat, &name);
  for (const char* line : {"<navPoint id=\"id1\" playOrder=\"1\">", "<navPoint id=\"id2\" playOrder=\"2\">",
                           "<navPoint id=\"id3\" playOrder=\"1\">", "<navPoint id=\"id4\" playOrder=\"3\">"})
    EXPECT_NE(std::string::npos, flatNcx.find(line)) << line << "\n" << flatNcx;
}

// The links between entries come from the book's own data, so the writer must end whatever they
// say. The cases are an entry that is its own child and parent, two entries that are each other's,
// indexes outside the list, and the limits of int. In the first two no entry has -1 as its parent,
// yet each must still be written.
TEST(EpubWriter, DamagedTocNumbersCannotLoop) {
  struct Case {
    const char* what;
    std::vector<TocEntry> toc;
  } cases[] = {
      {"self child", {Toc("a", "a.html", 0, 0)}},
      {"cycle", {Toc("a", "a.html", 1, 1), Toc("b", "b.html", 0, 0)}},
      {"child out of range", {Toc("a", "a.html", 99, -1), Toc("b", "b.html", -5, -1)}},
      {"huge", {Toc("a", "a.html", 2147483647, -2147483647 - 1)}},
  };
  for (Case& c : cases) {
    CMetaData m;
    m.m_NvPointList = c.toc;
    CEpub w;
    std::string name;
    std::string ncx = w.MakeNcx(&m, &name);
    TiXmlDocument doc;
    EXPECT_EQ(0, ParseXmlNoCase(&doc, ncx)) << c.what;
    size_t points = 0;
    // The space after the name matters little for closing tags, which start with a slash; what is
    // counted is opening tags, one for each entry written.
    for (size_t p = ncx.find("<navPoint "); p != std::string::npos; p = ncx.find("<navPoint ", p + 1)) ++points;
    EXPECT_EQ(c.toc.size(), points) << c.what;  // every entry written exactly once
  }
  // A chain far deeper than the walk limit stays bounded and well-formed.
  CMetaData m;
  // Each entry has the next as its only child and the previous as its parent; the first and the
  // last get -1 at their open ends. Only well-formedness is tested here, not how many entries are
  // written.
  for (int i = 0; i < 5000; ++i) m.m_NvPointList.push_back(Toc("x", "a.html", i + 1 < 5000 ? i + 1 : -1, i - 1));
  CEpub w;
  std::string name;
  std::string ncx = w.MakeNcx(&m, &name);
  TiXmlDocument doc;
  EXPECT_EQ(0, ParseXmlNoCase(&doc, ncx));
}

TEST(EpubWriter, CoverPageAndCoverEntries) {
  EXPECT_EQ("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
            "<head>\r\n\t<title>Cover</title>\r\n</head>\r\n<body>\r\n\t<div style=\"text-align:center\">\r\n"
            "\t\t<img src=\"a&amp;b.jpg\" alt=\"Book-Cover\"/>\r\n\t</div>\r\n</body>\r\n</html>",
            CEpubBase::MakeCoverPageText("a&b.jpg"));

  CEpub w;
  ZipEntry taken;
  taken.m_strName = "OEBPS/epub_add_coverimg_1.jpg";  // names compare ignoring case
  // The lower-case name blocks number 1 for the image alone. Image and page are numbered
  // separately, so the image becomes 2 while the page can still be 1.
  w.m_Entries.push_back(taken);
  std::string page, image;
  w.AddCoverEntries(".jpg", "IMG", "OEBPS/", &page, &image);
  // The names come back without the OEBPS/ prefix, because the page refers to the image beside it;
  // the entries themselves carry the full archive name.
  EXPECT_EQ("Epub_Add_CoverImg_2.jpg", image);
  EXPECT_EQ("Epub_Add_CoveHtml_1.html", page);
  ASSERT_EQ(3u, w.m_Entries.size());
  EXPECT_EQ("OEBPS/Epub_Add_CoverImg_2.jpg", w.m_Entries[1].m_strName);
  EXPECT_EQ("IMG", w.m_Entries[1].m_strData);
  // Method 8 is ZIP's deflate, used here for the page.
  EXPECT_EQ(8, w.m_Entries[2].m_nMethod);
  EXPECT_EQ(CEpubBase::MakeCoverPageText(image), w.m_Entries[2].m_strData);

  // On disk: the manifest's hrefs are taken, and no existing file is overwritten.
  std::string dir = testsupport::ScratchDir("epub_cover_folder");
  TiXmlDocument doc;
  ASSERT_EQ(0, ParseXmlNoCase(&doc, "<package><manifest><item HREF=\"./Epub_Add_CoverImg_1.png\"/>"
                                    "<item href=\"/Epub_Add_CoveHtml_1.html\"/></manifest></package>"));
  // A new writer starts with no entries, so the names taken come from the manifest alone. The
  // attribute is found in either case, and the leading "./" or "/" is dropped before names are
  // compared; otherwise neither name would count as taken, and both numbers would stay at 1.
  CEpub f;
  f.ListManifestEntries(XmlFirstChildElement(doc.RootElement(), "manifest"));
  ASSERT_EQ(2u, f.m_Entries.size());
  EXPECT_EQ("Epub_Add_CoverImg_1.png", f.m_Entries[0].m_strName);
  EXPECT_EQ("Epub_Add_CoveHtml_1.html", f.m_Entries[1].m_strName);
  EXPECT_EQ(0, f.AddCoverFilesToFolder(".png", "PNG", dir, &page, &image));
  EXPECT_EQ("Epub_Add_CoverImg_2.png", image);
  EXPECT_EQ("Epub_Add_CoveHtml_2.html", page);
  EXPECT_EQ("PNG", testsupport::ReadFileBytes(dir + image));
  EXPECT_EQ(CEpubBase::MakeCoverPageText(image), testsupport::ReadFileBytes(dir + page));
}

namespace {

// Two tiny but complete images (a 1x1 PNG, a 2x2 JPEG) as hexadecimal text.
const char* const kTinyPng =
      "89504e470d0a1a0a0000000d494844520000000100000001010300000025db56ca00000003504c54450000ff8a78d257"
      "0000000a4944415408d76360000000020001e221bc330000000049454e44ae426082";
const char* const kTinyJpeg =
      "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123"
      "251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112"
      "121815182f1a1a2f63423842636363636363636363636363636363636363636363636363636363636363636363636363"
      "6363636363636363636363636363ffc00011080002000203012200021101031101ffc400150001010000000000000000"
      "0000000000000005ffc40014100100000000000000000000000000000000ffc400150101010000000000000000000000"
      "0000000506ffc40014110100000000000000000000000000000000ffda000c03010002110311003f008a00b5e3ffd9";

// Two digits make one byte, so "89" becomes 0x89. The loop needs both digits, which means an odd
// last one is ignored, and std::stoi throws if a pair does not start with a hex digit.
std::string FromHex(const char* hex) {
  std::string out;
  for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
  return out;
}

// The title goes into the markup as it is, so the caller escapes it ("Q &amp; A"). `css` is
// relative to the page, not to the book's folder. The ids "top" and "x" are the anchors that
// BookModel's table of contents links to; renaming them breaks those links for epubcheck.
std::string Chapter(const std::string& title, const std::string& css, bool strictDoctype) {
  std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (strictDoctype) {
    t += "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n";
  }
  t += "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<title>" + title +
       "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"" + css +
       "\" />\n</head>\n<body>\n<h1 id=\"top\">" + title + "</h1>\n<p id=\"x\">Text.</p>\n</body>\n</html>\n";
  return t;
}

// A small book in `work`: chapters in nested folders, images, a font, a style sheet, a nested table
// of contents, a guide and metadata with two authors, non-ASCII text and '&' in names. The last
// chapter carries the XHTML 1.0 Strict doctype, which the checker reports as irregular (HTM-004).
CMetaData BookModel(const std::string& work) {
  CMetaData m;
  m.m_Items["title"] = {"\xC3\x89t\xC3\xA9 & Hiver"};
  m.m_Items["creator"] = {"Zo\xC3\xAB \xC3\x84rger", "Tom & Jerry"};
  m.m_Items["language"] = {"fr"};
  m.m_Items["publisher"] = {"Saltmarsh & Sons"};
  m.m_Items["date_publication"] = {"2024-03-15"};
  // Markup and an entity inside a plain value: the package has to stay well-formed and acceptable
  // to epubcheck whatever the description holds.
  m.m_Items["description"] = {"A <b>bold</b> &copy; claim"};
  m.m_Items["coverimage"] = {"Images/cover.png"};
  m.m_Items["contributor_VexonProducerName"] = {"Vexon v0.9.11.728 [ https://vexon.invalid ]"};
  m.m_Items["cdetype"] = {"EBOK"};
  m.m_HtmlList = {"Text/part1/c1.xhtml", "Text/part1/Q&A.xhtml", "Text/part2/c2.xhtml"};
  // old.bmp is listed and written to disk, but the test of the archive expects no entry for it.
  m.m_SourceList = {"Styles/book.css", "Images/cover.png", "Images/photo.jpg", "Fonts/serif.ttf",
                    "Images/old.bmp"};
  PutFile(work, "Text/part1/c1.xhtml", Chapter("One", "../../Styles/book.css", false));
  PutFile(work, "Text/part1/Q&A.xhtml", Chapter("Q &amp; A", "../../Styles/book.css", false));
  PutFile(work, "Text/part2/c2.xhtml", Chapter("Two", "../../Styles/book.css", true));
  PutFile(work, "Styles/book.css", "body { margin: 0 }\nh1 { font-weight: bold }\n");
  PutFile(work, "Images/cover.png", FromHex(kTinyPng));
  PutFile(work, "Images/photo.jpg", FromHex(kTinyJpeg));
  PutFile(work, "Fonts/serif.ttf", std::string("\0\1\0\0\0\0\0\0", 8) + std::string(64, 'f'));
  PutFile(work, "Images/old.bmp", "BM" + std::string(60, 'b'));
  m.m_NvPointList = {Toc("Part One", "Text/part1/c1.xhtml", 1, -1), Toc("One", "Text/part1/c1.xhtml#top", -1, 0),
                     Toc("Q & A", "Text/part1/Q&A.xhtml#x", -1, 0), Toc("Part Two", "Text/part2/c2.xhtml", -1, -1)};
  m.m_GuideList = {Guide("text", "Start \"here\"", "Text/part1/c1.xhtml"),
                   Guide("toc", "Q&A", "Text/part1/Q&A.xhtml")};
  return m;
}

// epubcheck's ERROR and FATAL lines, without the ones in `accepted` (message ids such as "HTM-004").
std::vector<std::string> EpubcheckErrors(const std::string& epub, const std::vector<std::string>& accepted,
                                         std::string* all) {
  *all = epubcheck::Report({epub});
  std::vector<std::string> errors;
  size_t start = 0;
  while (start < all->size()) {
    size_t end = all->find('\n', start);
    // The last line may lack a line end, so it runs to the end of the text; without this the
    // search result would be used as a length and `start` would wrap around to 0.
    if (end == std::string::npos) end = all->size();
    std::string line = all->substr(start, end - start);
    start = end + 1;
    // rfind with position 0 matches only at the start of the line, so a message that merely
    // mentions ERROR( further on is not counted. Warnings are skipped here too; callers look for
    // them in `all`.
    if (line.rfind("ERROR(", 0) != 0 && line.rfind("FATAL(", 0) != 0) continue;
    bool ok = false;
    // The id is looked for with its parentheses, the way the report prints it after the severity,
    // so the same letters in a file name do not excuse an error.
    for (const std::string& id : accepted) ok = ok || line.find("(" + id + ")") != std::string::npos;
    if (!ok) errors.push_back(line);
  }
  return errors;
}

bool HaveEpubcheck() {
  return testsupport::RunShell("command -v java >/dev/null && test -f /usr/share/java/epubcheck.jar") == 0;
}

}  // namespace

TEST(EpubWriter, CompressWritesAValidPackage) {
  {
    std::string work = testsupport::ScratchDir("epub_pack");
    std::string out = work + "out/book.epub";
    // The book goes into a folder beside w/, the folder that is packed, so the output never lies
    // among its own input.
    std::filesystem::create_directories(work + "out");
    CMetaData m = BookModel(work + "w/");
    CEbookEpub epub;
    ASSERT_EQ(0, epub.Compress(out, work + "w/", &m, false));

    std::string listing;
    ASSERT_EQ(0, testsupport::RunShell("unzip -t '" + out + "'", &listing)) << listing;
    std::string names;
    ASSERT_EQ(0, testsupport::RunShell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                                       "print('\\n'.join(i.filename+' '+str(i.compress_type) for i in z.infolist()))\" '" +
                                           out + "'",
                                       &names));
    // The number is the compression method, 0 for stored and 8 for deflated. The mimetype entry
    // must come first and uncompressed, as the EPUB container format demands. Each folder entry
    // precedes the files in it, and here the XML and XHTML texts are deflated while the style
    // sheet, images and font are stored.
    EXPECT_EQ(
        "mimetype 0\nMETA-INF/ 0\nMETA-INF/container.xml 8\nOEBPS/ 0\nOEBPS/content.opf 8\nOEBPS/toc.ncx 8\n"
        "OEBPS/Text/ 0\nOEBPS/Text/part1/ 0\nOEBPS/Text/part1/c1.xhtml 8\nOEBPS/Text/part1/Q&A.xhtml 8\n"
        "OEBPS/Text/part2/ 0\nOEBPS/Text/part2/c2.xhtml 8\nOEBPS/Styles/ 0\nOEBPS/Styles/book.css 0\n"
        "OEBPS/Images/ 0\nOEBPS/Images/cover.png 0\nOEBPS/Images/photo.jpg 0\nOEBPS/Fonts/ 0\n"
        "OEBPS/Fonts/serif.ttf 0\n",
        names);

    // The package texts are well-formed for an independent parser too.
    std::string lint;
    EXPECT_EQ(0, testsupport::RunShell("cd '" + work + "' && rm -rf x && mkdir x && cd x && unzip -q ../out/book.epub && "
                                       "xmllint --noout META-INF/container.xml OEBPS/content.opf OEBPS/toc.ncx",
                                       &lint))
        << lint;

    // A missing checker fails the test instead of skipping it, so a pass means that epubcheck did
    // run.
    if (!HaveEpubcheck()) {
      ADD_FAILURE() << "epubcheck is missing (scripts/install-deps.sh installs it)";
      return;
    }
    std::string report;
    std::vector<std::string> errors = EpubcheckErrors(out, {"HTM-004"}, &report);
    // These two lines prove that the checker read the book as EPUB 2 and got to its end; an empty
    // error list alone would also result from a run that never started.
    EXPECT_NE(std::string::npos, report.find("Validating using EPUB version 2.0.1 rules")) << report;
    EXPECT_NE(std::string::npos, report.find("EPUBCheck completed")) << report;
    EXPECT_TRUE(errors.empty()) << report;
    // The doctype is the only finding, and it is in the one chapter that carries it.
    EXPECT_EQ(std::string::npos, report.find("WARNING")) << report;
    size_t htm = report.find("(HTM-004)");
    if (htm != std::string::npos) {
      EXPECT_NE(std::string::npos, report.find("c2.xhtml", htm)) << report;
      EXPECT_EQ(std::string::npos, report.find("(HTM-004)", htm + 1)) << report;
    }
  }
}

TEST(EpubWriter, CompressReportsWhatItCannotStore) {
  std::string work = testsupport::ScratchDir("epub_pack_names");
  CMetaData m;
  m.m_Items["title"] = {"T"};
  m.m_Items["language"] = {"en"};
  // Three names for one page: the first and the last are the same file after "./" is dropped, and
  // the middle one lies outside the folder. Compress still returns 0 and packs the rest.
  m.m_HtmlList = {"./a.xhtml", "../outside.xhtml", "a.xhtml"};
  // The first path shortens to s.css. The second has the name of the NCX that the writer makes
  // itself, so the archive must hold a single toc.ncx.
  m.m_SourceList = {"sub/../s.css", "toc.ncx"};
  PutFile(work + "w", "a.xhtml", Chapter("A", "s.css", false));
  PutFile(work + "w", "s.css", "p{}");
  PutFile(work + "w", "toc.ncx", "<ncx/>");
  // The file really exists beside the folder, so its absence from the archive is due to its path
  // and not to a failed read.
  PutFile(work, "outside.xhtml", Chapter("O", "s.css", false));
  CEbookEpub epub;
  std::string out = work + "book.epub";
  ASSERT_EQ(0, epub.Compress(out, work + "w/", &m, true));
  std::string names;
  ASSERT_EQ(0, testsupport::RunShell("unzip -Z1 '" + out + "'", &names)) << names;
  EXPECT_EQ("mimetype\nMETA-INF/\nMETA-INF/container.xml\nOEBPS/\nOEBPS/content.opf\nOEBPS/toc.ncx\n"
            "OEBPS/a.xhtml\nOEBPS/s.css\n",
            names);
  EXPECT_EQ(std::string::npos, names.find("outside"));
  std::string opf;
  testsupport::RunShell("unzip -p '" + out + "' OEBPS/content.opf", &opf);
  EXPECT_NE(std::string::npos, opf.find("<spine toc = \"ncx\">"));
  EXPECT_NE(std::string::npos, opf.find("<meta name=\"primary-writing-mode\" content=\"vertical-rl\"/>"));
  // The number 2 shows that names left out use up no id: the page is id_1 and the style sheet
  // comes next.
  EXPECT_NE(std::string::npos, opf.find("<item href=\"s.css\" id=\"id_2\" media-type=\"text/css\"/>"));
  // The output folder holds the book alone: no temporary file stays behind.
  std::string left;
  testsupport::RunShell("ls '" + work + "'", &left);
  EXPECT_EQ("book.epub\noutside.xhtml\nw\n", left);
}

// With the language and vertical options each page is parsed once: every step hands the tree of the
// page it wrote on to the next step's parse, where the written page reads back as that tree (curly
// quotes turned upright in text and attribute values, xml:lang dropped, a style sheet linked), and
// every tree handed on equals what a parse of the written page gives.
TEST(EpubWriter, OptionStepsHandTheirPagesOn) {
  const std::string work = testsupport::ScratchDir("epubw-handon");
  CMetaData book;
  // The b of "bye" is written as \x62 because a plain b right after \x98 would be taken as a
  // further hex digit. The second page puts quotes into an attribute and white space into a pre
  // element, and the third has no quotes at all.
  const char* const bodies[] = {
      "<p>She said \xE2\x80\x9Chello\xE2\x80\x9D and \xE2\x80\x98\x62ye\xE2\x80\x99.</p>",
      "<p title=\"\xE2\x80\x9Cq\xE2\x80\x9D\">quoted title</p><pre>code  kept\n  as is</pre>",
      "<p>plain</p>",
  };
  for (size_t i = 0; i < sizeof bodies / sizeof bodies[0]; ++i) {
    const std::string name = "p" + std::to_string(i) + ".html";
    testsupport::WriteFileBytes(work + name, std::string("<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\" "
                                                         "xml:lang=\"en\"><head><title>t</title></head><body>") +
                                                 bodies[i] + "</body></html>");
    book.m_HtmlList.push_back(name);
  }
  book.m_Items["title"] = {"Hand on"};
  CEbookEpub epub;
  ConvertOutputParams params;
  // The model is passed by address, so it must stay alive until Convert_Output returns; the work
  // folder doubles as the place of the pages.
  params.m_pBookMeta = &book;
  params.m_strTempDir = work;
  params.m_strOutParam = "{\"outparam_epubsetlanguage\":\"de\",\"outparam_bookverticalmode\":\"1\"}";
  int hits = 0, mismatches = 0;
  ParseServiceOptions options;
  // Called for each tree taken over from an earlier step; `same` tells whether it equals a new
  // parse of the page. The counters are captured by reference and so must outlive the service.
  options.onHandOnTaken = [&](const std::string&, bool same) {
    ++hits;
    mismatches += same ? 0 : 1;
  };
  CParseService service(options);
  epub.m_pParse = &service;
  EXPECT_EQ(epub.Convert_Output(work + "out.epub", params), 0);
  // The vertical step and the package step each get every page's tree.
  EXPECT_EQ(hits, 6);
  EXPECT_EQ(mismatches, 0);
  std::string page;
  ASSERT_EQ(testsupport::RunShell("unzip -p '" + work + "out.epub' OEBPS/p0.html", &page), 0);
  // The double curly quotes around "hello" have become the corner brackets U+300C and U+300D, so
  // the page in the package is the one the vertical step wrote.
  EXPECT_NE(page.find("\xE3\x80\x8Chello\xE3\x80\x8D"), std::string::npos) << page;
}
