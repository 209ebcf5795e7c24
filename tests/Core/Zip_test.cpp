/*
 * Exercises CZip from both sides: archives it writes are checked by unzip and Python's zipfile,
 * and archives made elsewhere, damaged or hostile ones included, are read by it. Most tests build
 * entries, write them with Compress, open the file with a second CZip and compare names and
 * contents. Opening fills m_Entries, while contents are loaded on request or written below
 * m_strWorkDir by UnCompress, so the work folder has to be set first. FixEpubFile is tried after
 * OpenArchive, either with a repaired copy in the work folder or replacing the book itself.
 * Scratch folders keep the files of the tests apart.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>
#include <zlib.h>

#include <dirent.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Core/ByteCursor.h"
#include "Core/ResultCode.h"
#include "Core/Zip.h"
#include "TestSupport.h"

using vexon::CZip;
using vexon::ZipEntry;

namespace {

// Debian's interpreter when present: it starts much faster than a version-manager shim.
std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// The method is the number from the zip format: 0 stores the bytes and 8 deflates them.
ZipEntry MakeEntry(const std::string& name, const std::string& data, uint16_t method) {
  ZipEntry e;
  e.m_strName = name;
  e.m_strData = data;
  e.m_nMethod = method;
  return e;
}

// Lines of the word and a changing number, so the text compresses well without being one repeated
// run. The same arguments give the same text, which lets a test build the expected content again;
// the last line is cut to meet the exact size.
std::string Text(size_t size, const char* word) {
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += std::string(word) + " " + std::to_string(i * 7919 % 1000) + "\n";
  s.resize(size);
  return s;
}

// Checks an archive with the two outside readers.
void ExpectOutsideReadersAccept(const std::string& path) {
  std::string out;
  EXPECT_EQ(testsupport::RunShell("unzip -t '" + path + "'", &out), 0) << out;
  EXPECT_EQ(testsupport::RunShell(Python() + " -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                  "bad = z.testzip(); sys.exit(1 if bad else 0)\" '" + path + "'",
                                  &out),
            0)
      << out;
}

// Expected file entries of an archive made by make_zips.py: name -> (size, CRC-32).
std::map<std::string, std::pair<uint32_t, uint32_t>> ReadListing(const std::string& path) {
  std::map<std::string, std::pair<uint32_t, uint32_t>> result;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    uint64_t size = 0, crc = 0;
    // The name ends at the tab and may hold blanks; the two numbers after it are read as decimals.
    std::getline(fields, name, '\t');
    fields >> size >> crc;
    result[name] = {static_cast<uint32_t>(size), static_cast<uint32_t>(crc)};
  }
  return result;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list, the same as an empty one.
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order, so names are sorted before they are compared with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Tests work on this copy because a repair may replace the file. The folder must end with a slash,
// since the bare file name is appended to it directly.
std::string CopyFixture(const std::string& relative, const std::string& folder) {
  std::string target = folder + relative.substr(relative.rfind('/') + 1);
  testsupport::WriteFileBytes(target, testsupport::ReadFileBytes(testsupport::Fixture(relative)));
  return target;
}

std::vector<std::string> Names(const CZip& zip) {
  std::vector<std::string> names;
  for (const ZipEntry& e : zip.m_Entries) names.push_back(e.m_strName);
  return names;
}

}  // namespace

TEST(Zip, WritesEpubShapedArchiveOthersAccept) {
  const std::string dir = testsupport::ScratchDir("zip-write");
  const std::string path = dir + "book.epub";
  const std::string page = Text(20000, "harbour");
  std::vector<ZipEntry> entries = {
      MakeEntry("mimetype", "application/epub+zip", 0),
      MakeEntry("META-INF/container.xml", Text(300, "container"), 8),
      MakeEntry("OEBPS/content.opf", Text(900, "opf"), 8),
      MakeEntry("OEBPS/Text/a.html", page, 8),
      MakeEntry("OEBPS/Images/p.bin", std::string("\x89PNG\r\n\x1a\n", 8) + Text(100, "png"), 0),
      MakeEntry("OEBPS/empty.css", "", 8),
  };
  // Separate objects write and read, so the reader sees only what is in the file, not contents
  // still held in memory.
  CZip writer;
  ASSERT_EQ(writer.Compress(path, entries, false, false), 0);
  ExpectOutsideReadersAccept(path);

  // "mimetype" first, stored, at offset 0, without extra field, version 10.
  const std::string bytes = testsupport::ReadFileBytes(path);
  // Fixed places in the first local header: signature at 0, needed version at 4, method at 8, name
  // length at 26 and extra field length at 28.
  vexon::ByteCursor c(bytes);
  EXPECT_EQ(c.u32leAt(0), 0x04034B50u);
  EXPECT_EQ(c.u16leAt(4), 10);
  EXPECT_EQ(c.u16leAt(8), 0);
  EXPECT_EQ(c.u16leAt(26), 8);
  EXPECT_EQ(c.u16leAt(28), 0);
  // The header takes 30 bytes, and the name of 8 and the stored content of 20 follow without a
  // gap. This lets a program recognise an EPUB by bytes at a fixed offset.
  EXPECT_EQ(bytes.substr(30, 28), "mimetypeapplication/epub+zip");

  // Each folder has its own entry just before the first file in it; the reader drops them again.
  std::string out;
  // unzip -Z1 prints the bare names in directory order, folder entries included, which the reader
  // below does not show.
  ASSERT_EQ(testsupport::RunShell("unzip -Z1 '" + path + "'", &out), 0);
  EXPECT_EQ(out,
            "mimetype\nMETA-INF/\nMETA-INF/container.xml\nOEBPS/\nOEBPS/content.opf\nOEBPS/Text/\n"
            "OEBPS/Text/a.html\nOEBPS/Images/\nOEBPS/Images/p.bin\nOEBPS/empty.css\n");

  CZip reader;
  ASSERT_EQ(reader.OpenArchive(path), 0);
  EXPECT_EQ(Names(reader), (std::vector<std::string>{"mimetype", "META-INF/container.xml", "OEBPS/content.opf",
                                                      "OEBPS/Text/a.html", "OEBPS/Images/p.bin",
                                                      "OEBPS/empty.css"}));
  for (const ZipEntry& want : entries) {
    // Starts non-empty, so that the entry with empty content must really clear it.
    std::string got = "x";
    ASSERT_EQ(reader.GetFileBuffer(want.m_strName, got), 0) << want.m_strName;
    EXPECT_EQ(got, want.m_strData) << want.m_strName;
  }
  EXPECT_EQ(reader.m_Entries[0].m_nMethod, 0);
  EXPECT_EQ(reader.m_Entries[3].m_nMethod, 8);
  EXPECT_EQ(reader.m_Entries[4].m_nMethod, 0);
  // This entry asked for method 8, so the reader shows that the writer overrode the request.
  const ZipEntry& empty = reader.m_Entries.back();
  EXPECT_EQ(empty.m_nMethod, 0);  // empty content is always stored, sizes and CRC 0
  EXPECT_EQ(empty.m_nCompSize, 0u);
  EXPECT_EQ(empty.m_nSize, 0u);
  // The CRC stands 14 bytes into a local header; m_nHeaderOffset tells where that header begins.
  EXPECT_EQ(vexon::ByteCursor(bytes).u32leAt(empty.m_nHeaderOffset + 14), 0u);
  // Names are found ignoring case.
  ASSERT_EQ(reader.GetFileBuffer("META-INF/CONTAINER.XML", out), 0);
  EXPECT_EQ(out, entries[1].m_strData);
  EXPECT_EQ(reader.GetFileBuffer("missing.txt", out), vexon::kErrZipGetFileContent);
}

// An entry may name the file its content comes from: the file is read as the entry is written. A
// file that cannot be read then fails the archive, which is not left behind.
TEST(Zip, EntriesTakeTheirContentFromFilesAsTheyAreWritten) {
  const std::string dir = testsupport::ScratchDir("zip-disk-entries");
  const std::string page = Text(5000, "quay");
  const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + Text(200, "gull");
  testsupport::WriteFileBytes(dir + "a.html", page);
  testsupport::WriteFileBytes(dir + "p.png", picture);
  // Leaves m_strData empty and sets m_strDiskPath, so the content must come from the file. The
  // entry name and the file name are independent of each other.
  auto fromDisk = [&](const std::string& name, const std::string& file, uint16_t method) {
    ZipEntry e = MakeEntry(name, "", method);
    e.m_strDiskPath = dir + file;
    return e;
  };
  CZip writer;
  ASSERT_EQ(writer.Compress(dir + "book.epub",
                            {MakeEntry("mimetype", "application/epub+zip", 0), fromDisk("OEBPS/a.html", "a.html", 8),
                             fromDisk("OEBPS/p.png", "p.png", 0)},
                            false, true),
            0);
  CZip reader;
  ASSERT_EQ(reader.OpenArchive(dir + "book.epub"), 0);
  std::string got;
  ASSERT_EQ(reader.GetFileBuffer("OEBPS/a.html", got), 0);
  EXPECT_EQ(got, page);
  EXPECT_EQ(reader.m_Entries[1].m_nMethod, 8);
  ASSERT_EQ(reader.GetFileBuffer("OEBPS/p.png", got), 0);
  EXPECT_EQ(got, picture);

  // Run once through a temporary file and once writing straight to the target, as the two clean up
  // differently. The first entry is readable, so the failure comes when part of the archive has
  // already been produced.
  for (const bool viaTemporary : {true, false}) {
    CZip failing;
    EXPECT_EQ(failing.Compress(dir + "gone.epub", {fromDisk("OEBPS/a.html", "a.html", 8), fromDisk("x.png", "missing.png", 0)},
                               false, viaTemporary),
              vexon::kErrFileRead);
    EXPECT_NE(access((dir + "gone.epub").c_str(), F_OK), 0) << viaTemporary;
  }
}

TEST(Zip, RewritesLoadedArchiveAndSetsBuffers) {
  const std::string dir = testsupport::ScratchDir("zip-rewrite");
  CZip first;
  ASSERT_EQ(first.Compress(dir + "a.zip",
                           {MakeEntry("x/one.txt", Text(5000, "one"), 8), MakeEntry("two.txt", "2", 8)}, false,
                           false),
            0);
  CZip zip;
  ASSERT_EQ(zip.OpenArchive(dir + "a.zip"), 0);
  // Names match ignoring case here as well: this changes two.txt and adds no second entry, while
  // the unknown three.txt below is appended.
  zip.SetFileBuffer("TWO.TXT", "changed");
  zip.SetFileBuffer("three.txt", Text(700, "three"));
  // Entries not loaded yet come from the open archive; via-temporary replaces the target at the end.
  ASSERT_EQ(zip.Compress(dir + "b.zip", zip.m_Entries, false, true), 0);
  // Exactly two names also shows that the temporary file is gone after the target was replaced.
  EXPECT_EQ(ListFolder(dir), (std::vector<std::string>{"a.zip", "b.zip"}));
  ExpectOutsideReadersAccept(dir + "b.zip");
  CZip again;
  ASSERT_EQ(again.OpenArchive(dir + "b.zip"), 0);
  std::string text;
  // This entry was neither read nor set before the rewrite, so its text must have been fetched
  // from a.zip while b.zip was written.
  ASSERT_EQ(again.GetFileBuffer("x/one.txt", text), 0);
  EXPECT_EQ(text, Text(5000, "one"));
  ASSERT_EQ(again.GetFileBuffer("two.txt", text), 0);
  EXPECT_EQ(text, "changed");
  ASSERT_EQ(again.GetFileBuffer("three.txt", text), 0);
  EXPECT_EQ(text, Text(700, "three"));
}

TEST(Zip, ReadsArchivesOtherToolsWrite) {
  const std::string dir = testsupport::ScratchDir("zip-others");
  std::string out;
  // The script writes each archive together with a .list file of the expected names, sizes and
  // CRCs.
  ASSERT_EQ(testsupport::RunShell(Python() + " '" VEXON_SOURCE_DIR "/tests/Core/data/make_zips.py' '" + dir + "'", &out),
            0)
      << out;
  for (const char* name : {"plain.zip", "stream.zip", "comment.zip", "junk.zip", "farjunk.zip", "stream-cut.zip"}) {
    SCOPED_TRACE(name);
    const auto want = ReadListing(dir + name + ".list");
    // An unreadable list would come back empty, which must not pass for an archive without files.
    ASSERT_FALSE(want.empty());
    CZip zip;
    ASSERT_EQ(zip.OpenArchive(dir + name), 0);
    std::set<std::string> seen;
    for (ZipEntry& e : zip.m_Entries) {
      ASSERT_EQ(zip.GetFileContent(e), 0) << e.m_strName;
      // Entries without content are not in the lists, so they are not counted as seen either.
      if (e.m_strData.empty()) continue;
      seen.insert(e.m_strName);
      auto it = want.find(e.m_strName);
      ASSERT_NE(it, want.end()) << e.m_strName;
      EXPECT_EQ(e.m_strData.size(), it->second.first) << e.m_strName;
      // Computed from the loaded content, so a wrong inflate is caught independently of what the
      // archive states.
      EXPECT_EQ(CZip::Crc32(e.m_strData.data(), e.m_strData.size()), it->second.second) << e.m_strName;
    }
    // The loop finds entries that are unexpected; equal counts show that no expected one is
    // missing.
    EXPECT_EQ(seen.size(), want.size());
  }
}

TEST(Zip, EntryNamesAndFolderEntries) {
  // Leading "./" and "../" steps are removed as often as they occur, but ".." further inside
  // stays, as does the dot of ".hidden". A character that file names may not hold becomes '_'.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"./OEBPS/a?.html", "OEBPS/a_.html"}, {"../../x.css", "x.css"}, {"./.././a/b", "a/b"},
               {"a/../b", "a/../b"},                  {".hidden", ".hidden"},  {"", ""}};
  for (const auto& c : cases) {
    std::string name = c.in;
    CZip::SanitizeEntryName(name);
    EXPECT_EQ(name, c.out) << c.in;
  }
  // The list already has OEBPS/, which must not be added twice. Folder names are compared as
  // written, so the backslash path gets its own entry beside OEBPS/Text/, with '/' at its end
  // only.
  std::vector<ZipEntry> list = {MakeEntry("META-INF/container.xml", "", 8), MakeEntry("OEBPS/", "", 0),
                                MakeEntry("OEBPS/content.opf", "", 8), MakeEntry("OEBPS/Text/a.html", "", 8),
                                MakeEntry("OEBPS\\Text\\b.html", "", 8)};
  CZip::AddDirectoryEntries(list);
  std::vector<std::string> names;
  for (const ZipEntry& e : list) names.push_back(e.m_strName);
  EXPECT_EQ(names, (std::vector<std::string>{"META-INF/", "META-INF/container.xml", "OEBPS/", "OEBPS/content.opf",
                                             "OEBPS/Text/", "OEBPS/Text/a.html", "OEBPS\\Text/",
                                             "OEBPS\\Text\\b.html"}));
}

TEST(Zip, InflateDeflateAndCrc) {
  // The published check value of CRC-32 for these nine digits.
  EXPECT_EQ(CZip::Crc32("123456789", 9), 0xCBF43926u);
  const std::string text = Text(100000, "tide");
  std::string packed, back;
  ASSERT_EQ(CZip::DeflateRaw(text, &packed), Z_OK);
  EXPECT_LT(packed.size(), text.size() / 4);
  // The third argument is the largest output allowed; here it equals the content exactly, which
  // must still succeed.
  ASSERT_EQ(CZip::InflateRaw(packed.data(), packed.size(), text.size(), &back), Z_OK);
  EXPECT_EQ(back, text);
  // One byte over the limit, a cut stream and garbage all fail without output.
  EXPECT_EQ(CZip::InflateRaw(packed.data(), packed.size(), text.size() - 1, &back), Z_BUF_ERROR);
  EXPECT_EQ(CZip::InflateRaw(packed.data(), packed.size() / 2, text.size(), &back), Z_DATA_ERROR);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(CZip::InflateRaw("\xff\xff\xff\xff", 4, 100, &back), Z_DATA_ERROR);
  EXPECT_EQ(CZip::InflateRaw("", 0, 100, &back), Z_DATA_ERROR);
  // Content of one repeated letter, deflated as tightly as zlib can (about 1:1000), inflates up to
  // 16 MiB; past that it is refused as a bomb. Our own writer's output of it is accepted.
  for (size_t size : {size_t{16} << 20, size_t{17} << 20}) {
    const std::string run(size, 'a');
    z_stream zs{};
    // Negative window bits produce raw deflate data without the zlib header, the form zip entries
    // hold. zlib is called directly because the writer's own output is less tightly packed.
    ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest possible output, so a single call with Z_FINISH is sure to
    // reach the end of the stream.
    packed.assign(deflateBound(&zs, run.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(run.data()));
    zs.avail_in = static_cast<uInt>(run.size());
    zs.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    zs.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // total_out is read before deflateEnd releases the stream's state.
    packed.resize(zs.total_out);
    deflateEnd(&zs);
    // The limit of 1 GiB is far above both sizes, so only the compression ratio can cause the
    // refusal.
    EXPECT_EQ(CZip::InflateRaw(packed.data(), packed.size(), 1u << 30, &back), size == (16u << 20) ? Z_OK : Z_BUF_ERROR);
    // The same 17 MiB that were refused above must pass when packed by DeflateRaw, or the program
    // could not read back archives it wrote.
    ASSERT_EQ(CZip::DeflateRaw(run, &packed), Z_OK);
    ASSERT_EQ(CZip::InflateRaw(packed.data(), packed.size(), 1u << 30, &back), Z_OK);
    EXPECT_EQ(back.size(), size);
  }
}

TEST(Zip, RefusesArchivesPastTheFormatLimits) {
  const std::string dir = testsupport::ScratchDir("zip-limits");
  // 65,535 files and the entry of their folder make one entry too many for the 16-bit counters.
  std::vector<ZipEntry> many(65535);
  // All names share the folder d, which adds one entry: 65,535 + 1 = 65,536, and a 16-bit counter
  // ends at 65,535.
  for (size_t i = 0; i < many.size(); ++i) many[i].m_strName = "d/f" + std::to_string(i);
  CZip zip;
  EXPECT_EQ(zip.Compress(dir + "many.zip", many, false, false), vexon::kErrZipTooLarge);
  EXPECT_FALSE(Exists(dir + "many.zip"));

  // The name length is a 16-bit field as well, and 70,000 does not fit.
  std::vector<ZipEntry> longName = {MakeEntry(std::string(70000, 'n'), "x", 0)};
  EXPECT_EQ(zip.Compress(dir + "long.zip", longName, false, false), vexon::kErrZipTooLarge);
  EXPECT_FALSE(Exists(dir + "long.zip"));
}

TEST(Zip, DamagedFixturesAreReadOrRepairedWithoutTouchingTheBook) {
  REQUIRE_FIXTURES();
  const std::string dir = testsupport::ScratchDir("zip-damaged");
  // The first two kinds of damage are handled while opening, the other two make OpenArchive fail
  // and need FixEpubFile. Both ways must lead to the same readable book.
  struct Case {
    const char* file;
    int32_t open;  // result of OpenArchive
  } cases[] = {
      {"epub/damaged-zero-compressed-size.epub", 0},
      {"epub/damaged-no-central-directory.epub", 0},
      {"epub/damaged-bad-central-record.epub", vexon::kErrZipDirRecord},
      {"epub/damaged-wrong-cd-offset.epub", vexon::kErrZipDirRecord},
  };
  CZip clean;
  ASSERT_EQ(clean.OpenArchive(testsupport::Fixture("epub/epub2-clean.epub")), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string work = testsupport::ScratchDir("zip-damaged-work");
    const std::string book = CopyFixture(c.file, dir);
    // Taken before the archive is opened, so that a change made by either opening or repairing
    // would show.
    const std::string before = testsupport::ReadFileBytes(book);
    CZip zip;
    // Set before opening, since the repaired copy and the unpacked files both go there.
    zip.m_strWorkDir = work;
    ASSERT_EQ(zip.OpenArchive(book), c.open);
    if (c.open != 0) {
      // Called on the same object whose opening failed; afterwards m_Entries describes the
      // repaired copy and can be used as after a normal opening.
      ASSERT_EQ(zip.FixEpubFile(book), 0);
    }
    EXPECT_EQ(testsupport::ReadFileBytes(book), before);  // g and c never change the book
    ASSERT_GE(zip.m_Entries.size(), 5u);
    EXPECT_EQ(zip.m_Entries.front().m_strName, "mimetype");
    std::string chapter;
    ASSERT_EQ(zip.GetFileBuffer("OEBPS/Text/ch01.xhtml", chapter), 0);
    // The closing tag shows that the chapter was recovered to its end and not only in part.
    EXPECT_NE(chapter.find("</html>"), std::string::npos);
    ASSERT_EQ(zip.UnCompress(), 0);
    EXPECT_TRUE(Exists(work + "META-INF/container.xml"));
    EXPECT_TRUE(Exists(work + "OEBPS/Text/ch01.xhtml"));
  }
  // The repaired copy lives in the work folder only as long as the archive is open.
  const std::string work = testsupport::ScratchDir("zip-damaged-copy");
  {
    CZip zip;
    zip.m_strWorkDir = work;
    const std::string book = CopyFixture("epub/damaged-bad-central-record.epub", dir);
    ASSERT_NE(zip.OpenArchive(book), 0);
    ASSERT_EQ(zip.FixEpubFile(book), 0);
    std::vector<std::string> files = ListFolder(work);
    ASSERT_EQ(files.size(), 1u);
    // Has to happen inside the block, while the copy still exists.
    ExpectOutsideReadersAccept(work + files[0]);
  }
  EXPECT_TRUE(ListFolder(work).empty());
}

TEST(Zip, RepairInPlaceReplacesOnlyAFullyRecoveredBook) {
  REQUIRE_FIXTURES();
  const std::string dir = testsupport::ScratchDir("zip-inplace");
  for (const char* file : {"epub/damaged-bad-central-record.epub", "epub/damaged-wrong-cd-offset.epub",
                           "epub/damaged-no-central-directory.epub"}) {
    SCOPED_TRACE(file);
    const std::string book = CopyFixture(file, dir);
    CZip zip;
    // The result is not checked because it differs: the book without a central directory opens,
    // the other two do not. The repair must work after either.
    zip.OpenArchive(book);
    // With true the repaired archive takes the place of the book itself instead of a copy in the
    // work folder.
    ASSERT_EQ(zip.FixEpubFile(book, true), 0);
    ExpectOutsideReadersAccept(book);
    std::string out;
    // mimetype must come first again, as a repaired EPUB has to keep that order.
    ASSERT_EQ(testsupport::RunShell("unzip -Z1 '" + book + "' | head -1", &out), 0);
    EXPECT_EQ(out, "mimetype\n");
  }
  EXPECT_EQ(ListFolder(dir).size(), 3u);  // no temporary file left beside the books

  // Two entries: nothing to repair. A book whose entry cannot be loaded stays as it is.
  CZip writer;
  ASSERT_EQ(writer.Compress(dir + "two.epub", {MakeEntry("a", "1", 0), MakeEntry("b", "2", 0)}, false, false), 0);
  std::string packed;
  // Packs the same text as a.html gets below, which gives the bytes to search for in the finished
  // archive.
  ASSERT_EQ(CZip::DeflateRaw(Text(4000, "lamp"), &packed), Z_OK);
  ASSERT_EQ(writer.Compress(dir + "bad.epub",
                            {MakeEntry("mimetype", "application/epub+zip", 0), MakeEntry("a.html", Text(4000, "lamp"), 8),
                             MakeEntry("b.html", Text(4000, "wick"), 8)},
                            false, false),
            0);
  std::string bad = testsupport::ReadFileBytes(dir + "bad.epub");
  // Sixteen bytes are enough to find the stream, and the assertion below stops the test if the
  // writer packs differently from DeflateRaw.
  const size_t at = bad.find(packed.substr(0, 16));
  ASSERT_NE(at, std::string::npos);
  // Thirty bytes inside the stream are overwritten, while the headers and the other entries stay
  // intact, so only the content of a.html is lost.
  for (size_t i = at + 10; i < at + 40; ++i) bad[i] = '\xff';  // damages the deflate stream of a.html
  testsupport::WriteFileBytes(dir + "bad.epub", bad);
  for (const char* name : {"two.epub", "bad.epub"}) {
    SCOPED_TRACE(name);
    const std::string before = testsupport::ReadFileBytes(dir + name);
    CZip zip;
    zip.OpenArchive(dir + name);
    EXPECT_EQ(zip.FixEpubFile(dir + name, true), vexon::kErrFixEpub);
    // A failed repair must leave the book byte for byte as it was, even though two of the three
    // entries could have been saved.
    EXPECT_EQ(testsupport::ReadFileBytes(dir + name), before);
  }
  // Three books from the first part and the two made here; a sixth name would be a leftover
  // temporary file.
  EXPECT_EQ(ListFolder(dir).size(), 5u);
}

TEST(Zip, HostileArchivesStayInsideTheirLimits) {
  REQUIRE_FIXTURES();
  // Entry names that climb out of the work folder are skipped or brought inside.
  const std::string root = testsupport::ScratchDir("zip-slip");
  // The work folder lies three levels below root, so an entry that climbs one to three levels
  // still lands inside root, where the listing can find it.
  const std::string work = root + "a/b/work/";
  ASSERT_EQ(testsupport::RunShell("mkdir -p '" + work + "'"), 0);
  {
    CZip zip;
    zip.m_strWorkDir = work;
    ASSERT_EQ(zip.OpenArchive(testsupport::Fixture("hostile/zip-slip.epub")), 0);
    ASSERT_EQ(zip.UnCompress(), 0);
  }
  std::string out;
  // Lists the files found below root, not only those in the work folder, which makes a stray one
  // visible.
  ASSERT_EQ(testsupport::RunShell("cd '" + root + "' && find . -type f | sort", &out), 0);
  EXPECT_EQ(out.find("./a/b/work/"), 0u) << out;
  for (const char* outside : {"./evil.txt", "./abs.txt", "./x", "./y", "./a/x", "./a/y", "./a/b/x", "./a/b/y"})
    EXPECT_EQ(out.find(std::string(outside) + "\n"), std::string::npos) << out;
  // Shows that unpacking really took place; an empty result would satisfy the checks for stray
  // files as well.
  EXPECT_NE(out.find("./a/b/work/META-INF/container.xml"), std::string::npos) << out;

  // A claimed size of 4 GiB allocates nothing of that size; the small data loads.
  CZip claim;
  ASSERT_EQ(claim.OpenArchive(testsupport::Fixture("hostile/zip-size-claim-4gib.epub")), 0);
  for (ZipEntry& e : claim.m_Entries) EXPECT_EQ(claim.GetFileContent(e), 0) << e.m_strName;

  // A deflate bomb (1,000,000,000 bytes) stops early by its ratio.
  CZip bomb;
  ASSERT_EQ(bomb.OpenArchive(testsupport::Fixture("hostile/zip-deflate-bomb-1gb.epub")), 0);
  int failed = 0;
  for (ZipEntry& e : bomb.m_Entries)
    if (bomb.GetFileContent(e) == vexon::kErrZipGetFileContent) ++failed;
  // Exactly one failure: the oversized entry is refused and the others in the same archive still
  // load.
  EXPECT_EQ(failed, 1);
}

TEST(Zip, ExtractionKeepsToItsBudgetsAndSkipsWhatCannotBeStored) {
  REQUIRE_FIXTURES();
  // Sixteen directory records pointing at one stream: the directory is refused.
  CZip overlap;
  EXPECT_EQ(overlap.OpenArchive(testsupport::Fixture("hostile/zip-overlapping-entries.epub")), vexon::kErrZipDirRecord);
  // The refusal must not leave entries read before the overlap was noticed.
  EXPECT_TRUE(overlap.m_Entries.empty());

  // One entry past the entry limit (300 MB at about 450:1, under the bomb ratio): extraction fails and
  // leaves no part of it behind; the entry does not load either.
  {
    const std::string work = testsupport::ScratchDir("zip-past-limit");
    CZip zip;
    zip.m_strWorkDir = work;
    ASSERT_EQ(zip.OpenArchive(testsupport::Fixture("hostile/zip-entry-past-limit.epub")), 0);
    EXPECT_EQ(zip.UnCompress(), vexon::kErrZipGetFileContent);
    EXPECT_FALSE(Exists(work + "OEBPS/big.bin"));
    // Opened anew, so that loading into memory is tested apart from the failed extraction.
    ASSERT_EQ(zip.OpenArchive(testsupport::Fixture("hostile/zip-entry-past-limit.epub")), 0);
    std::string content;
    EXPECT_EQ(zip.GetFileBuffer("OEBPS/big.bin", content), vexon::kErrZipGetFileContent);
    EXPECT_TRUE(content.empty());
  }

  // The archive's budget counts every entry inflated: three 1 MB entries pass 2.5 MB, not 4 MB.
  const std::string dir = testsupport::ScratchDir("zip-budget");
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 3; ++i) entries.push_back(MakeEntry("f" + std::to_string(i), Text(1 << 20, "tide"), 8));
  CZip writer;
  ASSERT_EQ(writer.Compress(dir + "three.zip", entries, false, false), 0);
  // 5 << 19 is 2,621,440 bytes and 4 << 20 is 4,194,304. The three entries together need
  // 3,145,728, so only the second budget is large enough.
  for (uint64_t budget : {uint64_t{5} << 19, uint64_t{4} << 20}) {
    const std::string work = dir + std::to_string(budget) + "/";
    ASSERT_EQ(testsupport::RunShell("mkdir -p '" + work + "'"), 0);
    CZip zip;
    zip.m_strWorkDir = work;
    // The budget is set before the archive is opened and covers the sum of the entries, none of
    // which is too large alone.
    zip.SetMaxTotalSize(budget);
    ASSERT_EQ(zip.OpenArchive(dir + "three.zip"), 0);
    EXPECT_EQ(zip.UnCompress(), budget < (3u << 20) ? vexon::kErrZipGetFileContent : 0) << budget;
    if (budget >= (3u << 20)) {
      // Compared as a plain condition, so a mismatch does not print two texts of a megabyte each.
      EXPECT_TRUE(testsupport::ReadFileBytes(work + "f2") == entries[2].m_strData);
      EXPECT_EQ(Names(zip), (std::vector<std::string>{"f0", "f1", "f2"}));
    }
  }

  // Names no file system holds (3,000 folders deep, a 300-byte name) are skipped; the rest is written.
  {
    const std::string work = testsupport::ScratchDir("zip-unstorable");
    CZip zip;
    zip.m_strWorkDir = work;
    ASSERT_EQ(zip.OpenArchive(testsupport::Fixture("hostile/zip-unstorable-names.epub")), 0);
    EXPECT_EQ(zip.UnCompress(), 0);
    EXPECT_TRUE(Exists(work + "OEBPS/page.html"));
    EXPECT_FALSE(Exists(work + "d/d/d"));
    // The full listing shows that the long name was left out altogether and not stored in a
    // shortened form.
    EXPECT_EQ(ListFolder(work + "OEBPS"), (std::vector<std::string>{"content.opf", "page.html"}));
  }
}

TEST(Zip, RefusesWhatIsNoArchive) {
  const std::string dir = testsupport::ScratchDir("zip-refuse");
  // emptydir is a bare end record of 22 bytes that lists no entries. dirpast announces one entry
  // in a directory of 46 bytes at offset 0x10000000, far past its end. localjunk has a local
  // signature, but its name length reads 0xeeee, more than the 44 bytes of the file.
  struct Case {
    const char* name;
    std::string bytes;
    int32_t want;
  } cases[] = {
      {"text.zip", "plain text, no archive at all", vexon::kErrZipMagic},
      {"short.zip", "PK", vexon::kErrZipMagic},
      {"emptydir.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), vexon::kErrZipMagic},
      {"dirpast.zip", std::string("PK\x05\x06\0\0\0\0\1\0\1\0\x2e\0\0\0\0\0\0\x10\0\0", 22), vexon::kErrZipEndDirRecord},
      {"localjunk.zip", std::string("PK\x03\x04", 4) + std::string(40, '\xee'), vexon::kErrZipMagic},
  };
  for (const auto& c : cases) {
    testsupport::WriteFileBytes(dir + c.name, c.bytes);
    CZip zip;
    EXPECT_EQ(zip.OpenArchive(dir + c.name), c.want) << c.name;
  }
  CZip zip;
  // A missing file is told apart from a file that is no archive, but a repair answers kErrFixEpub
  // for both.
  EXPECT_EQ(zip.OpenArchive(dir + "missing.zip"), vexon::kErrFileOpen);
  EXPECT_EQ(zip.FixEpubFile(dir + "missing.zip"), vexon::kErrFixEpub);
  ASSERT_EQ(zip.OpenArchive(dir + "text.zip"), vexon::kErrZipMagic);
  EXPECT_EQ(zip.FixEpubFile(dir + "text.zip"), vexon::kErrFixEpub);
  // Unpacking without a work folder would write into the current folder.
  EXPECT_EQ(zip.UnCompress(), vexon::kErrGetDirectory);
}

TEST(Zip, ScansStreamedEntriesWithAndWithoutDescriptorSignature) {
  // Little-endian, as zip fields are: 0x0102 becomes the bytes 02 01. u32 builds on this by
  // writing the low half first.
  auto u16 = [](uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  auto u32 = [&](uint32_t v) { return u16(static_cast<uint16_t>(v & 0xFFFF)) + u16(static_cast<uint16_t>(v >> 16)); };
  // Builds a local header with its name: version 10, the flags, method 0, empty time, date and
  // CRC, then the size twice because stored data is not compressed. Flag 8 says that CRC and sizes
  // follow the data in a descriptor, so the size in the header is 0.
  auto local = [&](const std::string& name, uint16_t flags, uint32_t size) {
    return "PK\x03\x04" + u16(10) + u16(flags) + u16(0) + u16(0) + u16(0) + u32(0) + u32(size) + u32(size) +
           u16(static_cast<uint16_t>(name.size())) + u16(0) + name;
  };
  const std::string a = "hello world", b = "second PK\x03\x04 entry", c = "sizes known";
  // No central directory is written, so the entries can only be found by scanning. The descriptor
  // of a.txt has no signature and that of b.txt has one. The data of b.txt contains a local header
  // signature, at which the scan must not end the entry; c.txt gives its 11 bytes in the header.
  const std::string bytes = local("a.txt", 8, 0) + a + u32(CZip::Crc32(a.data(), a.size())) + u32(11) + u32(11) +
                            local("b.txt", 8, 0) + b + "PK\x07\x08" + u32(CZip::Crc32(b.data(), b.size())) +
                            u32(static_cast<uint32_t>(b.size())) + u32(static_cast<uint32_t>(b.size())) +
                            local("c.txt", 0, 11) + c;
  const std::string dir = testsupport::ScratchDir("zip-streamed");
  testsupport::WriteFileBytes(dir + "s.zip", bytes);
  CZip zip;
  ASSERT_EQ(zip.OpenArchive(dir + "s.zip"), 0);
  // Exactly three names: the signature inside b.txt must not appear as an entry of its own.
  ASSERT_EQ(Names(zip), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
  std::string got;
  for (const auto& [name, want] : {std::pair<std::string, std::string>{"a.txt", a}, {"b.txt", b}, {"c.txt", c}}) {
    ASSERT_EQ(zip.GetFileBuffer(name, got), 0) << name;
    EXPECT_EQ(got, want) << name;
  }
}
