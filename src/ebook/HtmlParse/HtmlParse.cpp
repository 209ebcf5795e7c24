/*
 * Obtains the tree of one document and turns the outcome of its parse into a result code. Init
 * drops the old tree, then takes one handed on for the same text or has the service parse it; both
 * ways end in Adopt, which stores the tree before it looks at the outcome. Apart from that, a tag
 * scan estimates nesting depth without building anything, so that ServeHtmlParseRequest can refuse
 * a deep text before Tidy recurses into it.
 */
#include "ebook/HtmlParse/HtmlParse.h"

#include <cstring>
#include <string_view>

#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"
#include "ebook/ParseService.h"

namespace vexon {

namespace {

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
         c == '_';
}

// Elements that never hold others, or whose end is implied by what follows them.
bool IsUncountedElement(const std::string& n) {
  // The comparison is exact, so the name must already be in lower case, as the tag scan makes it.
  static const std::string_view kNames[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
      "wbr", "basefont", "frame", "isindex", "keygen", "spacer", "p", "li", "dt", "dd", "tr", "td", "th",
      "option", "optgroup", "thead", "tbody", "tfoot", "colgroup", "caption", "rb", "rt", "rp", "rtc", "html",
      "head", "body"};
  if (n.size() > 8) return false;  // longer than every name of the list
  const std::string_view name(n);
  for (std::string_view k : kNames)
    if (k.size() == name.size() && k == name) return true;
  return false;
}

// A '<' inside these elements is text, not a tag, so the scan jumps over their content to the end
// tag.
bool IsRawTextElement(const std::string& n) {
  return n == "script" || n == "style" || n == "textarea" || n == "title" || n == "xmp" || n == "plaintext";
}

// Position of needle at or after from, ASCII case ignored; npos when absent.
size_t FindNoCase(const std::string& text, const char* needle, size_t from) {
  // Only the text's letters are folded, so needle must be given in lower case.
  size_t len = std::strlen(needle);
  if (len == 0) return from;
  for (size_t i = from; i + len <= text.size(); ++i) {
    size_t k = 0;
    while (k < len) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != needle[k]) break;
      ++k;
    }
    if (k == len) return i;
  }
  return std::string::npos;
}

}  // namespace

int EstimateNestingDepth(const std::string& text, int* startTags) {
  int depth = 0, maxDepth = 0, tags = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t lt = text.find('<', i);
    if (lt == std::string::npos || lt + 1 >= n) break;
    char c = text[lt + 1];
    if (c == '!') {
      size_t end = text.compare(lt, 4, "<!--") == 0 ? text.find("-->", lt + 4) : text.find('>', lt + 2);
      // An unclosed construct ends the scan, and the depth reached so far is the answer.
      if (end == std::string::npos) break;
      // After a comment this is the second '-' of "-->"; no '<' stands there, so the next search
      // is not misled.
      i = end + 1;
      continue;
    }
    if (c == '?') {
      size_t end = text.find('>', lt + 2);
      if (end == std::string::npos) break;
      i = end + 1;
      continue;
    }
    bool closing = c == '/';
    size_t p = lt + (closing ? 2 : 1);
    std::string name;
    while (p < n && IsNameChar(text[p]) && name.size() < 64) {
      char ch = text[p++];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      name += ch;
    }
    // The '<' of "a < b" or "<3" opens no tag; the scan goes on right behind it, so a real tag
    // close by is still found.
    if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z'))) {
      i = lt + 1;
      continue;
    }
    size_t gt = text.find('>', p);
    if (gt == std::string::npos) break;
    i = gt + 1;
    if (closing) {
      // End tags are not matched by name: each counted one closes a level, and a surplus one
      // cannot take the depth below zero.
      if (!IsUncountedElement(name) && depth > 0) --depth;
      continue;
    }
    ++tags;
    // In "<br/>" p stands on the '/' and gt just behind it; in "<div>" gt equals p, so the name's
    // last letter is not examined.
    bool selfClosed = gt > p && text[gt - 1] == '/';
    if (IsRawTextElement(name) && !selfClosed) {
      std::string endTag = "</" + name;
      size_t end = FindNoCase(text, endTag.c_str(), i);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    // Such tags add to the tag count but not to the depth: "<div><p><b>" counts 3 tags and depth
    // 2.
    if (selfClosed || IsUncountedElement(name)) continue;
    if (++depth > maxDepth) maxDepth = depth;
  }
  if (startTags) *startTags = tags;
  return maxDepth;
}

CHtmlParse::CHtmlParse() = default;
CHtmlParse::~CHtmlParse() = default;

int32_t CHtmlParse::Init(const std::string& text, bool useWin1252, bool cleanAndRepair) {
  return Init(text.c_str(), useWin1252, cleanAndRepair);
}

int32_t CHtmlParse::Init(const char* text, bool useWin1252, bool cleanAndRepair) {
  // The old tree goes first, so pointers into it are dead from here on, even when the new parse
  // fails.
  ReleaseTidyDoc();
  if (!text) text = "";

  VEXON_LOG_INFO(m_pLogger, "tidyParseString IN ...");
  CParseService* service = m_pParse ? m_pParse : &CParseService::OfThisThread();
  // A page written from a tree the job already holds is not parsed again.
  if (std::unique_ptr<HtmlDoc> kept = service->TakeHandedOn(m_strFileName, text, useWin1252, cleanAndRepair))
    return Adopt(std::move(kept), CParseService::HandedOnResult(), cleanAndRepair);
  auto doc = std::make_unique<HtmlDoc>();
  // Tidy reads up to the first NUL byte.
  const CHtmlParseWorker::Result r =
      service->ParseHtml(text, useWin1252, cleanAndRepair, doc.get(), m_strFileName, m_pLogger);
  return Adopt(std::move(doc), r, cleanAndRepair);
}

int32_t CHtmlParse::Adopt(std::unique_ptr<HtmlDoc> doc, const CHtmlParseWorker::Result& r, bool cleanAndRepair) {
  m_TidyDoc = std::move(doc);
  // GetTidyDoc is thus non-null after Adopt, whatever the result.
  if (!m_TidyDoc) m_TidyDoc = std::make_unique<HtmlDoc>();
  if (r.status == CHtmlParseWorker::Status::TooDeep)
    VEXON_LOG_ERROR(m_pLogger, "document nested too deeply (about %d levels)", r.depth);
  // Tidy reports warnings as 1 and errors as 2, and both pass; only a negative value is a failure.
  if (r.status != CHtmlParseWorker::Status::Parsed || r.parse < 0) {
    VEXON_LOG_INFO(m_pLogger, "tidyParseString error OUT ...");
    return kErrHtmlParseInit;
  }
  VEXON_LOG_INFO(m_pLogger, "tidyParseString OK OUT ...");
  // The clean-up result counts only when clean-up was asked for: parse 1 with clean -1 is
  // kResultOk without it and kErrHtmlParseInit with it.
  if (!cleanAndRepair) return kResultOk;
  if (r.clean >= 0) return kResultOk;
  VEXON_LOG_INFO(m_pLogger, "tidyParseString error OUT ...");
  return kErrHtmlParseInit;
}

}  // namespace vexon
