// A helper process that serves requests in the order they come, for work that must not be able to
// take this process down with it (a library that may crash or hang on its input).
//
// The helper is a program of ours, found beside this code (ProgramBeside) and started with
// posix_spawn (safe from a process with many threads) when the first request comes, or after the
// previous helper died. It gets nothing of this process but one socket (its standard streams are on
// /dev/null, no other descriptor is open, its environment holds the sanitizer settings alone): a
// request is a block of bytes, the answer is a block of bytes. Several requests may be in flight: the
// helper takes the next one as soon as it has answered the last, and the answers come back in the
// order of the requests. When the helper dies, exceeds the time limit or answers with a broken frame,
// the call reports so and the helper is gone, with every request still in flight on it; the next
// call starts a fresh one.
//
// A helper ends with the thread that started it (the kernel kills it when that thread ends, however
// it ends), and with Stop or the worker's end before that. A worker must therefore be started from a
// thread that outlives it: a job makes its helpers on its own thread and ends them before it returns.
//
// The helper program's main calls EnterHelper first and ServeRequests with its handler then.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
  // Sends request and waits up to timeoutMs for the whole answer. Only while no request is in flight.
  Outcome Call(const std::string& request, std::string* reply, int timeoutMs);
  // The two halves of Call, so that this process can go on while the helper works.
  // Send with no request in flight hands the request over whole (up to timeoutMs when the helper does
  // not take it; a failure is this request's). With requests in flight it never waits: the socket
  // takes what it has room for now, the rest goes on its way whenever this side waits for an answer
  // or sends again, and a helper found gone is reported by the Receive of the first request it did
  // not answer.
  // Receive waits up to timeoutMs for the answer to the oldest request in flight. While it waits it
  // also sends what is still to go and takes in whatever the helper writes, so neither side can
  // block the other.
  Outcome Send(const std::string& request, int timeoutMs);
  Outcome Receive(std::string* reply, int timeoutMs);
  // Requests sent and not yet answered by Receive (0 after the helper is gone).
  int InFlight() const { return inFlight_; }
  // Of those, the ones whose answer has not come whole yet: what the helper still has to do. Takes in
  // what has come (and sends what is still to go) without waiting.
  int Unanswered();
  // The helper was found gone (its end of the socket closed) while requests were in flight: what it
  // answered before can still be received, and the next Receive after that reports how it ended.
  bool Gone() const { return gone_ || sendBroken_; }
  // Ends the helper (if any); the next Call starts a new one.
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

  pid_t Pid() const { return pid_; }
  // How the last helper that died ended: its signal number (0 when it exited), and its exit code.
  int LastSignal() const { return lastSignal_; }
  int LastExitCode() const { return lastExit_; }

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
  std::function<void(ChildWorker&)> m_OnSend;

 private:
  enum class Io { Ok, Closed, Late };
  enum class Until { Answer, Nothing };
  void Reap(bool kill);
  // Moves bytes both ways (the outbox to the helper as the socket takes them, what the helper wrote
  // into the inbox) until the oldest answer is whole in the inbox (Answer), or for one pass without
  // waiting (Nothing).
  Io Pump(Until until, uint64_t deadline);
  bool PutSome(const char* head, size_t headSize, const std::string& body, size_t* done);
  void Flush();
  bool ReadInbox(Until until);
  bool AnswerReady(bool* broken) const;

  std::string program_;
  std::vector<std::string> args_;
  std::string path_;  // the program found beside this code, once looked for
  pid_t pid_ = -1;
  int fd_ = -1;
  int lastSignal_ = 0;
  int lastExit_ = 0;
  int inFlight_ = 0;
  std::deque<size_t> inFlightBytes_;  // the size of each request in flight, oldest first
  // Bytes still to go to the helper (from outboxAt_ on), and bytes come from it not yet taken by
  // Receive (from inboxAt_ on).
  std::string outbox_;
  size_t outboxAt_ = 0;
  std::string inbox_;
  size_t inboxAt_ = 0;
  bool sendBroken_ = false;  // the helper stopped taking bytes; what it answered can still be read
  bool gone_ = false;        // the helper's end of the socket is closed
  std::unique_ptr<char[]> scratch_;  // reads of unknown length land here first
};

}  // namespace platform
}  // namespace vexon
