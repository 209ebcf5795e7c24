// A helper process that serves requests one at a time, for work that must not be able to take this
// process down with it (a library that may crash or hang on its input).
//
// The helper is a copy of this process made by fork() when the first request comes (or after the
// previous helper died). It talks over one socket only: a request is a block of bytes, the answer is
// a block of bytes. When the helper dies, exceeds the time limit or answers with a broken frame, the
// call reports so and the helper is gone; the next call starts a fresh one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vexon {
namespace platform {

class ChildWorker {
 public:
  // Runs inside the helper for each request; its answer is sent back. It never runs in this process.
  using Handler = std::function<std::string(const std::string& request)>;

  enum class Outcome {
    Ok,
    StartFailed,  // no helper could be made (fork or socket failure)
    Died,         // the helper ended (signal or exit) or broke the protocol before answering
    TimedOut,     // no answer within the limit; the helper was killed
  };

  // stackBytes: stack of the thread the helper serves on (0: the helper's own thread).
  ChildWorker(Handler handler, size_t stackBytes);
  ~ChildWorker();
  ChildWorker(const ChildWorker&) = delete;
  ChildWorker& operator=(const ChildWorker&) = delete;

  // Sends request and waits up to timeoutMs for the whole answer.
  Outcome Call(const std::string& request, std::string* reply, int timeoutMs);
  // The two halves of Call, so that this process can go on while the helper works: Send hands the
  // request over (up to timeoutMs when the helper does not take it), Receive then waits up to
  // timeoutMs for its answer. One request at a time: each Send is followed by its Receive.
  Outcome Send(const std::string& request, int timeoutMs);
  Outcome Receive(std::string* reply, int timeoutMs);
  // Ends the helper (if any); the next Call starts a new one.
  void Stop();
  // Tells the helper (if any) to end at once, without waiting for it; Stop then waits.
  void Kill();
  // Starts the helper now unless one runs (a copy of a small process costs less to make and less to
  // run beside); false when none could be made. Call does this itself when needed.
  bool Start();

  pid_t Pid() const { return pid_; }
  // How the last helper that died ended: its signal number (0 when it exited), and its exit code.
  int LastSignal() const { return lastSignal_; }
  int LastExitCode() const { return lastExit_; }

  // Called in this process as a request is about to be sent, so the helper cannot have answered it
  // (tests use it to kill the helper in the middle of a request).
  std::function<void(ChildWorker&)> m_OnSend;

 private:
  void Reap(bool kill);

  Handler handler_;
  size_t stackBytes_;
  pid_t pid_ = -1;
  int fd_ = -1;
  int lastSignal_ = 0;
  int lastExit_ = 0;
};

}  // namespace platform
}  // namespace vexon
