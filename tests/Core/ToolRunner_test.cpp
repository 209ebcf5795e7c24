/*
 * Starts a small probe program through RunTool and reads back the arguments it recorded, which
 * shows what really reaches a child process. The probe gets its output path and exit status
 * through environment variables. The last test covers the cover page, tool paths and line output.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Core/ToolRunner.h"
#include "TestSupport.h"

using namespace vexon;
using testsupport::BinDir;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

namespace {
// Runs the probe and returns what it recorded.
std::string Probe(const std::string& first, const std::string& second,
                  const std::vector<std::string>& options, int* status, const char* exitCode = "0") {
  // The path must be in the environment before the run, since the child inherits it at start; both
  // variables are removed afterwards so that later runs do not see them.
  std::string out = ScratchDir("probe") + "args.txt";
  ::setenv("VEXON_PROBE_OUT", out.c_str(), 1);
  ::setenv("VEXON_PROBE_EXIT", exitCode, 1);
  *status = RunTool(BinDir(), "args_probe", first, second, options);
  ::unsetenv("VEXON_PROBE_OUT");
  ::unsetenv("VEXON_PROBE_EXIT");
  return ReadFileBytes(out);
}
}  // namespace

TEST(RunTool, ArgumentsReachTheProgramUnchanged) {
  // A value that neither an exit status nor the failure result -1 can equal, so a status left
  // unset is noticed.
  int status = -2;
  std::string got = Probe("in file \"quoted\".pdf", "-out; rm -rf x $(y) `z`",
                          {"--flag", "with blank", "'single'"}, &status);
  EXPECT_EQ(status, 0);
  // The probe writes the argument count first. Options come before the two main arguments, and
  // shell characters arrive as plain text.
  EXPECT_EQ(got,
            "5\n--flag\nwith blank\n'single'\nin file \"quoted\".pdf\n-out; rm -rf x $(y) `z`\n");

  got = Probe("only", "", {}, &status);
  // An empty second argument is left out, not passed as an empty string.
  EXPECT_EQ(got, "1\nonly\n");
}

TEST(RunTool, ReturnsExitStatusAndKeepsOutputAway) {
  int status = -2;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Probe("a", "b", {}, &status, "7");
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 7);
  EXPECT_EQ(out.find("probe"), std::string::npos);
  EXPECT_EQ(err.find("probe"), std::string::npos);
  // A program that cannot be started gives -1, distinct from any exit status.
  EXPECT_EQ(RunTool(BinDir(), "no_such_tool", "a", "", {}), -1);
  EXPECT_EQ(RunTool(BinDir() + "no\\such", "x", "", "", {}), -1);
}

TEST(ToolRunner, CoverPageAndMakeToolPath) {
  std::string dir = ScratchDir("cover");
  ASSERT_EQ(WriteCoverPage(dir + "cover.xhtml", "images/a&b\".jpg"), 0);
  EXPECT_EQ(ReadFileBytes(dir + "cover.xhtml"),
            "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
            "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"
            "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Cover</title></head><body>"
            "<img src=\"images/a&amp;b&quot;.jpg\" style=\"width:100%;height:100%;\" /></body></html>");
  EXPECT_EQ(MakeToolPath("/opt/vexon/", "cov"), u"/opt/vexon/cov");
  EXPECT_EQ(MakeToolPath("/opt/vexon", "cov"), u"/opt/vexon/cov");
  testing::internal::CaptureStdout();
  PrintLine("Processed 10%");
  PrintLine(std::string("Start Convert"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Processed 10%\nStart Convert\n");
}
