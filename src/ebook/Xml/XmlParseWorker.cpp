#include "ebook/Xml/XmlParseWorker.h"

#include <tinyxml.h>

#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "Core/Logger.h"
#include "ebook/Xml/XmlTreeCodec.h"
#include "platform/ChildWorker.h"
#include "platform/LargeStack.h"

namespace vexon {

namespace {

// The parser recurses once per nesting level; the worker serves on a thread with this much stack.
constexpr size_t kParseStackBytes = size_t(64) << 20;

// Request: one flag byte, then the text. Answer: the tree's form (XmlTreeCodec).
constexpr uint8_t kFlagLegacyEncoding = 1;
constexpr uint8_t kFlagCondenseWhiteSpace = 2;

// The library reads its text up to the first NUL, but in UTF-8 it steps over a whole multi-byte
// sequence from its lead byte without looking for that NUL: a text ending in a cut sequence is read up
// to three bytes past its end, and on from there. Its text is therefore cut at the first NUL and
// followed by this many NULs, where every such step ends.
constexpr size_t kTextPadding = 8;
static_assert(1 + kTextPadding <= CXmlParseWorker::kRequestExtraBytes, "room for the flag byte and the padding");

// True when text[len..len + kTextPadding) lies inside the request and is all NULs, len being the length
// of the text up to its first NUL: the request can then be parsed where it is.
bool PaddedInPlace(const std::string& request) {
  const char* text = request.data() + 1;
  const size_t size = request.size() - 1;
  const size_t len = ::strnlen(text, size);
  if (size - len < kTextPadding) return false;
  for (size_t i = len; i < len + kTextPadding; ++i) {
    if (text[i] != '\0') return false;
  }
  return true;
}

// Parses the request's text; inWorker: the library's white-space mode is set from the request (in
// this process it already is the caller's, and other threads may be parsing).
std::string ParseRequest(const std::string& request, bool inWorker) {
  std::string answer;
  if (request.empty()) return answer;
  const uint8_t flags = static_cast<uint8_t>(request[0]);
  if (inWorker) TiXmlBase::SetCondenseWhiteSpace((flags & kFlagCondenseWhiteSpace) != 0);
  std::string padded;
  const char* text = request.c_str() + 1;
  if (!PaddedInPlace(request)) {
    padded.assign(text, ::strnlen(text, request.size() - 1));
    padded.append(kTextPadding, '\0');
    text = padded.c_str();
  }
  TiXmlDocument doc;
  doc.Parse(text, nullptr, (flags & kFlagLegacyEncoding) != 0 ? TIXML_ENCODING_LEGACY : TIXML_ENCODING_UTF8);
  EncodeXmlTree(doc, answer);
  return answer;
}

std::string ServeRequest(const std::string& request) { return ParseRequest(request, true); }

struct WorkerState {
  std::mutex lock;
  std::unique_ptr<platform::ChildWorker> worker;
  int timeLimitMs = CXmlParseWorker::kDefaultTimeLimitMs;
  std::function<void(pid_t, int)> onSend;
  int handed = 0;
  std::atomic<bool> inProcess{false};
};

WorkerState& State() {
  static WorkerState* state = new WorkerState();  // never destroyed: a worker may outlive main's objects
  return *state;
}

}  // namespace

bool CXmlParseWorker::Parse(const std::string& text, bool legacyEncoding, int maxDepth, TiXmlDocument* doc,
                            const std::string& name, CLogger* logger) {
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
  request.insert(request.begin(),
                 static_cast<char>((legacyEncoding ? kFlagLegacyEncoding : 0) |
                                   (TiXmlBase::IsWhiteSpaceCondensed() ? kFlagCondenseWhiteSpace : 0)));
  request.append(kTextPadding, '\0');
  const char* shown = name.empty() ? "(unnamed document)" : name.c_str();

  if (st.inProcess.load()) {
    const std::string answer = ParseRequest(request, false);
    std::string().swap(request);
    if (DecodeXmlTree(answer, doc, maxDepth)) return true;
    VEXON_LOG_ERROR(logger, "XML parser gave a tree nested too deeply for %s", shown);
    doc->Clear();
    return false;
  }

  std::lock_guard<std::mutex> hold(st.lock);
  if (!st.worker) st.worker = std::make_unique<platform::ChildWorker>(ServeRequest, kParseStackBytes);
  st.worker->m_OnSend = [&st](platform::ChildWorker& w) {
    ++st.handed;
    if (st.onSend) st.onSend(w.Pid(), st.handed);
  };
  std::string answer;
  const int limitMs = platform::ChildWorker::TimeLimitMs(st.timeLimitMs, request.size());
  // The helper holds the request whole once it is sent: its text is let go before the answer is
  // awaited, so it is not kept here while the helper parses.
  platform::ChildWorker::Outcome outcome = st.worker->Send(request, st.timeLimitMs);
  std::string().swap(request);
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
  if (st.inProcess.load()) return;
  std::lock_guard<std::mutex> hold(st.lock);
  if (!st.worker) st.worker = std::make_unique<platform::ChildWorker>(ServeRequest, kParseStackBytes);
  // A failure here is met again, and logged, by the first parse.
  st.worker->Start();
}

bool CXmlParseWorker::ParseHere(const std::string& request, int maxDepth, TiXmlDocument* doc) {
  std::string answer;
  auto serve = [&] { answer = ServeRequest(request); };
  if (!platform::RunOnLargeStack(kParseStackBytes, serve)) serve();
  return DecodeXmlTree(answer, doc, maxDepth);
}

void CXmlParseWorker::Stop() {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  if (st.worker) st.worker->Stop();
  st.handed = 0;
}

void CXmlParseWorker::SetInProcess(bool inProcess) { State().inProcess.store(inProcess); }

void CXmlParseWorker::SetTimeLimitMs(int ms) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  st.timeLimitMs = ms > 0 ? ms : kDefaultTimeLimitMs;
}

void CXmlParseWorker::SetOnSend(std::function<void(pid_t, int)> fn) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  st.onSend = std::move(fn);
  st.handed = 0;
}

}  // namespace vexon
