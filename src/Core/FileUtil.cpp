#include "Core/FileUtil.h"

#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "Core/File.h"
#include "Core/OutputFile.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "platform/Platform.h"

namespace vexon {

namespace {

constexpr int32_t kBlockSize = 65536;

// Paths reach the system with '/' separators.
std::string SysPath(const std::string& path) { return ToForwardSlashes(path); }

// The path as given when something exists there, else its URL-decoded form.
std::string FindExisting(const std::string& path) {
  if (platform::PathExists(SysPath(path))) return path;
  std::string decoded = UrlDecode(path);
  return decoded;
}

// Copies the open source into the open target in blocks. kErrFileRead / kErrFileWrite on failure.
int32_t CopyOpenFiles(CFile& in, CFile& out) {
  std::vector<char> buf(kBlockSize);
  for (;;) {
    int32_t got = 0;
    int32_t rc = in.ReadSome(buf.data(), kBlockSize, &got);
    if (rc != kResultOk) return rc;
    if (got == 0) return kResultOk;
    rc = out.Write(buf.data(), got);
    if (rc != kResultOk) return rc;
  }
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  // Opened as given; only when nothing at all exists under that name, in its URL-decoded form.
  CFile file;
  int64_t size = 0;
  if (file.Open(path, false, false, &size) != kResultOk) {
    const std::string decoded = UrlDecode(path);
    if (decoded == path || platform::PathExists(SysPath(path)) ||
        file.Open(decoded, false, false, &size) != kResultOk)
      return std::string();
  }
  if (size < 0 || size > INT32_MAX) return std::string();  // 2 GiB or more: out of range
  std::string content;
  try {
    // One byte more than the size is asked for: a read that stops at the size is the end of the
    // file. Should the file have grown, the rest follows through a block buffer.
    const size_t want = static_cast<size_t>(size) + (size < INT32_MAX ? 1 : 0);
    content.resize(want);
    size_t have = 0;
    while (have < want) {
      int32_t got = 0;
      if (file.ReadSome(&content[have], static_cast<int32_t>(want - have), &got) != kResultOk || got <= 0)
        break;
      have += static_cast<size_t>(got);
      if (have == static_cast<size_t>(size) && have < want) break;  // a short read at the size: the end
    }
    const bool more = have == want;  // grown, or (at the size limit) not yet known to have ended
    content.resize(have);
    std::unique_ptr<char[]> buf(more ? new char[kBlockSize] : nullptr);
    while (more) {
      int32_t got = 0;
      if (file.ReadSome(buf.get(), kBlockSize, &got) != kResultOk || got == 0) break;
      if (content.size() + static_cast<size_t>(got) > static_cast<size_t>(INT32_MAX))
        return std::string();  // beyond what the file layer handles
      content.append(buf.get(), static_cast<size_t>(got));
    }
  } catch (const std::bad_alloc&) {
    return std::string();
  }
  return content;
}

int32_t WriteWholeFile(const std::string& path, const void* bytes, int32_t length) {
  CFile file;
  int32_t rc = file.Open(path, true, true);
  if (rc != kResultOk) return rc;
  if (length > 0) rc = file.Write(bytes, length);
  const int32_t closed = file.CloseChecked();
  return rc != kResultOk ? rc : closed;
}

int32_t WriteStringToFile(const std::string& path, const std::string& content) {
  if (content.size() > static_cast<size_t>(INT32_MAX)) return kErrFileWrite;
  return WriteWholeFile(path, content.data(), static_cast<int32_t>(content.size()));
}

int32_t CopyFileData(const std::string& source, const std::string& target) {
  std::string from = FindExisting(source);
  if (platform::SameFile(SysPath(from), SysPath(target))) return kResultOk;
  CFile in;
  int32_t rc = in.Open(from, false, false);
  if (rc != kResultOk) return rc;
  COutputFile out;
  rc = out.Create(target);
  if (rc == kResultOk) rc = CopyOpenFiles(in, out);
  if (rc == kResultOk) rc = out.Commit();
  return rc;
}

bool IsFileMissingOrEmpty(const std::string& path) {
  CFile file;
  int64_t size = 0;
  if (file.Open(path, false, false, &size) != kResultOk) return true;
  return size <= 0 || size > INT32_MAX;  // a size out of the file layer's range counts as unreadable
}

int32_t RemoveFile(const std::string& path) {
  return platform::DeleteFile(SysPath(path)) ? kResultOk : kErrFileDelete;
}

int32_t MoveFileReplace(const std::string& source, const std::string& target) {
  const std::string from = SysPath(source), to = SysPath(target);
  if (platform::SameFile(from, to)) return kResultOk;
  if (!platform::IsRegularFile(from)) return kErrFileRename;
  if (CheckOutputPath(to) != kResultOk) return kErrFileOpen;
  if (platform::RenameFile(from, to) == 0) return kResultOk;

  // Another file system (or a rename refused): copy beside the target, then rename over it, so the
  // old target stays until the new data is complete.
  int32_t rc;
  {
    CFile in;
    COutputFile out;
    rc = in.Open(from, false, false);
    if (rc == kResultOk) rc = out.Create(to);
    if (rc == kResultOk) rc = CopyOpenFiles(in, out);
    if (rc == kResultOk) rc = out.Commit();
  }
  if (rc != kResultOk) return kErrFileRename;
  platform::DeleteFile(from);
  return kResultOk;
}

int32_t ReplaceFileVia(const std::string& target, const std::function<int32_t(const std::string& temp)>& write) {
  COutputFile out;
  int32_t rc = out.Create(target);
  if (rc != kResultOk) return rc;
  out.Close();  // written by name
  rc = write(out.TempPath());
  if (rc != kResultOk) return rc;
  return out.Commit();
}

int32_t ReplaceFileContent(const std::string& target, const std::string& content) {
  if (content.size() > static_cast<size_t>(INT32_MAX)) return kErrFileWrite;
  COutputFile out;
  int32_t rc = out.Create(target);
  if (rc == kResultOk) rc = out.Write(content.data(), static_cast<int32_t>(content.size()));
  if (rc == kResultOk) rc = out.Commit();
  return rc;
}

int32_t MakeDirectory(const std::string& path) {
  return platform::MakeFolder(SysPath(path)) ? kResultOk : kErrMakeDirectory;
}

int32_t MakeDirectoryPath(const std::string& path, int start) {
  if (path.empty()) return kResultOk;
  size_t from = start > 0 ? static_cast<size_t>(start) : 0;
  for (size_t i = from; i < path.size(); ++i) {
    if (!IsPathSeparator(path[i])) continue;
    if (i == 0) continue;                     // the root of an absolute path
    if (i == 2 && path[1] == ':') continue;   // the root of a drive
    if (IsPathSeparator(path[i - 1])) continue;  // a doubled separator adds no level
    if (MakeDirectory(path.substr(0, i)) != kResultOk) return kErrMakeDirectory;
  }
  return kResultOk;
}

int32_t MakeDirectoryFromFileName(const std::string& path, int start) {
  return MakeDirectoryPath(GetDirectoryPart(path), start);
}

std::string EnsureFolder(const std::string& folder) {
  if (folder.empty()) return std::string();
  std::string withSlash = AddTrailingSlash(folder);
  if (MakeDirectoryPath(withSlash, 0) != kResultOk) return std::string();
  return withSlash;
}

}  // namespace vexon
