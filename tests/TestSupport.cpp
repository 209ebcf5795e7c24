/*
 * Gives tests a private place to work, ways to run commands and raw byte access to what those
 * leave on disk. ScratchDir makes the folder, the two run helpers hand back an exit status with
 * the captured output, and TreeSnapshot turns a folder into a map, so that two states of it can be
 * compared with ==. ScratchDir reports failure as an empty string and the run helpers as -1, so
 * callers have to check the result before using it.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

bool HaveFixtures() {
  struct stat st {};
  return ::stat(VEXON_FIXTURES_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Fixture(const std::string& relative) {
  return std::string(VEXON_FIXTURES_DIR) + "/" + relative;
}

std::string ScratchDir(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  // The process id keeps test processes that run at the same time out of each other's folders.
  std::string root = std::string(base && *base ? base : "/tmp") + "/vexon-tests-" +
                     std::to_string(::getpid());
  ::mkdir(root.c_str(), 0755);
  std::string dir = root + "/" + name;
  // Removing first drops what an earlier call with the same name left. The path stands in single
  // quotes, so name must not contain one.
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) return std::string();
  return dir + "/";
}

std::string BinDir() { return std::string(VEXON_BIN_DIR) + "/"; }

std::string ReadFileBytes(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int RunShell(const std::string& command, std::string* out) {
  // The redirection binds to the last command only: in "a; b" the error output of a is not
  // captured.
  std::string full = command + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int status = ::pclose(p);
  if (out) *out = text;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* out,
               long long fileSizeLimit) {
  const std::string path = BinDir() + program;
  // Output goes to an unlinked file, not a pipe, so the parent can wait for the exit first without
  // the child blocking on a full pipe.
  char outName[] = "/tmp/vexon-run-XXXXXX";
  const int outFd = ::mkstemp(outName);
  if (outFd < 0) return -1;
  ::unlink(outName);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    if (fileSizeLimit >= 0) {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(fileSizeLimit);
      ::signal(SIGXFSZ, SIG_IGN);  // kept through exec: a write past the limit fails with EFBIG
      // 125 and 127 reach the caller as ordinary exit statuses: 125 for a limit that could not be
      // set, 127 for a failed exec.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
    }
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) status = -1;
  if (out) {
    out->clear();
    char buf[4096];
    // The child shares this descriptor's offset, which its writes moved, hence the rewind before
    // reading.
    ssize_t n;
    ::lseek(outFd, 0, SEEK_SET);
    while ((n = ::read(outFd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  }
  ::close(outFd);
  if (status >= 0 && WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

std::vector<std::string> ListNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
void SnapshotInto(const std::string& base, const std::string& rel, std::map<std::string, std::string>* tree) {
  for (const std::string& n : ListNames(base + rel)) {
    const std::string r = rel + n;
    struct stat st {};
    // lstat describes the link itself, so a link to a parent folder is recorded and not followed
    // into endless recursion.
    if (::lstat((base + r).c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      // readlink adds no terminating zero, so the returned length delimits the target.
      const ssize_t len = ::readlink((base + r).c_str(), target, sizeof target);
      (*tree)[r] = "<link>" + std::string(target, len > 0 ? static_cast<size_t>(len) : 0);
    } else if (S_ISDIR(st.st_mode)) {
      (*tree)[r] = "<folder>";
      SnapshotInto(base, r + "/", tree);
    } else if (S_ISREG(st.st_mode)) {
      (*tree)[r] = ReadFileBytes(base + r);
    } else {
      (*tree)[r] = "<other>";  // a FIFO, socket or device is never opened
    }
  }
}
}  // namespace

std::map<std::string, std::string> TreeSnapshot(const std::string& folder) {
  std::map<std::string, std::string> tree;
  std::string base = folder;
  // An empty name stays empty and yields an empty map; adding the slash would walk the root
  // folder.
  if (!base.empty() && base.back() != '/') base += '/';
  SnapshotInto(base, "", &tree);
  return tree;
}

}  // namespace testsupport
