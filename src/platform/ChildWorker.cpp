#include "platform/ChildWorker.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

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

// Writes head and body with as few calls as the socket allows.
bool WriteAll(int fd, const char* head, size_t headSize, const char* body, size_t bodySize) {
  while (headSize + bodySize > 0) {
    struct iovec iov[2] = {{const_cast<char*>(head), headSize}, {const_cast<char*>(body), bodySize}};
    struct msghdr msg = {};
    msg.msg_iov = headSize > 0 ? iov : iov + 1;
    msg.msg_iovlen = headSize > 0 ? 2 : 1;
    ssize_t put = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    size_t done = static_cast<size_t>(put);
    const size_t fromHead = std::min(done, headSize);
    head += fromHead;
    headSize -= fromHead;
    done -= fromHead;
    body += done;
    bodySize -= done;
  }
  return true;
}

void Serve(int fd, const ChildWorker::Handler& handler) {
  // A request's length and its first bytes usually come in one read.
  std::vector<char> first(size_t(1) << 16);
  for (;;) {
    ssize_t got;
    do {
      got = ::recv(fd, first.data(), first.size(), 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;
    size_t have = static_cast<size_t>(got);
    if (have < 8 && !ReadAll(fd, first.data() + have, 8 - have)) return;
    if (have < 8) have = 8;
    const uint64_t n = GetLength(first.data());
    // This side sends one request at a time: no bytes beyond this one's can have come.
    if (n > kMaxFrameBytes || have - 8 > n) return;
    std::string request(first.data() + 8, have - 8);
    if (n > request.size()) {
      const size_t at = request.size();
      request.resize(static_cast<size_t>(n));
      if (!ReadAll(fd, &request[at], request.size() - at)) return;
    }
    const std::string reply = handler(request);
    char head[8];
    PutLength(head, reply.size());
    if (!WriteAll(fd, head, sizeof head, reply.data(), reply.size())) return;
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

Io SendAll(int fd, const char* head, size_t headSize, const char* body, size_t bodySize, uint64_t deadline) {
  while (headSize + bodySize > 0) {
    struct iovec iov[2] = {{const_cast<char*>(head), headSize}, {const_cast<char*>(body), bodySize}};
    struct msghdr msg = {};
    msg.msg_iov = headSize > 0 ? iov : iov + 1;
    msg.msg_iovlen = headSize > 0 ? 2 : 1;
    ssize_t put = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      size_t done = static_cast<size_t>(put);
      const size_t fromHead = std::min(done, headSize);
      head += fromHead;
      headSize -= fromHead;
      done -= fromHead;
      body += done;
      bodySize -= done;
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

// Reads exactly n bytes into buf.
Io RecvAll(int fd, char* buf, size_t n, uint64_t deadline) {
  while (n > 0) {
    ssize_t got = ::recv(fd, buf, n, MSG_DONTWAIT);
    if (got > 0) {
      buf += got;
      n -= static_cast<size_t>(got);
      continue;
    }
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

// Reads one answer: its length, then its bytes, filled in as they come (never more room than the
// bytes that have come, whatever length the helper announced).
Io RecvFrame(int fd, std::string* out, uint64_t deadline) {
  char head[8];
  Io io = RecvAll(fd, head, sizeof head, deadline);
  if (io != Io::Ok) return io;
  const uint64_t n = GetLength(head);
  if (n > kMaxFrameBytes) return Io::Closed;
  const size_t kChunk = size_t(1) << 20;
  out->clear();
  while (out->size() < n) {
    const size_t at = out->size();
    out->resize(at + std::min<size_t>(n - at, kChunk));
    io = RecvAll(fd, &(*out)[at], out->size() - at, deadline);
    if (io != Io::Ok) return io;
  }
  return Io::Ok;
}

}  // namespace

ChildWorker::ChildWorker(Handler handler, size_t stackBytes) : handler_(std::move(handler)), stackBytes_(stackBytes) {}

ChildWorker::~ChildWorker() { Stop(); }

bool ChildWorker::Start() {
  if (pid_ > 0) return true;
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

void ChildWorker::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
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

}  // namespace

ChildWorker::Outcome ChildWorker::Send(const std::string& request, int timeoutMs) {
  if (pid_ <= 0 && !Start()) return Outcome::StartFailed;
  const uint64_t deadline = Deadline(timeoutMs);
  if (m_OnSend) m_OnSend(*this);
  char head[8];
  PutLength(head, request.size());
  const Io io = SendAll(fd_, head, sizeof head, request.data(), request.size(), deadline);
  if (io == Io::Ok) return Outcome::Ok;
  Reap(true);
  return io == Io::Late ? Outcome::TimedOut : Outcome::Died;
}

ChildWorker::Outcome ChildWorker::Receive(std::string* reply, int timeoutMs) {
  reply->clear();
  if (pid_ <= 0) return Outcome::Died;
  const Io io = RecvFrame(fd_, reply, Deadline(timeoutMs));
  if (io == Io::Ok) return Outcome::Ok;
  reply->clear();
  // Wait for a helper that has already gone to report how it ended; a late one is killed.
  Reap(true);
  return io == Io::Late ? Outcome::TimedOut : Outcome::Died;
}

}  // namespace platform
}  // namespace vexon
