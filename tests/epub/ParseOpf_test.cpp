/*
 * Feeds CParseOpf small package and contents texts and compares what comes out. One group of tests
 * passes an OPF text to LoadOpf, which fills a MetaItems map of string lists and leaves members
 * such as m_strNcxHref and m_strCoverId for later steps. The editing tests go on from a loaded
 * package: ClearMetadata, then WriteItems, then the cover and namespace calls, and PrintOpf last.
 * The contents tests start from m_strNcxHref or from NCX text, and check the flat list of TocEntry
 * in the book, whose parent and child fields are positions in that same list. Cutting an NCX into
 * parts is checked against a whole read of the same text.
 */
#include "epub/ParseOpf.h"

#include <gtest/gtest.h>

#include "Core/Zip.h"
#include "ebook/ParseService.h"
#include "TestSupport.h"

using namespace vexon;
using V = std::vector<std::string>;

namespace {

// Puts the metadata ahead of the manifest, an order the results depend on:
// MetadataAfterManifestGivesNoCoverAndNoNcx shows what is lost the other way round. The default
// spine names c1, which the manifest need not hold.
std::string Opf(const std::string& metadata, const std::string& manifest = "",
                const std::string& rest = "<spine><itemref idref=\"c1\"/></spine>") {
  return "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:opf=\"http://www.idpf.org/2007/opf\">" +
         metadata + "</metadata><manifest>" + manifest + "</manifest>" + rest + "</package>";
}

}  // namespace

// Repeated elements follow a different rule for each key, so the input repeats nearly every one:
// creators are all kept, subject and contributor keep the first, a date of the same event keeps
// the last.
TEST(CParseOpf, MetadataItems) {
  CParseOpf opf;
  MetaItems items;
  std::string text = Opf(
      "<dc:title>&#8217;Tis</dc:title><dc:creator>A</dc:creator><dc:creator>B</dc:creator>"
      "<dc:subject>S1</dc:subject><dc:subject>S2</dc:subject>"
      "<dc:contributor opf:file-as=\"Vexon\">stamp</dc:contributor>"
      "<dc:contributor>C1</dc:contributor><dc:contributor>C2</dc:contributor>"
      "<dc:identifier opf:scheme=\"isbn\">1</dc:identifier><dc:identifier>2</dc:identifier>"
      "<dc:identifier opf:scheme=\"ISBN\">3</dc:identifier>"
      "<dc:date opf:event=\"publication\">2001</dc:date><dc:date opf:event=\"publication\">2002</dc:date>");
  ASSERT_EQ(0, opf.LoadOpf(text, items, true, nullptr, "", ""));
  // The character reference stays as it was written. Decoding it here would change the text that a
  // later WriteItems and PrintOpf give back.
  EXPECT_EQ(V({"&#8217;Tis"}), items["title"]);
  EXPECT_EQ(V({"A", "B"}), items["creator"]);
  EXPECT_EQ(V({"S1"}), items["subject"]);
  // The contributor whose file-as marks it as the producer stamp is passed over, so the first
  // ordinary one, C1, is taken, and C2 is dropped as a repeat.
  EXPECT_EQ(V({"C1"}), items["contributor"]);
  // The scheme is matched without regard to case and becomes part of the key. A later identifier
  // of the same scheme goes to the front: 1 is read first, then 3, which gives 3, 1.
  EXPECT_EQ(V({"3", "1"}), items["identifier_ISBN"]);
  // An identifier without a scheme has the plain key and does not mix with the ISBN list.
  EXPECT_EQ(V({"2"}), items["identifier"]);
  EXPECT_EQ(V({"2002"}), items["date_publication"]);
  EXPECT_EQ("dc:", opf.m_strDcPrefix);
  std::string printed;
  ASSERT_EQ(0, opf.PrintOpf(printed));
  // The input spells the scheme once as isbn and once as ISBN, so two matches mean that the loaded
  // tree was changed to upper case as well as the map key. Stepping p past each match keeps find
  // from returning the same place forever.
  size_t n = 0, p = 0;
  while ((p = printed.find("opf:scheme=\"ISBN\"", p)) != std::string::npos) ++n, ++p;
  EXPECT_EQ(2u, n);
}

// Roles and title types: a creator whose role is not "aut" (EPUB 2 opf:role, EPUB 3 refining meta)
// is a contributor; the title is the main title, also when a subtitle comes first.
TEST(CParseOpf, CreatorRolesAndTitleTypes) {
  // In the first case the refining metas are tied to their element by the id after the #, and the
  // role ill is recognised despite the blanks around it. A creator with no role stays a creator,
  // and AUT counts as aut.
  struct Case {
    const char* name;
    std::string metadata;
    // An empty list here also stands for a key that was never set, since items[...] makes an empty
    // entry for a missing key.
    V title, creators, contributors;
  } cases[] = {
      {"EPUB 3 refinements",
       "<dc:title id=\"s\">Sub</dc:title><meta refines=\"#s\" property=\"title-type\">subtitle</meta>"
       "<dc:title id=\"m\">Main</dc:title><meta refines=\"#m\" property=\"title-type\">main</meta>"
       "<dc:creator id=\"c1\">Writer</dc:creator><meta refines=\"#c1\" property=\"role\">aut</meta>"
       "<dc:creator id=\"c2\">Drawer</dc:creator><meta refines=\"#c2\" property=\"role\" "
       "scheme=\"marc:relators\"> ill </meta><dc:creator id=\"c3\">Plain</dc:creator>",
       {"Main"}, {"Writer", "Plain"}, {"Drawer"}},
      {"illustrator first, EPUB 2 roles",
       "<dc:title>Only</dc:title><dc:creator opf:role=\"ill\">Drawer</dc:creator>"
       "<dc:creator opf:role=\"AUT\">Writer</dc:creator><dc:creator opf:role=\"trl\">Turner</dc:creator>",
       {"Only"}, {"Writer"}, {"Drawer", "Turner"}},
      {"typed titles only, untyped one wins",
       "<dc:title id=\"a\">Short</dc:title><meta refines=\"#a\" property=\"title-type\">short</meta>"
       "<dc:title>Plain title</dc:title>",
       {"Plain title"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParseOpf opf;
    MetaItems items;
    ASSERT_EQ(0, opf.LoadOpf(Opf(c.metadata), items, true, nullptr, "", ""));
    EXPECT_EQ(c.title, items["title"]);
    EXPECT_EQ(c.creators, items["creator"]);
    EXPECT_EQ(c.contributors, items["contributor"]);
  }
}

// The media type is image/jpeg in all four cases, so the file extension decides: .JPG and .png are
// taken as pictures in either letter case, while .svg leaves the bare id cimg as the cover. Name
// and content may come in either order, but a meta that begins with an id attribute is not read as
// a cover.
TEST(CParseOpf, CoverMetaResolvesToTheManifestImage) {
  struct Case {
    const char* meta;
    const char* href;
    V expected;
  } cases[] = {
      {"<meta name=\"cover\" content=\"cimg\"/>", "images/c.JPG", {"images/c.JPG"}},
      {"<meta content=\"cimg\" name=\"cover\"/>", "images/c.png", {"images/c.png"}},
      {"<meta name=\"cover\" content=\"cimg\"/>", "c.svg", {"cimg"}},
      {"<meta id=\"x\" name=\"cover\" content=\"cimg\"/>", "c.jpg", {}},
  };
  for (const Case& c : cases) {
    CParseOpf opf;
    MetaItems items;
    // The NCX item comes after the cover item, so finding the cover, or failing to, must not end
    // the walk through the manifest.
    std::string manifest = std::string("<item id=\"cimg\" href=\"") + c.href +
                           "\" media-type=\"image/jpeg\"/><item id=\"ncx\" href=\"toc.ncx\" "
                           "media-type=\"application/x-dtbncx+xml\"/>";
    ASSERT_EQ(0, opf.LoadOpf(Opf(std::string("<dc:title>T</dc:title>") + c.meta, manifest), items,
                             false, nullptr, "", ""));
    EXPECT_EQ(c.expected, items["coverimage"]) << c.meta << " " << c.href;
    EXPECT_EQ("toc.ncx", opf.m_strNcxHref);
  }
}

TEST(CParseOpf, CoverImagePropertyNamesTheCoverOnlyWithoutACoverMeta) {
  // An ordinary picture placed first, so that a search that took the first image item would give
  // images/p.png and fail. It is also the item that the cover meta naming pic resolves to.
  const std::string decoy = "<item id=\"pic\" href=\"images/p.png\" media-type=\"image/png\"/>";
  // The property is compared as a whole word in a blank-separated list: svg cover-image matches
  // and cover-images does not. An item without an href gives neither a cover nor a cover id. The
  // href is kept percent-encoded, as c%201.png.
  struct Case {
    const char* meta;
    const char* item;  // follows the decoy picture
    V expected;
    const char* coverId;  // the id a rewritten cover meta names
  } cases[] = {
      {"", "<item id=\"c\" href=\"images/c.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>",
       {"images/c.jpg"}, "c"},
      {"", "<item properties=\"svg cover-image\" id=\"c\" href=\"c%201.png\" media-type=\"image/png\"/>",
       {"c%201.png"}, "c"},
      {"", "<item id=\"c\" href=\"c.jpg\" media-type=\"image/jpeg\" properties=\"cover-images\"/>", {}, ""},
      {"", "<item id=\"c\" media-type=\"image/jpeg\" properties=\"cover-image\"/>", {}, ""},
      // The EPUB 2 form keeps its reading, even when its item is missing.
      {"<meta name=\"cover\" content=\"pic\"/>",
       "<item id=\"c\" href=\"c.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>", {"images/p.png"},
       "pic"},
      {"<meta name=\"cover\" content=\"gone\"/>",
       "<item id=\"c\" href=\"c.jpg\" media-type=\"image/jpeg\" properties=\"cover-image\"/>", {"gone"}, "gone"},
  };
  for (const Case& c : cases) {
    // The short walk and the full walk have to agree on the cover, so every case runs through
    // both.
    for (bool fullWalk : {false, true}) {
      CParseOpf opf;
      MetaItems items;
      ASSERT_EQ(0, opf.LoadOpf(Opf(std::string("<dc:title>T</dc:title>") + c.meta, decoy + c.item), items, fullWalk,
                               nullptr, "", ""));
      EXPECT_EQ(c.expected, items["coverimage"]) << c.meta << c.item;
      EXPECT_EQ(c.coverId, opf.m_strCoverId) << c.meta << c.item;
    }
  }
}

TEST(CParseOpf, CoverPageInTheArchiveGivesItsImage) {
  std::string dir = testsupport::ScratchDir("parseopf_cover");
  CZip zip;
  zip.m_strWorkDir = dir;
  zip.SetFileBuffer("OEBPS/content.opf", "x");
  zip.SetFileBuffer("OEBPS/cover.xhtml",
                    "<html><body><div><img alt=\"c\" src=\"images/c.jpg\"/></div></body></html>");
  CParseOpf opf;
  MetaItems items;
  ASSERT_EQ(0, opf.LoadOpf(Opf("<meta name=\"cover\" content=\"cp\"/>",
                               "<item id=\"cp\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>"),
                           items, false, &zip, "OEBPS/content.opf", ""));
  // The result is relative to the folder of the OPF, so OEBPS/ does not appear in it.
  EXPECT_EQ(V({"images/c.jpg"}), items["coverimage"]);
}

TEST(CParseOpf, MetadataAfterManifestGivesNoCoverAndNoNcx) {
  CParseOpf opf;
  MetaItems items;
  std::string text =
      "<package><manifest><item id=\"cimg\" href=\"c.jpg\" media-type=\"image/jpeg\"/>"
      "<item id=\"n\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/></manifest>"
      "<metadata><meta name=\"cover\" content=\"cimg\"/></metadata><spine/></package>";
  // LoadOpf still succeeds. The cover stays the unresolved id from the meta, because the manifest
  // item it names went by before the metadata was reached.
  ASSERT_EQ(0, opf.LoadOpf(text, items, false, nullptr, "", ""));
  EXPECT_EQ(V({"cimg"}), items["coverimage"]);
  EXPECT_EQ("", opf.m_strNcxHref);
}

// The short walk stops reading items somewhere after the 150th and before the 250th: an NCX at
// index 249 is missed and one at index 149 is found. The full walk has no such stop within these
// 300 items.
TEST(CParseOpf, ManifestLimitWithoutFullWalk) {
  std::string manifest;
  for (int i = 0; i < 300; ++i) {
    if (i == 249)
      manifest += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    else
      manifest += "<item id=\"i" + std::to_string(i) + "\" href=\"f" + std::to_string(i) +
                  ".html\" media-type=\"application/xhtml+xml\"/>";
  }
  for (bool full : {false, true}) {
    CParseOpf opf;
    MetaItems items;
    ASSERT_EQ(0, opf.LoadOpf(Opf("<dc:title>T</dc:title>", manifest), items, full, nullptr, "", ""));
    EXPECT_EQ(full ? "toc.ncx" : "", opf.m_strNcxHref);
  }
  // A repair pass counts the items afresh: the second load sees the NCX at item 150 again.
  std::string early;
  for (int i = 0; i < 300; ++i)
    early += i == 149 ? "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                      : "<item id=\"i" + std::to_string(i) + "\" href=\"f.html\" media-type=\"text/html\"/>";
  CParseOpf twice;
  MetaItems items;
  ASSERT_EQ(0, twice.LoadOpf(Opf("<dc:title>T</dc:title>", early), items, false, nullptr, "", ""));
  // ResetWalk has to come between two loads on the same object. The map is the caller's, so it is
  // cleared separately, or values of the first load could mix with those of the second.
  twice.ResetWalk();
  items.clear();
  ASSERT_EQ(0, twice.LoadOpf(Opf("<dc:title>T</dc:title>", early), items, false, nullptr, "", ""));
  EXPECT_EQ("toc.ncx", twice.m_strNcxHref);
}

// The same two elements give different results by their order. With the title already read, an
// element inside the description is reported as 0x09000007 and its name is left in m_strBadTag.
TEST(CParseOpf, ElementInsideDublinCoreElement) {
  CParseOpf opf;
  MetaItems items;
  EXPECT_EQ(0x09000007,
            opf.LoadOpf(Opf("<dc:title>T</dc:title><dc:description>A <b>B</b> C</dc:description>"),
                        items, false, nullptr, "", ""));
  EXPECT_EQ("b", opf.m_strBadTag);

  // With the description first the load succeeds, and only the text ahead of the inner element is
  // kept, so B and C are lost.
  CParseOpf opf2;
  MetaItems items2;
  EXPECT_EQ(0, opf2.LoadOpf(Opf("<dc:description>A <b>B</b> C</dc:description><dc:title>T</dc:title>"),
                            items2, false, nullptr, "", ""));
  EXPECT_EQ(V({"A"}), items2["description"]);  // the parser condenses blanks
}

// Broken input must end in a return code, whatever the text. The short texts may pass as an empty
// package or fail with 0x09000006, and both are accepted.
TEST(CParseOpf, HostileTexts) {
  const std::string texts[] = {"", "not xml at all", "<", std::string(5000, '<'),
                               "<package>" + std::string(4000, 'x') + "</package>"};
  for (const std::string& t : texts) {
    CParseOpf opf;
    MetaItems items;
    int32_t rc = opf.LoadOpf(t, items, true, nullptr, "", "");
    EXPECT_TRUE(rc == 0 || rc == 0x09000006) << rc;
  }
  // Package parts nested inside the metadata element go away with it.
  {
    CParseOpf nested;
    MetaItems m;
    ASSERT_EQ(0, nested.LoadOpf("<package><metadata><dc:title>T</dc:title><manifest><item id=\"a\" "
                                "href=\"a.html\"/></manifest><spine><itemref idref=\"a\"/></spine>"
                                "<guide/><x/></metadata></package>",
                                m, true, nullptr, "", ""));
    // Clearing deletes the manifest and spine nodes that sit inside the metadata, so the members
    // pointing at them must be reset too. AddCoverElements runs next and would otherwise work on
    // freed nodes.
    nested.ClearMetadata();
    nested.AddCoverElements();
    EXPECT_EQ(nullptr, nested.m_pSpine);
    std::string out;
    // Printing still works because the metadata element itself remains. Without one PrintOpf
    // fails, as the last part of PrintKeepsReferencesAndTheUniqueIdentifier shows.
    EXPECT_EQ(0, nested.PrintOpf(out));
  }
  // Five thousand open elements and not one end tag: unlike the texts above, this one may not pass
  // and must give the error code.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<metadata>";
  CParseOpf opf;
  MetaItems items;
  EXPECT_EQ(0x09000006, opf.LoadOpf("<package>" + deep, items, true, nullptr, "", ""));
}

TEST(CParseOpf, EditingWithPrefixedPackage) {
  CParseOpf opf;
  MetaItems items;
  // The package uses the opf: prefix on its own elements and uses dc: without declaring it. New
  // elements must therefore carry opf: to match, and the missing xmlns:dc has to come from
  // SetNamespaceAttributes.
  std::string text =
      "<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\"><opf:metadata>"
      "<dc:title>Old</dc:title></opf:metadata><opf:manifest>"
      "<opf:item id=\"a\" href=\"a.html\" media-type=\"application/xhtml+xml\"/>"
      "<opf:item id=\"b\" href=\"b.html\" media-type=\"application/xhtml+xml\"/></opf:manifest>"
      "<opf:spine><opf:itemref idref=\"a\"/></opf:spine></opf:package>";
  ASSERT_EQ(0, opf.LoadOpf(text, items, false, nullptr, "", ""));
  EXPECT_TRUE(opf.m_bPackagePrefixed);
  opf.ClearMetadata();
  // The part of a key after the underscore qualifies the element: date_publication becomes the
  // event attribute of a date. A creator is split at the ampersand into two elements, each with
  // its own file-as and role, while the title C & D stays whole and is escaped.
  opf.WriteItems({{"title", {"T"}},
                  {"creator", {"A & B"}},
                  {"title_x", {"C & D"}},
                  {"date_publication", {"2001"}},
                  {"contributor_VexonProducerName", {"P"}},
                  {"coverimage", {"x.jpg"}}});
  // Both hrefs must be set before AddCoverElements, which turns them into manifest items. The page
  // also gets a spine entry, and the picture gets a cover meta that names its id.
  opf.m_strCoverImageHref = "ci.png";
  opf.m_strCoverPageHref = "cp.html";
  opf.AddCoverElements();
  opf.SetNamespaceAttributes();
  std::string out;
  ASSERT_EQ(0, opf.PrintOpf(out));
  // These are exact pieces of the printed text, so the order of attributes and the blank before a
  // closing slash count as well.
  for (const char* expect :
       {"<dc:title>T</dc:title>", "<dc:creator opf:file-as=\"A\" opf:role=\"aut\">A</dc:creator>",
        "<dc:creator opf:file-as=\"B\" opf:role=\"aut\">B</dc:creator>",
        "<dc:date opf:event=\"publication\">2001</dc:date>",
        "<dc:contributor opf:file-as=\"Vexon\" opf:role=\"bkp\">P</dc:contributor>",
        "<opf:meta name=\"cover\" content=\"zantor_id_cover\" />",
        "<opf:item href=\"ci.png\" id=\"zantor_id_cover\" media-type=\"image/png\" />",
        "<opf:item href=\"cp.html\" id=\"zantor_id_htmlsrc\" media-type=\"application/xhtml+xml\" />",
        "<opf:itemref idref=\"zantor_id_htmlsrc\" />", "xmlns:dc=\"http://purl.org/dc/elements/1.1/\""})
    EXPECT_NE(std::string::npos, out.find(expect)) << expect << "\n" << out;
  EXPECT_EQ(std::string::npos, out.find("Old"));
  EXPECT_NE(std::string::npos, out.find(">C &amp; D</dc:title>")) << out;  // only people are split
  // Read back: the producer stamp does not come back as an item.
  CParseOpf again;
  MetaItems back;
  ASSERT_EQ(0, again.LoadOpf(out, back, false, nullptr, "", ""));
  // count is used here because items[...] would create the very key that must be missing.
  EXPECT_EQ(0u, back.count("contributor"));
  EXPECT_EQ(V({"A", "B"}), back["creator"]);  // the parser condenses blanks
}

// ---- Table of contents and guide ----

TEST(CParseOpf, NcxNestingOrderAndLinks) {
  // Names are appended straight to dir in these tests, so ScratchDir has to return a path that
  // ends in a slash.
  std::string dir = testsupport::ScratchDir("parseopf_ncx");
  ASSERT_EQ(0, testsupport::RunShell("mkdir -p '" + dir + "OEBPS'"));
  // The file starts with a UTF-8 byte order mark, which must not get in the way of the parse.
  testsupport::WriteFileBytes(
      dir + "OEBPS/toc.ncx",
      "\xEF\xBB\xBF<ncx><docTitle><text>Book</text></docTitle><navMap>"
      "<navPoint playOrder=\"1\"><navLabel><text>A</text></navLabel><content src=\"a.html\"/>"
      "<navPoint playOrder=\"2\"><navLabel><text>A1</text></navLabel><content src=\"a.html#x\"/></navPoint>"
      "</navPoint>"
      "<navPoint playOrder=\"3\"><navLabel><text>B</text></navLabel><content src=\"../Text/ch%201.html\"/></navPoint>"
      "</navMap></ncx>");
  CParseOpf opf;
  // Set by hand here; in normal use LoadOpf finds it in the manifest. It is relative to the OPF,
  // whose path is the first argument of getNvPointList.
  opf.m_strNcxHref = "toc.ncx";
  CMetaData book;
  opf.getNvPointList("OEBPS/content.opf", &book, dir);
  ASSERT_EQ(3u, book.m_NvPointList.size());
  const auto& l = book.m_NvPointList;
  // The list goes level by level, so B, a top-level entry, stands ahead of A1, although A1 comes
  // first in the document.
  EXPECT_EQ("A", l[0].m_strLabel);
  EXPECT_EQ("B", l[1].m_strLabel);
  EXPECT_EQ("A1", l[2].m_strLabel);
  EXPECT_EQ(0, l[0].m_nLevel);
  EXPECT_EQ(0, l[1].m_nLevel);
  EXPECT_EQ(1, l[2].m_nLevel);
  // First child, last child and parent are list positions, while m_nNumber keeps the document
  // order. A1 has number 1 but position 2, so A's child range is 2 to 2 and A1's parent is 0.
  EXPECT_EQ(2, l[0].m_nFirstChild);
  EXPECT_EQ(2, l[0].m_nLastChild);
  EXPECT_EQ(0, l[2].m_nParent);
  EXPECT_EQ(0, l[0].m_nNumber);
  EXPECT_EQ(1, l[2].m_nNumber);
  EXPECT_EQ(2, l[1].m_nNumber);
  EXPECT_EQ("a.html#x", l[2].m_strHref);
  // The href is percent-decoded, and the leading step up out of the OPF folder is dropped.
  EXPECT_EQ("Text/ch 1.html", l[1].m_strHref);
  EXPECT_TRUE(opf.m_bNcxRead);

  // Rebased hrefs.
  CParseOpf rebased;
  rebased.m_strNcxHref = "toc.ncx";
  // With rebasing on, hrefs count from the work folder and no longer from the OPF folder: a.html
  // becomes OEBPS/a.html, and ../Text/ch%201.html goes up out of OEBPS to Text/ch 1.html.
  rebased.SetRebaseHrefs(true);
  CMetaData book2;
  book2.m_strOpfFolder = "OEBPS/";
  rebased.getNvPointList("OEBPS/content.opf", &book2, dir);
  ASSERT_EQ(3u, book2.m_NvPointList.size());
  EXPECT_EQ("OEBPS/a.html", book2.m_NvPointList[0].m_strHref);
  EXPECT_EQ("Text/ch 1.html", book2.m_NvPointList[1].m_strHref);
}

// A part whose chapter has sections of its own, then a second part: every entry keeps its own parent
// (the second part's later chapters must not fall to the first part, nor out of the second).
TEST(CParseOpf, NcxChildrenOfPartsWhoseChaptersHaveSections) {
  std::string dir = testsupport::ScratchDir("parseopf_ncx_parts");
  // Makes one navPoint whose label also names its file. Nested points go in through inner, after
  // the content element.
  auto point = [](const std::string& label, const std::string& inner = std::string()) {
    return "<navPoint><navLabel><text>" + label + "</text></navLabel><content src=\"" + label + ".html\"/>" + inner +
           "</navPoint>";
  };
  testsupport::WriteFileBytes(
      dir + "toc.ncx", "<ncx><navMap>" + point("A", point("A1", point("A1a") + point("A1b")) + point("A2")) +
                           point("B", point("B1", point("B1a")) + point("B2") + point("B3") + point("B4")) +
                           point("C") + "</navMap></ncx>");
  CParseOpf opf;
  opf.m_strNcxHref = "toc.ncx";
  CMetaData book;
  opf.getNvPointList("content.opf", &book, dir);
  const auto& l = book.m_NvPointList;
  // Twelve entries, level by level: A, B, C at 0 to 2, then A1, A2, B1 to B4 at 3 to 8, then A1a,
  // A1b, B1a at 9 to 11.
  ASSERT_EQ(12u, l.size());
  std::map<std::string, std::string> parentOf;
  for (const TocEntry& e : l) {
    // The bounds check turns -1 and any position outside the list into "-", so a wrong parent
    // shows up as a failed comparison and not as a read past the end.
    const bool inside = e.m_nParent >= 0 && static_cast<size_t>(e.m_nParent) < l.size();
    parentOf[e.m_strLabel] = inside ? l[static_cast<size_t>(e.m_nParent)].m_strLabel : "-";
  }
  const std::map<std::string, std::string> expected = {
      {"A", "-"},  {"B", "-"},   {"C", "-"},   {"A1", "A"},  {"A2", "A"},   {"B1", "B"},
      {"B2", "B"}, {"B3", "B"},  {"B4", "B"},  {"A1a", "A1"}, {"A1b", "A1"}, {"B1a", "B1"}};
  EXPECT_EQ(expected, parentOf);
  // The child range of every entry names exactly its children.
  for (size_t i = 0; i < l.size(); ++i) {
    // Each pair is checked both ways, so a range that is too wide fails just as one that is too
    // narrow. The ranges include both ends: A has 3 to 4, B 5 to 8, A1 9 to 10, and B1 just 11. An
    // entry without children has a first child below zero.
    for (size_t j = 0; j < l.size(); ++j) {
      const bool child = l[j].m_nParent == static_cast<int32_t>(i);
      const bool inRange = l[i].m_nFirstChild >= 0 && static_cast<int32_t>(j) >= l[i].m_nFirstChild &&
                           static_cast<int32_t>(j) <= l[i].m_nLastChild;
      EXPECT_EQ(child, inRange) << l[i].m_strLabel << " / " << l[j].m_strLabel;
    }
  }
}

TEST(CParseOpf, NcxInAFolderWithLooseAmpersandsAndBadChildRanges) {
  std::string dir = testsupport::ScratchDir("parseopf_ncx_folder");
  ASSERT_EQ(0, testsupport::RunShell("mkdir -p '" + dir + "OEBPS/Misc'"));
  // A bare '&' would break the parse; entities are normalised first.
  testsupport::WriteFileBytes(dir + "OEBPS/Misc/toc.ncx",
                              "<ncx><navMap><navPoint><navLabel><text>Salt & Lamps</text></navLabel>"
                              "<content src=\"../Text/a.html\"/></navPoint>"
                              "<navPoint><navLabel><text>Notes</text></navLabel><content src=\"n.html\"/>"
                              "</navPoint></navMap></ncx>");
  CParseOpf opf;
  // Links in the NCX are relative to the NCX's own folder, Misc, while the list holds them
  // relative to the OPF: ../Text/a.html becomes Text/a.html, and n.html becomes Misc/n.html.
  opf.m_strNcxHref = "Misc/toc.ncx";
  CMetaData book;
  opf.getNvPointList("OEBPS/content.opf", &book, dir);
  ASSERT_EQ(2u, book.m_NvPointList.size());
  EXPECT_EQ("Salt & Lamps", book.m_NvPointList[0].m_strLabel);
  EXPECT_EQ("Text/a.html", book.m_NvPointList[0].m_strHref);
  EXPECT_EQ("Misc/n.html", book.m_NvPointList[1].m_strHref);

  // A child range naming no entry becomes no range, and no parent is set from it.
  CMetaData toc;
  TocEntry a;
  // The two entries are numbered 0 and 1, so a last child of 7 names nothing. The whole range is
  // then dropped, although its first child, 1, does exist, and b is left without a parent.
  a.m_nNumber = 0;
  a.m_nFirstChild = 1;
  a.m_nLastChild = 7;
  TocEntry b;
  b.m_nNumber = 1;
  b.m_nLevel = 1;
  toc.m_NvPointList = {a, b};
  CParseOpf::CorrectNvPointOrder(&toc);
  EXPECT_EQ(-1, toc.m_NvPointList[0].m_nFirstChild);
  EXPECT_EQ(-1, toc.m_NvPointList[0].m_nLastChild);
  EXPECT_EQ(-1, toc.m_NvPointList[1].m_nParent);
}

// The contents order as entries inserted one by one into the list, each placed by a walk from the
// front (the order the NCX writer expects): the sort must give the same list for any input.
std::vector<TocEntry> InsertedOneByOne(const std::vector<TocEntry>& entries) {
  // The list stays sorted by level after each insertion, which is why looking at the last entry is
  // enough to decide on a plain append: if its level is lower than the new one, nothing in the
  // list can belong after the new entry.
  std::vector<TocEntry> list;
  for (const TocEntry& e : entries) {
    size_t at = list.size();
    if (!list.empty() && list.back().m_nLevel >= e.m_nLevel) {
      for (size_t i = 0; i < list.size(); ++i) {
        // Stops at the first deeper entry, or at the first of the same level whose number is not
        // smaller. Because an equal number also stops the walk, a later equal entry lands ahead of
        // the earlier one.
        if (list[i].m_nLevel > e.m_nLevel || (list[i].m_nLevel == e.m_nLevel && list[i].m_nNumber >= e.m_nNumber)) {
          at = i;
          break;
        }
        // The end of the entry's own level has been reached, so it goes right behind. With (0,0),
        // (1,1), (1,2) in the list, (0,3) stops at position 0, as the next level is deeper, and is
        // inserted at 1.
        if (list[i].m_nLevel == e.m_nLevel && (i + 1 == list.size() || list[i + 1].m_nLevel > e.m_nLevel)) {
          at = i + 1;
          break;
        }
      }
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), e);
  }
  return list;
}

TEST(CParseOpf, ContentsOrderIsByLevelThenNumberWithLaterEqualsFirst) {
  // Nested contents: every top-level entry ahead of the second level, each level in document order.
  struct Case {
    std::vector<std::pair<int, int>> in;  // level, number
    std::vector<int> labels;              // input positions in the order expected
  };
  const Case cases[] = {
      {{{0, 0}, {1, 1}, {1, 2}, {0, 3}, {1, 4}, {2, 5}}, {0, 3, 1, 2, 4, 5}},
      {{{2, 0}, {1, 1}, {0, 2}}, {2, 1, 0}},
      // Equal entries (a list put together by hand): the later one first.
      {{{0, 4}, {0, 4}, {0, 4}}, {2, 1, 0}},
      // Entries of an NCX whose navPoints lie outside the navMap have level -1.
      {{{0, 1}, {-1, 0}, {0, 0}}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    CMetaData book;
    // The label records the input position, so the order after sorting can be read back and equal
    // entries can still be told apart.
    for (size_t i = 0; i < c.in.size(); ++i) {
      TocEntry e;
      e.m_nLevel = c.in[i].first;
      e.m_nNumber = c.in[i].second;
      e.m_strLabel = std::to_string(i);
      book.m_NvPointList.push_back(e);
    }
    CParseOpf::CorrectNvPointOrder(&book);
    std::vector<int> got;
    for (const TocEntry& e : book.m_NvPointList) got.push_back(std::stoi(e.m_strLabel));
    EXPECT_EQ(c.labels, got);
  }

  // Any list, equal entries and numbers out of order included, comes out as the one-by-one insertion
  // made it; and so does inserting entries one at a time.
  uint32_t seed = 12345;
  // A fixed seed and 32-bit arithmetic that wraps give the same lists on every run, so a failing
  // round can be repeated. n must not be zero.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 300; ++round) {
    // Between 0 and 39 entries, so the empty list is among the possible inputs.
    std::vector<TocEntry> entries(next(40));
    for (size_t i = 0; i < entries.size(); ++i) {
      // Levels run from -1 to 2, which takes in the level of entries outside the navMap.
      entries[i].m_nLevel = static_cast<int32_t>(next(4)) - 1;
      // Odd rounds draw numbers from 0 to 7 only, which makes equal entries frequent; even rounds
      // spread them over 0 to 59.
      entries[i].m_nNumber = static_cast<int32_t>(next(round % 2 ? 8 : 60));
      entries[i].m_strLabel = std::to_string(i);
    }
    const std::vector<TocEntry> expected = InsertedOneByOne(entries);
    CMetaData sorted, inserted;
    sorted.m_NvPointList = entries;
    CParseOpf::CorrectNvPointOrder(&sorted);
    for (const TocEntry& e : entries) CParseOpf::InsertNvPointOrdered(&inserted, e);
    ASSERT_EQ(expected.size(), sorted.m_NvPointList.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // Comparing labels is stricter than comparing level and number, which would not notice two
      // equal entries in the wrong order.
      EXPECT_EQ(expected[i].m_strLabel, sorted.m_NvPointList[i].m_strLabel) << "round " << round << " at " << i;
      EXPECT_EQ(expected[i].m_strLabel, inserted.m_NvPointList[i].m_strLabel) << "round " << round << " at " << i;
    }
  }
}

TEST(CParseOpf, NcxHrefNeverLeavesTheWorkFolder) {
  std::string dir = testsupport::ScratchDir("parseopf_ncx_escape");
  // The file really exists one folder above the work folder and holds one navPoint, so reading it
  // would show up as an entry and could not pass for a missing file.
  testsupport::WriteFileBytes(dir + "../outside.ncx",
                              "<ncx><navMap><navPoint><content src=\"x.html\"/></navPoint></navMap></ncx>");
  // From OEBPS the first href climbs to the file just written, and the third is the same path
  // percent-encoded, so a check of the raw text alone would miss it. The second is an absolute
  // path.
  for (const char* href : {"../../outside.ncx", "/etc/passwd", "%2e%2e/%2e%2e/outside.ncx"}) {
    CParseOpf opf;
    opf.m_strNcxHref = href;
    CMetaData book;
    opf.getNvPointList("OEBPS/content.opf", &book, dir);
    EXPECT_TRUE(book.m_NvPointList.empty()) << href;
    EXPECT_FALSE(opf.m_bNcxRead);
  }
}

TEST(CParseOpf, ManyNavPointsAreBounded) {
  std::string ncx = "<ncx><navMap>";
  for (int i = 0; i < CParseOpf::kMaxNavPoints + 50; ++i)
    ncx += "<navPoint><content src=\"a.html\"/></navPoint>";
  ncx += "</navMap></ncx>";
  CParseOpf opf;
  CMetaData book;
  // The return value tells whether the text had no root element, not whether everything was read:
  // it is false here although 50 points were left out, and true for the empty text below.
  EXPECT_FALSE(opf.WalkNcx(ncx, &book));
  EXPECT_EQ(static_cast<size_t>(CParseOpf::kMaxNavPoints), book.m_NvPointList.size());
  EXPECT_TRUE(opf.WalkNcx("", &book));
}

namespace {

// Writes eight fields of each entry on a line of its own, so that comparing two strings checks the
// order, texts, numbers and all the parent and child links at once, and a failure prints both
// lists.
std::string Entries(const std::vector<TocEntry>& list) {
  std::string out;
  for (const TocEntry& e : list) {
    out += e.m_strPlayOrder + "|" + std::to_string(e.m_nNumber) + "|" + e.m_strLabel + "|" + e.m_strHref + "|" +
           std::to_string(e.m_nLevel) + "|" + std::to_string(e.m_nFirstChild) + "|" +
           std::to_string(e.m_nLastChild) + "|" + std::to_string(e.m_nParent) + "\n";
  }
  return out;
}

// Makes sibling points numbered from the first argument on: NavPoints(5, 6) gives P5 to P10. The
// number goes into play order, label and link, so a lost, doubled or misplaced point is visible in
// any of them.
std::string NavPoints(int from, int count) {
  std::string out;
  for (int i = from; i < from + count; ++i)
    out += "<navPoint playOrder=\"" + std::to_string(i) + "\"><navLabel><text>P" + std::to_string(i) +
           "</text></navLabel><content src=\"p.html#" + std::to_string(i) + "\"/></navPoint>\n";
  return out;
}

}  // namespace

// An NCX read in parts gives the very entries of a whole read; an NCX the cut cannot be sure of is
// read whole.
TEST(CParseOpf, NcxReadInPartsGivesTheEntriesOfAWholeRead) {
  // A declaration, a DOCTYPE and other elements stand ahead of the map, so the cut has to find the
  // map and not assume it comes first.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE ncx PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" "
      "\"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">\n<ncx version=\"2005-1\"><head><meta name=\"a\" "
      "content=\"b\"/></head><docTitle><text>T</text></docTitle>\n";
  // Markup that a simple search for brackets would get wrong: a > inside an attribute value, a <
  // inside CDATA, a child closed in its own tag, and a nested NavPoint in other letter case. The
  // map's direct children are the c1 point, the empty point, the pageTarget and six from
  // NavPoints, nine in all; with the skeleton that makes 10 requests.
  const std::string nested =
      "<navPoint id='c1' playOrder=\"1\" class=\"a>b\"><navLabel><text><![CDATA[One & <two>]]></text></navLabel>"
      "<content src=\"c1.html\"/>\n  <navPoint playOrder=\"2\"><navLabel><text>1.1</text></navLabel>"
      "<content src=\"c1.html#s1\"/><navPoint playOrder=\"3\"><navLabel><text>1.1.1</text></navLabel>"
      "<content src=\"c1.html#s11\"/></navPoint></navPoint>\n  <NavPoint playOrder=\"4\"><content "
      "src=\"c1.html#s2\"/></NavPoint>\n</navPoint>\n<navPoint/>\n<pageTarget><text>x</text></pageTarget>\n" +
      NavPoints(5, 6);
  struct Case {
    const char* what;
    std::string ncx;
    // Requests of a read in parts, one child a part, the skeleton included; 0: the cut declines and
    // the text is read whole; -1: the skeleton or a part does not parse as cut, and the text is then
    // read whole.
    int parts;
  };
  const Case cases[] = {
      {"nested children, odd names and values", head + "<navMap>\n" + nested + "</navMap>\n</ncx>", 1 + 9},
      {"map spelt otherwise, more after it", head + "<NAVMAP id=\"m\">" + NavPoints(1, 3) +
           "</NAVMAP><pageList><navPoint><content src=\"z.html\"/></navPoint></pageList></ncx>", 1 + 3},
      {"an empty map, then a second one", head + "<navMap/><navMap>" + NavPoints(1, 2) + "</navMap></ncx>", 1 + 2},
      {"a comment among the children", head + "<navMap>" + NavPoints(1, 2) + "<!-- c -->" + NavPoints(3, 1) +
           "</navMap></ncx>", 0},
      {"text among the children", head + "<navMap>" + NavPoints(1, 2) + "x" + NavPoints(3, 1) + "</navMap></ncx>",
       0},
      {"an unquoted value", head + "<navMap><navPoint playOrder=1><content src=\"a.html\"/></navPoint>" +
           NavPoints(2, 2) + "</navMap></ncx>", 0},
      {"an end tag of another name in a child", head + "<navMap>" + NavPoints(1, 2) +
           "<navPoint><content src=\"b.html\"/></navpoint>" + NavPoints(4, 2) + "</navMap></ncx>", -1},
      {"a child that ends early", head + "<navMap>" + NavPoints(1, 2) +
           "<navPoint><content src=\"b.html\"/></navPoint></navPoint>" + NavPoints(4, 2) + "</navMap></ncx>", -1},
      {"an error after the map", head + "<navMap>" + NavPoints(1, 3) + "</navMap><pageList><a></b></pageList></ncx>",
       -1},
      {"no map", head + "<pageList>" + NavPoints(1, 3) + "</pageList></ncx>", 0},
      {"another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ncx><navMap>" +
           NavPoints(1, 2) + "<navPoint><navLabel><text>caf&#233;</text></navLabel></navPoint></navMap></ncx>", 0},
  };
  for (const Case& c : cases) {
    CParseOpf whole;
    // With the largest possible threshold no text is long enough to be cut, so this is the whole
    // read that the others are measured against.
    whole.m_nNcxCutBytes = SIZE_MAX;
    CMetaData expected;
    const bool noRoot = whole.WalkNcx(c.ncx, &expected);
    // Two empty lists would compare equal and prove nothing, so every case must yield at least one
    // entry.
    ASSERT_FALSE(expected.m_NvPointList.empty()) << c.what;
    // At one byte every child fills a part by itself. At 200 several can share one, since a point
    // from NavPoints takes just under 100 bytes.
    for (const size_t partBytes : {size_t(1), size_t(200)}) {
      int requests = 0;
      ParseServiceOptions options;
      // Counts the requests sent to the parse service, the only outside sign of whether the text
      // was cut. The counter and the service are declared before cut, so both outlive it.
      options.onSend = [&](const ParseRequestSent&) { ++requests; };
      CParseService service(options);
      CParseOpf cut;
      cut.m_pParse = &service;
      // A threshold of zero lets the cut be tried on even the shortest text. It has to be set
      // before WalkNcx, as do the part size and the service.
      cut.m_nNcxCutBytes = 0;
      cut.m_nNcxPartBytes = partBytes;
      CMetaData book;
      EXPECT_EQ(noRoot, cut.WalkNcx(c.ncx, &book)) << c.what;
      EXPECT_EQ(Entries(expected.m_NvPointList), Entries(book.m_NvPointList)) << c.what << ", parts of " << partBytes;
      // The exact count holds only when each child is its own part. A declined cut sends one
      // request at either size, and a cut given up midway sends at least two: a piece, then the
      // whole text.
      if (partBytes == 1 && c.parts > 0) {
        EXPECT_EQ(c.parts, requests) << c.what;
      } else if (c.parts == 0) {
        EXPECT_EQ(1, requests) << c.what << ": the cut should have declined";
      } else if (c.parts < 0) {
        EXPECT_GE(requests, 2) << c.what << ": the cut should have been tried";
      }
    }
  }
}

// Past the bound on entries the parts left are not read; the entries are those of a whole read.
TEST(CParseOpf, NcxReadInPartsStopsAtTheBound) {
  // The last point, with a mismatched end tag, lies 40 points beyond the bound. The cut read must
  // give the same entries whether or not it ever reaches that point.
  const std::string ncx = "<ncx><navMap>" + NavPoints(1, CParseOpf::kMaxNavPoints + 40) +
                          "<navPoint><content src=\"x.html\"/></navpoint></navMap></ncx>";
  CParseOpf whole;
  whole.m_nNcxCutBytes = SIZE_MAX;
  CMetaData expected;
  whole.WalkNcx(ncx, &expected);
  CParseOpf cut;
  cut.m_nNcxCutBytes = 0;
  // A part of this size holds dozens of points, so the bound may fall in the middle of one.
  cut.m_nNcxPartBytes = 4096;
  CMetaData book;
  cut.WalkNcx(ncx, &book);
  ASSERT_EQ(static_cast<size_t>(CParseOpf::kMaxNavPoints), book.m_NvPointList.size());
  EXPECT_EQ(Entries(expected.m_NvPointList), Entries(book.m_NvPointList));
}

TEST(CParseOpf, GuideList) {
  CParseOpf opf;
  MetaItems items;
  ASSERT_EQ(0, opf.LoadOpf(Opf("<dc:title>T</dc:title>", "",
                               "<spine/><guide><reference type=\"toc\" title=\"Contents\" href=\"t%20oc.html\"/>"
                               "<reference type=\"Cover\" href=\"c.html\"/>"
                               "<reference TYPE=\"text\" HREF=\"s.html#a\"/></guide>"),
                           items, false, nullptr, "", ""));
  CMetaData book;
  // The references come out in reverse document order, without the cover one, whose type is
  // matched in any letter case. Attribute names may be in upper case too, and hrefs are
  // percent-decoded.
  ASSERT_EQ(0, opf.getGuideList(&book));
  ASSERT_EQ(2u, book.m_GuideList.size());
  EXPECT_EQ("text", book.m_GuideList[0].m_strType);
  EXPECT_EQ("s.html#a", book.m_GuideList[0].m_strHref);
  EXPECT_EQ("toc", book.m_GuideList[1].m_strType);
  EXPECT_EQ("t oc.html", book.m_GuideList[1].m_strHref);

  CParseOpf none;
  MetaItems items2;
  ASSERT_EQ(0, none.LoadOpf(Opf("<dc:title>T</dc:title>"), items2, false, nullptr, "", ""));
  // A package without a guide gives 1 and leaves the list alone, so the two entries from the first
  // package are still there.
  EXPECT_EQ(1, none.getGuideList(&book));
  EXPECT_EQ(2u, book.m_GuideList.size());
}

TEST(CParseOpf, CoverPageImageIsResolvedAgainstThePageFolder) {
  std::string dir = testsupport::ScratchDir("parseopf_coverfolder");
  CZip zip;
  zip.m_strWorkDir = dir;
  zip.SetFileBuffer("OEBPS/content.opf", "x");
  // The last image of the page is the cover; its reference climbs out of the page's folder.
  zip.SetFileBuffer("OEBPS/Text/cover%201.xhtml", "");
  // The href as written names the empty entry, and only the decoded name leads to this page, so
  // the image can come from nowhere else. The http picture is passed over, which makes c%20v.jpg
  // the last one that counts.
  zip.SetFileBuffer("OEBPS/Text/cover 1.xhtml",
                    "<html><body><img src=\"../Images/logo.png\"/><p>x</p>"
                    "<img src=\"../Images/c%20v.jpg\"/><img src=\"http://example.com/x.jpg\"/></body></html>");
  CParseOpf opf;
  MetaItems items;
  ASSERT_EQ(0, opf.LoadOpf(Opf("<meta name=\"cover\" content=\"cp\"/>",
                               "<item id=\"cp\" href=\"Text/cover%201.xhtml\" media-type=\"application/xhtml+xml\"/>"),
                           items, false, &zip, "OEBPS/content.opf", ""));
  // Resolved from Text, the folder of the page, then given relative to the OPF and
  // percent-decoded.
  EXPECT_EQ(V({"Images/c v.jpg"}), items["coverimage"]);
}

TEST(CParseOpf, PrintKeepsReferencesAndTheUniqueIdentifier) {
  CParseOpf opf;
  MetaItems items;
  // The package's unique-identifier attribute points at the second identifier through its id,
  // bookid. The map of items has no place for ids, so that link must survive clearing and
  // rewriting by other means.
  const std::string text =
      "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"bookid\">"
      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">"
      "<dc:title>&#8217;Tis</dc:title><dc:identifier opf:scheme=\"ISBN\">978</dc:identifier>"
      "<dc:identifier id=\"bookid\" opf:scheme=\"uuid\">urn:uuid:1</dc:identifier></metadata>"
      "<manifest/><spine/></package>";
  ASSERT_EQ(0, opf.LoadOpf(text, items, false, nullptr, "", ""));
  opf.ClearMetadata();
  opf.WriteItems(items);
  std::string out;
  ASSERT_EQ(0, opf.PrintOpf(out));
  // The reference must come out unchanged, neither as the character itself nor with its ampersand
  // escaped a second time.
  EXPECT_NE(std::string::npos, out.find("<dc:title>&#8217;Tis</dc:title>")) << out;
  // The rewritten identifier has the same value as the old one, so it gets the id back, now with
  // its scheme in upper case.
  EXPECT_NE(std::string::npos, out.find("<dc:identifier id=\"bookid\" opf:scheme=\"UUID\">urn:uuid:1<")) << out;
  // A new identifier in place of the old one: the old one stays, under its id.
  CParseOpf changed;
  MetaItems items2;
  ASSERT_EQ(0, changed.LoadOpf(text, items2, false, nullptr, "", ""));
  changed.ClearMetadata();
  // The value differs from the one bookid stood for. The old identifier is then printed without
  // its scheme but with its id, so the package attribute still has a target, and the new one
  // stands beside it.
  changed.WriteItems({{"identifier_UUID", {"urn:uuid:2"}}});
  ASSERT_EQ(0, changed.PrintOpf(out));
  EXPECT_NE(std::string::npos, out.find("<dc:identifier id=\"bookid\">urn:uuid:1</dc:identifier>")) << out;
  EXPECT_NE(std::string::npos, out.find(">urn:uuid:2<")) << out;
  // No metadata element: a failure, and the text is left alone.
  CParseOpf bare;
  MetaItems none;
  // Loading accepts a package without metadata. The failure comes only at PrintOpf, so a caller
  // has to check that result as well.
  ASSERT_EQ(0, bare.LoadOpf("<package><manifest/></package>", none, false, nullptr, "", ""));
  std::string kept = "unchanged";
  EXPECT_EQ(0x09000002, bare.PrintOpf(kept));
  EXPECT_EQ("unchanged", kept);
}
