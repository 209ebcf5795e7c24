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
// create: create the file or empty it. size, when given, receives the file's size at the opening.
// Returns the descriptor or -1 (errno kept).
int OpenFile(const std::string& path, bool write, bool create, int64_t* size = nullptr);
void CloseFile(int fd);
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

// ---- names in the file system ------------------------------------------------------------------

bool PathExists(const std::string& path);      // anything at all, also a dangling link: false
bool IsFolder(const std::string& path);
bool IsRegularFile(const std::string& path);
// Deletes a file (not a folder). Returns false on failure.
bool DeleteFile(const std::string& path);
// Renames, replacing an existing target atomically. Returns 0 or the errno value (EXDEV: other file
// system).
int RenameFile(const std::string& from, const std::string& to);
// Creates one folder; an existing folder is success. Returns false otherwise.
bool MakeFolder(const std::string& path);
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

// Starts program with the argument vector (argv[0] is the program path itself; args follow unchanged),
// without a shell, with standard input, output and error on /dev/null, and waits for it without a
// time-out. Returns its exit status, or -1 when it could not be started or was ended by a signal.
int RunProgram(const std::string& program, const std::vector<std::string>& args);
// RunProgram with a time limit: a program still running after `seconds` is stopped together with the
// programs it started (its process group), *timedOut is set and the result is -1.
int RunProgramWithin(const std::string& program, const std::vector<std::string>& args, int seconds,
                     bool* timedOut);

}  // namespace platform
}  // namespace vexon
