// Starting outside programs: the converter (waited for, cancellable) and shell helpers (not waited for).
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vexongui {

class IProcessRunner {
 public:
  virtual ~IProcessRunner() = default;
  // Runs argv[0] with the arguments in folder cwd and waits for it. Returns the exit status, or -1
  // when it could not be started, ended by a signal, or the runner was cancelled.
  virtual int Run(const std::vector<std::string>& argv, const std::string& cwd) = 0;
  // Ends the running program (if any) and makes every later Run return -1 at once.
  virtual void Cancel() = 0;
};

// posix_spawn with an argument vector: no shell, no quoting. Output goes to /dev/null.
class CPosixRunner : public IProcessRunner {
 public:
  int Run(const std::vector<std::string>& argv, const std::string& cwd) override;
  void Cancel() override;

 private:
  std::mutex m_lock;
  pid_t m_child = -1;
  bool m_cancelled = false;
};

// An argument that starts with '-' would read as an option: "./" is put in front of it.
std::string SafePathArgument(const std::string& path);

// Starts a program found on PATH with an argument vector and does not wait for it (it is reaped
// later). False when it could not be started.
bool StartDetached(const std::vector<std::string>& argv);
// Reaps programs started by StartDetached that have ended.
void ReapDetached();

}  // namespace vexongui
