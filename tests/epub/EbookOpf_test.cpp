// OPF folders and the JSON listing from the console: books written as an OPF folder that outside
// readers accept and read back without losing text, metadata read and rewritten in place, and
// hostile folders whose names never lead outside the book, the work folder or the output folder.
// An OPF folder is not written from an OPF folder: those books go to the JSON listing, which lays
// out the same folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "epub/EpubcheckBatch.h"

namespace {

using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;

std::string Cmd() { return "'" + testsupport::BinDir() + "VexonCmd'"; }
// The path comes back without quotes, so callers add them. The source folder macro has to be a
// string literal, as it is joined to the next literal at compile time.
std::string Script(const std::string& name) { return VEXON_SOURCE_DIR "/tests/epub/scripts/" + name; }

// Runs a Python program (outside reader) given as text; its exit status is the result, its output
// goes to *out.
int Python(const std::string& program, std::string* out) {
  // The quoted 'PY' stops the shell from expanding dollar signs and backslashes, so Python gets
  // the program as it stands. The program must not hold a line that is just PY, as that would end
  // it early.
  return RunShell("{ python3 - <<'PY'\n" + program + "\nPY\n}", out);
}

// Writes the file, making its folders first.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  RunShell("mkdir -p \"$(dirname '" + path + "')\"");
  // The namespace is needed: an unqualified call would find this function again and recurse
  // without end.
  testsupport::WriteFileBytes(path, bytes);
}

// The file goes in through standard input, so md5sum prints no file name and two results can be
// compared as plain strings.
std::string Md5(const std::string& path) {
  std::string out;
  RunShell("md5sum < '" + path + "'", &out);
  return out;
}

// Every path below folder (files and folders), one a line, sorted.
std::string Listing(const std::string& folder) {
  std::string out;
  // Going into the folder first makes the paths relative, and LC_ALL=C sorts by bytes whatever the
  // user's locale. File contents are not part of the result, so an overwritten file needs Md5 or a
  // direct read to be noticed.
  RunShell("cd '" + folder + "' && find . | LC_ALL=C sort", &out);
  return out;
}

// A table of contents with a single entry. The %s is replaced by a string operation in the test
// that uses it, not by a printf call.
const char* const kNcx =
    "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><navMap>"
    "<navPoint id=\"n1\" playOrder=\"1\"><navLabel><text>One</text></navLabel><content src=\"%s\"/></navPoint>"
    "</navMap></ncx>";

// Builds the package text from raw XML pieces. An empty metadata argument gives a package with no
// metadata element at all, which one test relies on. The spine names "ncx" as its contents even
// when the manifest has no item with that id.
std::string Package(const std::string& metadata, const std::string& manifest, const std::string& spine) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">\n" +
         metadata + "\n<manifest>" + manifest + "</manifest>\n<spine toc=\"ncx\">" + spine + "</spine>\n</package>\n";
}

// Both arguments are pasted in as XML, so a title with special characters must arrive already
// escaped. The identifier's id matches the unique-identifier that Package writes; inner takes
// further elements such as a cover meta.
std::string Metadata(const std::string& inner, const std::string& title = "Folder Book") {
  return "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">"
         "<dc:title>" + title + "</dc:title><dc:identifier id=\"id\">urn:x:1</dc:identifier>"
         "<dc:language>en</dc:language>" +
         inner + "</metadata>";
}

// The body is raw markup and must be well formed, since the page is XHTML.
std::string Page(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
         "</head><body>" +
         body + "</body></html>";
}

// Each book is converted to an OPF folder, the folder is zipped as an EPUB by the check script,
// and the folder is then converted to text. What the text is compared with depends on the kind of
// input.
TEST(EbookOpfCmd, BooksBecomeOpfFoldersThatReadBackWithTheirText) {
  REQUIRE_FIXTURES();
  struct Case {
    // The path also steers the test: its prefix and extension select the text comparison further
    // down.
    const char* fixture;
    std::vector<std::string> files;  // files the folder must hold besides the package files
  } cases[] = {
      {"txt/utf8.txt", {}},
      // The font and the cover only the manifest names travel with the pages.
      {"epub/epub2-fonts-cover.epub", {"Fonts/wren-segment.ttf", "Images/cover.jpg", "Text/ch01.xhtml"}},
      {"azw3/kf8-small.azw3", {}},
  };
  const std::string dir = ScratchDir("opf_roundtrip");
  // The EPUBs are gathered here so that epubcheck handles them in one batch after the loop.
  std::vector<std::string> epubs;
  int n = 0;
  for (const Case& c : cases) {
    // The tags b0, b1 and b2 keep the folders, EPUBs and texts of the three books apart.
    const std::string tag = "b" + std::to_string(n++);
    const std::string out = dir + tag + "/";
    std::string console;
    ASSERT_EQ(0, RunShell("mkdir -p '" + out + "'"));
    ASSERT_EQ(0, RunShell(Cmd() + " c '" + Fixture(c.fixture) + "' '" + out + "b.opf' '" + dir + tag + "_tmp/' -u", &console))
        << c.fixture << console;
    for (const std::string& f : std::vector<std::string>{"b.opf", "toc.ncx", "META-INF/container.xml"})
      EXPECT_FALSE(ReadFileBytes(out + f).empty()) << c.fixture << ": " << f;
    for (const std::string& f : c.files) EXPECT_FALSE(ReadFileBytes(out + f).empty()) << c.fixture << ": " << f;
    // Manifest and NCX name files of the folder, xmllint accepts it; epubcheck checks the folder zipped
    // as an EPUB below, with the other books'.
    EXPECT_EQ(0, RunShell("python3 '" + Script("opf_folder_check.py") + "' '" + out + "' b.opf '" + dir + tag +
                              ".epub' --container --no-epubcheck",
                          &console))
        << c.fixture << "\n" << console;
    // The order here is the order of the cases, which lets reports[i] below be matched with
    // epubs[i].
    epubs.push_back(dir + tag + ".epub");

    // The folder just written is now the input, with a fresh work folder, so nothing left from the
    // first conversion can stand in for a file the folder lacks.
    const std::string txt = dir + tag + ".txt";
    ASSERT_EQ(0, RunShell(Cmd() + " c '" + out + "b.opf' '" + txt + "' '" + dir + tag + "_tmp2/'", &console))
        << c.fixture << console;
    // An empty string marks plain text input. Thus "txt/utf8.txt" goes to the character
    // comparison, "epub/epub2-fonts-cover.epub" is compared with itself, and "azw3/kf8-small.azw3"
    // has a path but no ".epub", so it takes the last branch. In the character comparison the
    // input must not be empty, because an empty string is found in any text; the output may hold
    // more than the input.
    const std::string original = std::string(c.fixture).rfind("txt/", 0) == 0 ? std::string() : Fixture(c.fixture);
    if (std::string(c.fixture).find(".epub") != std::string::npos) {
      EXPECT_EQ(0, RunShell("python3 '" + Script("epub_text_check.py") + "' '" + original + "' '" + txt + "'", &console))
          << c.fixture << console;
    } else if (original.empty()) {
      // Plain text: every character of the input, white space aside, in the same order.
      EXPECT_EQ(0, Python("import re\n"
                          "a = re.sub(r'\\s+', '', open('" + Fixture(c.fixture) + "', encoding='utf-8-sig').read())\n"
                          "b = re.sub(r'\\s+', '', open('" + txt + "', encoding='utf-8-sig').read())\n"
                          "assert a and a in b, 'text lost'\n",
                          &console))
          << console;
    } else {
      // The pages of the folder come back whole, and they hold the book's words.
      EXPECT_EQ(0, RunShell("python3 '" + Script("epub_text_check.py") + "' '" + dir + tag + ".epub' '" + txt + "'", &console))
          << c.fixture << console;
      // The comparison above uses the EPUB made from the same folder, so words lost while that
      // folder was written would be missing on both sides. A word known to be in the book covers
      // part of that gap.
      EXPECT_NE(std::string::npos, ReadFileBytes(txt).find("Wrenmouth")) << c.fixture;
    }
  }
  // epubcheck completes on every folder and reports no error.
  const std::vector<std::string> reports = epubcheck::BookReports(epubs);
  // EXPECT lets the loop go on, so one book's errors do not hide those of the next.
  for (size_t i = 0; i < epubs.size(); ++i) EXPECT_EQ("", epubcheck::Errors(reports[i])) << epubs[i];
}

// Works on an unpacked copy of the EPUB: g reads title and cover, s changes them in the folder
// itself, and a second g must see the new values.
TEST(EbookOpfCmd, MetadataAndCoverOfAnOpfFolderAreReadAndRewrittenInPlace) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("opf_meta");
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "x' && cd '" + dir + "x' && unzip -q '" +
                        Fixture("epub/epub2-fonts-cover.epub") + "'"));
  const std::string opf = dir + "x/OEBPS/content.opf";
  const std::string png = dir + "new.png";
  // With -p the entry goes to standard output, so the picture's bytes land in new.png without the
  // archive's folder structure.
  ASSERT_EQ(0, RunShell("unzip -p '" + Fixture("epub/epub2-fonts-cover.epub") + "' OEBPS/Images/lighthouse.png > '" + png + "'"));
  std::string out;

  // The tag names the work folder, the JSON and the image, so the second read cannot pick up
  // results of the first. An ASSERT in a lambda leaves only the lambda; the strings then keep what
  // they held before the call.
  auto get = [&](const std::string& tag, std::string* json, std::string* cover) {
    ASSERT_EQ(0, RunShell(Cmd() + " g '" + opf + "' '" + dir + tag + "/' '" + dir + tag + ".json' '" + dir + tag + ".img'", &out))
        << out;
    *json = ReadFileBytes(dir + tag + ".json");
    *cover = ReadFileBytes(dir + tag + ".img");
  };
  std::string json, cover;
  get("g1", &json, &cover);
  EXPECT_NE(std::string::npos, json.find("\"title\":\"The Wrenmouth Almanac\"")) << json;
  // The cover must come out byte for byte, so a picture that was encoded again would fail.
  EXPECT_EQ(ReadFileBytes(dir + "x/OEBPS/Images/cover.jpg"), cover);

  // The options set title, author and cover in one run. The author given with -a is read back
  // below under "creator". The new picture is a PNG although the package's cover file is named
  // cover.jpg.
  ASSERT_EQ(0, RunShell(Cmd() + " s '" + opf + "' '" + dir + "s1/' -t 'New Title' -a 'Ann Author' -cover '" + png + "'", &out))
      << out;
  get("g2", &json, &cover);
  EXPECT_NE(std::string::npos, json.find("\"title\":\"New Title\"")) << json;
  EXPECT_NE(std::string::npos, json.find("\"creator\":\"Ann Author\"")) << json;
  // The old cover file holds the new picture.
  EXPECT_EQ(ReadFileBytes(png), cover);
  // xmllint only parses here, so this shows that the edited package is still well formed, not that
  // its content is right.
  EXPECT_EQ(0, RunShell("xmllint --noout '" + opf + "'", &out)) << out;
  // In the good case grep matches nothing and exits with 1, which "|| true" turns into success.
  // The check is the empty output.
  RunShell("ls -A '" + dir + "x/OEBPS' | grep part- || true", &out);
  EXPECT_EQ("", out) << "temporary files left beside the package";

  // A package without a cover gets the image, a page showing it, and the items naming both, under
  // names no file of the folder has.
  const std::string bare = dir + "bare/";
  WriteFileBytes(bare + "p.xhtml", Page("<p>Hello</p>"));
  // This takes the first name the command would use for the image. The new picture must therefore
  // go to number 2, and this file must keep its bytes.
  WriteFileBytes(bare + "Epub_Add_CoverImg_1.png", "KEEP");
  WriteFileBytes(bare + "content.opf",
                 Package(Metadata(""), "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>",
                         "<itemref idref=\"p\"/>"));
  ASSERT_EQ(0, RunShell(Cmd() + " s '" + bare + "content.opf' '" + dir + "s2/' -cover '" + png + "'", &out)) << out;
  EXPECT_EQ("KEEP", ReadFileBytes(bare + "Epub_Add_CoverImg_1.png"));
  EXPECT_EQ(ReadFileBytes(png), ReadFileBytes(bare + "Epub_Add_CoverImg_2.png"));
  // The page is counted separately from the image: no page of that name exists, so it gets number
  // 1 while the image has number 2. It must refer to the image under the name really used.
  EXPECT_NE(std::string::npos, ReadFileBytes(bare + "Epub_Add_CoveHtml_1.html").find("Epub_Add_CoverImg_2.png"));
  EXPECT_EQ(0, RunShell("xmllint --noout '" + bare + "content.opf'", &out)) << out;
  ASSERT_EQ(0, RunShell(Cmd() + " g '" + bare + "content.opf' '" + dir + "g3/' '" + dir + "g3.json' '" + dir + "g3.img'", &out))
      << out;
  // Reading the cover back with g shows that the package leads to the new picture; the file merely
  // lying in the folder would not be enough.
  EXPECT_EQ(ReadFileBytes(png), ReadFileBytes(dir + "g3.img"));
}

// Each refused change must end with exit status 1 and leave the folder as it was. The listing
// catches added or removed files, and the checksum catches a changed package.
TEST(EbookOpfCmd, RefusedMetadataChangesLeaveThePackageAsItWas) {
  const std::string dir = ScratchDir("opf_meta_refused");
  struct Case {
    const char* name;
    std::string package;
    // Pasted into the shell command unchanged, so paths in it bring their own quotes.
    std::string options;
  } cases[] = {
      // Nothing could be written in place of a package without a metadata element.
      {"nometadata", Package("", "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>",
                             "<itemref idref=\"p\"/>"),
       "-t X"},
      // A new cover that cannot be read is refused before anything is written.
      {"badcover", Package(Metadata(""), "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>",
                           "<itemref idref=\"p\"/>"),
       "-t X -cover '" + dir + "missing.png'"},
  };
  for (const Case& c : cases) {
    const std::string folder = dir + c.name + "/";
    WriteFileBytes(folder + "p.xhtml", Page("<p>Hello</p>"));
    WriteFileBytes(folder + "content.opf", c.package);
    // Both are taken before the command runs. Its work folder lies beside the book folder, not in
    // it, so it cannot disturb the listing.
    const std::string before = Listing(folder), md5 = Md5(folder + "content.opf");
    std::string out;
    EXPECT_EQ(1, RunShell(Cmd() + " s '" + folder + "content.opf' '" + dir + c.name + "_tmp/' " + c.options, &out))
        << c.name << out;
    // The second case also asks for a new title, which could have been written by itself. The
    // unchanged checksum shows that the failed cover stops that edit too.
    EXPECT_EQ(md5, Md5(folder + "content.opf")) << c.name;
    EXPECT_EQ(before, Listing(folder)) << c.name;
  }
}

// Places marked files next to the book folder, one ".." away, and names them from the page, the
// contents and the manifest. None of their text may turn up in the output or the work folder,
// while the page that belongs to the book must still be converted.
TEST(EbookOpfCmd, NamesFromTheFolderNeverLeaveIt) {
  const std::string dir = ScratchDir("opf_hostile");
  WriteFileBytes(dir + "secret.ttf", "SECRET-FONT");
  WriteFileBytes(dir + "secret.png", "SECRET-PNG");
  WriteFileBytes(dir + "outside.xhtml", Page("<p>SECRET-PAGE</p>"));
  const std::string book = dir + "book/";
  WriteFileBytes(book + "p1.xhtml", Page("<h1 id=\"a\">One</h1><p>Inside</p><img src=\"../secret.png\" alt=\"\"/>"));
  // The offset is found in one temporary copy and used on another. That works because both hold
  // the same text; the two characters of %s give way to the path.
  WriteFileBytes(book + "toc.ncx", std::string(kNcx).replace(std::string(kNcx).find("%s"), 2, "../outside.xhtml"));
  // The cover meta names an id no item has, and a file of that name lies in the folder.
  WriteFileBytes(book + "cover-id", "NOT-A-COVER");
  // The names leave the folder in three ways: a plain "..", the same dots percent-encoded as
  // %2E%2E, and an absolute path. Both outside pages are in the spine as well, so they are named
  // as reading content and not only as files to copy. The title holds two quotes as entities and,
  // after the C++ escape, one backslash.
  WriteFileBytes(book + "content.opf",
                 Package(Metadata("<meta name=\"cover\" content=\"cover-id\"/>", "Say &quot;hi&quot; \\ bye"),
                         "<item id=\"p1\" href=\"p1.xhtml\" media-type=\"application/xhtml+xml\"/>"
                         "<item id=\"out\" href=\"../outside.xhtml\" media-type=\"application/xhtml+xml\"/>"
                         "<item id=\"out2\" href=\"%2E%2E/outside.xhtml\" media-type=\"application/xhtml+xml\"/>"
                         "<item id=\"f\" href=\"../secret.ttf\" media-type=\"application/x-font-ttf\"/>"
                         "<item id=\"g\" href=\"/etc/passwd\" media-type=\"text/plain\"/>"
                         "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>",
                         "<itemref idref=\"p1\"/><itemref idref=\"out\"/><itemref idref=\"out2\"/>"));
  const std::string before = Listing(book);
  std::string out;
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "out'"));
  ASSERT_EQ(0, RunShell(Cmd() + " c '" + book + "content.opf' '" + dir + "out/b.json' '" + dir + "tmp/'", &out)) << out;
  // SECRET marks the three planted files, and "root:" is text expected in /etc/passwd. The work
  // folder is searched too, since a copy left there would also have left its place. grep -l prints
  // file names, so the output is empty when nothing matched.
  RunShell("grep -rl -e SECRET -e root: '" + dir + "out' '" + dir + "tmp' || true", &out);
  EXPECT_EQ("", out) << "files from outside the book were copied";
  // Lists everything beside the book, so a file written one level too high would show. tr turns
  // each line end into a space, which is why the expected text ends with one. The log is left out
  // of the comparison.
  RunShell("ls -A '" + dir + "' | grep -v '^zantor_log$' | LC_ALL=C sort | tr '\\n' ' '", &out);
  EXPECT_EQ("book out outside.xhtml secret.png secret.ttf tmp ", out);
  EXPECT_EQ(before, Listing(book)) << "the book folder changed";
  // Refusing the outside names must not cost the book its own page.
  EXPECT_NE(std::string::npos, ReadFileBytes(dir + "out/p1.xhtml").find("Inside"));
  // A title with a quote and a backslash is escaped inside the metadata text and again around it.
  EXPECT_EQ(0, Python("import json\n"
                      "meta = json.loads(json.loads(open('" + dir + "out/b.json', encoding='utf-8').read())['MetaData'])\n"
                      "assert meta['title'] == 'Say \"hi\" \\\\ bye', meta\n",
                      &out))
      << out;

  // The unresolved cover id is no file name: g writes no cover.
  ASSERT_EQ(0, RunShell(Cmd() + " g '" + book + "content.opf' '" + dir + "g/' '" + dir + "g.json' '" + dir + "g.img'", &out))
      << out;
  // The planted file "cover-id" holds bytes, so using the id as a path would give an image that is
  // not empty.
  EXPECT_TRUE(ReadFileBytes(dir + "g.img").empty());
}

// The spine points straight at pictures and the book has no page at all. The conversion has to
// make the pages itself, and they must go to the output folder.
TEST(EbookOpfCmd, ImageOnlyBookGetsItsPagesInTheOutputNotBesideTheInput) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("opf_images");
  const std::string book = dir + "book/";
  // One cover from the fixture is stored under two names, which gives two real images for two
  // spine entries.
  ASSERT_EQ(0, RunShell("mkdir -p '" + book + "images' && unzip -p '" + Fixture("epub/epub2-fonts-cover.epub") +
                        "' OEBPS/Images/cover.jpg > '" + book + "images/p1.jpg' && cp '" + book + "images/p1.jpg' '" +
                        book + "images/p2.jpg'"));
  WriteFileBytes(book + "content.opf",
                 Package(Metadata(""),
                         "<item id=\"i1\" href=\"images/p1.jpg\" media-type=\"image/jpeg\"/>"
                         "<item id=\"i2\" href=\"images/p2.jpg\" media-type=\"image/jpeg\"/>",
                         "<itemref idref=\"i1\"/><itemref idref=\"i2\"/>"));
  // Taken before the conversion, so a page generated beside the input would make the later listing
  // differ.
  const std::string before = Listing(book);
  std::string out;
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "out'"));
  ASSERT_EQ(0, RunShell(Cmd() + " c '" + book + "content.opf' '" + dir + "out/b.json' '" + dir + "tmp/'", &out)) << out;
  EXPECT_EQ(before, Listing(book));
  // Each page is named after its picture with ".html" added and lies at the top of the output,
  // while the picture keeps its subfolder: images/p1.jpg gets the page p1.jpg.html.
  for (const char* f : {"p1.jpg.html", "p2.jpg.html", "images/p1.jpg", "images/p2.jpg"})
    EXPECT_FALSE(ReadFileBytes(dir + "out/" + f).empty()) << f;
  // The package in the output is called content.opf, although the output asked for was b.json.
  EXPECT_EQ(0, RunShell("python3 '" + Script("opf_folder_check.py") + "' '" + dir + "out' content.opf '" + dir + "o.epub'", &out))
      << out;
}

// The book has no NCX, neither as a file nor in the manifest, so the contents must be built from
// the headings. Two pages are needed to show that the second page's h1 starts a new top entry and
// does not end up under the first page's last heading.
TEST(EbookOpfCmd, HeadingContentsOfSeveralPagesKeepTheirNesting) {
  const std::string dir = ScratchDir("opf_headings");
  const std::string book = dir + "book/";
  // One h1 with two h2 on this page and one h1 with one h2 on the next give trees of different
  // sizes, so entries attached to the wrong page would change the labels.
  WriteFileBytes(book + "Text/a.xhtml", Page("<h1>Part A</h1><p>x</p><h2>A one</h2><p>y</p><h2>A two</h2><p>z</p>"));
  WriteFileBytes(book + "Text/b.xhtml", Page("<h1>Part B</h1><p>x</p><h2>B one</h2><p>y</p>"));
  WriteFileBytes(book + "content.opf",
                 Package(Metadata(""),
                         "<item id=\"a\" href=\"Text/a.xhtml\" media-type=\"application/xhtml+xml\"/>"
                         "<item id=\"b\" href=\"Text/b.xhtml\" media-type=\"application/xhtml+xml\"/>",
                         "<itemref idref=\"a\"/><itemref idref=\"b\"/>"));
  std::string out;
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "out'"));
  ASSERT_EQ(0, RunShell(Cmd() + " c '" + book + "content.opf' '" + dir + "out/b.json' '" + dir + "tmp/'", &out)) << out;
  // walk collects label, source and children of each entry, looking only at direct children so
  // that the nesting is kept. The expected tree is Part A with A one and A two, then Part B with B
  // one. Sources are cut at "#", so the test fixes the page but not the anchor.
  EXPECT_EQ(0, Python("import xml.etree.ElementTree as ET\n"
                      "N = '{http://www.daisy.org/z3986/2005/ncx/}'\n"
                      "def walk(p):\n"
                      "    return [(n.find(N + 'navLabel/' + N + 'text').text, n.find(N + 'content').get('src'),\n"
                      "             walk(n)) for n in p.findall(N + 'navPoint')]\n"
                      "got = walk(ET.parse('" + dir + "out/toc.ncx').getroot().find(N + 'navMap'))\n"
                      "labels = [(a, [c[0] for c in k]) for a, _, k in got]\n"
                      "assert labels == [('Part A', ['A one', 'A two']), ('Part B', ['B one'])], labels\n"
                      "assert [s.split('#')[0] for _, s, _ in got] == ['Text/a.xhtml', 'Text/b.xhtml'], got\n",
                      &out))
      << out;
  EXPECT_EQ(0, RunShell("python3 '" + Script("opf_folder_check.py") + "' '" + dir + "out' content.opf '" + dir + "o.epub'", &out))
      << out;
}

// Checks the JSON together with the folder written around it: the files the listing names must
// exist, and so must the package, the contents and the font.
TEST(EbookJsonCmd, ListingNamesTheMetadataAndEveryTextFile) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("json_listing");
  std::string out;
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "out'"));
  ASSERT_EQ(0, RunShell(Cmd() + " c '" + Fixture("epub/epub2-fonts-cover.epub") + "' '" + dir + "out/book.json' '" + dir +
                            "tmp/'",
                        &out))
      << out;
  // The key order is compared as well, since json.loads keeps the order of the text. MetaData is a
  // string that itself holds JSON and needs a second parse. The names in HtmlList are full paths
  // starting with the output folder, so they can be tested directly with isfile.
  EXPECT_EQ(0, Python("import json, os\n"
                      "text = open('" + dir + "out/book.json', encoding='utf-8').read()\n"
                      "root = json.loads(text)\n"
                      "assert list(root) == ['MetaData', 'HtmlList'], list(root)\n"
                      "meta = json.loads(root['MetaData'])\n"
                      "assert meta['title'] == 'The Wrenmouth Almanac', meta\n"
                      "files = root['HtmlList']\n"
                      "assert len(files) >= 6 and all(f.startswith('" + dir + "out/') for f in files), files\n"
                      "missing = [f for f in files if not os.path.isfile(f)]\n"
                      "assert not missing, missing\n"
                      "for f in ('content.opf', 'toc.ncx', 'Fonts/wren-segment.ttf'):\n"
                      "    assert os.path.isfile('" + dir + "out/' + f), f\n",
                      &out))
      << out;
  // The listing check above looks only at files; this one checks that the package written with
  // them fits the folder.
  EXPECT_EQ(0, RunShell("python3 '" + Script("opf_folder_check.py") + "' '" + dir + "out' content.opf '" + dir + "o.epub'", &out))
      << out;
}

// The source NCX lies in a subfolder, so its links are relative to that place. The output has
// toc.ncx at the top, and links copied unchanged would point outside the folder.
TEST(EbookJsonCmd, UnpackedBookWithItsNcxInASubfolderKeepsItsContents) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("json_unpacked");
  std::string out;
  // The commands are joined with &&, so unzip runs only after both folders exist and the shell has
  // entered x.
  ASSERT_EQ(0, RunShell("mkdir -p '" + dir + "x' '" + dir + "out' && cd '" + dir + "x' && unzip -q '" +
                        Fixture("epub/epub2-nested-ncx.epub") + "'"));
  ASSERT_EQ(0, RunShell(Cmd() + " c '" + dir + "x/OEBPS/content.opf' '" + dir + "out/b.json' '" + dir + "tmp/'", &out))
      << out;
  // The NCX's "../Text/..." sources name the pages where they were stored; its nesting stays.
  EXPECT_EQ(0, RunShell("python3 '" + Script("opf_folder_check.py") + "' '" + dir + "out' content.opf '" + dir + "o.epub'", &out))
      << out;
  // iter finds content elements at any depth, so a nested entry counts too. The expected source
  // has lost its "../" but kept the anchor after "#". A navPoint directly inside another proves
  // the nesting. The result is compared with None because an element without children can count as
  // false in Python.
  EXPECT_EQ(0, Python("import xml.etree.ElementTree as ET\n"
                      "N = '{http://www.daisy.org/z3986/2005/ncx/}'\n"
                      "root = ET.parse('" + dir + "out/toc.ncx').getroot()\n"
                      "srcs = [c.get('src') for c in root.iter(N + 'content')]\n"
                      "assert 'Text/ch01.xhtml#ch01-road' in srcs, srcs\n"
                      "assert root.find('.//' + N + 'navPoint/' + N + 'navPoint') is not None, 'nesting lost'\n",
                      &out))
      << out;
}

}  // namespace
