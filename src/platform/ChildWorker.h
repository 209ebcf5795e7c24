// A helper process that serves requests in the order they come, for work that must not be able to
// take this process down with it (a library that may crash or hang on its input).
//
// The helper is a copy of this process made by fork() when the first request comes (or after the
// previous helper died). It talks over one socket only: a request is a block of bytes, the answer is
// a block of bytes. Several requests may be in flight: the helper takes the next one as soon as it
// has answered the last, and the answers come back in the order of the requests. When the helper
// dies, exceeds the time limit or answers with a broken frame, the call reports so and the helper is
// gone, with every request still in flight on it; the next call starts a fresh one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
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
  // Starts the helper now unless one runs (a copy of a small process costs less to make and less to
  // run beside); false when none could be made. Call does this itself when needed.
  bool Start();

  // The limit for a request of this many bytes: timeoutMs and 2 s more for each MiB. A parse of a
  // sound page takes a small fraction of that even on a busy machine, so a large valid book is not
  // stopped because the machine is loaded, while a page that makes the helper hang is still stopped.
  static int TimeLimitMs(int timeoutMs, size_t requestBytes);

  pid_t Pid() const { return pid_; }
  // How the last helper that died ended: its signal number (0 when it exited), and its exit code.
  int LastSignal() const { return lastSignal_; }
  int LastExitCode() const { return lastExit_; }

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

  Handler handler_;
  size_t stackBytes_;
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
