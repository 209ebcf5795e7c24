// Whole-file reading and writing, copying, moving, deleting and folder creation.
// Every function opens and closes its own files before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vexon {

// The whole content; "" when the file cannot be read. The path is tried as given first and, only when
// no such file exists, in its URL-decoded form ("a%20b.html" finds "a b.html").
std::string ReadWholeFile(const std::string& path);
// Creates or empties the file and writes the bytes (length <= 0: an empty file); a link at the path
// is never followed. The open's code, or kErrFileWrite when a write or the close fails.
int32_t WriteWholeFile(const std::string& path, const void* bytes, int32_t length);
int32_t WriteStringToFile(const std::string& path, const std::string& content);
// Copies source to target, which is replaced only by the complete copy (COutputFile, so also
// CheckOutputPath). The source is found as ReadWholeFile finds it; the target is used as given.
// Copying a file onto itself changes nothing and succeeds.
int32_t CopyFileData(const std::string& source, const std::string& target);
// True when the file cannot be opened for reading (a folder included) or holds no byte.
bool IsFileMissingOrEmpty(const std::string& path);
// kErrFileDelete when the file cannot be deleted.
int32_t RemoveFile(const std::string& path);
// Moves source over target. A rename first; across file systems a copy into a temporary file beside
// the target that is then renamed over it, and the source is deleted. The old target survives every
// failure (kErrFileRename); a target that takes no output (CheckOutputPath) is refused with kErrFileOpen.
// A move onto the same file succeeds and changes nothing.
int32_t MoveFileReplace(const std::string& source, const std::string& target);
// Replaces target by a complete new file: `write` fills a temporary file beside it (its result code
// is passed up), which is flushed, given the target's mode and owner and renamed over the target
// (COutputFile). The target is either the old file or the whole new one; the temporary file never
// stays. A target that takes no output (CheckOutputPath) is refused with kErrFileOpen.
int32_t ReplaceFileVia(const std::string& target, const std::function<int32_t(const std::string& temp)>& write);
// ReplaceFileVia with the bytes of `content`.
int32_t ReplaceFileContent(const std::string& target, const std::string& content);

// Creates one folder; an existing folder is success; kErrMakeDirectory otherwise.
int32_t MakeDirectory(const std::string& path);
// Creates every folder level ending at a separator at or after start (the last component of a path
// that does not end with a separator is not created). A leading '/' is the root, not a level.
int32_t MakeDirectoryPath(const std::string& path, int start);
// MakeDirectoryPath on the folder part of a file path.
int32_t MakeDirectoryFromFileName(const std::string& path, int start);
// Creates every level of folder; returns it with a trailing separator, or "" on failure.
std::string EnsureFolder(const std::string& folder);

}  // namespace vexon
