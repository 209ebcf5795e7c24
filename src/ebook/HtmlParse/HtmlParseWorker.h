// The parser worker: HTML Tidy runs in a helper process, never in the converter's own.
//
// One worker serves the process at a time. It is started on the first parse, parses one document at a
// time (nesting guard, large-stack thread, Tidy's parse and clean-up, the copy into the engine's tree)
// and hands the tree back in the compact form of HtmlDocCodec. When it dies, breaks the protocol or
// exceeds the time limit, that document fails to parse, the event is logged with the document's name,
// and the next parse starts a fresh worker. A conversion ends the worker when it is done.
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
  // Ends the worker; the next Parse starts a new one.
  static void Stop();

  // For tests: the time limit (0 restores the default), and a function called as each document starts
  // on its way to the worker (before the worker can have answered), with the worker's process id and
  // the number of documents sent since the hook was set (the first is 1); null removes it.
  static void SetTimeLimitMs(int ms);
  static void SetOnSend(std::function<void(pid_t worker, int count)> fn);
};

}  // namespace vexon
