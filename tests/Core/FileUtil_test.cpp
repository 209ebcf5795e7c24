/*
 * Exercises CFile, the open-file wrapper, and the path-level helpers that read, write, copy, move
 * and delete files and create folders. The tests work on real files in scratch folders, whose
 * returned path is used directly as a prefix and so has to end in a separator. Steps within a test
 * build on each other: later expectations rely on the contents and file positions left by earlier
 * lines. Failures show as exact kErr codes, or as an empty string from the functions that return
 * text.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "platform/Platform.h"

using namespace vexon;
using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {
bool IsDir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// access follows links, so a dangling link counts as absent.
bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }
}  // namespace

TEST(CFile, ReadWriteSeekSize) {
  std::string dir = ScratchDir("cfile");
  CFile f;
  ASSERT_EQ(f.Open(dir + "a.bin", true, true), 0);
  EXPECT_EQ(f.Open(dir + "a.bin", true, true), kErrFileOpen);  // already open
  EXPECT_EQ(f.Write("hello world", 11), 0);
  // A zero-length write succeeds and adds nothing, which is why the size below is still 11.
  EXPECT_EQ(f.Write("x", 0), 0);
  int32_t size = -1;
  EXPECT_EQ(f.GetSize(&size), 0);
  EXPECT_EQ(size, 11);
  char buf[16] = {};
  EXPECT_EQ(f.ReadAtExact(buf, 6, 5), 0);
  EXPECT_EQ(std::string(buf, 5), "world");
  // 6 + 6 is 12, one past the 11 bytes: an exact read fails instead of handing back the five it
  // could get.
  EXPECT_EQ(f.ReadAtExact(buf, 6, 6), kErrFileRead);  // short
  EXPECT_EQ(f.ReadExact(buf, -1), kErrFileRead);
  EXPECT_EQ(f.ReadExact(buf, 0), 0);
  int32_t got = -1;
  // Five before the end is offset 6, so a request for 16 bytes yields 5 and the next one 0. For
  // ReadSome the end of the file is success with a count of 0, not an error.
  EXPECT_EQ(f.Seek(-5, CFile::kSeekEnd), 0);
  EXPECT_EQ(f.ReadSome(buf, 16, &got), 0);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(f.ReadSome(buf, 16, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(f.Seek(-1, CFile::kSeekBegin), kErrFileSeek);
  EXPECT_EQ(f.ReadAt(buf, -3, 2), kErrFileSeek);
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  // On a closed file each operation answers with its own error code, so callers see which step
  // failed.
  EXPECT_EQ(f.Read(buf, 1), kErrFileRead);
  EXPECT_EQ(f.Write("x", 1), kErrFileWrite);
  EXPECT_EQ(f.GetSize(&size), kErrFileSize);

  // Backslashes separate folders too; folders are refused.
  ASSERT_EQ(::mkdir((dir + "sub").c_str(), 0755), 0);
  CFile g;
  EXPECT_EQ(g.Open(dir + "sub\\b.txt", true, true), 0);
  g.Close();
  EXPECT_TRUE(Exists(dir + "sub/b.txt"));
  EXPECT_EQ(g.Open(dir + "sub", false, false), kErrFileOpen);
  EXPECT_EQ(g.Open(dir + "missing", false, false), kErrFileOpen);
  EXPECT_EQ(g.Open("", false, false), kErrFileOpen);
}

TEST(CFile, OpenedFilesAreNotInherited) {
  std::string dir = ScratchDir("cfile_cloexec");
  CFile f;
  ASSERT_EQ(f.Open(dir + "x", true, true), 0);
  // With close-on-exec set, a program started by exec does not receive the descriptor.
  EXPECT_EQ(::fcntl(f.Handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(CFile, SizeBeyondInt32IsRefused) {
  std::string dir = ScratchDir("cfile_big");
  std::string path = dir + "sparse.bin";
  {
    CFile f;
    ASSERT_EQ(f.Open(path, true, true), 0);
    // The cast comes before the addition because INT32_MAX + 10 would overflow in int.
    ASSERT_EQ(::ftruncate(f.Handle(), static_cast<off_t>(INT32_MAX) + 10), 0);  // sparse: no disk
  }
  CFile f;
  ASSERT_EQ(f.Open(path, false, false), 0);
  int32_t size = 7;
  EXPECT_EQ(f.GetSize(&size), kErrFileSize);
  // The refused size is reported as 0 rather than leaving the caller's 7 in place.
  EXPECT_EQ(size, 0);
  f.Close();
  // A file that is too large gives the same empty string as a missing or an empty one, so the text
  // alone does not tell these cases apart.
  EXPECT_EQ(ReadWholeFile(path), "");
  ::unlink(path.c_str());
}

TEST(FileUtil, WholeFiles) {
  std::string dir = ScratchDir("wholefile");
  std::string big(200000, 'x');
  // One odd byte deep inside the text exposes blocks that are read or written in the wrong order,
  // which equal bytes would hide.
  big[123456] = 'y';
  EXPECT_EQ(WriteStringToFile(dir + "big.txt", big), 0);
  EXPECT_EQ(ReadWholeFile(dir + "big.txt"), big);
  // The length argument decides, not the data: nothing of "abc" is written, yet the file is
  // created.
  EXPECT_EQ(WriteWholeFile(dir + "empty.txt", "abc", 0), 0);
  EXPECT_TRUE(Exists(dir + "empty.txt"));
  EXPECT_TRUE(IsFileMissingOrEmpty(dir + "empty.txt"));
  EXPECT_TRUE(IsFileMissingOrEmpty(dir + "missing.txt"));
  EXPECT_TRUE(IsFileMissingOrEmpty(dir));  // a folder
  EXPECT_FALSE(IsFileMissingOrEmpty(dir + "big.txt"));
  EXPECT_EQ(ReadWholeFile(dir + "missing.txt"), "");
  // Writing does not create missing folders; they have to exist beforehand.
  EXPECT_EQ(WriteStringToFile(dir + "no/such/folder.txt", "x"), kErrFileOpen);
}

TEST(CFile, ReadsAtAnOffsetLeaveThePositionAlone) {
  std::string dir = ScratchDir("cfile_at");
  WriteFileBytes(dir + "r.bin", "0123456789");
  CFile f;
  int64_t size = -1;
  ASSERT_EQ(f.Open(dir + "r.bin", false, false, &size), 0);
  EXPECT_EQ(size, 10);
  char buf[16] = {};
  EXPECT_EQ(f.ReadExact(buf, 2), 0);  // the position is 2
  // Near and at the end of the file.
  EXPECT_EQ(f.ReadAtExact(buf, 7, 3), 0);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(f.ReadAtExact(buf, 7, 4), kErrFileRead);
  EXPECT_EQ(f.ReadAtExact(buf, 10, 1), kErrFileRead);
  EXPECT_EQ(f.ReadAtExact(buf, 10, 0), 0);
  EXPECT_EQ(f.ReadAtExact(nullptr, 0, 0), 0);
  // Unlike ReadAtExact, ReadAt accepts a short read: one byte is left at offset 9 and none at 10
  // or beyond, and all of these return 0. The result code therefore does not say how much of the
  // buffer was filled.
  EXPECT_EQ(f.ReadAt(buf, 9, 8), 0);
  EXPECT_EQ(f.ReadAt(buf, 10, 8), 0);
  EXPECT_EQ(f.ReadAt(buf, INT32_MAX, 8), 0);
  EXPECT_EQ(f.ReadAtExact(buf, -1, 1), kErrFileSeek);
  EXPECT_EQ(f.ReadAtExact(buf, 0, -1), kErrFileRead);
  int32_t got = 0;
  // The position is still 2 after all the reads at offsets, so sequential and positioned reads can
  // be mixed on one open file.
  EXPECT_EQ(f.ReadSome(buf, 3, &got), 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(got)), "234");  // where ReadExact left it
  f.Close();
  // A closed file makes positioned reads fail with the seek code, where the plain Read gives the
  // read code.
  EXPECT_EQ(f.ReadAt(buf, 0, 1), kErrFileSeek);
  EXPECT_EQ(f.ReadAtExact(buf, 0, 1), kErrFileSeek);
  EXPECT_EQ(f.Open(dir + "missing", false, false, &size), kErrFileOpen);
  // A failed Open resets the size to 0 instead of keeping the 10 from the earlier file.
  EXPECT_EQ(size, 0);
}

TEST(FileUtil, WholeFileReadingEdges) {
  std::string dir = ScratchDir("wholefile_edges");
  // The sizes cover nothing, a single byte, both sides of 64 KiB, and a length that is no multiple
  // of it.
  for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300001}}) {
    std::string bytes(n, '\0');
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the pattern, so byte 0 is 0
    // but byte 256 is 1793, stored as 1, and a swapped or repeated block shows up.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    WriteFileBytes(dir + "f.bin", bytes);
    EXPECT_EQ(ReadWholeFile(dir + "f.bin"), bytes) << n;
  }
  // A file the system gives a size of 0 still reads whole.
  const std::string status = ReadWholeFile("/proc/self/status");
  EXPECT_NE(status.find("Name:"), std::string::npos);
  EXPECT_EQ(status.substr(status.size() - 1), "\n");
  // Something under the name as given, even a folder, keeps the URL-decoded name from being tried.
  ASSERT_EQ(::mkdir((dir + "x%20y").c_str(), 0755), 0);
  WriteFileBytes(dir + "x y", "decoded");
  // The folder has the exact name, so its failure is the answer and "x y" is not read.
  EXPECT_EQ(ReadWholeFile(dir + "x%20y"), "");
  ASSERT_EQ(::symlink("nowhere", (dir + "p%20q").c_str()), 0);  // a dangling link is nothing
  WriteFileBytes(dir + "p q", "found");
  EXPECT_EQ(ReadWholeFile(dir + "p%20q"), "found");
  EXPECT_EQ(ReadWholeFile(dir + "no%20such"), "");
  // Nothing opens the other end of the pipe, so an ordinary blocking open for reading would hang
  // the test.
  ASSERT_EQ(::mkfifo((dir + "pipe").c_str(), 0644), 0);
  EXPECT_EQ(ReadWholeFile(dir + "pipe"), "");  // refused at once, never waited on
}

TEST(FileUtil, ExactNameBeforeUrlDecoding) {
  std::string dir = ScratchDir("urldecode");
  WriteFileBytes(dir + "C++.txt", "plus");
  WriteFileBytes(dir + "a+b.txt", "real");
  WriteFileBytes(dir + "a b.txt", "decoded");
  WriteFileBytes(dir + "chapter 1.html", "spaced");
  EXPECT_EQ(ReadWholeFile(dir + "C++.txt"), "plus");
  // URL decoding turns "+" into a space, and "a b.txt" exists too. Getting "real" proves that the
  // name as given is tried first.
  EXPECT_EQ(ReadWholeFile(dir + "a+b.txt"), "real");
  EXPECT_EQ(ReadWholeFile(dir + "chapter%201.html"), "spaced");
  EXPECT_EQ(CopyFileData(dir + "a+b.txt", dir + "copy1.txt"), 0);
  EXPECT_EQ(ReadFileBytes(dir + "copy1.txt"), "real");
  // "%00" never cuts a name short.
  EXPECT_EQ(ReadWholeFile(dir + "a+b.txt%00.html"), "");
  // Decoded, "%00" is a NUL that would end a C string after "a+b.txt", an existing file. The copy
  // has to fail instead of taking that file.
  EXPECT_EQ(CopyFileData(dir + "a+b.txt%00.html", dir + "copy2.txt"), kErrFileOpen);
  // Only the source name is decoded; decoding the target as well would turn each "+" of "C++
  // out.txt" into a space.
  EXPECT_EQ(CopyFileData(dir + "chapter%201.html", dir + "C++ out.txt"), 0);
  EXPECT_EQ(ReadFileBytes(dir + "C++ out.txt"), "spaced");  // target taken as given
}

TEST(FileUtil, CopyRules) {
  std::string dir = ScratchDir("copy");
  EXPECT_EQ(CopyFileData(dir + "missing", dir + "target"), kErrFileOpen);
  // A missing source must not leave an empty target behind.
  EXPECT_FALSE(Exists(dir + "target"));
  WriteFileBytes(dir + "src", "data");
  EXPECT_EQ(CopyFileData(dir + "src", dir + "no/dir/target"), kErrFileOpen);
  // Onto itself (also through another name of the same file): nothing changes.
  EXPECT_EQ(CopyFileData(dir + "src", dir + "src"), 0);
  // Opening the target for writing would empty the source before it is read. "./src" and the hard
  // link differ from "src" as text, so comparing the path strings does not catch this case.
  EXPECT_EQ(CopyFileData(dir + "src", dir + "./src"), 0);
  ASSERT_EQ(::link((dir + "src").c_str(), (dir + "hard").c_str()), 0);
  EXPECT_EQ(CopyFileData(dir + "hard", dir + "src"), 0);
  EXPECT_EQ(ReadFileBytes(dir + "src"), "data");
  WriteFileBytes(dir + "old", "old content that is longer");
  // The old text is longer than the four new bytes, so the target has to be cut or its tail would
  // follow "data".
  EXPECT_EQ(CopyFileData(dir + "src", dir + "old"), 0);
  EXPECT_EQ(ReadFileBytes(dir + "old"), "data");
}

TEST(FileUtil, MoveRules) {
  std::string dir = ScratchDir("move");
  WriteFileBytes(dir + "a", "new");
  WriteFileBytes(dir + "b", "old");
  EXPECT_EQ(MoveFileReplace(dir + "a", dir + "b"), 0);
  EXPECT_FALSE(Exists(dir + "a"));
  EXPECT_EQ(ReadFileBytes(dir + "b"), "new");

  // Onto itself: success, nothing lost.
  EXPECT_EQ(MoveFileReplace(dir + "b", dir + "./b"), 0);
  EXPECT_EQ(ReadFileBytes(dir + "b"), "new");

  // A failed move keeps the old target.
  EXPECT_EQ(MoveFileReplace(dir + "missing", dir + "b"), kErrFileRename);
  EXPECT_EQ(ReadFileBytes(dir + "b"), "new");
  WriteFileBytes(dir + "c", "c");
  ASSERT_EQ(::mkdir((dir + "folder").c_str(), 0755), 0);
  WriteFileBytes(dir + "folder/keep", "k");
  EXPECT_EQ(MoveFileReplace(dir + "c", dir + "folder"), kErrFileOpen);  // no output over a folder
  EXPECT_EQ(ReadFileBytes(dir + "c"), "c");
  EXPECT_EQ(ReadFileBytes(dir + "folder/keep"), "k");
  std::vector<std::string> names;
  ASSERT_TRUE(platform::ListFolder(dir, &names));
  // After successful and failed moves alike, no name containing ".vx" may remain in the folder.
  for (const std::string& n : names) EXPECT_EQ(n.find(".vx"), std::string::npos) << n;
}

TEST(FileUtil, MoveAcrossFileSystems) {
  // /dev/shm is a tmpfs on Linux; the scratch folder normally is not on it.
  std::string shm = "/dev/shm/vexon-move-" + std::to_string(::getpid());
  // The process id keeps simultaneous runs apart. Without this folder the test fails rather than
  // being skipped.
  ASSERT_EQ(0, ::mkdir(shm.c_str(), 0755)) << "no /dev/shm: the test needs a second file system";
  std::string dir = ScratchDir("move_xdev");
  struct stat a {}, b {};
  ::stat(shm.c_str(), &a);
  ::stat(dir.c_str(), &b);
  // On one file system a plain rename would succeed, and the test would pass without covering the
  // move between devices, which rename cannot do.
  if (a.st_dev == b.st_dev) {
    ::rmdir(shm.c_str());
    FAIL() << "the scratch folder is on /dev/shm's file system; set TMPDIR to a disk folder";
  }
  std::string src = shm + "/book.bin";
  WriteFileBytes(src, std::string(100000, 'z'));
  WriteFileBytes(dir + "book.bin", "old");
  EXPECT_EQ(MoveFileReplace(src, dir + "book.bin"), 0);
  EXPECT_EQ(ReadFileBytes(dir + "book.bin"), std::string(100000, 'z'));
  // A move between file systems has to delete the source itself once the content has arrived.
  EXPECT_FALSE(Exists(src));
  ::rmdir(shm.c_str());
}

TEST(FileUtil, RemoveFile) {
  std::string dir = ScratchDir("remove");
  WriteFileBytes(dir + "x", "x");
  EXPECT_EQ(RemoveFile(dir + "x"), 0);
  EXPECT_EQ(RemoveFile(dir + "x"), kErrFileDelete);
  EXPECT_EQ(RemoveFile(dir), kErrFileDelete);
}

TEST(FileUtil, FolderCreation) {
  std::string dir = ScratchDir("folders");  // absolute
  // The returned path keeps the caller's spelling, backslash included, and gains a final "/" only
  // if it has none, so a file name can be appended directly. On disk the backslash separates
  // levels, giving a/b/c.
  EXPECT_EQ(EnsureFolder(dir + "a/b\\c"), dir + "a/b\\c/");
  EXPECT_TRUE(IsDir(dir + "a/b/c"));
  EXPECT_EQ(EnsureFolder(dir + "a/b/c/"), dir + "a/b/c/");  // existing levels are fine
  EXPECT_EQ(EnsureFolder(dir + "d//e"), dir + "d//e/");
  EXPECT_TRUE(IsDir(dir + "d/e"));
  // Empty input also returns "", the same value as a failure.
  EXPECT_EQ(EnsureFolder(""), "");

  // The last component of a path without a trailing separator is not created.
  EXPECT_EQ(MakeDirectoryPath(dir + "f/g", 0), 0);
  EXPECT_TRUE(IsDir(dir + "f"));
  EXPECT_FALSE(Exists(dir + "f/g"));
  EXPECT_EQ(MakeDirectoryFromFileName(dir + "h/i/file.txt", 0), 0);
  EXPECT_TRUE(IsDir(dir + "h/i"));
  EXPECT_FALSE(Exists(dir + "h/i/file.txt"));
  EXPECT_EQ(MakeDirectoryPath("", 0), 0);

  // A file in the way fails.
  WriteFileBytes(dir + "file", "x");
  EXPECT_EQ(MakeDirectoryPath(dir + "file/sub/", 0), kErrMakeDirectory);
  EXPECT_EQ(EnsureFolder(dir + "file/sub"), "");
  // An existing file under the requested name is an error, unlike the existing folders accepted
  // above.
  EXPECT_EQ(MakeDirectory(dir + "file"), kErrMakeDirectory);

  // Relative paths are created below the current folder.
  std::string cwd = platform::CurrentFolder();
  // The current folder belongs to the whole process, so it is saved first and restored before the
  // checks; otherwise later tests would run inside this scratch folder.
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  EXPECT_EQ(EnsureFolder("rel/one"), "rel/one/");
  EXPECT_EQ(EnsureFolder("./rel2"), "./rel2/");
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_TRUE(IsDir(dir + "rel/one"));
  EXPECT_TRUE(IsDir(dir + "rel2"));
}
