/*
 * Runs the platform layer's file, clock and process wrappers against the real file system and
 * shell. The file tests each work under a scratch folder whose path ends in a slash, so names are
 * simply appended to it. Their steps share state: a file or folder made early is renamed, read or
 * removed later, so the order of the lines matters. Failure shows in the return value, as false, a
 * negative number or a nonzero status, depending on the call.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"

using namespace vexon::platform;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

TEST(Platform, NamesInTheFileSystem) {
  std::string dir = ScratchDir("platform");
  WriteFileBytes(dir + "f", "x");
  EXPECT_TRUE(IsRegularFile(dir + "f"));
  EXPECT_FALSE(IsFolder(dir + "f"));
  EXPECT_TRUE(IsFolder(dir));
  EXPECT_TRUE(PathExists(dir + "f"));
  EXPECT_FALSE(PathExists(dir + "none"));
  EXPECT_FALSE(PathExists(""));
  // The explicit length 6 keeps the NUL and ".txt" in the string. Cut at the NUL, the name would
  // be the existing "f" and would be found.
  EXPECT_FALSE(PathExists(dir + std::string("f\0.txt", 6)));  // a NUL never cuts a name short
  EXPECT_LT(OpenFile(dir + std::string("f\0", 2), false, false), 0);

  EXPECT_TRUE(MakeFolder(dir + "d"));
  EXPECT_TRUE(MakeFolder(dir + "d"));   // existing is fine
  EXPECT_FALSE(MakeFolder(dir + "f"));  // a file is not a folder
  // The parent "x" does not exist, and MakeFolder makes only the last level.
  EXPECT_FALSE(MakeFolder(dir + "x/y"));

  EXPECT_TRUE(SameFile(dir + "f", dir + "d/../f"));
  EXPECT_FALSE(SameFile(dir + "f", dir + "d"));
  EXPECT_FALSE(SameFile(dir + "f", dir + "none"));

  EXPECT_EQ(RenameFile(dir + "f", dir + "d/g"), 0);
  // The rename above moved "f" away, so there is no source left.
  EXPECT_NE(RenameFile(dir + "f", dir + "h"), 0);
  EXPECT_TRUE(DeleteFile(dir + "d/g"));
  EXPECT_FALSE(DeleteFile(dir + "d/g"));
  // DeleteFile refuses a folder; "d" must survive here for RemoveFolder at the end.
  EXPECT_FALSE(DeleteFile(dir + "d"));

  // RemoveTree removes links without following them.
  WriteFileBytes(dir + "keep", "k");
  ASSERT_TRUE(MakeFolder(dir + "t"));
  ASSERT_TRUE(MakeFolder(dir + "t/u"));
  WriteFileBytes(dir + "t/u/v", "v");
  ASSERT_EQ(::symlink((dir + "keep").c_str(), (dir + "t/link").c_str()), 0);
  // This link leads back to the scratch folder, an ancestor of the tree; following it would reach
  // "keep" as well.
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "t/u/up").c_str()), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(ListFolder(dir + "t", &names));
  // Just "u" and "link": no dot entries, and nothing from inside "u".
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(RemoveTree(dir + "t"));
  EXPECT_FALSE(PathExists(dir + "t"));
  EXPECT_TRUE(IsRegularFile(dir + "keep"));
  EXPECT_TRUE(RemoveTree(dir + "t"));  // already gone
  EXPECT_TRUE(RemoveFolder(dir + "d"));
}

TEST(Platform, FilesAndDescriptors) {
  std::string dir = ScratchDir("platform_files");
  int fd = OpenFile(dir + "a", true, true);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WriteFile(fd, "abcdef", 6));
  EXPECT_EQ(FileSize(fd), 6);
  EXPECT_EQ(SeekFile(fd, 2, SEEK_SET), 2);
  char buf[8] = {};
  // From offset 2 only 4 of the 6 bytes remain, so a request for 8 comes back short.
  EXPECT_EQ(ReadFile(fd, buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // Reads at an offset leave the position alone; at and past the end they give 0 bytes.
  EXPECT_EQ(SeekFile(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(ReadFileAt(fd, buf, 8, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(ReadFileAt(fd, buf, 8, 6), 0);
  EXPECT_EQ(ReadFileAt(fd, buf, 8, 600), 0);
  // A negative offset is an error, unlike one past the end.
  EXPECT_EQ(ReadFileAt(fd, buf, 1, -1), -1);
  // The position is still 1 after the reads at offsets, hence "bc".
  EXPECT_EQ(ReadFile(fd, buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "bc");
  EXPECT_TRUE(SyncFile(fd));
  CloseFile(fd);
  int64_t size = -1;
  fd = OpenFile(dir + "a", false, false, &size);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(size, 6);
  CloseFile(fd);
  EXPECT_LT(OpenFile(dir, false, false), 0);
  EXPECT_LT(OpenFile(dir, true, false), 0);
  EXPECT_LT(OpenFile("", false, false), 0);
  // A FIFO is refused at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0644), 0);
  EXPECT_LT(OpenFile(dir + "fifo", false, false), 0);
  EXPECT_FALSE(IsRegularFile(dir + "fifo"));
}

// A scratch file without a name: written and read like any file, it leaves nothing in its folder, and
// a folder that is missing or no folder gives none.
TEST(Platform, UnnamedFileLeavesNoName) {
  const std::string dir = ScratchDir("platform_unnamed");
  WriteFileBytes(dir + "f", "x");
  for (const std::string& folder : {dir, dir.substr(0, dir.size() - 1)}) {
    const int fd = CreateUnnamedFile(folder);
    ASSERT_GE(fd, 0) << folder;
    EXPECT_TRUE(WriteFile(fd, "records", 7));
    char buf[8] = {};
    EXPECT_EQ(ReadFileAt(fd, buf, 8, 0), 7);
    EXPECT_EQ(std::string(buf, 7), "records");
    std::vector<std::string> names;
    // Listed while the descriptor is still open, when a named scratch file would show up beside
    // "f".
    ASSERT_TRUE(ListFolder(dir, &names));
    EXPECT_EQ(names, std::vector<std::string>{"f"});
    EXPECT_TRUE(CloseFile(fd));
  }
  for (const std::string& folder : {dir + "none", dir + "f", std::string()}) {
    EXPECT_LT(CreateUnnamedFile(folder), 0) << folder;
  }
}

TEST(Platform, ProgramPathClockAndDates) {
  std::string exe = ExecutablePath();
  EXPECT_EQ(exe.substr(exe.size() - 11), "vexon_tests");
  EXPECT_FALSE(CurrentFolder().empty());

  uint64_t a = MonotonicCounter();
  uint64_t b = MonotonicCounter();
  EXPECT_LE(a, b);
  // One count is a nanosecond.
  EXPECT_EQ(CounterFrequency(), 1000000000ull);

  DateTime u = UtcNow(), l = LocalNow();
  EXPECT_GE(u.year, 2020);
  EXPECT_TRUE(u.month >= 1 && u.month <= 12 && u.day >= 1 && u.day <= 31);
  EXPECT_TRUE(l.hour >= 0 && l.hour <= 23 && l.second <= 59);
}

TEST(Platform, RunProgram) {
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exit 3"}), 3);
  // The shell kills itself, so there is no exit status to return.
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "kill -9 $$"}), -1);
  EXPECT_EQ(RunProgram("/nonexistent/program", {}), -1);
  EXPECT_EQ(RunProgram("", {}), -1);
  // Length 7 includes the NUL. Cut there, the command would be "exit 0" and give 0, so -1 shows
  // the argument was refused.
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", std::string("exit 0\0", 7)}), -1);
}
