#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/Platform.h"

extern char** environ;

namespace vexon {
namespace platform {

namespace {

// Starts the program (standard streams on /dev/null, standard error on errorFd when that is not -1);
// in its own process group when asked, so that the whole group can be stopped. The program ends when this process ends, however it ends: the
// kernel kills it when its parent goes (and it never starts when the parent is already gone).
// Returns the child's id or -1.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, bool ownGroup, int errorFd) {
  // An embedded NUL would cut an argument short: such a call is refused.
  if (program.empty() || program.find('\0') != std::string::npos) return -1;
  for (const std::string& a : args)
    if (a.find('\0') != std::string::npos) return -1;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // A child that cannot start the program says so through this pipe (closed by a successful exec).
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only calls that are safe after fork() until exec.
    ::close(report[0]);
    const char failed = 1;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent && (!ownGroup || ::setpgid(0, 0) == 0)) {
      // The child's output must not mix with ours: the standard streams go to /dev/null, standard
      // error to the descriptor given for it.
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0 && ::dup2(null, 0) >= 0 && ::dup2(null, 1) >= 0 &&
          ::dup2(errorFd >= 0 ? errorFd : null, 2) >= 0) {
        if (null > 2) ::close(null);
        ::execve(program.c_str(), argv.data(), environ);
      }
    }
    if (::write(report[1], &failed, 1) < 0) ::_exit(127);
    ::_exit(127);
  }
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return -1;
  }
  // Also from this side, so that the group exists before anything is sent to it.
  if (ownGroup) ::setpgid(pid, pid);
  char failed = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &failed, 1);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == 1) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

void ReturnFreeMemory() { ::malloc_trim(0); }

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
  return RunProgram(program, args, -1);
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, int errorFd) {
  const pid_t pid = Spawn(program, args, false, errorFd);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return StatusOf(status);
}

int RunProgramWithin(const std::string& program, const std::vector<std::string>& args, int seconds,
                     bool* timedOut) {
  return RunProgramWithin(program, args, seconds, timedOut, -1);
}

int RunProgramWithin(const std::string& program, const std::vector<std::string>& args, int seconds,
                     bool* timedOut, int errorFd) {
  if (timedOut) *timedOut = false;
  const pid_t pid = Spawn(program, args, true, errorFd);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return StatusOf(status);
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Too long: the program and everything it started are stopped.
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) *timedOut = true;
  return -1;
}

}  // namespace platform
}  // namespace vexon
