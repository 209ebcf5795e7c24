// CHtmlParse: the parser object over one HTML or XHTML document.
//
// Init parses a text with HTML Tidy (and runs its clean-up) in a helper of the job's parse service
// (ParseService.h), which hands back the engine's own document tree (HtmlDoc); a document that makes
// the helper die or hang fails to parse like any other. Callers walk that tree from
// GetTidyDoc()->Root(), edit it with the attribute helpers, and write it with the serialisers of
// HtmlSerialize.h. Typical use: construct, set m_pLogger and m_pParse, Init, walk, serialise,
// ReleaseTidyDoc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"

namespace vexon {

class CLogger;
class CParseService;

class CHtmlParse {
 public:
  // Tidy recurses once per nesting level (a few hundred bytes of stack each) and its time grows with
  // the square of the depth: it runs on a thread with this much stack, and a document whose
  // estimated nesting depth passes kMaxEstimatedDepth is refused before Tidy sees it.
  static constexpr size_t kParseStackBytes = size_t(256) << 20;
  static constexpr int kMaxEstimatedDepth = 10000;
  // Walks of the tree stop descending below this depth.
  static constexpr int kMaxWalkDepth = 3000;

  CHtmlParse();
  ~CHtmlParse();
  CHtmlParse(const CHtmlParse&) = delete;
  CHtmlParse& operator=(const CHtmlParse&) = delete;

  // text: UTF-8 (windows-1252 with useWin1252), read up to its first NUL byte. A tree handed on to the
  // service under m_strFileName for this very text is taken instead of a parse. Returns 0 or
  // kErrHtmlParseInit ("HtmlParse Init error!"). Replaces any document held before; after a failure the
  // (possibly partial) document stays held until the next Init or ReleaseTidyDoc.
  int32_t Init(const std::string& text, bool useWin1252, bool cleanAndRepair);
  int32_t Init(const char* text, bool useWin1252, bool cleanAndRepair);
  // Init's result for a parse the helpers have already done (CHtmlParseAhead): holds doc and
  // returns (and logs) what Init returns for r.
  int32_t Adopt(std::unique_ptr<HtmlDoc> doc, const CHtmlParseWorker::Result& r, bool cleanAndRepair);

  // The held document (null before Init and after ReleaseTidyDoc).
  HtmlDoc* GetTidyDoc() { return m_TidyDoc.get(); }
  void ReleaseTidyDoc() { m_TidyDoc.reset(); }
  void ResetVisitCount(int n) { m_nDepth = n; }

  CLogger* m_pLogger = nullptr;  // the job's logger, not owned; null logs nothing
  // The job's parse service, not owned; null: each Init makes a service of its own for its one parse.
  CParseService* m_pParse = nullptr;
  std::string m_strFileName;     // name of the document in log lines (callers set it; may stay empty)
  int m_nDepth = 0;              // nesting depth of the running walk
  int m_nSplitDepth = 0;         // nesting depth of the part serialisers
  std::string m_strImageFolder;  // folder against which image references are resolved

 private:
  std::unique_ptr<HtmlDoc> m_TidyDoc;
};

// Estimate of a text's element nesting depth, as a scan of its tags sees it (elements that close
// themselves implicitly are not counted), and the number of start tags. Linear, no recursion.
int EstimateNestingDepth(const std::string& text, int* startTags);

}  // namespace vexon
