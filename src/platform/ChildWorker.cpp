#include "platform/ChildWorker.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/LargeStack.h"
#include "platform/Platform.h"
#include "platform/ProgramBeside.h"
#include "platform/SanitizerBuild.h"

// Fuzzing builds: a helper ends with a code of its own after a sanitizer report, so that the fuzzer
// sees the report as its input's (see Reap).
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {
// Set in the helper only.
volatile bool g_inHelper = false;
}  // namespace

// AddressSanitizer builds: an error found inside the helper ends it at once. Its report would go
// nowhere anyway, and the document fails all the same. Fuzzing builds let the report reach the
// fuzzer's error stream instead, and the helper then ends with the same code (see Reap).
extern "C" void __asan_on_error() {
#ifndef VEXON_FUZZ_BUILD
  if (g_inHelper) ::_exit(vexon::platform::ChildWorker::kSanitizerExitCode);
#endif
}

namespace vexon {
namespace platform {

namespace {

// A request and its answer at least this large are followed by handing freed memory back.
constexpr size_t kLargeExchangeBytes = size_t(1) << 20;

// Frames (requests and answers) larger than this are broken.
constexpr uint64_t kMaxFrameBytes = uint64_t(1) << 31;

void PutLength(char* out, uint64_t n) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
}

uint64_t GetLength(const char* in) {
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= uint64_t(static_cast<unsigned char>(in[i])) << (8 * i);
  return n;
}

// ---- helper side: blocking socket ------------------------------------------------------------

bool ReadAll(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t put = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    buf += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

void Serve(int fd, const ChildWorker::Handler& handler) {
  std::string request;
  for (;;) {
    char head[8];
    if (!ReadAll(fd, head, sizeof head)) return;
    const uint64_t n = GetLength(head);
    if (n > kMaxFrameBytes) return;
    request.resize(static_cast<size_t>(n));
    if (!ReadAll(fd, &request[0], request.size())) return;
    std::string reply = handler(request);
    const bool large = request.size() + reply.size() >= kLargeExchangeBytes;
    request.clear();
    request.shrink_to_fit();
    PutLength(head, reply.size());
    if (!WriteAll(fd, head, sizeof head) || !WriteAll(fd, reply.data(), reply.size())) return;
    // A helper waits between requests holding nothing of the last one: the answer goes, and after a
    // large exchange the memory the work took (the parser's tree, which leaves its heap in pieces
    // that the allocator keeps) goes back to the system.
    reply.clear();
    reply.shrink_to_fit();
    if (large) ::malloc_trim(0);
  }
}

#ifdef VEXON_FUZZ_BUILD
void SanitizerDeath() { ::_exit(ChildWorker::kSanitizerExitCode); }
#endif

// The helper's end of the socket, in the helper.
constexpr int kHelperSocket = 3;

// ---- this side: non-blocking socket with a deadline --------------------------------------------

// Milliseconds left before deadline (a monotonic counter value), never below 0.
int MsLeft(uint64_t deadline) {
  uint64_t now = MonotonicCounter();
  if (now >= deadline) return 0;
  return static_cast<int>(std::min<uint64_t>((deadline - now) * 1000 / CounterFrequency() + 1, 1u << 30));
}

// Waits until fd is ready for one of events (or has hung up).
bool WaitFor(int fd, short events, uint64_t deadline, bool* late) {
  for (;;) {
    int left = MsLeft(deadline);
    if (left == 0) {
      *late = true;
      return false;
    }
    struct pollfd p = {fd, events, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {
      *late = true;
      return false;
    }
    if (p.revents & (events | POLLHUP | POLLERR)) return true;
  }
}

// Room made at once for an answer (more grows as it comes): growing a large buffer step by step
// copies it again and again.
constexpr size_t kReserveBytes = size_t(64) << 20;
// Bytes of an answer read in one step.
constexpr size_t kReadBytes = size_t(1) << 18;

}  // namespace

ChildWorker::ChildWorker(std::string program, std::vector<std::string> args)
    : m_strProgram(std::move(program)), m_Args(std::move(args)) {}

ChildWorker::~ChildWorker() { Stop(); }

namespace {

// The helper's environment: nothing but the sanitizer runtimes' settings this process has, with the
// helper's own added after them in sanitizer builds (the later setting holds): it neither looks for
// leaks (a helper is killed, never ends tidily) nor symbolises a report (that would start a program,
// which the helper may not).
std::vector<std::string> HelperEnvironment() {
  struct Setting {
    const char* name;
    const char* more;
  };
  std::vector<std::string> env;
  static const Setting kSettings[] = {{"ASAN_OPTIONS", "detect_leaks=0:symbolize=0"},
                                     {"UBSAN_OPTIONS", "symbolize=0"},
                                     {"TSAN_OPTIONS", "symbolize=0"},
                                     {"LSAN_OPTIONS", nullptr}};
  for (const Setting& s : kSettings) {
    const char* had = ::getenv(s.name);
    std::string value = had ? had : "";
    if (kSanitizerBuild && s.more) value += (value.empty() ? "" : ":") + std::string(s.more);
    if (!value.empty()) env.push_back(std::string(s.name) + "=" + value);
  }
  return env;
}

// Starts the helper program with sock as its descriptor 3 and nothing else open but its standard
// streams (on /dev/null; standard error stays this process's in fuzzing builds, for the sanitizer's
// report). Its first two arguments name this process and this thread. -1 when it cannot start.
pid_t SpawnHelper(const std::string& path, const std::vector<std::string>& args, int sock) {
  std::vector<std::string> argvText = {path, std::to_string(::getpid()), std::to_string(::syscall(SYS_gettid))};
  argvText.insert(argvText.end(), args.begin(), args.end());
  const std::vector<std::string> envText = HelperEnvironment();
  std::vector<char*> argv, envp;
  for (const std::string& a : argvText) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  // Every signal as a new program finds it: default handlers, none blocked.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  bool ok = ::posix_spawnattr_setsigmask(&attr, &none) == 0 && ::posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  ok = ok && ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
       ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
#ifndef VEXON_FUZZ_BUILD
  ok = ok && ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
#endif
  // dup2 onto itself would keep close-on-exec: the caller never passes descriptor 3 itself.
  ok = ok && ::posix_spawn_file_actions_adddup2(&actions, sock, kHelperSocket) == 0 &&
       ::posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocket + 1) == 0;
  pid_t pid = -1;
  if (ok && ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) pid = -1;
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

bool ChildWorker::Start() {
  if (m_nPid > 0) return true;
  if (m_strPath.empty()) m_strPath = ProgramBeside(m_strProgram);
  if (m_strPath.empty()) return false;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  if (sv[1] == kHelperSocket) {
    const int moved = ::fcntl(sv[1], F_DUPFD_CLOEXEC, kHelperSocket + 1);
    ::close(sv[1]);
    sv[1] = moved;
  }
  const pid_t pid = sv[1] >= 0 ? SpawnHelper(m_strPath, m_Args, sv[1]) : -1;
  if (sv[1] >= 0) ::close(sv[1]);
  if (pid < 0) {
    ::close(sv[0]);
    return false;
  }
  m_nPid = pid;
  m_nFd = sv[0];
  return true;
}

std::vector<std::string> ChildWorker::EnterHelper(int argc, char** argv) {
  // The helper ends when the thread that started it ends. That thread may have ended before this
  // line: the helper then belongs to another thread of the same process, or to another process, and
  // no signal would come.
  long parent = 0, thread = 0;
  if (argc < 3 || (parent = std::strtol(argv[1], nullptr, 10)) <= 0 ||
      (thread = std::strtol(argv[2], nullptr, 10)) <= 0) {
    std::fprintf(stderr, "%s: a helper of the converter, started by it\n", argc > 0 ? argv[0] : "helper");
    return {};
  }
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent ||
      ::syscall(SYS_tgkill, parent, thread, 0) != 0)
    ::_exit(71);
  g_inHelper = true;
#ifdef VEXON_FUZZ_BUILD
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SanitizerDeath);
#endif
  ::signal(SIGPIPE, SIG_IGN);
  return std::vector<std::string>(argv + 3, argv + argc);
}

void ChildWorker::ServeRequests(const Handler& handler, size_t stackBytes, const std::function<bool()>& prepare) {
  // One heap for every thread: the C library's heap of a second thread reads a file of the system
  // (/proc/sys/vm/overcommit_memory) the first time it hands memory back, which prepare's filter may
  // forbid by then; the heap of the main thread reads none.
  ::mallopt(M_ARENA_MAX, 1);
  auto serve = [&] {
    if (!prepare()) ::_exit(kPrepareFailedExitCode);
    Serve(kHelperSocket, handler);
  };
  // When the address space is short, a quarter of the stack; failing that, this thread's own.
  if (stackBytes == 0 || !(RunOnLargeStack(stackBytes, serve) || RunOnLargeStack(stackBytes / 4, serve))) serve();
  ::_exit(0);
}

void ChildWorker::Reap(bool kill) {
  m_bBusy = false;
  m_nRequestBytes = 0;
  if (m_nPid <= 0) return;
  if (kill) ::kill(m_nPid, SIGKILL);
  if (m_nFd >= 0) ::close(m_nFd);
  m_nFd = -1;
  int status = 0;
  while (::waitpid(m_nPid, &status, 0) < 0 && errno == EINTR) {
  }
  m_nLastSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  m_nLastExit = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
#ifdef VEXON_FUZZ_BUILD
  // A sanitizer report in the helper is a fault of this process's input: the fuzzer must see it.
  if (m_nLastSignal == 0 && m_nLastExit == kSanitizerExitCode) {
    std::fprintf(stderr, "helper process %d ended after a sanitizer report (exit %d)\n", static_cast<int>(m_nPid),
                 kSanitizerExitCode);
    std::abort();
  }
#endif
  m_nPid = -1;
}

void ChildWorker::Stop() { Reap(true); }

void ChildWorker::Kill() {
  if (m_nPid > 0) ::kill(m_nPid, SIGKILL);
}

ChildWorker::Outcome ChildWorker::Call(const std::string& request, std::string* reply, int timeoutMs) {
  reply->clear();
  const Outcome sent = Send(request, timeoutMs);
  if (sent != Outcome::Ok) return sent;
  return Receive(reply, timeoutMs);
}

namespace {

uint64_t Deadline(int timeoutMs) {
  return MonotonicCounter() + uint64_t(timeoutMs < 0 ? 0 : timeoutMs) * CounterFrequency() / 1000;
}

// Milliseconds more a request gets for each MiB it holds.
constexpr uint64_t kMsPerMiB = 2000;

}  // namespace

int ChildWorker::TimeLimitMs(int timeoutMs, size_t requestBytes) {
  if (timeoutMs <= 0) return timeoutMs;
  const uint64_t more = uint64_t(requestBytes) * kMsPerMiB / (uint64_t(1) << 20);
  return static_cast<int>(std::min<uint64_t>(uint64_t(timeoutMs) + more, INT32_MAX));
}

ChildWorker::Io ChildWorker::ReadExactly(char* buf, size_t n, uint64_t deadline) {
  while (n > 0) {
    const ssize_t got = ::recv(m_nFd, buf, n, MSG_DONTWAIT);
    if (got > 0) {
      buf += got;
      n -= static_cast<size_t>(got);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      bool late = false;
      if (WaitFor(m_nFd, POLLIN, deadline, &late)) continue;
      return late ? Io::Late : Io::Closed;
    }
    return Io::Closed;
  }
  return Io::Ok;
}

ChildWorker::Io ChildWorker::WriteExactly(const char* buf, size_t n, uint64_t deadline) {
  while (n > 0) {
    const ssize_t put = ::send(m_nFd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      buf += put;
      n -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      bool late = false;
      if (WaitFor(m_nFd, POLLOUT, deadline, &late)) continue;
      return late ? Io::Late : Io::Closed;
    }
    return Io::Closed;
  }
  return Io::Ok;
}

ChildWorker::Outcome ChildWorker::Send(const std::string& request, int timeoutMs) {
  if (m_bBusy) Stop();
  if (m_nPid <= 0 && !Start()) return Outcome::StartFailed;
  const uint64_t deadline = Deadline(TimeLimitMs(timeoutMs, request.size()));
  if (m_OnSend) m_OnSend(*this);
  char head[8];
  PutLength(head, request.size());
  // The helper reads the request whole before it writes anything: only its taking more is waited for.
  Io io = WriteExactly(head, sizeof head, deadline);
  if (io == Io::Ok) io = WriteExactly(request.data(), request.size(), deadline);
  if (io != Io::Ok) {
    Reap(true);
    return io == Io::Late ? Outcome::TimedOut : Outcome::Died;
  }
  m_bBusy = true;
  m_nRequestBytes = request.size();
  return Outcome::Ok;
}

bool ChildWorker::Answering() const {
  if (!m_bBusy || m_nFd < 0) return true;
  struct pollfd p = {m_nFd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

ChildWorker::Outcome ChildWorker::Receive(std::string* reply, int timeoutMs) {
  reply->clear();
  if (m_nPid <= 0 || !m_bBusy) return Outcome::Died;
  const uint64_t deadline = Deadline(TimeLimitMs(timeoutMs, m_nRequestBytes));
  char head[8];
  Io io = ReadExactly(head, sizeof head, deadline);
  const uint64_t n = io == Io::Ok ? GetLength(head) : 0;
  if (n > kMaxFrameBytes) io = Io::Closed;  // a broken frame
  if (io == Io::Ok) {
    reply->reserve(static_cast<size_t>(std::min<uint64_t>(n, kReserveBytes)));
    while (io == Io::Ok && reply->size() < n) {
      const size_t at = reply->size();
      const size_t step = static_cast<size_t>(std::min<uint64_t>(n - at, kReadBytes));
      reply->resize(at + step);
      io = ReadExactly(&(*reply)[at], step, deadline);
    }
  }
  if (io == Io::Ok) {
    m_bBusy = false;
    m_nRequestBytes = 0;
    return Outcome::Ok;
  }
  reply->clear();
  // Wait for a helper that has already gone to report how it ended; a late one is killed.
  Reap(true);
  return io == Io::Late ? Outcome::TimedOut : Outcome::Died;
}

}  // namespace platform
}  // namespace vexon
