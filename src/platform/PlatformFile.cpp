#include "platform/Platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>

namespace vexon {
namespace platform {

namespace {
// A usable name: not empty and without an embedded NUL (which would silently cut the name short).
bool Usable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }
}  // namespace

int OpenFile(const std::string& path, bool write, bool create, int64_t* size) {
  if (!Usable(path)) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK: a FIFO named as a book must not block the open; it is refused below with everything
  // else that is not a regular file (a folder opens read-only and is refused there too). On the
  // regular file that is left the flag changes nothing, so it stays.
  int flags = O_CLOEXEC | O_NONBLOCK | (write ? O_RDWR : O_RDONLY);
  if (create) flags |= O_CREAT | O_TRUNC;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  if (size) *size = st.st_size;
  return fd;
}

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}

int64_t ReadFile(int fd, void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t ReadFileAt(int fd, void* buffer, size_t count, int64_t offset) {
  if (offset < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t n;
  do {
    n = ::pread(fd, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n;
}

bool WriteFile(int fd, const void* buffer, size_t count) {
  const char* p = static_cast<const char*>(buffer);
  while (count > 0) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

int64_t SeekFile(int fd, int64_t distance, int whence) {
  return ::lseek(fd, static_cast<off_t>(distance), whence);
}

int64_t FileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

bool SyncFile(int fd) { return ::fsync(fd) == 0; }

bool CopyFileMode(const std::string& path, int fd) {
  struct stat st {};
  if (!Usable(path) || ::stat(path.c_str(), &st) != 0) return false;
  return ::fchmod(fd, st.st_mode & 07777) == 0;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return Usable(path) && ::stat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return Usable(path) && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return Usable(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& path) {
  if (!Usable(path)) return false;
  return ::unlink(path.c_str()) == 0;
}

int RenameFile(const std::string& from, const std::string& to) {
  if (!Usable(from) || !Usable(to)) return ENOENT;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool MakeFolder(const std::string& path) {
  if (!Usable(path)) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && IsFolder(path);
}

bool RemoveFolder(const std::string& path) { return Usable(path) && ::rmdir(path.c_str()) == 0; }

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  if (!Usable(path)) return false;
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    names->push_back(n);
  }
  ::closedir(d);
  return true;
}

namespace {
bool RemoveTreeAt(const std::string& path, int depth) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  if (depth > 4096) return false;
  std::vector<std::string> names;
  bool ok = ListFolder(path, &names);
  std::string base = path;
  if (base.back() != '/') base += '/';
  for (const std::string& n : names) ok = RemoveTreeAt(base + n, depth + 1) && ok;
  return ::rmdir(path.c_str()) == 0 && ok;
}
}  // namespace

bool RemoveTree(const std::string& path) {
  if (!Usable(path)) return false;
  return RemoveTreeAt(path, 0);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (!Usable(a) || !Usable(b)) return false;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  for (int i = 0; i < 4; ++i) {
    ssize_t n = ::readlink("/proc/self/exe", &buf[0], buf.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
  return std::string();
}

std::string CurrentFolder() {
  std::unique_ptr<char, void (*)(void*)> p(::getcwd(nullptr, 0), ::free);
  return p ? std::string(p.get()) : std::string();
}

}  // namespace platform
}  // namespace vexon
