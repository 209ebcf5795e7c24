// The HTML side of a parse helper's exchange: the request made of a page, and the reading of the
// helper's answer (HtmlParseServe.h) back into the engine's tree. CParseService sends the requests.
#pragma once

#include <string>

namespace vexon {

class CLogger;
class HtmlDoc;

class CHtmlParseWorker {
 public:
  // What the helper reports for one page.
  enum class Status {
    Parsed,   // Tidy ran; see parse and clean
    TooDeep,  // refused before Tidy saw it (estimated nesting depth in depth)
    Lost,     // the helper died, hung or answered nonsense; nothing was parsed
  };
  struct Result {
    Status status = Status::Lost;
    int parse = -1;  // tidyParseString's result
    int clean = 0;   // tidyCleanAndRepair's result (0 when not asked)
    int depth = 0;
  };

  // The request for text (up to its first NUL byte).
  static std::string Request(const char* text, bool useWin1252, bool cleanAndRepair);
  // The result and tree of a whole answer into doc (empty); false (logged with name) when the answer
  // is broken, and its helper must be stopped.
  static bool ReadAnswer(const std::string& answer, HtmlDoc* doc, const std::string& name, CLogger* logger,
                         Result* r);

  // A parse with the helper's part run in this process: the request, the helper's handling of it
  // (nesting guard, Tidy on a large-stack thread, the copy of Tidy's tree, the answer's form) and the
  // reading of that answer into doc. For fuzz targets, which then count the helper's code in their
  // coverage and see its faults as their own; a broken answer is Lost.
  static Result ParseHere(const char* text, bool useWin1252, bool cleanAndRepair, HtmlDoc* doc);
};

}  // namespace vexon
