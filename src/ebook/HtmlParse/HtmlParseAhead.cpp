/*
 * Keeps a queue of pages in list order, each either a tree already at hand or a ticket for a parse
 * under way. Fill tops the queue up to a window set by the number of helpers; Next takes the front
 * page, waits on nothing behind it, and fills the freed place before returning.
 */
#include "ebook/HtmlParse/HtmlParseAhead.h"

#include <algorithm>
#include <utility>

#include "Core/Logger.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/ParseService.h"

namespace vexon {

CHtmlParseAhead::CHtmlParseAhead(CParseService* service, size_t count, bool useWin1252, bool cleanAndRepair,
                                 Fetch fetch)
    : m_pService(service), m_nCount(count), m_bUseWin1252(useWin1252), m_bCleanAndRepair(cleanAndRepair),
      m_Fetch(std::move(fetch)) {
  if (!m_pService) {
    m_pOwnService = std::make_unique<CParseService>();
    m_pService = m_pOwnService.get();
  }
}

CHtmlParseAhead::~CHtmlParseAhead() {
  // Pages already taken have left the queue, so only uncollected tickets are dropped. An own
  // service is still alive here, since members are destroyed after this body.
  for (const Pending& p : m_Pending)
    if (p.ticket >= 0) m_pService->Drop(p.ticket);
}

void CHtmlParseAhead::Fill() {
  // Three helpers give a window of 6; a count of zero still gives 2, so Fill can move on.
  const size_t window = static_cast<size_t>(std::max(1, m_pService->Helpers()) * kAheadPerHelper);
  while (m_nFetched < m_nCount && m_Pending.size() < window) {
    Pending p;
    std::string text;
    m_Fetch(m_nFetched++, &text, &p.name);
    // A page taken as its tree is not held beside it.
    p.kept = m_pService->TakeHandedOn(p.name, &text, m_bUseWin1252, m_bCleanAndRepair);
    if (!p.kept) p.ticket = m_pService->Submit(std::move(text), m_bUseWin1252, m_bCleanAndRepair, p.name);
    m_Pending.push_back(std::move(p));
  }
}

int32_t CHtmlParseAhead::Next(CHtmlParse* parse) {
  Fill();
  // The window is never zero, so an empty queue after Fill means that the list is used up.
  if (m_Pending.empty()) {
    parse->m_strFileName.clear();
    return parse->Init("", m_bUseWin1252, m_bCleanAndRepair);
  }
  Pending p = std::move(m_Pending.front());
  m_Pending.pop_front();
  parse->m_strFileName = p.name;
  parse->ReleaseTidyDoc();
  VEXON_LOG_INFO(parse->m_pLogger, "tidyParseString IN ...");
  int32_t rc;
  if (p.kept) {
    rc = parse->Adopt(std::move(p.kept), CParseService::HandedOnResult(), m_bCleanAndRepair);
  } else {
    auto doc = std::make_unique<HtmlDoc>();
    const CHtmlParseWorker::Result r = m_pService->Collect(p.ticket, doc.get(), parse->m_pLogger);
    rc = parse->Adopt(std::move(doc), r, m_bCleanAndRepair);
  }
  // The helpers go on with the next pages while the caller works on this one.
  Fill();
  return rc;
}

}  // namespace vexon
