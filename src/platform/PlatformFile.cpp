/*
 * Wraps Linux file-system calls and reports failure through return values, turning away a path
 * with an embedded NUL before a system call sees it. The opening functions hand out plain
 * descriptors, which the caller owns and has to close. New names come from RandomPart and are
 * claimed by a call that fails when the name exists, so CreateUniqueFile and MakeUniqueFolder
 * simply try another one; CreateUnnamedFile falls back on the former. The only state kept between
 * calls is RandomPart's atomic counter.
 */
#include "platform/Platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>

namespace vexon {
namespace platform {

namespace {
// A usable name: not empty and without an embedded NUL (which would silently cut the name short).
bool Usable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

// Eight random letters and digits for a new name.
std::string RandomPart() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  unsigned char bytes[8] = {};
  // GRND_NONBLOCK makes the call fail rather than wait while the kernel's random source is not
  // ready yet; time, process id and counter then supply the bytes. Uniqueness does not rest on
  // them, since the callers create with an exclusive call.
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // The counter separates calls that read the same clock value in one process, the process id
    // those in different processes.
    uint64_t v = (static_cast<uint64_t>(ts.tv_nsec) << 20) ^ static_cast<uint64_t>(::getpid()) ^
                 (++counter * 0x9E3779B97F4A7C15ull);
    // The shift comes before the byte is taken: the first byte is bits 7 to 14 of v, the second
    // bits 14 to 21, and so on.
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(v >>= 7);
  }
  std::string out;
  // The subtraction leaves out the array's closing NUL, so the index runs from 0 to 61: byte 61
  // gives '9' and byte 62 wraps round to 'a'.
  for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

void FillInfo(const struct stat& st, FileInfo* info) {
  info->mode = st.st_mode & 07777;
  info->uid = st.st_uid;
  info->gid = st.st_gid;
  info->links = st.st_nlink;
  info->device = st.st_dev;
  info->inode = st.st_ino;
}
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
  if (create) flags |= O_CREAT | O_TRUNC | O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st {};
  // The check is made on the descriptor, not on the path, so it describes the very file that was
  // opened even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  if (size) *size = st.st_size;
  return fd;
}

int CreateNewFile(const std::string& path, unsigned mode) {
  if (!Usable(path)) {
    errno = ENOENT;
    return -1;
  }
  int fd;
  do {
    // O_EXCL makes the test for an existing name and the creation one step, so of two processes
    // trying the same name only one succeeds.
    fd = ::open(path.c_str(), O_CLOEXEC | O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int CreateUniqueFile(const std::string& prefix, const std::string& suffix, std::string* path, unsigned mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + RandomPart() + suffix;
    int fd = CreateNewFile(name, mode);
    if (fd >= 0) {
      if (path) *path = name;
      return fd;
    }
    // Only a taken name is worth another try; an error such as a missing folder would come back
    // for the next name too.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int CreateUnnamedFile(const std::string& folder) {
  if (!Usable(folder)) {
    errno = ENOENT;
    return -1;
  }
#ifdef O_TMPFILE
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // Any failure here, not just a missing feature, leads on to the named file below.
  if (fd >= 0) return fd;
#endif
  std::string prefix = folder;
  if (prefix.back() != '/') prefix += '/';
  std::string name;
  const int made = CreateUniqueFile(prefix + "unnamed-", "", &name, 0600);
  if (made < 0) return -1;
  // Removing the name leaves the file itself alive for as long as the descriptor is open.
  if (::unlink(name.c_str()) != 0) {
    ::close(made);
    return -1;
  }
  return made;
}

int OpenLockedFile(const std::string& path) {
  struct stat st {};
  if (!Usable(path)) {
    errno = ENOENT;
    return -1;
  }
  // Looks before opening, because merely opening a device or FIFO can have effects. A missing file
  // passes, and the open below creates it.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = EEXIST;
    return -1;
  }
  int fd;
  do {
    // There is no O_TRUNC here: it would empty the file before the lock is held, destroying what
    // another process is writing.
    fd = ::open(path.c_str(), O_CLOEXEC | O_NONBLOCK | O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // The order matters: the type is checked again in case the name changed after lstat, then the
  // lock is taken, and only its holder reaches ftruncate.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !LockFile(fd) || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool LockFile(int fd) {
  int rc;
  do {
    // LOCK_NB gives an immediate failure instead of a wait. The lock belongs to the open file, so
    // it ends when the last descriptor for that opening is closed.
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool CloseFile(int fd) {
  // A descriptor that was never opened counts as closed, so callers may pass on a -1.
  if (fd < 0) return true;
  // Linux releases the descriptor even when close reports EINTR: it is never closed twice.
  return ::close(fd) == 0;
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
    // Without progress the loop would never end, so a write of zero bytes is a failure.
    if (n == 0) return false;
    // If 4 of 10 bytes were taken, p moves on by 4 and the next round writes the remaining 6.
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

bool GetFileInfo(const std::string& path, bool follow, FileInfo* info) {
  struct stat st {};
  if (!Usable(path) || (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool GetOpenFileInfo(int fd, FileInfo* info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool ApplyModeAndOwner(int fd, const FileInfo& info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  // Owner first: a change of owner clears set-id bits, which the mode then gives back.
  if (st.st_uid != info.uid && ::fchown(fd, static_cast<uid_t>(info.uid), static_cast<gid_t>(-1)) != 0) {
    // Not allowed (another user's file): the new file stays this process's own.
  }
  if (st.st_gid != info.gid && ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(info.gid)) != 0) {
    // A group the process is not a member of: the group stays.
  }
  return ::fchmod(fd, static_cast<mode_t>(info.mode)) == 0;
}

EntryKind GetEntryKind(const std::string& path) {
  struct stat st {};
  // Every lstat failure gives kMissing, including a folder on the way that may not be searched.
  if (!Usable(path) || ::lstat(path.c_str(), &st) != 0) return EntryKind::kMissing;
  if (S_ISREG(st.st_mode)) return EntryKind::kRegular;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

std::string ResolvePath(const std::string& path) {
  if (!Usable(path)) return std::string();
  // realpath allocates its result with malloc, hence free as the deleter; the text is copied out
  // before that runs.
  std::unique_ptr<char, void (*)(void*)> p(::realpath(path.c_str(), nullptr), ::free);
  return p ? std::string(p.get()) : std::string();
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
  // EEXIST is also reported when a file has the name, so the kind is checked. IsFolder follows
  // links, so a link to a folder is accepted.
  return errno == EEXIST && IsFolder(path);
}

std::string MakeUniqueFolder(const std::string& prefix) {
  // Only the NUL is checked, since an empty prefix still gives a usable name, made in the current
  // folder.
  if (prefix.find('\0') != std::string::npos) return std::string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + RandomPart();
    if (::mkdir(name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) return std::string();
  }
  return std::string();
}

bool RemoveFolder(const std::string& path) { return Usable(path) && ::rmdir(path.c_str()) == 0; }

bool ListFolder(const std::string& path, std::vector<std::string>* names) {
  names->clear();
  if (!Usable(path)) return false;
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  while (struct dirent* e = ::readdir(d)) {
    // The name is copied because the next readdir may overwrite the entry.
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
  // An entry that vanished after its folder was listed counts as removed.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  // lstat does not follow links, so a link to a folder takes this branch and its target stays
  // untouched.
  if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
  // Bounds the recursion, and with it the stack used, on extremely deep trees.
  if (depth > 4096) return false;
  std::vector<std::string> names;
  // The whole list is read and the folder closed before descending, so no descriptor stays open
  // per level.
  bool ok = ListFolder(path, &names);
  std::string base = path;
  if (base.back() != '/') base += '/';
  // The call stands before "&& ok" so that the remaining entries are still removed after one has
  // failed.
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
  // stat follows links, so a link and its target count as the same file.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  for (int i = 0; i < 4; ++i) {
    ssize_t n = ::readlink("/proc/self/exe", &buf[0], buf.size());
    if (n < 0) return std::string();
    // readlink cuts a long path silently and adds no NUL, so a full buffer may hold only part of
    // it. With PATH_MAX at 4096, a result of 4096 bytes leads to another try with 8192.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
  return std::string();
}

std::string CurrentFolder() {
  // Given a null buffer and size 0, getcwd allocates as much as the path needs, and free releases
  // it.
  std::unique_ptr<char, void (*)(void*)> p(::getcwd(nullptr, 0), ::free);
  return p ? std::string(p.get()) : std::string();
}

}  // namespace platform
}  // namespace vexon
