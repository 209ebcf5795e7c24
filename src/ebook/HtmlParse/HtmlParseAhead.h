// CHtmlParseAhead: the pages of a list parsed ahead of their use, several at once on the helpers of
// the job's parse service, and handed over one by one in list order. Each page gets what
// CHtmlParse::Init would have given it: the same tree (one handed on under its name too), result
// code and log lines. While the caller works on one page, the helpers parse the next ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace vexon {

class CHtmlParse;
class CParseService;
class HtmlDoc;

class CHtmlParseAhead {
 public:
  // Pages handed to the service for each of its helpers, at most: the rest are fetched as pages are
  // taken.
  static constexpr int kAheadPerHelper = 2;

  // fetch(i, &text, &name): page i's text (read as Init reads it) and its name (hand-offs, log lines).
  // Pages are fetched in order, a few ahead of the one handed over. service: the job's (not owned;
  // it outlives this object); null: a service of the list's own.
  using Fetch = std::function<void(size_t index, std::string* text, std::string* name)>;
  // Log lines go to the logger of the parse each page is handed to.
  CHtmlParseAhead(CParseService* service, size_t count, bool useWin1252, bool cleanAndRepair, Fetch fetch);
  // Pages handed over and never taken are given up.
  ~CHtmlParseAhead();
  CHtmlParseAhead(const CHtmlParseAhead&) = delete;
  CHtmlParseAhead& operator=(const CHtmlParseAhead&) = delete;

  // The next page of the list into parse (its name into parse->m_strFileName), with the result of
  // parse->Init. Beyond the last page: as Init of an empty text.
  int32_t Next(CHtmlParse* parse);

 private:
  struct Pending {
    int ticket = -1;
    std::string name;
    std::unique_ptr<HtmlDoc> kept;  // the tree handed on for the page (no ticket then)
  };
  void Fill();

  std::unique_ptr<CParseService> m_pOwnService;
  CParseService* m_pService;
  size_t m_nCount;
  size_t m_nFetched = 0;
  bool m_bUseWin1252;
  bool m_bCleanAndRepair;
  Fetch m_Fetch;
  std::deque<Pending> m_Pending;
};

}  // namespace vexon
