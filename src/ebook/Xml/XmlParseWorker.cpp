/*
 * Hands a document's text to a helper process and rebuilds the tree that comes back. Parse turns
 * the text into a request, sends it, waits for the answer and decodes it into the caller's
 * document. The static methods other than ParseHere share one WorkerState behind its mutex; Parse
 * holds that mutex for the whole exchange, so a second parse, a Stop or a changed setting waits
 * until the current document is done. ParseHere makes the same round trip inside this process and
 * leaves that state alone.
 */
#include "ebook/Xml/XmlParseWorker.h"

#include <tinyxml.h>

#include <memory>
#include <mutex>

#include "Core/Logger.h"
#include "ebook/ParseHelper.h"
#include "ebook/Xml/XmlParseServe.h"
#include "ebook/Xml/XmlTreeCodec.h"
#include "platform/ChildWorker.h"
#include "platform/LargeStack.h"

namespace vexon {

namespace {

// The flag byte and 8 NULs take 9 of the 16 spare bytes, so text that arrives with that room can
// become a request without growing.
static_assert(1 + kXmlParseTextPadding <= CXmlParseWorker::kRequestExtraBytes, "room for the flag byte and the padding");

// Guarded by lock. handed goes back to 0 when a hook is set and when the worker is stopped.
struct WorkerState {
  std::mutex lock;
  std::unique_ptr<platform::ChildWorker> worker;
  int timeLimitMs = CXmlParseWorker::kDefaultTimeLimitMs;
  std::function<void(pid_t, int)> onSend;
  int handed = 0;
};

WorkerState& State() {
  static WorkerState* state = new WorkerState();  // never destroyed: a worker may outlive main's objects
  return *state;
}

}  // namespace

bool CXmlParseWorker::Parse(const std::string& text, bool legacyEncoding, int maxDepth, TiXmlDocument* doc,
                            const std::string& name, CLogger* logger) {
  // Room is reserved before the copy so that the other overload can add the flag byte and the
  // padding without another allocation.
  std::string own;
  own.reserve(text.size() + kRequestExtraBytes);
  own = text;
  return Parse(std::move(own), legacyEncoding, maxDepth, doc, name, logger);
}

bool CXmlParseWorker::Parse(std::string&& text, bool legacyEncoding, int maxDepth, TiXmlDocument* doc,
                            const std::string& name, CLogger* logger) {
  WorkerState& st = State();
  // The request is made in the text's own room: the flag byte goes in front, the padding after.
  std::string request(std::move(text));
  request.reserve(request.size() + kRequestExtraBytes);
  // White-space condensing is a process-wide library setting that the helper cannot see, so it
  // travels with the request. Byte-by-byte reading with condensing gives 1 | 2 = 3.
  request.insert(request.begin(),
                 static_cast<char>((legacyEncoding ? kXmlParseFlagLegacyEncoding : 0) |
                                   (TiXmlBase::IsWhiteSpaceCondensed() ? kXmlParseFlagCondenseWhiteSpace : 0)));
  // With this tail the helper can parse the request where it lies: "<a/>" makes 1 + 4 + 8 = 13
  // bytes. Text with a NUL in its middle is normally cut and padded again in a copy there.
  request.append(kXmlParseTextPadding, '\0');
  const char* shown = name.empty() ? "(unnamed document)" : name.c_str();

  std::lock_guard<std::mutex> hold(st.lock);
  if (!st.worker) st.worker = std::make_unique<platform::ChildWorker>(kParseHelperProgram,
                                                                     std::vector<std::string>{kParseHelperXml});
  // Capturing st by reference is sound after this call returns because the state is never
  // destroyed. The lock is held while a document is sent, so a hook must not call Parse, Stop or
  // the setters: the mutex is not recursive.
  st.worker->m_OnSend = [&st](platform::ChildWorker& w) {
    ++st.handed;
    if (st.onSend) st.onSend(w.Pid(), st.handed);
  };
  std::string answer;
  // Worked out now for the timeout message, since the request, whose size it depends on, is
  // emptied before that message is logged.
  const int limitMs = platform::ChildWorker::TimeLimitMs(st.timeLimitMs, request.size());
  // The helper holds the request whole once it is sent: its text is let go before the answer is
  // awaited, so it is not kept here while the helper parses.
  platform::ChildWorker::Outcome outcome = st.worker->Send(request, st.timeLimitMs);
  // Swapping with a temporary frees the buffer; clear() could keep its capacity.
  std::string().swap(request);
  // A failed send skips the wait, and its outcome goes through the same switch as a failed
  // receive.
  if (outcome == platform::ChildWorker::Outcome::Ok) outcome = st.worker->Receive(&answer, st.timeLimitMs);
  switch (outcome) {
    case platform::ChildWorker::Outcome::Ok:
      break;
    case platform::ChildWorker::Outcome::StartFailed:
      VEXON_LOG_ERROR(logger, "XML parser worker could not be started for %s", shown);
      return false;
    case platform::ChildWorker::Outcome::TimedOut:
      VEXON_LOG_ERROR(logger, "XML parser worker exceeded its time limit of %d ms on %s and was stopped",
                      limitMs, shown);
      return false;
    case platform::ChildWorker::Outcome::Died:
      VEXON_LOG_ERROR(logger, "XML parser worker ended (signal %d, exit code %d) while parsing %s",
                      st.worker->LastSignal(), st.worker->LastExitCode(), shown);
      return false;
  }
  // A failed decode can leave part of a tree in doc, so doc is cleared to keep the promise that a
  // lost document is empty.
  if (!DecodeXmlTree(answer, doc, maxDepth)) {
    VEXON_LOG_ERROR(logger, "XML parser worker answered with a broken or too deeply nested tree for %s; worker stopped",
                    shown);
    st.worker->Stop();
    doc->Clear();
    return false;
  }
  return true;
}

void CXmlParseWorker::Start() {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  if (!st.worker) st.worker = std::make_unique<platform::ChildWorker>(kParseHelperProgram,
                                                                     std::vector<std::string>{kParseHelperXml});
  // A failure here is met again, and logged, by the first parse.
  st.worker->Start();
}

// Unlike Parse, a false return here may leave a partial tree in doc. An empty request gets an
// empty answer, which fails to decode.
bool CXmlParseWorker::ParseHere(const std::string& request, int maxDepth, TiXmlDocument* doc) {
  std::string answer;
  auto serve = [&] { answer = ServeXmlParseRequest(request, true); };
  // When no large stack can be had, the parse runs on the caller's own stack, which then limits
  // how deep the recursion may go.
  if (!platform::RunOnLargeStack(kXmlParseStackBytes, serve)) serve();
  return DecodeXmlTree(answer, doc, maxDepth);
}

void CXmlParseWorker::Stop() {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  // The ChildWorker object stays in place, so a later Parse reuses it.
  if (st.worker) st.worker->Stop();
  st.handed = 0;
}

void CXmlParseWorker::SetTimeLimitMs(int ms) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  // Negative values restore the default just as 0 does.
  st.timeLimitMs = ms > 0 ? ms : kDefaultTimeLimitMs;
}

void CXmlParseWorker::SetOnSend(std::function<void(pid_t, int)> fn) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  st.onSend = std::move(fn);
  st.handed = 0;
}

}  // namespace vexon
