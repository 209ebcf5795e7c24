// CHtmlParseAhead: the documents of a list parsed ahead of their use, several at once on the parser
// workers of CHtmlParseWorker::Submit, and handed over one by one in list order. Each document gets
// what CHtmlParse::Init would have given it: the same tree, result code and log lines. While the
// caller works on one document, the workers parse the next ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace vexon {

class CHtmlParse;
class HtmlDoc;
class CLogger;

class CHtmlParseAhead {
 public:
  // fetch(i, &text, &name): document i's text (read as Init reads it) and its name for log lines.
  // Documents are fetched in order, a few ahead of the one handed over.
  using Fetch = std::function<void(size_t index, std::string* text, std::string* name)>;

  CHtmlParseAhead(size_t count, bool useWin1252, bool cleanAndRepair, Fetch fetch, CLogger* logger);
  // Documents handed to a worker and never taken are dropped (their workers stopped).
  ~CHtmlParseAhead();
  CHtmlParseAhead(const CHtmlParseAhead&) = delete;
  CHtmlParseAhead& operator=(const CHtmlParseAhead&) = delete;

  // The next document of the list into parse (its name into parse->m_strFileName), with the result
  // of parse->Init. Beyond the last document: as Init of an empty text.
  int32_t Next(CHtmlParse* parse);

 private:
  struct Pending {
    int ticket = -1;   // -1: no worker was free; parsed by Init when its turn comes
    std::string text;  // kept only without a ticket
    std::string name;
    std::unique_ptr<HtmlDoc> kept;  // the tree CHtmlTreeCache held for the text (no ticket then)
  };
  void Fill();

  size_t count_;
  size_t fetched_ = 0;
  bool useWin1252_;
  bool cleanAndRepair_;
  Fetch fetch_;
  CLogger* logger_;
  std::deque<Pending> pending_;
};

}  // namespace vexon
