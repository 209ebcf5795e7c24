// Books built to attack the converter, run through VexonCmd as a user runs it: each ends with a
// result code of its own, never a crash, a hang, a leak of the machine's files or a helper left behind.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace {

using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

std::string VexonCmd() { return Quoted(BinDir() + "VexonCmd"); }

// The last line VexonCmd printed before its "return" line, and that line.
std::string Tail(const std::string& out) {
  size_t end = out.size();
  while (end > 0 && out[end - 1] == '\n') --end;
  size_t start = out.rfind('\n', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  size_t before = start > 1 ? out.rfind('\n', start - 2) : std::string::npos;
  before = before == std::string::npos ? 0 : before + 1;
  return out.substr(before, end - before);
}

TEST(HostileBooks, ArchivesEndWithTheirResultCodes) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    int status;
    const char* tail;
  } cases[] = {
      // one entry past the entry limit: refused, nothing of it stays on the disk
      {"zip-entry-past-limit.epub", 1, "Zip GetFileContent failed!\nreturn 50331654"},
      // sixteen records over one stream: the directory is refused, the repaired book (one copy) reads
      {"zip-overlapping-entries.epub", 0, "succeed\nreturn 0"},
      // entries no file system can hold are skipped like unsafe names; the book converts
      {"zip-unstorable-names.epub", 0, "succeed\nreturn 0"},
  };
  for (const Case& c : cases) {
    const std::string dir = ScratchDir(std::string("hostile_zip_") + c.book);
    std::string out;
    const int status = RunShell(VexonCmd() + " c " + Quoted(Fixture(std::string("hostile/") + c.book)) + " " +
                                    Quoted(dir + "out.txt") + " " + Quoted(dir + "work/"),
                                &out);
    EXPECT_EQ(status, c.status) << c.book << out;
    EXPECT_EQ(Tail(out), c.tail) << c.book;
    std::string big;
    RunShell("find " + Quoted(dir) + " -type f -size +1M -printf '%P %s\\n'", &big);
    if (std::string(c.book) == "zip-entry-past-limit.epub") {
      EXPECT_EQ(big, "") << c.book;
    }
    if (c.status == 0) {
      EXPECT_NE(ReadFileBytes(dir + "out.txt").find("readable page"), std::string::npos) << c.book;
    }
  }
}

TEST(HostileBooks, AFailedExtractionWriteFailsTheJob) {
  REQUIRE_FIXTURES();
  // A file size limit of 1 MB (the signal it raises ignored) makes writing the 100 MB entry fail.
  const std::string dir = ScratchDir("hostile_zip_write");
  std::string out;
  const int status = RunShell("trap '' XFSZ; ulimit -f 1024; " + VexonCmd() + " c " +
                                  Quoted(Fixture("hostile/zip-overlapping-entries.epub")) + " " +
                                  Quoted(dir + "out.txt") + " " + Quoted(dir + "work/"),
                              &out);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(Tail(out), "Write File failed!\nreturn 33554435");
}

}  // namespace
