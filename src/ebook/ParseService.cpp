/*
 * Turns each parse into a request with a kind byte in front, passes it to a helper process through
 * a small pool of slots, and reads the answer back into the caller's tree. Synchronous parses and
 * pages submitted ahead share one queue. Pump moves requests from that queue to idle slots and
 * answers out of busy ones, and it runs only inside calls on the service, so nothing advances
 * between them. A request's state tells its waiter when to stop, and the slot it keeps lets a
 * broken answer mark its helper for restart. Trees handed on take a separate path, matched by name
 * and text, that needs no helper.
 */
#include "ebook/ParseService.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include "Core/Logger.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseServe.h"
#include "ebook/ParseHelper.h"
#include "ebook/Xml/XmlParseServe.h"
#include "ebook/Xml/XmlParseWorker.h"
#include "platform/ChildWorker.h"
#include "platform/LargeStack.h"
#include "platform/Platform.h"

namespace vexon {

using Outcome = platform::ChildWorker::Outcome;

namespace {

constexpr char kKindHtml = 'H';
constexpr char kKindXml = 'X';

const char* Shown(const std::string& name) { return name.empty() ? "(unnamed document)" : name.c_str(); }

}  // namespace

// The first byte picks the parser and the rest is its request. An empty request or an unknown kind
// gives an empty answer. Only the XML branch depends on inHelper.
std::string ServeParseRequest(const std::string& request, bool inHelper) {
  if (request.empty()) return std::string();
  const std::string body = request.substr(1);
  if (request[0] == kKindHtml) return ServeHtmlParseRequest(body);
  if (request[0] == kKindXml) return ServeXmlParseRequest(body, inHelper);
  return std::string();
}

// One parse from queue to answer. It is shared: the queue, a ticket, a slot and the waiting caller
// may each hold it, so dropping a ticket cannot free a request that a helper still works on. The
// state goes from Queued to Sent, then to Answered or Failed; in-process requests go straight to
// Answered.
struct CParseService::Request {
  enum class State { Queued, Sent, Answered, Failed };
  bool html = true;
  std::string name;
  std::string request;  // until its helper takes it
  std::string answer;
  State state = State::Queued;
  // Stays null until Send, and for good in-process. It is kept after the answer so that
  // StopHelperOf can find the helper; the pointer stays good because slots live as long as the
  // service.
  Slot* slot = nullptr;
  // A failure: how the helper ended, and the limit it had.
  Outcome failure = Outcome::Ok;
  int signal = 0;
  int exitCode = 0;
  int limitMs = 0;
};

// One place in the pool. It is idle exactly when current is null, which is what Pump tests before
// giving it work.
struct CParseService::Slot {
  std::unique_ptr<platform::ChildWorker> helper;
  RequestPtr current;    // the request the helper holds
  bool restart = false;  // its last answer was broken: stopped before its next request
};

CParseService::CParseService(ParseServiceOptions options) : m_Options(std::move(options)) {
  if (m_Options.timeLimitMs <= 0) m_Options.timeLimitMs = ParseServiceOptions().timeLimitMs;
  int helpers = m_Options.helpers;
  if (helpers <= 0) helpers = platform::ProcessorCount() >= 4 ? 3 : 2;
  // Comes after the default count, which would otherwise turn this 0 into 2 or 3.
  if (m_Options.inProcess) helpers = 0;
  for (int i = 0; i < helpers; ++i) {
    auto slot = std::make_unique<Slot>();
    // Every helper of the service is made here.
    slot->helper = std::make_unique<platform::ChildWorker>(kParseHelperProgram, std::vector<std::string>{kParseHelperRole});
    Slot* s = slot.get();
    // The hook reads the slot's current request, so Send must set current before it calls the
    // helper. The count goes up even when no onSend is set.
    slot->helper->SetOnSend([this, s](platform::ChildWorker& w) {
      ++m_nSent;
      if (!m_Options.onSend || !s->current) return;
      ParseRequestSent sent;
      sent.helper = w.Pid();
      sent.html = s->current->html;
      sent.name = &s->current->name;
      sent.count = m_nSent;
      m_Options.onSend(sent);
    });
    m_Slots.push_back(std::move(slot));
  }
}

CParseService& CParseService::OfThisThread() {
  thread_local CParseService service([] {
    ParseServiceOptions one;
    one.helpers = 1;
    return one;
  }());
  return service;
}

CParseService::~CParseService() {
  // Every helper is told to end before any is waited for, so that they end side by side.
  for (auto& slot : m_Slots) slot->helper->Kill();
  for (auto& slot : m_Slots) slot->helper->Stop();
}

void CParseService::Start() {
  for (auto& slot : m_Slots) slot->helper->Start();
}

void CParseService::Send(Slot* slot, const RequestPtr& r) {
  platform::ChildWorker& helper = *slot->helper;
  if (slot->restart) helper.Stop();
  slot->restart = false;
  slot->current = r;
  r->slot = slot;
  r->state = Request::State::Sent;
  // Worked out while the request text is still there, since its size counts and the text is
  // released below. Wait quotes this figure when it logs a timeout.
  r->limitMs = platform::ChildWorker::TimeLimitMs(m_Options.timeLimitMs, r->request.size());
  const Outcome sent = helper.Send(r->request, m_Options.timeLimitMs);
  // The helper holds the request whole: its text is not kept here while the helper works.
  std::string().swap(r->request);
  if (sent != Outcome::Ok) {
    r->failure = sent;
    r->signal = helper.LastSignal();
    r->exitCode = helper.LastExitCode();
    r->state = Request::State::Failed;
    // Leaves the slot idle after a failed send, so the next queued request can use it.
    slot->current.reset();
  }
}

// Takes the answer of a busy slot; current must be set. Without block, a helper that is not
// answering yet keeps its request. Moving current out frees the slot whatever the outcome, so a
// failure does not hold up the queue.
void CParseService::Take(Slot* slot, bool block) {
  platform::ChildWorker& helper = *slot->helper;
  if (!block && !helper.Answering()) return;
  RequestPtr r = std::move(slot->current);
  const Outcome outcome = helper.Receive(&r->answer, m_Options.timeLimitMs);
  r->failure = outcome;
  r->signal = helper.LastSignal();
  r->exitCode = helper.LastExitCode();
  r->state = outcome == Outcome::Ok ? Request::State::Answered : Request::State::Failed;
}

// Each round takes ready answers first, so that the slots they free are refilled in the same
// round. For example, with two helpers busy on A and B and C queued, waiting for C blocks on the
// first slot; once A is answered, the next round sends C there and then blocks on C's own slot.
// The awaited state is tested after the refill, so a freed helper already has new work while the
// job reads the answer.
void CParseService::Pump(const Request* wait) {
  for (;;) {
    for (auto& slot : m_Slots)
      if (slot->current) Take(slot.get(), false);
    for (auto& slot : m_Slots) {
      if (m_Queue.empty()) break;
      if (slot->current) continue;
      RequestPtr r = std::move(m_Queue.front());
      m_Queue.pop_front();
      Send(slot.get(), r);
    }
    if (!wait || wait->state == Request::State::Answered || wait->state == Request::State::Failed) return;
    // Waits for the awaited page's helper, or, while the page is still queued, for the helper that
    // was given its page first.
    Slot* on = wait->state == Request::State::Sent ? wait->slot : nullptr;
    for (auto& slot : m_Slots)
      if (!on && slot->current) on = slot.get();
    if (!on) return;  // nothing can answer (no helper)
    Take(on, true);
  }
}

// Callers that wait at once pass front, which puts their request ahead of pages submitted earlier;
// Submit uses the back. The closing Pump hands work to idle helpers without blocking. In-process,
// the answer is complete on return and the queue is never touched.
CParseService::RequestPtr CParseService::Queue(std::string&& request, bool html, const std::string& name,
                                               bool front) {
  auto r = std::make_shared<Request>();
  r->html = html;
  r->name = name;
  r->request = std::move(request);
  r->request.insert(r->request.begin(), html ? kKindHtml : kKindXml);
  if (m_Options.inProcess) {
    // The library's white-space mode stays this process's own (other threads may be parsing).
    auto serve = [&] { r->answer = ServeParseRequest(r->request, false); };
    if (!platform::RunOnLargeStack(html ? CHtmlParse::kParseStackBytes : kXmlParseStackBytes, serve)) serve();
    r->request.clear();
    r->state = Request::State::Answered;
    return r;
  }
  if (front)
    m_Queue.push_front(r);
  else
    m_Queue.push_back(r);
  Pump(nullptr);
  return r;
}

// On false the reason has been logged: no start, timeout, or an ended helper with its signal and
// exit code.
bool CParseService::Wait(const RequestPtr& r, CLogger* logger) {
  Pump(r.get());
  if (r->state == Request::State::Answered) return true;
  const char* kind = r->html ? "HTML" : "XML";
  const char* shown = Shown(r->name);
  if (r->failure == Outcome::StartFailed) {
    VEXON_LOG_ERROR(logger, "%s parser worker could not be started for %s", kind, shown);
  } else if (r->failure == Outcome::TimedOut) {
    VEXON_LOG_ERROR(logger, "%s parser worker exceeded its time limit of %d ms on %s and was stopped", kind,
                    r->limitMs, shown);
  } else {
    VEXON_LOG_ERROR(logger, "%s parser worker ended (signal %d, exit code %d) while parsing %s", kind, r->signal,
                    r->exitCode, shown);
  }
  return false;
}

// Only sets a flag. Pump may already have given this helper another request, which then runs on;
// the helper is stopped at the next Send to its slot. In-process requests have no slot and are
// ignored.
void CParseService::StopHelperOf(const RequestPtr& r) {
  if (r->slot) r->slot->restart = true;
}

CHtmlParseWorker::Result CParseService::ReadHtml(const RequestPtr& r, HtmlDoc* doc, CLogger* logger) {
  CHtmlParseWorker::Result result;
  if (!Wait(r, logger)) return result;
  if (!CHtmlParseWorker::ReadAnswer(r->answer, doc, r->name, logger, &result)) StopHelperOf(r);
  return result;
}

CHtmlParseWorker::Result CParseService::ParseHtml(const char* text, bool useWin1252, bool cleanAndRepair,
                                                  HtmlDoc* doc, const std::string& name, CLogger* logger) {
  return ReadHtml(Queue(CHtmlParseWorker::Request(text, useWin1252, cleanAndRepair), true, name, true), doc,
                  logger);
}

bool CParseService::ParseXml(std::string&& text, bool legacyEncoding, int maxDepth, TiXmlDocument* doc,
                             const std::string& name, CLogger* logger) {
  const RequestPtr r = Queue(CXmlParseWorker::Request(std::move(text), legacyEncoding), false, name, true);
  if (!Wait(r, logger)) return false;
  // Any false from ReadAnswer, whatever its cause, also marks the helper for restart.
  if (CXmlParseWorker::ReadAnswer(r->answer, maxDepth, doc, name, logger)) return true;
  StopHelperOf(r);
  return false;
}

int CParseService::Submit(std::string&& text, bool useWin1252, bool cleanAndRepair, const std::string& name) {
  std::string request = CHtmlParseWorker::Request(text.c_str(), useWin1252, cleanAndRepair);
  // The request has its own copy by now, so the page text is freed before the request waits in the
  // queue.
  std::string().swap(text);
  RequestPtr r = Queue(std::move(request), true, name, false);
  const int ticket = m_nNextTicket;
  m_nNextTicket = m_nNextTicket == INT32_MAX ? 0 : m_nNextTicket + 1;
  m_Tickets[ticket] = std::move(r);
  return ticket;
}

CHtmlParseWorker::Result CParseService::Collect(int ticket, HtmlDoc* doc, CLogger* logger) {
  auto it = m_Tickets.find(ticket);
  if (it == m_Tickets.end()) return CHtmlParseWorker::Result();
  const RequestPtr r = std::move(it->second);
  // The ticket is spent before the wait, so collecting it again gives a default result, as an
  // unknown ticket does.
  m_Tickets.erase(it);
  return ReadHtml(r, doc, logger);
}

void CParseService::Drop(int ticket) {
  auto it = m_Tickets.find(ticket);
  if (it == m_Tickets.end()) return;
  // A page still queued goes; one a helper holds is let finish, its answer dropped when it comes.
  auto queued = std::find(m_Queue.begin(), m_Queue.end(), it->second);
  if (queued != m_Queue.end()) m_Queue.erase(queued);
  m_Tickets.erase(it);
}

void CParseService::NoteLeftOut(const std::string& name) {
  if (std::find(m_LeftOut.begin(), m_LeftOut.end(), name) == m_LeftOut.end()) m_LeftOut.push_back(name);
}

std::vector<std::string> CParseService::TakeLeftOut() {
  std::vector<std::string> names;
  names.swap(m_LeftOut);
  return names;
}

// The old entry under the name goes first, even if the new one is then refused, so a tree of
// outdated text cannot stay behind.
void CParseService::HandOn(const std::string& name, std::string&& text, const HtmlDoc& tree) {
  auto old = m_HandedOn.find(name);
  if (old != m_HandedOn.end()) {
    m_nHeldBytes -= old->second.text.size() + old->second.form.size();
    m_HandedOn.erase(old);
  }
  // A text holding a NUL byte never equals what a parse reads.
  if (text.find('\0') != std::string::npos) return;
  HandedOn h;
  EncodeHtmlDoc(tree, h.form);
  const size_t bytes = text.size() + h.form.size();
  // With 20 MiB held, a 15 MiB hand-off is refused because 35 exceeds 32. A 40 MiB one is kept if
  // nothing else is held, and then blocks others until it is taken or replaced.
  if (!m_HandedOn.empty() && m_nHeldBytes + bytes > kMaxHeldBytes) return;
  h.form.shrink_to_fit();
  h.text = std::move(text);
  m_nHeldBytes += bytes;
  m_HandedOn.emplace(name, std::move(h));
}

std::unique_ptr<HtmlDoc> CParseService::TakeHandedOn(const std::string& name, const char* text, bool useWin1252,
                                                     bool cleanAndRepair) {
  if (!text || useWin1252 || !cleanAndRepair || m_HandedOn.empty()) return nullptr;
  auto it = m_HandedOn.find(name);
  if (it == m_HandedOn.end()) return nullptr;
  const std::string& kept = it->second.text;
  // A different text leaves the entry in place for a later parse that does match.
  if (std::strlen(text) != kept.size() || std::memcmp(text, kept.data(), kept.size()) != 0) return nullptr;
  const std::string form = std::move(it->second.form);
  // Must precede the erase, because kept refers into the entry. The form was moved out, so its
  // size is read from the local string.
  m_nHeldBytes -= kept.size() + form.size();
  m_HandedOn.erase(it);
  auto tree = std::make_unique<HtmlDoc>();
  // The entry is already gone here, so a form that does not decode just means the page is parsed
  // as usual.
  if (!DecodeHtmlDoc(form, tree.get())) return nullptr;
  if (m_Options.onHandOnTaken) {
    // Compares the encoded forms rather than walking both trees. This check is a real parse, so it
    // also counts as a request sent.
    HtmlDoc parsed;
    const CHtmlParseWorker::Result r = ParseHtml(text, false, true, &parsed, name, nullptr);
    std::string again;
    EncodeHtmlDoc(parsed, again);
    m_Options.onHandOnTaken(name, r.status == CHtmlParseWorker::Status::Parsed && r.parse >= 0 && r.clean >= 0 &&
                                      form == again);
  }
  return tree;
}

// Zero for both codes meets the same not-negative test that the comparison above applies to a real
// parse.
CHtmlParseWorker::Result CParseService::HandedOnResult() {
  CHtmlParseWorker::Result r;
  r.status = CHtmlParseWorker::Status::Parsed;
  r.parse = 0;
  r.clean = 0;
  return r;
}

}  // namespace vexon
