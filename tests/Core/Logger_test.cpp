/*
 * Checks the job logger by comparing the bytes of its log files. Init places a file named after
 * the job's folder in a zantor_log folder beside it, Write adds lines with a level label and the
 * milliseconds since the line before, and closing writes out what still waits in memory. A
 * hand-moved clock makes the times exact and triggers write-outs by time, while reading the file
 * before the logger closes tells waiting lines from written ones. The error results of a logger
 * with no open file are checked as well.
 */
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
  // A start above zero shows that times count from Init: measured from tick 0, the first line
  // would print 5000 ms too much.
  uint64_t now = 5000000;
};
// The logger keeps a reference to the clock through the lambda, so the clock must outlive the
// logger. The second argument is the number of ticks in a second. Call this before Init, which
// takes the starting time for the first line and the use time.
void UseFakeClock(CLogger& log, FakeClock& clock) {
  log.SetClock([&clock] { return clock.now; }, 1000000);
}
// Init writes this line first, then the input name on a line of its own; the tests compare whole
// files, so any change to it must be made here too.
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
    // 15000 ticks print as 15 ms, and the later steps as 1500 and 2; the use time is their sum,
    // 1517, counted from Init. Level labels are followed by the number padded to ten places.
    clock.now += 15000;
    EXPECT_EQ(log.Write(1, "[%s:%d][%s] step IN\r\n", "src/Core/x", 397, "convertOrg"), 0);
    clock.now += 1500000;
    EXPECT_EQ(log.Write(3, "boom %d\r\n", 42), 0);
    clock.now += 2000;
    // Level 7 has no label of its own, yet it passes the filter and is written as "Unknown".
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
  // No separator at the end here: the last part of the path still names the log, as "job7/" did.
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
    // The third argument is the lowest level written. A line below it is dropped, but Write still
    // reports success.
    ASSERT_EQ(log.Init(w + "job/", "in", 2), 0);
    EXPECT_EQ(log.Write(1, "info\r\n"), 0);
    EXPECT_EQ(log.Write(2, "warn\r\n"), 0);
  }
  std::string text = ReadFileBytes(w + "zantor_log/job.txt");
  EXPECT_EQ(text.find("info"), std::string::npos);
  EXPECT_NE(text.find("Warning:"), std::string::npos);

  std::string w4 = ScratchDir("logger_level4");
  CLogger none;
  // At level 4 Init succeeds without making a folder or a file. The filter comes before the check
  // for an open file: a level 1 line is dropped with result 0, while a level 4 line passes the
  // filter and fails because there is nothing to write to.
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
  // None of these three paths has a parent folder in which zantor_log could be placed. The same
  // logger is used again below, so a failed Init must leave it fit for another.
  EXPECT_EQ(log.Init("job7\\", "in", 1), kErrLoggerInit);
  EXPECT_EQ(log.Init("job7", "in", 1), kErrLoggerInit);
  EXPECT_EQ(log.Init("", "in", 1), kErrLoggerInit);
  EXPECT_EQ(log.GetLogPath(), "");
  std::string w = ScratchDir("logger_fail");
  // A plain file holding the name zantor_log keeps the folder from being made.
  testsupport::WriteFileBytes(w + "zantor_log", "a file in the way");
  EXPECT_EQ(log.Init(w + "job/", "in", 1), kErrLoggerInit);
  EXPECT_EQ(log.Write(3, "x\r\n"), kErrLoggerWrite);
}

TEST(CLogger, LongNamesAreCutTo250) {
  std::string w = ScratchDir("logger_long");
  std::string name(230, 'n');  // longer than the limit whatever the scratch folder's length
  CLogger log;
  // The name alone is shortened: the folder in front and the ".txt" behind survive, so the path is
  // exactly 250 bytes long and still ends as a log file does.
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
    // A line too long for the buffer is cut, not refused, so the result is 0. The bounds below
    // leave room for the head lines and the label around a body cut to roughly 65,000 bytes.
    EXPECT_EQ(log.Write(1, "%s\r\n", huge.c_str()), 0);
  }
  std::string text = ReadFileBytes(w + "zantor_log/job.txt");
  EXPECT_LT(text.size(), 70000u);
  EXPECT_GT(text.size(), 65000u);
}

TEST(CLogger, MacroHeadNamesTheSourceFile) {
  // The name starts at the "src" folder, with backslashes turned to slashes and the last extension
  // dropped; the dot in the folder "a.b" stays. A path without "src" gives the bare file name, as
  // this test's own path does below.
  EXPECT_EQ(LogSourceName("/work/x/src/Core/Logger.cpp"), "src/Core/Logger");
  EXPECT_EQ(LogSourceName("C:\\proj\\src\\mobi\\Mobi.cpp"), "src/mobi/Mobi");
  EXPECT_EQ(LogSourceName("src/a.b/file.h"), "src/a.b/file");
  EXPECT_EQ(LogSourceName("/elsewhere/thing.cpp"), "thing");

  std::string w = ScratchDir("logger_macro");
  {
    CLogger log;
    ASSERT_EQ(log.Init(w + "job/", "in", 1), 0);
    // The macro adds the source name, line and function in front and the line end behind.
    // GoogleTest puts a test's code in a method called TestBody, hence that name in the log.
    VEXON_LOG_INFO(&log, "value %d", 5);
    VEXON_LOG_ERROR(&log, "plain");
    // Code that runs without a logger passes null, and the macro must then do nothing.
    CLogger* none = nullptr;
    VEXON_LOG_INFO(none, "ignored");
  }
  std::string text = ReadFileBytes(w + "zantor_log/job.txt");
  EXPECT_NE(text.find("][TestBody] value 5\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Logger_test:"), std::string::npos) << text;
  EXPECT_NE(text.find("] plain\r\n"), std::string::npos);
}

namespace {
// The file's bytes while the logger still has it open.
std::string OnDisk(const CLogger& log) { return ReadFileBytes(log.GetLogPath()); }
}  // namespace

TEST(CLogger, GatheredLinesReachTheFileAsLineByLineWritingWould) {
  std::string w = ScratchDir("logger_blocks");
  FakeClock clock;
  std::string expected = std::string(kHead) + "in.azw3\r\n";
  std::string seenBeforeClose;
  {
    CLogger log;
    UseFakeClock(log, clock);
    ASSERT_EQ(log.Init(w + "job/", "in.azw3", 1), 0);
    // Lines of many lengths, well past the write-out size; the clock never moves far enough for a
    // time-based write-out.
    for (int i = 0; i < 2000; ++i) {
      clock.now += 30;  // 0.03 ms: every line's millisecond count is 0
      // Bodies run from 0 to 96 bytes, so the lines meet the edges of the write-out blocks at
      // changing places.
      std::string body(static_cast<size_t>(i % 97), static_cast<char>('a' + i % 26));
      ASSERT_EQ(log.Write(1, "[%d] %s\r\n", i, body.c_str()), 0);
      char head[32];
      std::snprintf(head, sizeof head, "INFO:%10d", 0);
      expected += std::string(head) + "[" + std::to_string(i) + "] " + body + "\r\n";
    }
    // Read inside the scope, since the destructor writes out the rest and would hide what was
    // still waiting.
    seenBeforeClose = OnDisk(log);
    ASSERT_GT(expected.size(), 2 * CLogger::kWriteOutSize);
    // Written out in blocks while the lines came: a complete prefix, and not everything yet.
    EXPECT_GT(seenBeforeClose.size(), CLogger::kWriteOutSize);
    EXPECT_LT(seenBeforeClose.size(), expected.size());
    EXPECT_EQ(expected.compare(0, seenBeforeClose.size(), seenBeforeClose), 0);
    // A block ends at a line end: no line is found half written.
    EXPECT_EQ(seenBeforeClose.substr(seenBeforeClose.size() - 2), "\r\n");
  }  // closing writes out the rest
  EXPECT_EQ(ReadFileBytes(w + "zantor_log/job.txt"), expected);
}

// A logger on a test clock, opened in a fresh folder; head is what Init writes.
struct ClockedLog {
  // A constructor cannot hold ASSERT_EQ, which returns from its function, so the result of Init
  // goes into opened and each test asserts that first.
  explicit ClockedLog(const char* scratch) : folder(ScratchDir(scratch)) {
    UseFakeClock(log, clock);
    opened = log.Init(folder + "job/", "in", 1) == 0;
  }
  std::string folder;
  // Must stay declared before log: members are destroyed in reverse order, and the logger still
  // refers to this clock until it is gone.
  FakeClock clock;
  CLogger log;
  bool opened = false;
  const std::string head = std::string(kHead) + "in\r\n";
};

TEST(CLogger, WarningsErrorsUseTimeAndFlushReachTheFileAtOnce) {
  ClockedLog c("logger_at_once");
  ASSERT_TRUE(c.opened);
  EXPECT_EQ(OnDisk(c.log), c.head);  // the head is written by Init itself
  EXPECT_EQ(c.log.Write(1, "one\r\n"), 0);
  EXPECT_EQ(OnDisk(c.log), c.head);  // an INFO line waits
  c.clock.now += 3000;
  EXPECT_EQ(c.log.Write(2, "careful\r\n"), 0);
  // The INFO line goes out ahead of the warning, so the order in the file is the order of the
  // calls. It shows 0 ms since the clock had not moved; the warning shows the 3000 ticks added
  // after it.
  std::string text = c.head + "INFO:         0one\r\nWarning:         3careful\r\n";
  EXPECT_EQ(OnDisk(c.log), text);  // the warning and the line before it
  EXPECT_EQ(c.log.Write(1, "two\r\n"), 0);
  EXPECT_EQ(c.log.Write(3, "bad\r\n"), 0);
  text += "INFO:         0two\r\nERROR:         0bad\r\n";
  EXPECT_EQ(OnDisk(c.log), text);
  EXPECT_EQ(c.log.Write(1, "three\r\n"), 0);
  EXPECT_EQ(c.log.Flush(), 0);
  text += "INFO:         0three\r\n";
  EXPECT_EQ(OnDisk(c.log), text);
  EXPECT_EQ(c.log.Flush(), 0);  // nothing waits
  EXPECT_EQ(c.log.Write(1, "four\r\n"), 0);
  // The use time line takes the waiting "four" out with it. It counts from Init, so it shows the 3
  // ms of the whole test.
  EXPECT_EQ(c.log.WriteUseTime(), 0);
  text += "INFO:         0four\r\nUse time(ms):          3\r\n";
  EXPECT_EQ(OnDisk(c.log), text);
}

TEST(CLogger, TimeWritesOutWaitingLines) {
  ClockedLog c("logger_time");
  ASSERT_TRUE(c.opened);
  // One millisecond below the limit, so "a" waits; the next step reaches the limit exactly, and
  // that is enough to write out.
  c.clock.now += (CLogger::kWriteOutMs - 1) * 1000;
  EXPECT_EQ(c.log.Write(1, "a\r\n"), 0);
  EXPECT_EQ(OnDisk(c.log), c.head);  // just short of the time since Init
  c.clock.now += 1000;
  EXPECT_EQ(c.log.Write(1, "b\r\n"), 0);  // the time has come: a and b go out
  // The spaces are typed for a three-digit number here and a two-digit one below, so this expected
  // text holds for a kWriteOutMs from 110 to 199.
  std::string text = c.head + "INFO:       " + std::to_string(CLogger::kWriteOutMs - 1) + "a\r\nINFO:         1b\r\n";
  EXPECT_EQ(OnDisk(c.log), text);
  c.clock.now += 100 * 1000;
  EXPECT_EQ(c.log.Write(1, "c\r\n"), 0);
  EXPECT_EQ(OnDisk(c.log), text);  // measured from the last write-out, not from the last line
  // Together with the 100 ms before "c" this makes exactly kWriteOutMs since "b" went out, though
  // less than that since "c".
  c.clock.now += (CLogger::kWriteOutMs - 100) * 1000;
  EXPECT_EQ(c.log.Write(1, "d\r\n"), 0);
  text += "INFO:       100c\r\nINFO:        " + std::to_string(CLogger::kWriteOutMs - 100) + "d\r\n";
  EXPECT_EQ(OnDisk(c.log), text);
}

TEST(CLogger, NothingWaitingIsLostAtCloseDeleteOrNewInit) {
  std::string w = ScratchDir("logger_close");
  {
    CLogger log;
    ASSERT_EQ(log.Init(w + "first/", "in", 1), 0);
    EXPECT_EQ(log.Write(1, "kept\r\n"), 0);
    // A second Init on the same logger closes the first file with its waiting lines.
    ASSERT_EQ(log.Init(w + "second/", "in", 1), 0);
    EXPECT_NE(ReadFileBytes(w + "zantor_log/first.txt").find("kept\r\n"), std::string::npos);
    EXPECT_EQ(log.Write(1, "deleted\r\n"), 0);
    EXPECT_EQ(log.CloseAndDelete(), 0);
    EXPECT_FALSE(Exists(w + "zantor_log/second.txt"));
    // A warning would go to the file at once, but the file is closed and deleted, so Write fails.
    // Flush succeeds, as nothing waits.
    EXPECT_EQ(log.Write(2, "after\r\n"), kErrLoggerWrite);
    EXPECT_EQ(log.Flush(), 0);
  }
  // Checked again after the destructor, which must not bring the deleted file back.
  EXPECT_FALSE(Exists(w + "zantor_log/second.txt"));
}
