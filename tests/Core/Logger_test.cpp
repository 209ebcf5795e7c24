#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"

using namespace vexon;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;

namespace {
bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// A clock the test moves by hand: ticks are microseconds.
struct FakeClock {
  uint64_t now = 5000000;
};
void UseFakeClock(CLogger& log, FakeClock& clock) {
  log.SetClock([&clock] { return clock.now; }, 1000000);
}
const char* kHead = "Vexon      Version: 0.9.11   BuildNo: 728\r\n";
}  // namespace

TEST(CLogger, JobLogLayoutAndKeep) {
  std::string w = ScratchDir("logger");
  ASSERT_EQ(EnsureFolder(w + "job7"), w + "job7/");
  FakeClock clock;
  {
    CLogger log;
    UseFakeClock(log, clock);
    ASSERT_EQ(log.Init(w + "job7/", "/books/in.epub", 1), 0);
    EXPECT_EQ(log.GetLogPath(), w + "zantor_log/job7.txt");
    clock.now += 15000;
    EXPECT_EQ(log.Write(1, "[%s:%d][%s] step IN\r\n", "src/Core/x", 397, "convertOrg"), 0);
    clock.now += 1500000;
    EXPECT_EQ(log.Write(3, "boom %d\r\n", 42), 0);
    clock.now += 2000;
    EXPECT_EQ(log.Write(7, "odd\r\n"), 0);
    EXPECT_EQ(log.WriteUseTime(), 0);
  }  // destructor keeps the file
  EXPECT_EQ(ReadFileBytes(w + "zantor_log/job7.txt"),
            std::string(kHead) + "/books/in.epub\r\n" +
                "INFO:        15[src/Core/x:397][convertOrg] step IN\r\n"
                "ERROR:      1500boom 42\r\n"
                "Unknown:         2odd\r\n"
                "Use time(ms):       1517\r\n");
}

TEST(CLogger, FolderWithoutTrailingSeparatorAndDelete) {
  std::string w = ScratchDir("logger_del");
  CLogger log;
  ASSERT_EQ(log.Init(w + "job8", "in.mobi", 1), 0);
  std::string path = w + "zantor_log/job8.txt";
  EXPECT_EQ(log.GetLogPath(), path);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(log.CloseAndDelete(), 0);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(Exists(w + "zantor_log"));  // the folder stays
  EXPECT_EQ(log.CloseAndDelete(), 0);      // nothing left to delete
  EXPECT_EQ(log.Write(3, "after\r\n"), kErrLoggerWrite);
}

TEST(CLogger, LevelsFilterLines) {
  std::string w = ScratchDir("logger_level");
  {
    CLogger log;
    ASSERT_EQ(log.Init(w + "job/", "in", 2), 0);
    EXPECT_EQ(log.Write(1, "info\r\n"), 0);
    EXPECT_EQ(log.Write(2, "warn\r\n"), 0);
  }
  std::string text = ReadFileBytes(w + "zantor_log/job.txt");
  EXPECT_EQ(text.find("info"), std::string::npos);
  EXPECT_NE(text.find("Warning:"), std::string::npos);

  std::string w4 = ScratchDir("logger_level4");
  CLogger none;
  EXPECT_EQ(none.Init(w4 + "job/", "in", 4), 0);
  EXPECT_FALSE(Exists(w4 + "zantor_log"));
  EXPECT_EQ(none.GetLogPath(), "");
  EXPECT_EQ(none.Write(1, "x\r\n"), 0);  // below the level
  EXPECT_EQ(none.Write(4, "x\r\n"), kErrLoggerWrite);
  EXPECT_EQ(none.WriteUseTime(), kErrLoggerWrite);
  EXPECT_EQ(none.CloseAndDelete(), 0);
}

TEST(CLogger, InitFailures) {
  CLogger log;
  EXPECT_EQ(log.Init("job7\\", "in", 1), kErrLoggerInit);
  EXPECT_EQ(log.Init("job7", "in", 1), kErrLoggerInit);
  EXPECT_EQ(log.Init("", "in", 1), kErrLoggerInit);
  EXPECT_EQ(log.GetLogPath(), "");
  std::string w = ScratchDir("logger_fail");
  testsupport::WriteFileBytes(w + "zantor_log", "a file in the way");
  EXPECT_EQ(log.Init(w + "job/", "in", 1), kErrLoggerInit);
  EXPECT_EQ(log.Write(3, "x\r\n"), kErrLoggerWrite);
}

TEST(CLogger, LongNamesAreCutTo250) {
  std::string w = ScratchDir("logger_long");
  std::string name(230, 'n');  // longer than the limit whatever the scratch folder's length
  CLogger log;
  ASSERT_EQ(log.Init(w + name + "/", "in", 1), 0);
  std::string path = log.GetLogPath();
  EXPECT_EQ(path.size(), 250u);
  EXPECT_EQ(path.substr(path.size() - 4), ".txt");
  EXPECT_EQ(path.rfind(w + "zantor_log/nnn", 0), 0u);
  EXPECT_TRUE(Exists(path));
}

TEST(CLogger, OverlongLineStaysInsideTheBuffer) {
  std::string w = ScratchDir("logger_overlong");
  {
    CLogger log;
    ASSERT_EQ(log.Init(w + "job/", "in", 1), 0);
    std::string huge(100000, 'h');
    EXPECT_EQ(log.Write(1, "%s\r\n", huge.c_str()), 0);
  }
  std::string text = ReadFileBytes(w + "zantor_log/job.txt");
  EXPECT_LT(text.size(), 70000u);
  EXPECT_GT(text.size(), 65000u);
}

TEST(CLogger, MacroHeadNamesTheSourceFile) {
  EXPECT_EQ(LogSourceName("/work/x/src/Core/Logger.cpp"), "src/Core/Logger");
  EXPECT_EQ(LogSourceName("C:\\proj\\src\\mobi\\Mobi.cpp"), "src/mobi/Mobi");
  EXPECT_EQ(LogSourceName("src/a.b/file.h"), "src/a.b/file");
  EXPECT_EQ(LogSourceName("/elsewhere/thing.cpp"), "thing");

  std::string w = ScratchDir("logger_macro");
  {
    CLogger log;
    ASSERT_EQ(log.Init(w + "job/", "in", 1), 0);
    VEXON_LOG_INFO(&log, "value %d", 5);
    VEXON_LOG_ERROR(&log, "plain");
    CLogger* none = nullptr;
    VEXON_LOG_INFO(none, "ignored");
  }
  std::string text = ReadFileBytes(w + "zantor_log/job.txt");
  EXPECT_NE(text.find("][TestBody] value 5\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Logger_test:"), std::string::npos) << text;
  EXPECT_NE(text.find("] plain\r\n"), std::string::npos);
}
