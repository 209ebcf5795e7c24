// What the parser worker tests share: a guard that resets the worker's test settings when a test ends,
// whatever happened, and the serialised form of a parsed tree for comparing trees.
#pragma once

#include <string>

#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

namespace workertest {

struct WorkerHooks {
  ~WorkerHooks() {
    vexon::CHtmlParseWorker::SetOnSend(nullptr);
    vexon::CHtmlParseWorker::SetTimeLimitMs(0);
    vexon::CHtmlParseWorker::Stop();
  }
};

// The tree as the engine writes it (empty for no tree).
inline std::string Serialized(vexon::HtmlDoc* doc) {
  std::string out;
  if (doc) vexon::SerializeNode(doc, doc->Root(), out);
  return out;
}

}  // namespace workertest
