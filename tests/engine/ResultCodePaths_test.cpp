// Result codes that only a damaged book, a failing write or a failing library call leads to, each
// produced the way a user meets it: through VexonCmd where a book can lead there, in process where
// only a library's allocation failure can (the library calls are interposed in this test program).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <tinyxml.h>
#include <uchardet/uchardet.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "Core/CharsetConv.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "engine/EngineEntry.h"
#include "epub/ParseOpf.h"

using namespace vexon;
using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

// Interposed library calls: off unless a test turns them on.
bool g_failDetector = false;
size_t g_failNothrowNewOfSize = 0;

}  // namespace

// The charset detector cannot be made (the library is out of memory).
extern "C" uchardet_t uchardet_new(void) {
  using Fn = uchardet_t (*)(void);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "uchardet_new"));
  if (g_failDetector || !real) return nullptr;
  return real();
}

// A non-throwing allocation of one size fails (out of memory); every other one is the ordinary one.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowNewOfSize != 0 && size == g_failNothrowNewOfSize) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The console's last line, "return N".
std::string ReturnLine(const std::string& console) {
  const size_t at = console.rfind("return ");
  if (at == std::string::npos) return std::string();
  return console.substr(at, console.find('\n', at) - at);
}

std::string ReturnOf(int32_t code) { return "return " + std::to_string(code); }

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); }

// A ZIP local header and its data (stored); flags bit 3 with zero sizes is a streamed entry.
std::string LocalEntry(const std::string& name, const std::string& data, uint16_t flags, uint32_t size) {
  return Le32(0x04034b50) + Le16(20) + Le16(flags) + Le16(0) + Le16(0) + Le16(0x5821) + Le32(0) + Le32(size) +
         Le32(size) + Le16(static_cast<uint16_t>(name.size())) + Le16(0) + name + data;
}

}  // namespace

TEST(ResultCodePaths, DamagedHtmlzArchives) {
  // The archive has no directory, so its entries are found by their local headers. A streamed entry
  // that nothing after it ends, and a data descriptor cut short by the end of the file.
  const std::string mimetype = LocalEntry("mimetype", "application/epub+zip", 0, 20);
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
    int32_t code;
  } cases[] = {
      {"streamed", mimetype + LocalEntry("index.html", "<html>text without an end", 8, 0),
       "UnCompress Description Content failed!", kErrZipContent},
      {"descriptor", mimetype + Le32(0x08074b50) + "\x01\x02", "UnCompress Zip Description record error!",
       kErrZipDescriptionRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = ScratchDir(std::string("codes-zip-") + c.name);
    WriteFileBytes(dir + "book.htmlz", c.bytes);
    for (const std::string& command :
         {"c " + Quote(dir + "book.htmlz") + " " + Quote(dir + "out.txt") + " " + Quote(dir + "w1/"),
          "g " + Quote(dir + "book.htmlz") + " " + Quote(dir + "w2/") + " " + Quote(dir + "m.json") + " " +
              Quote(dir + "c.jpg")}) {
      std::string console;
      EXPECT_EQ(1, RunShell(Quote(BinDir() + "VexonCmd") + " " + command, &console)) << console;
      EXPECT_NE(console.find(c.message), std::string::npos) << console;
      EXPECT_EQ(ReturnLine(console), ReturnOf(c.code)) << console;
    }
    EXPECT_TRUE(ReadFileBytes(dir + "out.txt").empty());
  }
}

TEST(ResultCodePaths, EpubOptionsWhoseRewriteCannotBeWritten) {
  REQUIRE_FIXTURES();
  // A chapter of bare line breaks grows when it is written again ("<br>" becomes "<br />" and a line
  // end), past a file size limit that the unpacked book still fits in: the option's rewrite of the
  // chapter is the first write that fails.
  const std::string dir = ScratchDir("codes-epub-options");
  std::string page = "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                     "<title>t</title></head><body><p>";
  for (int i = 0; i < 4000; ++i) page += "w<br>";
  page += "</p></body></html>";
  WriteFileBytes(dir + "ch01.xhtml", page);
  std::string log;
  ASSERT_EQ(0, RunShell("python3 -c 'import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1]) as a, zipfile.ZipFile(sys.argv[2], \"w\") as b:\n"
                        "    for i in a.infolist():\n"
                        "        b.writestr(i, open(sys.argv[3], \"rb\").read() if i.filename.endswith(\"ch01.xhtml\") "
                        "else a.read(i))' " +
                            Quote(Fixture("epub/epub2-clean.epub")) + " " + Quote(dir + "book.epub") + " " +
                            Quote(dir + "ch01.xhtml"),
                        &log))
      << log;
  const struct {
    const char* option;
    const char* message;
    int32_t code;
  } cases[] = {
      {"-l en", "Fix epub language failed!", kErrFixEpubLanguage},
      {"-v", "Set epub vertical mode failed!", kErrEpubVerticalMode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const std::string work = dir + "work/", out = dir + "out.epub";
    RunShell("rm -rf " + Quote(work));
    std::string console;
    // No file may grow past 25 KB (the shell's ulimit counts in blocks of a size of its own, so the
    // limit is set directly); the signal for a write past it is ignored, so the write fails.
    std::vector<std::string> args = {"c", dir + "book.epub", out, work};
    std::string word;
    for (char ch : std::string(c.option) + " ") {
      if (ch != ' ') {
        word += ch;
      } else if (!word.empty()) {
        args.push_back(word);
        word.clear();
      }
    }
    EXPECT_EQ(1, testsupport::RunProgram("VexonCmd", args, &console, 25 * 1024)) << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_EQ(ReturnLine(console), ReturnOf(c.code)) << console;
    EXPECT_TRUE(ReadFileBytes(out).empty());
  }
}

TEST(ResultCodePaths, CharsetDetectorThatCannotBeMade) {
  REQUIRE_FIXTURES();
  std::string charset;
  // A text that is not UTF-8 goes to the detector.
  const std::string gbk = ReadFileBytes(Fixture("txt/gbk.txt"));
  CharsetConv conv;
  ASSERT_EQ(0, conv.Detect(gbk, charset));
  g_failDetector = true;
  EXPECT_EQ(kErrCharsetDetect, conv.Detect(gbk, charset));
  // A plain text book's metadata and conversion end with the code.
  const std::string dir = ScratchDir("codes-charset");
  std::string json;
  EXPECT_EQ(kErrCharsetDetect, getMetaInfoOrg(Fixture("txt/gbk.txt").c_str(), (dir + "w1/").c_str(), "", json));
  EXPECT_EQ(kErrCharsetDetect, convertOrg("", Fixture("txt/gbk.txt").c_str(), (dir + "out.epub").c_str(),
                                          (dir + "w2/").c_str(), "", ""));
  g_failDetector = false;
  EXPECT_TRUE(ReadFileBytes(dir + "out.epub").empty());
  EXPECT_EQ(0, getMetaInfoOrg(Fixture("txt/gbk.txt").c_str(), (dir + "w3/").c_str(), "", json));
}

TEST(ResultCodePaths, PackageDocumentThatCannotBeMade) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("codes-opf");
  std::string json;
  g_failNothrowNewOfSize = sizeof(TiXmlDocument);
  CParseOpf opf;
  MetaItems items;
  EXPECT_EQ(kErrOpfDocumentInit, opf.LoadOpf("<package/>", items, true, nullptr, "content.opf", ""));
  // An HTMLZ book's metadata ends with the code.
  EXPECT_EQ(kErrOpfDocumentInit,
            getMetaInfoOrg(Fixture("htmlz/wrenmouth.htmlz").c_str(), (dir + "w1/").c_str(), "", json));
  g_failNothrowNewOfSize = 0;
  EXPECT_EQ(0, getMetaInfoOrg(Fixture("htmlz/wrenmouth.htmlz").c_str(), (dir + "w2/").c_str(), "", json));
  EXPECT_NE(json.find("\"title\":"), std::string::npos) << json;
}

TEST(ResultCodePaths, PlainTextBookMetadata) {
  REQUIRE_FIXTURES();
  // `g` reports the title in book-title brackets at the start of the text, in its own charset; a
  // text without one has no metadata, and no metadata file is written. No cover in either case.
  const struct {
    const char* book;
    const char* json;  // nullptr: no metadata file
  } cases[] = {
      {"txt/gbk.txt", "{\"title\":\"\xE6\xB5\xB7\xE8\xBE\xB9\xE7\x9A\x84\xE7\x81\xAF\xE5\xA1\x94\"}"},
      {"txt/big5.txt", "{\"title\":\"\xE5\xB1\xB1\xE5\x9F\x8E\xE5\xA4\x9C\xE9\x9B\xA8\"}"},
      {"txt/utf8.txt", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.book);
    const std::string dir = ScratchDir("codes-txt-g");
    std::string console;
    EXPECT_EQ(0, RunShell(Quote(BinDir() + "VexonCmd") + " g " + Quote(Fixture(c.book)) + " " + Quote(dir + "w/") +
                              " " + Quote(dir + "m.json") + " " + Quote(dir + "c.jpg"),
                          &console))
        << console;
    EXPECT_NE(console.find("succeed"), std::string::npos) << console;
    EXPECT_EQ(ReturnLine(console), "return 0") << console;
    if (c.json) {
      EXPECT_EQ(ReadFileBytes(dir + "m.json"), c.json);
    } else {
      EXPECT_NE(0, RunShell("test -e " + Quote(dir + "m.json")));
    }
    EXPECT_NE(0, RunShell("test -e " + Quote(dir + "c.jpg")));
  }
}
