/*
 * Creates, deletes, reads and replaces files and folders, and works out the user's folders from
 * the environment. FindUserFolders checks HOME first, then derives the config folder, and only
 * then can look there for user-dirs.dirs, which it reads through LoadTextFile. Failures come back
 * as return values: a code, false or an empty string. No state is kept between calls.
 */
#include "GuiFiles.h"

#include "platform/Platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vexongui {

// Each separator ends one level, so the appended '/' makes the last level count too. "/a//b"
// becomes "/a//b/": index 2 creates "/a", index 3 is skipped as a repeat, index 5 creates "/a//b".
int MakeDirs(std::string path) {
  if (path.empty()) return 0;
  if (path.back() != '/') path.push_back('/');
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    // The leading '/' is the root, and repeated separators name no new level.
    if (i == 0 || path[i - 1] == '/') continue;
    if (!vexon::platform::MakeFolder(path.substr(0, i))) return -1;
  }
  return 0;
}

bool DeleteFolderTree(const std::string& path) {
  if (path.empty()) return false;
  // Trailing slashes must go first, because lstat on "link/" would resolve the link and report its
  // target as a folder.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Only a real folder is emptied: a link to one is left alone, and nothing below is followed.
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return vexon::platform::RemoveTree(folder) && !vexon::platform::PathExists(folder);
}

std::string LoadTextFile(const std::string& path, size_t maxBytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat st;
  // The open descriptor is tested, not the path, so the file checked is the one that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::string();
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Tested before the append: exactly maxBytes is accepted, one byte more gives "" instead of a
    // cut text.
    if (out.size() + static_cast<size_t>(got) > maxBytes) {
      out.clear();
      break;
    }
    out.append(buf, static_cast<size_t>(got));
  }
  close(fd);
  return out;
}

int SaveTextFile(const std::string& path, const std::string& text) {
  // The process id keeps two running programs from writing the same temporary file.
  const std::string tmp = path + ".tmp" + std::to_string(getpid());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += static_cast<size_t>(put);
  }
  // The data is flushed before the rename, so the final name does not come to stand for contents
  // still unwritten.
  const bool ok = done == text.size() && fsync(fd) == 0;
  // close comes first in the condition so the descriptor is released on each path; if anything
  // failed before, rename is not reached and the old file stays.
  if (close(fd) != 0 || !ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return -3;
  }
  return 0;
}

namespace {
std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from user-dirs.dirs; "" when absent or unusable.
std::string DocumentsFromUserDirs(const std::string& config, const std::string& home) {
  const std::string text = LoadTextFile(config + "/user-dirs.dirs", 1u << 20);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    size_t s = line.find_first_not_of(" \t");
    if (s == std::string::npos || line.compare(s, key.size(), key) != 0) continue;
    std::string value = line.substr(s + key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    // The length test keeps a single quote character from passing as both the opening and the
    // closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // With home "/home/u", "$HOME/Docs" becomes "/home/u/Docs", while "$HOME/" is trimmed to
    // "/home/u" below and then skipped.
    if (value.compare(0, 5, "$HOME") == 0) {
      value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    if (value == home) continue;  // "documents = home" means the folder is switched off
    return value;
  }
  return std::string();
}

std::string XdgFolder(const char* var, const std::string& fallback) {
  const std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return v;  // relative values are invalid and ignored
  return fallback;
}
}  // namespace

bool FindUserFolders(UserFolders* out, std::string* tried) {
  std::string home = Env("HOME");
  // Stored before trimming, so the caller gets HOME exactly as it was set.
  if (tried) *tried = home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // Returns before *out is touched, so a failure leaves the caller's folders as they were.
  if (home.empty() || home[0] != '/' || !IsFolder(home)) return false;
  out->config = XdgFolder("XDG_CONFIG_HOME", home + "/.config");
  out->cache = XdgFolder("XDG_CACHE_HOME", home + "/.cache");
  std::string docs = DocumentsFromUserDirs(out->config, home);
  out->documents = docs.empty() ? home + "/Documents" : docs;
  return true;
}

std::string ProgramPath() { return vexon::platform::ExecutablePath(); }

// "/a/b.txt" gives "/a", but "/b.txt" gives "", the same as a name without any separator.
std::string FolderOf(const std::string& path) {
  const size_t p = path.rfind('/');
  return p == std::string::npos ? std::string() : path.substr(0, p);
}

bool IsFolder(const std::string& path) { return vexon::platform::IsFolder(path); }

// lstat does not follow links, so a dangling link counts as existing.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace vexongui
