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

// Starts a conversion, waits until a process of the given name runs below VexonCmd, notes every
// process below it, kills VexonCmd with SIGKILL and, 2 seconds later, lists the noted processes still
// alive ("" when none is).
std::string SurvivorsOfKilledJob(const std::string& dir, const std::string& book, const std::string& output,
                                 const std::string& helperName) {
  testsupport::WriteFileBytes(dir + "kill.sh",
                              "below() { for c in $(pgrep -P $1); do echo $c; below $c; done; }\n"
                              "\"$@\" >/dev/null 2>&1 & job=$!\n"
                              "for i in $(seq 1200); do\n"
                              "  seen=$(below $job)\n"
                              "  for p in $seen; do [ \"$(cat /proc/$p/comm 2>/dev/null)\" = \"$HELPER\" ] && break 2; done\n"
                              "  kill -0 $job 2>/dev/null || { echo \"job ended before a $HELPER ran\"; exit 0; }\n"
                              "  sleep 0.05\n"
                              "done\n"
                              // a process is known by its id and start time (ids are reused)
                              "started() { cut -d' ' -f22 /proc/$1/stat 2>/dev/null; }\n"
                              "noted=$(for p in $seen; do echo \"$p:$(started $p)\"; done)\n"
                              "kill -9 $job; wait $job 2>/dev/null; sleep 2\n"
                              "for n in $noted; do p=${n%%:*}; [ -n \"${n#*:}\" ] && [ \"$(started $p)\" = \"${n#*:}\" ] && "
                              "echo \"$p $(cat /proc/$p/comm) alive\"; done\n"
                              "exit 0\n");
  std::string out;
  RunShell("HELPER=" + Quoted(helperName) + " sh " + Quoted(dir + "kill.sh") + " " + VexonCmd() + " c " +
               Quoted(book) + " " + Quoted(dir + output) + " " + Quoted(dir + "work/"),
           &out);
  return out;
}

TEST(HostileBooks, NoHelperOutlivesAKilledJob) {
  REQUIRE_FIXTURES();
  // During PDF output (cov and the HTML-to-PDF converter it runs) ...
  const std::string pdf = ScratchDir("hostile_kill_pdf");
  EXPECT_EQ(SurvivorsOfKilledJob(pdf, Fixture("epub/epub2-clean.epub"), "out.pdf", "wkhtmltopdf"), "");
  // ... and while the HTML parser workers read a KF8 book.
  const std::string azw3 = ScratchDir("hostile_kill_azw3");
  EXPECT_EQ(SurvivorsOfKilledJob(azw3, Fixture("azw3/kf8-large-bigtoc.azw3"), "out.epub", "vexon-parse"), "");
}

TEST(HostileBooks, CoverThatIsNoPictureIsRefusedBeforeTheBookIsTouched) {
  REQUIRE_FIXTURES();
  const std::string dir = ScratchDir("hostile_cover");
  for (const char* book : {"epub/epub2-clean.epub", "mobi/kf7-palmdoc.mobi"}) {
    const std::string name = std::string(book).substr(std::string(book).find('/') + 1);
    const std::string copy = dir + name;
    testsupport::WriteFileBytes(copy, ReadFileBytes(Fixture(book)));
    for (const std::string& cover : {Fixture("hostile/cover-not-a-picture.jpg"), std::string("/etc/passwd")}) {
      std::string out;
      EXPECT_EQ(1, RunShell(VexonCmd() + " s " + Quoted(copy) + " " + Quoted(dir + "work/") + " -cover " + Quoted(cover),
                            &out))
          << book << out;
      EXPECT_EQ(Tail(out), "Cover image is not a picture!\nreturn 16777221") << book;
      EXPECT_TRUE(ReadFileBytes(copy) == ReadFileBytes(Fixture(book))) << book << " was changed";
    }
  }
}

TEST(HostileBooks, MobiBookNamedLikeAKfxContainerIsReadAsMobi) {
  REQUIRE_FIXTURES();
  // PalmDB name "CONT..." with the KFX container's marker where its header would point; type and creator
  // BOOKMOBI: a MOBI book.
  const std::string dir = ScratchDir("hostile_cont_name");
  std::string out;
  EXPECT_EQ(0, RunShell(VexonCmd() + " g " + Quoted(Fixture("hostile/mobi-named-cont.mobi")) + " " + Quoted(dir + "work/") +
                            " " + Quoted(dir + "meta.json") + " " + Quoted(dir + "cover.jpg"),
                        &out))
      << out;
  EXPECT_EQ(Tail(out), "succeed\nreturn 0");
  EXPECT_NE(ReadFileBytes(dir + "meta.json").find("Wrenmouth"), std::string::npos);
}

}  // namespace
