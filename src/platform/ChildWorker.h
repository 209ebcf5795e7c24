// A helper process that serves one request at a time, for work that must not be able to take this
// process down with it (a library that may crash or hang on its input).
//
// The helper is a program of ours, found beside this code (ProgramBeside) and started with
// posix_spawn (safe from a process with many threads) when the first request comes, or after the
// previous helper died. It gets nothing of this process but one socket (its standard streams are on
// /dev/null, no other descriptor is open, its environment holds the sanitizer settings alone): a
// request is a block of bytes, the answer is a block of bytes. When the helper dies, exceeds the time
// limit or answers with a broken frame, the call reports so and the helper is gone; the next request
// starts a fresh one.
//
// A helper ends with the thread that started it (the kernel kills it when that thread ends, however
// it ends), and with Stop or the worker's end before that. A worker must therefore be started from a
// thread that outlives it: a job makes its helpers on its own thread and ends them before it returns.
//
// The helper program's main calls EnterHelper first and ServeRequests with its handler then.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexon {
namespace platform {

class ChildWorker {
 public:
  // Runs inside the helper for each request; its answer is sent back.
  using Handler = std::function<std::string(const std::string& request)>;

  enum class Outcome {
    Ok,
    StartFailed,  // no helper could be started (no program, no socket, no process)
    Died,         // the helper ended (signal or exit) or broke the protocol before answering
    TimedOut,     // no answer within the limit; the helper was killed
  };

  // program: the helper program's file name, found beside this code; args: its arguments (what it is
  // to serve).
  ChildWorker(std::string program, std::vector<std::string> args);
  ~ChildWorker();
  ChildWorker(const ChildWorker&) = delete;
  ChildWorker& operator=(const ChildWorker&) = delete;

  // Every timeoutMs below is the limit for a small request; a large one gets more, in proportion to
  // its size (TimeLimitMs), since the helper's work on a sound request grows with it.
  // Sends request and waits up to timeoutMs for the whole answer.
  Outcome Call(const std::string& request, std::string* reply, int timeoutMs);
  // The two halves of Call, so that this process can go on while the helper works. Send hands the
  // request over whole (up to timeoutMs when the helper does not take it); a request still in flight
  // is given up first, its helper stopped. Receive waits up to timeoutMs for the answer.
  Outcome Send(const std::string& request, int timeoutMs);
  Outcome Receive(std::string* reply, int timeoutMs);
  // A request was sent and its answer not yet received.
  bool Busy() const { return m_bBusy; }
  // The helper has begun to answer the request in flight, or has gone: Receive will not wait for its
  // work. Never waits.
  bool Answering() const;
  // Ends the helper (if any); the next request starts a new one.
  void Stop();
  // Tells the helper (if any) to end at once, without waiting for it; Stop then waits.
  void Kill();
  // Starts the helper now unless one runs, so that it gets ready while this process goes on; false
  // when none could be started. Send does this itself when needed.
  bool Start();

  // The limit for a request of this many bytes: timeoutMs and 2 s more for each MiB. A parse of a
  // sound page takes a small fraction of that even on a busy machine, so a large valid book is not
  // stopped because the machine is loaded, while a page that makes the helper hang is still stopped.
  static int TimeLimitMs(int timeoutMs, size_t requestBytes);

  pid_t Pid() const { return m_nPid; }
  // How the last helper that died ended: its signal number (0 when it exited), and its exit code.
  int LastSignal() const { return m_nLastSignal; }
  int LastExitCode() const { return m_nLastExit; }

  // ---- inside the helper program ----
  // First thing in the helper's main: makes the helper end with the thread that started it (and ends
  // it at once when that thread has already gone), ignores SIGPIPE, and returns the arguments given to
  // the worker (empty, and a message on standard error, when the program was not started by a worker).
  static std::vector<std::string> EnterHelper(int argc, char** argv);
  // Serves requests with handler until the worker closes the socket, then ends the process. The
  // handler runs on a thread with a stack of stackBytes (0: the main thread's). prepare runs on that
  // thread before the first request is read (a filter that must come after the thread is made); when
  // it returns false the helper ends without serving.
  [[noreturn]] static void ServeRequests(const Handler& handler, size_t stackBytes,
                                         const std::function<bool()>& prepare);
  // How a helper ends when prepare fails, and after a sanitizer report.
  static constexpr int kPrepareFailedExitCode = 72;
  static constexpr int kSanitizerExitCode = 86;

  // Called in this process as a request is about to be sent, so the helper cannot have answered it
  // (tests use it to kill the helper in the middle of a request).
  void SetOnSend(std::function<void(ChildWorker&)> onSend) { m_OnSend = std::move(onSend); }

 private:
  enum class Io { Ok, Closed, Late };
  void Reap(bool kill);
  // Write n bytes of the request, or read n bytes of the answer into buf, before deadline.
  Io WriteExactly(const char* buf, size_t n, uint64_t deadline);
  Io ReadExactly(char* buf, size_t n, uint64_t deadline);

  std::string m_strProgram;
  std::vector<std::string> m_Args;
  std::string m_strPath;  // the program found beside this code, once looked for
  std::function<void(ChildWorker&)> m_OnSend;
  pid_t m_nPid = -1;
  int m_nFd = -1;
  int m_nLastSignal = 0;
  int m_nLastExit = 0;
  bool m_bBusy = false;
  size_t m_nRequestBytes = 0;  // the size of the request in flight
};

}  // namespace platform
}  // namespace vexon
