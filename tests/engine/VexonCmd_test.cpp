// The console converter and the engine library, run as their callers run them.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

using testsupport::BinDir;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

std::string Cmd(const std::string& dir, const std::string& args) {
  return "cd '" + dir + "' && '" + BinDir() + "VexonCmd' " + args;
}

const char kUsage[] =
    "*********************************************************************\n"
    " Zantor Vexon\n"
    " Version          : 0.9.11.728\n"
    "*********************************************************************\n"
    "Format:\r\n"
    "    VexonCmd g <InputFile> <TempDirectory> <MetaDataFile> <CoverImageFile>\r\n"
    "    VexonCmd s <InputFile> <TempDirectory> <MetaDataFile>\r\n"
    "    VexonCmd s <InputFile> <TempDirectory> [-t <title>] [-a <author>] [-p <publisher>] "
    "[-l <language>] [-d <publishdate>] [-isbn <ISBN>] [-asin <ASIN>] [-desc <description>] "
    "[-cover <cover file name>]\r\n"
    "    VexonCmd c <InputFile> <OutputFile> <TempDirectory> [-l <language>] [-v] [-s [size(kb)]]\r\n"
    "\n";

TEST(VexonCmd, WrongCommandLinePrintsUsage) {
  const std::string dir = ScratchDir("cmd_usage");
  WriteFileBytes(dir + "a.json", "x");
  WriteFileBytes(dir + "empty.json", "");
  for (const char* args : {"", "x", "get a.json tmp/j/ m.json c.jpg", "g a.json tmp/j/ m.json",
                           "c a.json out.epub", "s a.json tmp/j/ empty.json", "s a.json tmp/j/ missing.json",
                           "gg a.json tmp/j/ m.json c.jpg"}) {
    std::string out;
    EXPECT_EQ(RunShell(Cmd(dir, args), &out), 64) << args;
    EXPECT_EQ(out, kUsage) << args;
  }
}

TEST(VexonCmd, MissingInput) {
  const std::string dir = ScratchDir("cmd_missing");
  std::string out;
  EXPECT_EQ(RunShell(Cmd(dir, "c missing.epub out.epub tmp/"), &out), 1);
  EXPECT_EQ(out, "Input file is not existed or input file is empty!\nreturn 16777220\n");
  EXPECT_EQ(RunShell("ls '" + dir + "'", &out), 0);
  EXPECT_EQ(out, "");  // no work folder, no log
}

TEST(VexonCmd, ConvertWithoutTheFormatKeepsTheLog) {
  const std::string dir = ScratchDir("cmd_convert");
  WriteFileBytes(dir + "book.json", "{}");  // the JSON format is never read
  std::string out;
  EXPECT_EQ(RunShell(Cmd(dir, "c book.json out.mobi tmp/job1/ -v"), &out), 1);
  EXPECT_EQ(out,
            "Start Convert\nProcessed 10%\nProcessed 40%\nProcessed 100%\nNot Support!\n"
            "return 16777216\n");
  const std::string log = ReadFileBytes(dir + "tmp/zantor_log/job1.txt");
  EXPECT_EQ(log.rfind("Vexon      Version: 0.9.11   BuildNo: 728\r\nbook.json\r\n", 0), 0u);
  EXPECT_NE(log.find("[convertOrg] Not Support!\r\n"), std::string::npos);
  EXPECT_NE(log.find("[convertOrg] pExeDLLPath=" + BinDir() + "\r\n"), std::string::npos);

  // A refused pair, and the metadata of a format that has none.
  WriteFileBytes(dir + "book.opf", "<package/>");
  EXPECT_EQ(RunShell(Cmd(dir, "c book.opf OUT.OPF tmp/job2/"), &out), 1);
  EXPECT_EQ(out, "Start Convert\nProcessed 100%\nNot Support!\nreturn 16777216\n");
  EXPECT_NE(ReadFileBytes(dir + "tmp/zantor_log/job2.txt").find("convert don't be supported!"),
            std::string::npos);
}

TEST(VexonCmd, MetadataCommands) {
  const std::string dir = ScratchDir("cmd_meta");
  WriteFileBytes(dir + "book.tpz", "TPZ0....");
  std::string out;
  // G works as g; a Topaz book is reported as DRM with the JSON "{}".
  EXPECT_EQ(RunShell(Cmd(dir, "G book.tpz tmp/g/ m.json c.jpg"), &out), 2);
  EXPECT_EQ(out, "Have Kindle TPZ DRM!\nreturn 65542\n");
  EXPECT_EQ(ReadFileBytes(dir + "m.json"), "{}");

  WriteFileBytes(dir + "book.html", "<p>x</p>");
  EXPECT_EQ(RunShell(Cmd(dir, "g book.html tmp/g2/ m2.json c.jpg"), &out), 1);
  EXPECT_EQ(out, "Not Support!\nreturn 16777216\n");
  EXPECT_EQ(RunShell("test -e '" + dir + "m2.json'"), 1);  // no JSON text: no file

  WriteFileBytes(dir + "meta.json", "\xEF\xBB\xBF{}");
  EXPECT_EQ(RunShell(Cmd(dir, "s book.html tmp/s1/ meta.json"), &out), 1);
  EXPECT_EQ(out, "Not Support!\nreturn 16777216\n");
  EXPECT_EQ(RunShell(Cmd(dir, "s book.html tmp/s2/ -t Title -a"), &out), 1);
  EXPECT_EQ(out, "Not Support!\nreturn 16777216\n");
  EXPECT_EQ(ReadFileBytes(dir + "book.html"), "<p>x</p>");  // never changed by a failure
}

TEST(VexonLib, GetMetaInfoThroughDlopen) {
  const std::string dir = ScratchDir("lib_getmeta");
  WriteFileBytes(dir + "book.html", "<p>x</p>");
  WriteFileBytes(dir + "book.topaz", "TPZ");
  const std::string probe = "'" + BinDir() + "vexon_getmeta_probe' '" + BinDir() + "libVexon.so' ";
  std::string out;
  EXPECT_EQ(RunShell(probe + "'" + dir + "book.html' '" + dir + "tmp/w1'", &out), 0);
  EXPECT_EQ(out, "result 16777216\njson \n");  // Not Support!, an empty NUL-terminated text
  EXPECT_EQ(RunShell(probe + "'" + dir + "book.topaz' '" + dir + "tmp/w2'", &out), 0);
  EXPECT_EQ(out, "result 65542\njson {}\n");
  EXPECT_EQ(RunShell(probe + "'" + dir + "missing.epub' '" + dir + "tmp/w3'", &out), 0);
  EXPECT_EQ(out, "result 16777220\njson \n");
  // Each call works in a folder of its own below the temp folder and removes it; only the log of
  // the failed call stays.
  EXPECT_EQ(RunShell("cd '" + dir + "tmp' && find . | sort | sed 's/meta_[0-9]*_[0-9]*[.]/meta_N./'", &out), 0);
  EXPECT_EQ(out, ".\n./w1\n./w1/zantor_log\n./w1/zantor_log/meta_N.txt\n./w2\n./w2/zantor_log\n");
}

}  // namespace

namespace {

// A work folder named relative to the current folder ("tmp/") has the current folder as its parent,
// so its job log has a place to go.
TEST(VexonCmd, RelativeWorkFolderConverts) {
  const std::string dir = ScratchDir("cmd_relative_work");
  WriteFileBytes(dir + "story.txt", "The Harbour Lamp\nA lamp burned by the quay all night.\n");
  std::string out;
  EXPECT_EQ(RunShell(Cmd(dir, "c story.txt out.txt tmp/"), &out), 0) << out;
  EXPECT_NE(out.find("return 0"), std::string::npos) << out;
  EXPECT_NE(ReadFileBytes(dir + "out.txt").find("A lamp burned by the quay all night."), std::string::npos);
}

}  // namespace
