#include "ebook/HtmlParse/HtmlParseWorker.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "Core/ByteCursor.h"
#include "Core/Logger.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseServe.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/ParseHelper.h"
#include "platform/ChildWorker.h"
#include "platform/LargeStack.h"
#include "platform/Platform.h"

namespace vexon {

namespace {

// ---- this process ------------------------------------------------------------------------------

// A document handed to one of Submit's workers, until Collect or Drop.
struct Entry {
  int ticket = -1;
  std::string name;
  // Kept until the answer is in: when the worker ends on a document ahead of this one, this one is
  // parsed again.
  std::string request;
  int limitMs = 0;  // its worker's time limit for it (it grows with the request's size)
  bool onWorker = false;  // sent to the worker now running, answer not taken yet
  bool answered = false;  // answer taken (ahead of its Collect) into answer
  std::string answer;
  // Its own failure (StartFailed, Died, TimedOut), and how its worker ended.
  platform::ChildWorker::Outcome failure = platform::ChildWorker::Outcome::Ok;
  int signal = 0;
  int exitCode = 0;
};

// One worker and the documents it was handed, in the order they were sent.
struct Slot {
  std::unique_ptr<platform::ChildWorker> worker;
  std::deque<Entry> queue;
};

struct WorkerState {
  std::mutex lock;
  // The first AheadWorkers() serve Submit; Parse takes the first of them that holds no document, else
  // the last slot (so its worker is started only when a document is parsed while every other one
  // holds documents).
  Slot slots[CHtmlParseWorker::kMaxAheadWorkers + 1];
  int timeLimitMs = CHtmlParseWorker::kDefaultTimeLimitMs;
  std::function<void(pid_t, int)> onSend;
  int handed = 0;
  int nextTicket = 0;
};

WorkerState& State() {
  static WorkerState* state = new WorkerState();  // never destroyed: a worker may outlive main's objects
  return *state;
}

platform::ChildWorker& Worker(WorkerState& st, int slot) {
  std::unique_ptr<platform::ChildWorker>& w = st.slots[slot].worker;
  if (!w) w = std::make_unique<platform::ChildWorker>(kParseHelperProgram, std::vector<std::string>{kParseHelperHtml});
  w->m_OnSend = [&st](platform::ChildWorker& sent) {
    ++st.handed;
    if (st.onSend) st.onSend(sent.Pid(), st.handed);
  };
  return *w;
}

std::string Request(const char* text, bool useWin1252, bool cleanAndRepair) {
  std::string request;
  const size_t len = text ? std::strlen(text) : 0;
  request.reserve(len + 1);
  request += static_cast<char>((useWin1252 ? kHtmlParseFlagWin1252 : 0) | (cleanAndRepair ? kHtmlParseFlagClean : 0));
  request.append(text ? text : "", len);
  return request;
}

const char* Shown(const std::string& name) { return name.empty() ? "(unnamed document)" : name.c_str(); }

// Logs a failed exchange with the worker of a document.
void LogFailure(platform::ChildWorker::Outcome outcome, int signal, int exitCode, int limitMs,
                const std::string& name, CLogger* logger) {
  const char* shown = Shown(name);
  if (outcome == platform::ChildWorker::Outcome::StartFailed) {
    VEXON_LOG_ERROR(logger, "HTML parser worker could not be started for %s", shown);
  } else if (outcome == platform::ChildWorker::Outcome::TimedOut) {
    VEXON_LOG_ERROR(logger, "HTML parser worker exceeded its time limit of %d ms on %s and was stopped", limitMs,
                    shown);
  } else if (outcome == platform::ChildWorker::Outcome::Died) {
    VEXON_LOG_ERROR(logger, "HTML parser worker ended (signal %d, exit code %d) while parsing %s", signal, exitCode,
                    shown);
  }
}

// The result and tree of a whole answer; false (logged) when the answer is broken, and the worker
// must be stopped.
bool ReadAnswer(const std::string& answer, HtmlDoc* doc, const std::string& name, CLogger* logger,
                CHtmlParseWorker::Result* r) {
  *r = CHtmlParseWorker::Result();
  ByteCursor in(answer);
  const uint8_t status = in.u8();
  const int32_t parse = static_cast<int32_t>(in.u32le());
  const int32_t clean = static_cast<int32_t>(in.u32le());
  const int32_t depth = static_cast<int32_t>(in.u32le());
  if (!in.ok() || status > static_cast<uint8_t>(CHtmlParseWorker::Status::TooDeep) ||
      !DecodeHtmlDoc(std::string_view(answer).substr(kHtmlParseAnswerHead), doc)) {
    VEXON_LOG_ERROR(logger, "HTML parser worker answered with a broken tree for %s; worker stopped", Shown(name));
    return false;
  }
  r->status = static_cast<CHtmlParseWorker::Status>(status);
  r->parse = parse;
  r->clean = clean;
  r->depth = depth;
  return true;
}

// The documents a slot's worker held when it ended: parsed again when their turn comes.
void Orphan(Slot& slot) {
  for (Entry& e : slot.queue) e.onWorker = false;
}

// One document parsed on a worker no ticket holds.
CHtmlParseWorker::Result ParseRequest(WorkerState& st, const std::string& request, HtmlDoc* doc,
                                      const std::string& name, CLogger* logger) {
  int free = 0;
  while (free < CHtmlParseWorker::AheadWorkers() && !st.slots[free].queue.empty()) ++free;
  platform::ChildWorker& w = Worker(st, free);
  std::string answer;
  const platform::ChildWorker::Outcome outcome = w.Call(request, &answer, st.timeLimitMs);
  if (outcome != platform::ChildWorker::Outcome::Ok) {
    LogFailure(outcome, w.LastSignal(), w.LastExitCode(),
               platform::ChildWorker::TimeLimitMs(st.timeLimitMs, request.size()), name, logger);
    return CHtmlParseWorker::Result();
  }
  CHtmlParseWorker::Result r;
  if (!ReadAnswer(answer, doc, name, logger, &r)) w.Stop();
  return r;
}

// Takes the answers of the slot's documents up to index (in the order they were sent). A worker
// that fails on one of them fails that document alone; the ones behind it are parsed again.
void TakeAnswers(WorkerState& st, Slot& slot, size_t index) {
  for (size_t i = 0; i <= index && i < slot.queue.size(); ++i) {
    Entry& e = slot.queue[i];
    if (!e.onWorker) continue;
    platform::ChildWorker& w = *slot.worker;
    const platform::ChildWorker::Outcome outcome = w.Receive(&e.answer, st.timeLimitMs);
    e.onWorker = false;
    if (outcome == platform::ChildWorker::Outcome::Ok) {
      e.answered = true;
      e.request.clear();
      e.request.shrink_to_fit();
      continue;
    }
    e.failure = outcome;
    e.signal = w.LastSignal();
    e.exitCode = w.LastExitCode();
    Orphan(slot);
    return;
  }
}

// Where a ticket's document is: its slot and its place in the slot's queue; false for none.
bool Find(WorkerState& st, int ticket, int* slot, size_t* index) {
  if (ticket < 0) return false;
  for (int s = 0; s < CHtmlParseWorker::AheadWorkers(); ++s) {
    const std::deque<Entry>& queue = st.slots[s].queue;
    for (size_t i = 0; i < queue.size(); ++i) {
      if (queue[i].ticket == ticket) {
        *slot = s;
        *index = i;
        return true;
      }
    }
  }
  return false;
}

// The worker count tests set (0: the default).
std::atomic<int> g_aheadWorkersSet{0};

}  // namespace

int CHtmlParseWorker::AheadWorkers() {
  static const int workers = platform::ProcessorCount() >= 4 ? kMaxAheadWorkers : 2;
  const int set = g_aheadWorkersSet.load(std::memory_order_relaxed);
  return set > 0 ? set : workers;
}

void CHtmlParseWorker::SetAheadWorkers(int n) {
  g_aheadWorkersSet.store(n >= 1 && n <= kMaxAheadWorkers ? n : 0, std::memory_order_relaxed);
}

CHtmlParseWorker::Result CHtmlParseWorker::Parse(const char* text, bool useWin1252, bool cleanAndRepair, HtmlDoc* doc,
                                                 const std::string& name, CLogger* logger) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  return ParseRequest(st, Request(text, useWin1252, cleanAndRepair), doc, name, logger);
}

int CHtmlParseWorker::Submit(const char* text, bool useWin1252, bool cleanAndRepair, const std::string& name,
                             CLogger* /*logger*/) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  // The worker with the least left to do (the fewest documents it has not answered yet), so that
  // one given slow pages does not hold up the other: of equals, the one holding fewer documents, then
  // the first. A worker found gone takes documents only when every one is.
  size_t heldAll = 0;
  for (int s = 0; s < AheadWorkers(); ++s) heldAll += st.slots[s].queue.size();
  if (heldAll >= static_cast<size_t>(AheadWorkers() * kAheadDepth)) return -1;
  int best = -1, bestLeft = 0;
  for (int s = 0; s < AheadWorkers(); ++s) {
    const size_t held = st.slots[s].queue.size();
    platform::ChildWorker* w = st.slots[s].worker.get();
    int left = w ? w->Unanswered() : 0;
    if (w && w->Gone()) left = INT32_MAX;
    if (best < 0 || left < bestLeft || (left == bestLeft && held < st.slots[best].queue.size())) {
      best = s;
      bestLeft = left;
    }
  }
  Slot& slot = st.slots[best];
  platform::ChildWorker& w = Worker(st, best);
  Entry e;
  e.ticket = st.nextTicket;
  st.nextTicket = st.nextTicket == INT32_MAX ? 0 : st.nextTicket + 1;
  e.name = name;
  e.request = Request(text, useWin1252, cleanAndRepair);
  e.limitMs = platform::ChildWorker::TimeLimitMs(st.timeLimitMs, e.request.size());
  e.failure = w.Send(e.request, st.timeLimitMs);
  if (e.failure == platform::ChildWorker::Outcome::Ok) {
    e.onWorker = true;
  } else {
    // Collect reports it as not parsed (and logs it there, where a single parse would).
    e.signal = w.LastSignal();
    e.exitCode = w.LastExitCode();
    e.request.clear();
  }
  const int ticket = e.ticket;
  slot.queue.push_back(std::move(e));
  return ticket;
}

CHtmlParseWorker::Result CHtmlParseWorker::Collect(int ticket, HtmlDoc* doc, CLogger* logger) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  int s = 0;
  size_t index = 0;
  if (!Find(st, ticket, &s, &index)) return Result();
  Slot& slot = st.slots[s];
  TakeAnswers(st, slot, index);
  Entry e = std::move(slot.queue[index]);
  slot.queue.erase(slot.queue.begin() + static_cast<std::ptrdiff_t>(index));
  if (e.failure != platform::ChildWorker::Outcome::Ok) {
    LogFailure(e.failure, e.signal, e.exitCode, e.limitMs, e.name, logger);
    return Result();
  }
  if (!e.answered) {
    // Its worker ended on a document ahead of it: parsed now as Parse would.
    return ParseRequest(st, e.request, doc, e.name, logger);
  }
  Result r;
  if (!ReadAnswer(e.answer, doc, e.name, logger, &r)) {
    slot.worker->Stop();
    Orphan(slot);
  }
  return r;
}

void CHtmlParseWorker::Drop(int ticket) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  int s = 0;
  size_t index = 0;
  if (!Find(st, ticket, &s, &index)) return;
  Slot& slot = st.slots[s];
  if (slot.queue[index].onWorker) {
    // Its answer would still come: the worker is stopped, and the documents it held besides are
    // parsed again when their turn comes.
    slot.worker->Stop();
    Orphan(slot);
  }
  slot.queue.erase(slot.queue.begin() + static_cast<std::ptrdiff_t>(index));
}

CHtmlParseWorker::Result CHtmlParseWorker::ParseHere(const char* text, bool useWin1252, bool cleanAndRepair,
                                                     HtmlDoc* doc) {
  const std::string request = Request(text, useWin1252, cleanAndRepair);
  std::string answer;
  auto serve = [&] { answer = ServeHtmlParseRequest(request); };
  if (!platform::RunOnLargeStack(CHtmlParse::kParseStackBytes, serve)) serve();
  Result r;
  if (!ReadAnswer(answer, doc, std::string(), nullptr, &r)) return Result();
  return r;
}

void CHtmlParseWorker::Start() {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  // A failure here is met again, and logged, by the first parse.
  for (int i = 0; i < AheadWorkers(); ++i) Worker(st, i).Start();
}

void CHtmlParseWorker::Stop() {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  // Every worker is told to end before any is waited for, so that they end side by side.
  for (Slot& slot : st.slots)
    if (slot.worker) slot.worker->Kill();
  for (Slot& slot : st.slots) {
    if (slot.worker) slot.worker->Stop();
    slot.queue.clear();
  }
  st.handed = 0;
}

void CHtmlParseWorker::SetTimeLimitMs(int ms) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  st.timeLimitMs = ms > 0 ? ms : kDefaultTimeLimitMs;
}

void CHtmlParseWorker::SetOnSend(std::function<void(pid_t, int)> fn) {
  WorkerState& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  st.onSend = std::move(fn);
  st.handed = 0;
}

}  // namespace vexon
