// A helper program for the ChildWorker tests, started by the worker like the parser helper.
//   child_worker_probe PARENT THREAD echo     answers a request with its bytes twice; "exit" ends the
//                                            helper (code 3), "hang" never answers, a request
//                                            starting "slow" is answered "done" after 800 ms,
//                                            "broken" answers with a frame no answer can have
//   child_worker_probe PARENT THREAD kill|refuse
//                                            installs the helpers' system-call filter (forbidden calls
//                                            kill the process, or fail) and then tries what a request
//                                            names: "open", "socket", "fork", "exec" or "thread";
//                                            answers "ok" or the error's name
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ChildWorker.h"
#include "platform/SyscallFilter.h"

using vexon::platform::ChildWorker;
using vexon::platform::FilteredCall;

namespace {

constexpr size_t kStackBytes = size_t(16) << 20;

std::string Echo(const std::string& request) {
  if (request == "exit") ::_exit(3);
  if (request == "broken") {
    const char length[8] = {'\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff', '\xff'};
    if (::write(3, length, sizeof length) != sizeof length) ::_exit(4);
    ::pause();
  }
  if (request.compare(0, 4, "hang") == 0) ::pause();
  if (request.compare(0, 4, "slow") == 0) {
    ::usleep(800 * 1000);
    return "done";
  }
  return request + request;
}

std::string Outcome(bool ok) { return ok ? "ok" : errno == EPERM ? "EPERM" : std::strerror(errno); }

std::string Try(const std::string& request) {
  if (request == "open") {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const std::string out = Outcome(fd >= 0);
    if (fd >= 0) ::close(fd);
    return out;
  }
  if (request == "socket") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string out = Outcome(fd >= 0);
    if (fd >= 0) ::close(fd);
    return out;
  }
  if (request == "fork") {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    const std::string out = Outcome(pid > 0);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return out;
  }
  if (request == "exec") {
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    ::execv("/bin/true", argv);
    return Outcome(false);
  }
  if (request == "thread") {
    int seen = 0;
    std::thread t([&] { seen = 1; });
    t.join();
    return seen == 1 ? "ok" : "not run";
  }
  return "unknown request";
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = ChildWorker::EnterHelper(argc, argv);
  if (args.size() != 1) return 64;
  if (args[0] == "echo") ChildWorker::ServeRequests(Echo, kStackBytes, [] { return true; });
  for (const FilteredCall action : {FilteredCall::Kill, FilteredCall::Refuse}) {
    if (args[0] != (action == FilteredCall::Kill ? "kill" : "refuse")) continue;
    ChildWorker::ServeRequests(Try, kStackBytes, [action] { return vexon::platform::InstallSyscallFilter(action); });
  }
  return 64;
}
