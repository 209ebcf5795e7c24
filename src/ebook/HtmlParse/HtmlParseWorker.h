// The parser worker: HTML Tidy runs in a helper process, never in the converter's own.
//
// AheadWorkers() workers serve Submit, so that the documents of a list can be parsed several at once,
// ahead of their use (HtmlParseAhead.h); they hold kAheadDepth documents each on average (any one up
// to all the list holds), so that a worker goes on to the next document as soon as it has answered
// one. Parse uses one of them while it holds no document, else a worker of its own. A worker is
// started on its first document (or by Start), parses one document at a time (nesting guard,
// large-stack thread, Tidy's parse and clean-up, the copy into the engine's tree) and hands the tree
// back in the compact form of HtmlDocCodec. When it dies, breaks the protocol or exceeds the time
// limit, the document it was on fails to parse, the event is logged with that document's name, and
// its next document starts a fresh worker; the documents it held behind that one are parsed again,
// as Parse would.
// A conversion ends the workers when it is done.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vexon {

class CLogger;
class HtmlDoc;

class CHtmlParseWorker {
 public:
  // How long one document may take before its worker is stopped.
  static constexpr int kDefaultTimeLimitMs = 60000;

  // What the worker reports for one document.
  enum class Status {
    Parsed,      // Tidy ran; see parse and clean
    TooDeep,     // refused before Tidy saw it (estimated nesting depth in depth)
    Lost,        // the worker died, hung or answered nonsense; nothing was parsed
  };
  struct Result {
    Status status = Status::Lost;
    int parse = -1;  // tidyParseString's result
    int clean = 0;   // tidyCleanAndRepair's result (0 when not asked)
    int depth = 0;
  };

  // Parses text (up to its first NUL byte) into doc (which must be empty). name is used in log lines.
  static Result Parse(const char* text, bool useWin1252, bool cleanAndRepair, HtmlDoc* doc, const std::string& name,
                      CLogger* logger);
  // Workers that parse documents handed over by Submit: two, or three where this process may run on
  // four processors or more (a third worker only costs a fork where it cannot run beside the others).
  static constexpr int kMaxAheadWorkers = 3;
  static int AheadWorkers();
  // For tests: that many workers (1 to kMaxAheadWorkers; 0 restores the default). Set it while no
  // document is held.
  static void SetAheadWorkers(int n);

  // Documents each of them holds on average: a list keeps AheadWorkers() * kAheadDepth of its
  // documents handed over.
  static constexpr int kAheadDepth = 3;

  // Hands text (as Parse reads it) to the worker of Submit's with the fewest documents still to answer
  // and returns at once: a ticket for Collect (0 or more), or -1 when these workers hold
  // AheadWorkers() * kAheadDepth documents not collected yet. Each ticket must be collected or dropped.
  static int Submit(const char* text, bool useWin1252, bool cleanAndRepair, const std::string& name, CLogger* logger);
  // Waits for the document of a ticket and builds its tree into doc (empty), as Parse does, with the
  // same result and log lines (failures are logged with the name given to Submit). The time limit
  // counts from when Collect starts waiting for that document (the answers of documents handed to
  // the same worker before it, not collected yet, are taken first, each within the limit).
  static Result Collect(int ticket, HtmlDoc* doc, CLogger* logger);
  // Gives up a ticket without its tree; a worker still to answer it is stopped (the other documents
  // it held are parsed again when collected).
  static void Drop(int ticket);

  // What Parse does, with the worker's part run in this process: the request as Parse makes it, the
  // worker's handling of it (nesting guard, Tidy on a large-stack thread, the copy of Tidy's tree, the
  // answer's form) and the reading of that answer into doc. For fuzz targets, which then count the
  // worker's code in their coverage and see its faults as their own; a broken answer is Lost.
  static Result ParseHere(const char* text, bool useWin1252, bool cleanAndRepair, HtmlDoc* doc);

  // Starts Submit's workers now unless they run. A conversion calls it before it reads the book: each
  // worker is then a copy of a small process, and the pages this process writes later are its own
  // (not shared with a worker and copied on their first write). Documents start workers as needed.
  static void Start();
  // Ends the workers; the next document starts a new one.
  static void Stop();

  // For tests: the time limit (0 restores the default), and a function called as each document starts
  // on its way to the worker (before the worker can have answered), with the worker's process id and
  // the number of documents sent since the hook was set (the first is 1); null removes it.
  static void SetTimeLimitMs(int ms);
  static void SetOnSend(std::function<void(pid_t worker, int count)> fn);
};

}  // namespace vexon
