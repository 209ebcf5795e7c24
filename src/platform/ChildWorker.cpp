#include "platform/ChildWorker.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/LargeStack.h"
#include "platform/Platform.h"

// Sanitizer builds: a fault found inside the helper must not run this process's handlers there
// (a fuzzer, for one, would report the helper's input as its own crash).
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {
// Set in the helper only.
volatile bool g_inHelper = false;
}  // namespace

// AddressSanitizer builds: an error found inside the helper ends it at once. Its report (symbolised
// first, which can take a minute) would go nowhere anyway, and the document fails all the same.
extern "C" void __asan_on_error() {
  if (g_inHelper) ::_exit(86);
}

namespace vexon {
namespace platform {

namespace {

// Answers larger than this are a broken frame.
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
  for (;;) {
    char head[8];
    if (!ReadAll(fd, head, sizeof head)) return;
    const uint64_t n = GetLength(head);
    if (n > kMaxFrameBytes) return;
    std::string request(static_cast<size_t>(n), '\0');
    if (n > 0 && !ReadAll(fd, &request[0], request.size())) return;
    const std::string reply = handler(request);
    PutLength(head, reply.size());
    if (!WriteAll(fd, head, sizeof head) || !WriteAll(fd, reply.data(), reply.size())) return;
  }
}

[[noreturn]] void RunHelper(int fd, const ChildWorker::Handler& handler, size_t stackBytes) {
  g_inHelper = true;
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
  // Only the socket stays open: standard streams on /dev/null, every other inherited descriptor closed.
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  if (fd != 3) {
    if (::dup2(fd, 3) < 0) ::_exit(70);
    fd = 3;
  }
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  ::signal(SIGPIPE, SIG_IGN);
  auto serve = [&] { Serve(fd, handler); };
  // When the address space is short, a quarter of the stack; failing that, this thread's own.
  if (stackBytes == 0 || !(RunOnLargeStack(stackBytes, serve) || RunOnLargeStack(stackBytes / 4, serve))) serve();
  ::_exit(0);
}

// ---- this side: non-blocking socket with a deadline --------------------------------------------

// Milliseconds left before deadline (a monotonic counter value), never below 0.
int MsLeft(uint64_t deadline) {
  uint64_t now = MonotonicCounter();
  if (now >= deadline) return 0;
  return static_cast<int>(std::min<uint64_t>((deadline - now) * 1000 / CounterFrequency() + 1, 1u << 30));
}

enum class Io { Ok, Closed, Late };

Io Wait(int fd, short events, uint64_t deadline) {
  for (;;) {
    int left = MsLeft(deadline);
    if (left == 0) return Io::Late;
    struct pollfd p = {fd, events, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Io::Closed;
    if (r == 0) return Io::Late;
    if (p.revents & (events | POLLHUP | POLLERR)) return Io::Ok;
  }
}

Io SendAll(int fd, const char* buf, size_t n, uint64_t deadline) {
  while (n > 0) {
    ssize_t put = ::send(fd, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      buf += put;
      n -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Io w = Wait(fd, POLLOUT, deadline);
      if (w != Io::Ok) return w;
      continue;
    }
    return Io::Closed;
  }
  return Io::Ok;
}

// Room made at once for an answer (more grows as it comes): growing a large buffer step by step
// copies it again and again.
constexpr size_t kReserveBytes = size_t(64) << 20;

Io RecvAll(int fd, std::string* out, size_t n, uint64_t deadline) {
  const size_t kChunk = 1 << 16;
  out->reserve(out->size() + std::min(n, kReserveBytes));
  while (n > 0) {
    const size_t at = out->size();
    const size_t want = std::min(n, kChunk);
    out->resize(at + want);
    ssize_t got = ::recv(fd, &(*out)[at], want, MSG_DONTWAIT);
    if (got > 0) {
      out->resize(at + static_cast<size_t>(got));
      n -= static_cast<size_t>(got);
      continue;
    }
    out->resize(at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Io w = Wait(fd, POLLIN, deadline);
      if (w != Io::Ok) return w;
      continue;
    }
    return Io::Closed;
  }
  return Io::Ok;
}

}  // namespace

ChildWorker::ChildWorker(Handler handler, size_t stackBytes) : handler_(std::move(handler)), stackBytes_(stackBytes) {}

ChildWorker::~ChildWorker() { Stop(); }

bool ChildWorker::Start() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return false;
  }
  if (pid == 0) {
    ::close(sv[0]);
    RunHelper(sv[1], handler_, stackBytes_);
  }
  ::close(sv[1]);
  pid_ = pid;
  fd_ = sv[0];
  return true;
}

void ChildWorker::Reap(bool kill) {
  if (pid_ <= 0) return;
  if (kill) ::kill(pid_, SIGKILL);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  lastSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  lastExit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  pid_ = -1;
}

void ChildWorker::Stop() { Reap(true); }

ChildWorker::Outcome ChildWorker::Call(const std::string& request, std::string* reply, int timeoutMs) {
  reply->clear();
  if (pid_ <= 0 && !Start()) return Outcome::StartFailed;
  const uint64_t deadline = MonotonicCounter() + uint64_t(timeoutMs < 0 ? 0 : timeoutMs) * CounterFrequency() / 1000;
  char head[8];
  PutLength(head, request.size());
  Io io = SendAll(fd_, head, sizeof head, deadline);
  if (io == Io::Ok && m_OnSend) m_OnSend(*this);
  if (io == Io::Ok) io = SendAll(fd_, request.data(), request.size(), deadline);
  std::string lengthBytes;
  if (io == Io::Ok) io = RecvAll(fd_, &lengthBytes, sizeof head, deadline);
  if (io == Io::Ok) {
    const uint64_t n = GetLength(lengthBytes.data());
    if (n > kMaxFrameBytes) io = Io::Closed;
    else io = RecvAll(fd_, reply, static_cast<size_t>(n), deadline);
  }
  if (io == Io::Ok) return Outcome::Ok;
  reply->clear();
  // Wait for a helper that has already gone to report how it ended; a late one is killed.
  Reap(true);
  return io == Io::Late ? Outcome::TimedOut : Outcome::Died;
}

}  // namespace platform
}  // namespace vexon
