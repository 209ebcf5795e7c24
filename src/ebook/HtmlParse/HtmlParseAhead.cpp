#include "ebook/HtmlParse/HtmlParseAhead.h"

#include <algorithm>
#include <utility>

#include "Core/Logger.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/ParseService.h"

namespace vexon {

CHtmlParseAhead::CHtmlParseAhead(CParseService* service, size_t count, bool useWin1252, bool cleanAndRepair,
                                 Fetch fetch)
    : service_(service), count_(count), useWin1252_(useWin1252), cleanAndRepair_(cleanAndRepair),
      fetch_(std::move(fetch)) {
  if (!service_) {
    own_ = std::make_unique<CParseService>();
    service_ = own_.get();
  }
}

CHtmlParseAhead::~CHtmlParseAhead() {
  for (const Pending& p : pending_)
    if (p.ticket >= 0) service_->Drop(p.ticket);
}

void CHtmlParseAhead::Fill() {
  const size_t window = static_cast<size_t>(std::max(1, service_->Helpers()) * kAheadPerHelper);
  while (fetched_ < count_ && pending_.size() < window) {
    Pending p;
    std::string text;
    fetch_(fetched_++, &text, &p.name);
    p.kept = service_->TakeHandedOn(p.name, text.c_str(), useWin1252_, cleanAndRepair_);
    if (!p.kept) p.ticket = service_->Submit(std::move(text), useWin1252_, cleanAndRepair_, p.name);
    pending_.push_back(std::move(p));
  }
}

int32_t CHtmlParseAhead::Next(CHtmlParse* parse) {
  Fill();
  if (pending_.empty()) {
    parse->m_strFileName.clear();
    return parse->Init("", useWin1252_, cleanAndRepair_);
  }
  Pending p = std::move(pending_.front());
  pending_.pop_front();
  parse->m_strFileName = p.name;
  parse->ReleaseTidyDoc();
  VEXON_LOG_INFO(parse->m_pLogger, "tidyParseString IN ...");
  int32_t rc;
  if (p.kept) {
    rc = parse->Adopt(std::move(p.kept), CParseService::HandedOnResult(), cleanAndRepair_);
  } else {
    auto doc = std::make_unique<HtmlDoc>();
    const CHtmlParseWorker::Result r = service_->Collect(p.ticket, doc.get(), parse->m_pLogger);
    rc = parse->Adopt(std::move(doc), r, cleanAndRepair_);
  }
  // The helpers go on with the next pages while the caller works on this one.
  Fill();
  return rc;
}

}  // namespace vexon
