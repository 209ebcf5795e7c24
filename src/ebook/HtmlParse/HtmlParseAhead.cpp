#include "ebook/HtmlParse/HtmlParseAhead.h"

#include <memory>
#include <utility>

#include "Core/Logger.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"
#include "ebook/HtmlParse/HtmlTreeCache.h"

namespace vexon {

CHtmlParseAhead::CHtmlParseAhead(size_t count, bool useWin1252, bool cleanAndRepair, Fetch fetch, CLogger* logger)
    : count_(count), useWin1252_(useWin1252), cleanAndRepair_(cleanAndRepair), fetch_(std::move(fetch)),
      logger_(logger) {}

CHtmlParseAhead::~CHtmlParseAhead() {
  for (const Pending& p : pending_)
    if (p.ticket >= 0) CHtmlParseWorker::Drop(p.ticket);
}

void CHtmlParseAhead::Fill() {
  while (fetched_ < count_ &&
         pending_.size() < static_cast<size_t>(CHtmlParseWorker::AheadWorkers() * CHtmlParseWorker::kAheadDepth)) {
    Pending p;
    fetch_(fetched_++, &p.text, &p.name);
    p.kept = CHtmlTreeCache::Take(p.text.c_str(), useWin1252_, cleanAndRepair_);
    if (p.kept) {
      p.text.clear();
      p.text.shrink_to_fit();
      pending_.push_back(std::move(p));
      continue;
    }
    p.ticket = CHtmlParseWorker::Submit(p.text.c_str(), useWin1252_, cleanAndRepair_, p.name, logger_);
    if (p.ticket >= 0) {
      p.text.clear();
      p.text.shrink_to_fit();
    }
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
  int32_t rc;
  if (p.kept) {
    parse->ReleaseTidyDoc();
    VEXON_LOG_INFO(parse->m_pLogger, "tidyParseString IN ...");
    rc = parse->Adopt(std::move(p.kept), CHtmlTreeCache::ParsedResult(), cleanAndRepair_);
  } else if (p.ticket < 0) {
    rc = parse->Init(p.text, useWin1252_, cleanAndRepair_);
  } else {
    parse->ReleaseTidyDoc();
    VEXON_LOG_INFO(parse->m_pLogger, "tidyParseString IN ...");
    auto doc = std::make_unique<HtmlDoc>();
    const CHtmlParseWorker::Result r = CHtmlParseWorker::Collect(p.ticket, doc.get(), parse->m_pLogger);
    rc = parse->Adopt(std::move(doc), r, cleanAndRepair_);
  }
  // The workers go on with the next documents while the caller works on this one.
  Fill();
  return rc;
}

}  // namespace vexon
