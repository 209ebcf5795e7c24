// CParseService: every parse of a job, HTML and XML, made in helper processes, never in the job's own.
//
// Each job (a conversion, a metadata read or write) owns one and lends it to its format classes
// beside the logger; it is used from the job's thread alone. It keeps a pool of helpers, each serving
// one request at a time: requests wait in a queue, and whenever the job calls on the service (to
// queue a page or to wait for one) every helper that has answered hands its answer over and takes the
// next request. A helper that dies, breaks the protocol or exceeds the time limit fails the page it
// was on (logged with the page's name); the next request it takes starts a fresh helper. The service
// ends its helpers when it is destroyed.
//
// A reader that already holds the tree of a page it wrote hands it on under the page's file name,
// with the page's text: a later HTML parse of that name (UTF-8 input, cleaned up, as the writers
// parse pages) whose text is the same byte for byte takes the tree instead of a parse, once. Any
// other parse of that name parses as usual.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ebook/HtmlParse/HtmlParseWorker.h"

class TiXmlDocument;

namespace vexon {

class CLogger;
class HtmlDoc;

namespace platform {
class ChildWorker;
}

// What goes to a helper, as the optional hook sees it just before the helper can have it.
struct ParseRequestSent {
  pid_t helper = -1;
  bool html = true;          // an HTML page (else an XML document)
  const std::string* name = nullptr;  // the page's name (may be empty)
  int count = 0;             // requests sent by this service so far, this one included
};

struct ParseServiceOptions {
  // Helpers in the pool; 0: two, or three where this process may run on four processors or more.
  int helpers = 0;
  // How long a small request may take before its helper is stopped (a larger one gets more, see
  // platform::ChildWorker::TimeLimitMs).
  int timeLimitMs = 60000;
  // Called as each request is about to go to its helper (which cannot have answered it yet).
  // Tests use it to stop or kill a helper in mid-request and to count the parses of each page.
  std::function<void(const ParseRequestSent&)> onSend;
  // When set, every tree handed on and taken is also compared with a parse of its text, and reported
  // here with its page's name (same: the parse gave that very tree, without an error).
  std::function<void(const std::string& name, bool same)> onHandOnTaken;
  // Every request is served in this process, on the caller's thread, with no helper: for fuzz
  // targets, whose coverage then counts the parsers and which see their faults as their own.
  bool inProcess = false;

};

class CParseService {
 public:
  explicit CParseService(ParseServiceOptions options = ParseServiceOptions());
  // Ends every helper; requests still queued are dropped.
  ~CParseService();
  CParseService(const CParseService&) = delete;
  CParseService& operator=(const CParseService&) = delete;

  int Helpers() const { return static_cast<int>(m_Slots.size()); }

  // The service of a parse made where no job lends one (a caller outside a job): one per thread, with
  // one helper, made on first use and ended with its thread, which started that helper.
  static CParseService& OfThisThread();

  // Starts every helper now (a job does so before it reads the book, so that they load meanwhile).
  // A helper that cannot be started is met again, and logged, by the first request it takes.
  void Start();

  // Parses text (up to its first NUL byte) into doc (which must be empty); name is used in log lines.
  // (CHtmlParse::Init takes a tree handed on first.)
  CHtmlParseWorker::Result ParseHtml(const char* text, bool useWin1252, bool cleanAndRepair, HtmlDoc* doc,
                                     const std::string& name, CLogger* logger);

  // Parses text (as CXmlParseWorker::Request makes it) into doc (which must be empty): true when the
  // parser ran (doc holds its tree and error), false when the document was lost (logged with name;
  // doc empty) or nests deeper than maxDepth.
  bool ParseXml(std::string&& text, bool legacyEncoding, int maxDepth, TiXmlDocument* doc, const std::string& name,
                CLogger* logger);

  // The tree of page `name`, whose text is exactly `text` as written: the next HTML parse of name
  // with the same text takes it. The tree is kept in its compact form (HtmlDocCodec) and the text,
  // for that comparison, until then (or until the service ends). At most kMaxHeldBytes of texts and
  // forms are held: a hand-off beyond that is not kept (the page is parsed), unless it is the only
  // one. Handing on a name again replaces what it held.
  static constexpr size_t kMaxHeldBytes = size_t(32) << 20;
  void HandOn(const std::string& name, std::string&& text, const HtmlDoc& tree);
  // The tree handed on under name when text (read up to its first NUL) is its text and the options
  // are the writers'; null otherwise. Taken once.
  std::unique_ptr<HtmlDoc> TakeHandedOn(const std::string& name, const char* text, bool useWin1252,
                                        bool cleanAndRepair);
  // What a parse of a page whose tree was handed on gave.
  static CHtmlParseWorker::Result HandedOnResult();

  // Pages parsed ahead (CHtmlParseAhead): Submit queues a page and returns at once with a ticket;
  // Collect waits for its tree (as ParseHtml gives it, failures logged there with the page's name);
  // Drop gives a ticket up (a helper on it is stopped). Every ticket is collected or dropped.
  int Submit(std::string&& text, bool useWin1252, bool cleanAndRepair, const std::string& name);
  CHtmlParseWorker::Result Collect(int ticket, HtmlDoc* doc, CLogger* logger);
  void Drop(int ticket);

  // The pages the job left out because they do not parse, each once, in the order they were found;
  // the job names them when it ends.
  void NoteLeftOut(const std::string& name);
  std::vector<std::string> TakeLeftOut();

 private:
  struct Request;
  struct Slot;
  using RequestPtr = std::shared_ptr<Request>;

  RequestPtr Queue(std::string&& request, bool html, const std::string& name, bool front);
  // Answers taken from every helper that has one, and queued requests handed to idle helpers; with
  // wait, also waits for the answer of `wait` (it is taken, or its helper failed). Never waits
  // otherwise.
  void Pump(const Request* wait);
  void Send(Slot* slot, const RequestPtr& r);
  void Take(Slot* slot, bool block);
  // Waits for a request's answer; false (logged) when its helper failed on it.
  bool Wait(const RequestPtr& r, CLogger* logger);
  // A helper that answered nonsense is stopped before it takes its next request.
  void StopHelperOf(const RequestPtr& r);
  // The answer of an HTML request read into doc; a broken one has its helper stopped.
  CHtmlParseWorker::Result ReadHtml(const RequestPtr& r, HtmlDoc* doc, CLogger* logger);

  ParseServiceOptions m_Options;
  std::deque<RequestPtr> m_Queue;
  std::map<int, RequestPtr> m_Tickets;
  int m_nNextTicket = 0;
  int m_nSent = 0;
  std::vector<std::unique_ptr<Slot>> m_Slots;

  struct HandedOn {
    std::string text;
    std::string form;
  };
  std::map<std::string, HandedOn> m_HandedOn;
  size_t m_nHeldBytes = 0;
  std::vector<std::string> m_LeftOut;
};

// What a helper does with one request: a kind byte ('H' for HTML, 'X' for XML), then the request of
// that kind (HtmlParseServe.h, XmlParseServe.h). inHelper: the XML library's white-space mode is set
// from the request (in the converter's own process it stays the caller's).
std::string ServeParseRequest(const std::string& request, bool inHelper);

}  // namespace vexon
