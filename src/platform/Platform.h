// Small Linux layer under the engine and the front end: files, folders, time and child processes.
// It knows nothing of books. Paths are UTF-8 byte strings passed to the system unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexon {
namespace platform {

// ---- files -------------------------------------------------------------------------------------

// Opens a regular file (never a folder) with close-on-exec. write: read and write access;
// create: create the file or empty it; a symbolic link as the last component is then never followed
// (the open fails). size, when given, receives the file's size at the opening.
// Returns the descriptor or -1 (errno kept).
int OpenFile(const std::string& path, bool write, bool create, int64_t* size = nullptr);
// Creates a new regular file for reading and writing: fails when anything (a link included) already
// has the name. mode: the permission bits, narrowed by the umask. Returns the descriptor or -1.
int CreateNewFile(const std::string& path, unsigned mode = 0666);
// Creates a new file named prefix followed by random characters (CreateNewFile with mode); *path
// receives its name. Returns the descriptor or -1.
int CreateUniqueFile(const std::string& prefix, const std::string& suffix, std::string* path,
                     unsigned mode = 0666);
// Creates a new file in folder that has no name, for reading and writing, readable by the owner only:
// nameless from the start where the file system can make it so, else created under a unique name
// (CreateUniqueFile) that is removed at once. It is gone once its descriptor is closed. Returns the
// descriptor or -1.
int CreateUnnamedFile(const std::string& folder);
// Opens a regular file for writing, creating it when missing, without following a link at its
// last component, and takes an exclusive lock on it that no other process may hold; the file is then
// emptied. -1 when anything else stands at the name (nothing of it is opened) or another process
// holds the lock.
int OpenLockedFile(const std::string& path);
// Takes the exclusive lock of OpenLockedFile on an open file; false when another process holds it.
bool LockFile(int fd);
// Closes the descriptor; false when the close reports an error (the data may not have been stored).
bool CloseFile(int fd);
// One read; retried on EINTR. Returns bytes read, 0 at the end, -1 on failure.
int64_t ReadFile(int fd, void* buffer, size_t count);
// One read at offset (>= 0) that leaves the file position alone; retried on EINTR. Returns bytes
// read, 0 at or past the end, -1 on failure.
int64_t ReadFileAt(int fd, void* buffer, size_t count, int64_t offset);
// Writes everything (looping over short writes). Returns false on failure.
bool WriteFile(int fd, const void* buffer, size_t count);
// whence: SEEK_SET, SEEK_CUR or SEEK_END. Returns the new offset or -1.
int64_t SeekFile(int fd, int64_t distance, int whence);
// Size of an open file, -1 when it cannot be read.
int64_t FileSize(int fd);
// Flushes the file's data to the disk. Returns false on failure.
bool SyncFile(int fd);
// Gives the open file the permission bits of the file at path. Returns false on failure.
bool CopyFileMode(const std::string& path, int fd);

// Who may use a file and how many names it has.
struct FileInfo {
  unsigned mode = 0;  // permission bits
  unsigned uid = 0;
  unsigned gid = 0;
  uint64_t links = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};
// The file a path names (a symbolic link followed when follow is set). False when there is none.
bool GetFileInfo(const std::string& path, bool follow, FileInfo* info);
bool GetOpenFileInfo(int fd, FileInfo* info);
// Gives the open file the mode of info and, where this process may set them, its owner and group
// (each kept apart: a group the process may not set leaves the group alone). False when the mode
// cannot be set.
bool ApplyModeAndOwner(int fd, const FileInfo& info);

// ---- names in the file system ------------------------------------------------------------------

bool PathExists(const std::string& path);      // anything at all, also a dangling link: false
// What stands at a path itself, a symbolic link not followed.
enum class EntryKind { kMissing, kRegular, kFolder, kLink, kOther };
EntryKind GetEntryKind(const std::string& path);
// The absolute path with every symbolic link resolved; "" when it cannot be resolved.
std::string ResolvePath(const std::string& path);
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
// Deletes a file (not a folder). Returns false on failure.
bool DeleteFile(const std::string& path);
// Renames, replacing an existing target atomically. Returns 0 or the errno value (EXDEV: other file
// system).
int RenameFile(const std::string& from, const std::string& to);
// Creates one folder; an existing folder is success. Returns false otherwise.
bool MakeFolder(const std::string& path);
// Creates a new folder of mode 0700 named prefix followed by random characters; "" on failure.
std::string MakeUniqueFolder(const std::string& prefix);
// Removes an empty folder. Returns false on failure.
bool RemoveFolder(const std::string& path);
// Removes a folder with everything below it (links are removed, never followed). A missing folder is
// success.
bool RemoveTree(const std::string& path);
// Names inside a folder (without "." and ".."), unsorted; false when it cannot be read.
bool ListFolder(const std::string& path, std::vector<std::string>* names);
// True when both names exist and denote the same file (device and inode).
bool SameFile(const std::string& a, const std::string& b);
// Absolute path of the running program (/proc/self/exe); empty when unknown.
std::string ExecutablePath();
// The current working folder, empty when unknown.
std::string CurrentFolder();

// ---- time --------------------------------------------------------------------------------------

// Monotonic counter and its ticks per second (nanoseconds).
uint64_t MonotonicCounter();
uint64_t CounterFrequency();

struct DateTime {
  int year = 0;    // e.g. 2016
  int month = 0;   // 1..12
  int day = 0;     // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};
DateTime LocalNow();
DateTime UtcNow();

// ---- processes ---------------------------------------------------------------------------------

// Processors this process may run on (at least 1).
int ProcessorCount();

// Hands the free memory of this process's heap back to the system, so that memory a finished step
// used is not still counted against the next one.
void ReturnFreeMemory();

// Starts program with the argument vector (argv[0] is the program path itself; args follow unchanged),
// without a shell, with standard input, output and error on /dev/null, and waits for it without a
// time-out. Returns its exit status, or -1 when it could not be started or was ended by a signal.
int RunProgram(const std::string& program, const std::vector<std::string>& args);
// RunProgram with the program's standard error on the open descriptor errorFd (2: this process's own;
// -1: /dev/null).
int RunProgram(const std::string& program, const std::vector<std::string>& args, int errorFd);
// RunProgram with a time limit: a program still running after `seconds` is stopped together with the
// programs it started (its process group), *timedOut is set and the result is -1.
int RunProgramWithin(const std::string& program, const std::vector<std::string>& args, int seconds,
                     bool* timedOut);
// RunProgramWithin with the program's standard error on errorFd, as RunProgram takes it.
int RunProgramWithin(const std::string& program, const std::vector<std::string>& args, int seconds,
                     bool* timedOut, int errorFd);

}  // namespace platform
}  // namespace vexon
