/*
 * Starts outside programs with posix_spawn, either waited for or left to run. CPosixRunner::Run
 * blocks until its child ends, while Cancel, called from another thread, kills the child through
 * the pid shared under m_lock. StartDetached instead records its pids in a global list, which
 * ReapDetached goes through without blocking.
 */
#include "ProcessRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace vexongui {

namespace {
// The pointers refer to the strings in argv, which must stay alive and unchanged until the spawn
// returns. The closing null marks the end of the list.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::mutex g_detachedLock;
std::vector<pid_t> g_detached;
}  // namespace

int CPosixRunner::Run(const std::vector<std::string>& argv, const std::string& cwd) {
  if (argv.empty()) return -1;
  std::vector<char*> args = ArgvPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // The converter leads a process group of its own: Cancel ends it with every helper it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own pid becomes its group id, which is why Cancel can signal
  // -m_child.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  {
    // Check, spawn and storing the pid share one lock, so a Cancel comes either before, and
    // nothing starts, or after, and finds the pid to kill.
    std::lock_guard<std::mutex> g(m_lock);
    if (m_cancelled) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return -1;
    }
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ) != 0) pid = -1;
    m_child = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (pid <= 0) return -1;
  int status = 0;
  pid_t got;
  // Waits without the lock; holding it would block Cancel until the program had ended by itself.
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_child = -1;
  }
  if (got != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void CPosixRunner::Cancel() {
  std::lock_guard<std::mutex> g(m_lock);
  m_cancelled = true;
  if (m_child > 0) kill(-m_child, SIGKILL);  // the whole group; the converter is reaped by the waiting Run
}

std::string SafePathArgument(const std::string& path) {
  if (!path.empty() && path[0] == '-') return "./" + path;
  return path;
}

bool StartDetached(const std::vector<std::string>& argv) {
  // Reaping at each start keeps ended helpers from piling up as zombies.
  ReapDetached();
  if (argv.empty()) return false;
  std::vector<char*> args = ArgvPointers(argv);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  std::lock_guard<std::mutex> g(g_detachedLock);
  g_detached.push_back(pid);
  return true;
}

void ReapDetached() {
  std::lock_guard<std::mutex> g(g_detachedLock);
  for (size_t i = 0; i < g_detached.size();) {
    // 0 means still running. A pid (reaped just now) or -1 (nothing to wait for) both drop the
    // entry, and i then stays, since the next entry has moved into its place.
    if (waitpid(g_detached[i], nullptr, WNOHANG) != 0) {
      g_detached.erase(g_detached.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace vexongui
