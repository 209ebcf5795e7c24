#include "ebook/HtmlParse/HtmlParse.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cstring>

#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "platform/LargeStack.h"

namespace vexon {

namespace {

Bool TIDY_CALL SilentFilter(TidyDoc, TidyReportLevel, uint, uint, ctmbstr) { return no; }
void TIDY_CALL DiscardByte(void*, byte) {}

HtmlNodeType ToNodeType(TidyNodeType t) {
  switch (t) {
    case TidyNode_Root: return HtmlNodeType::Root;
    case TidyNode_DocType: return HtmlNodeType::DocType;
    case TidyNode_Comment: return HtmlNodeType::Comment;
    case TidyNode_ProcIns: return HtmlNodeType::ProcIns;
    case TidyNode_Text: return HtmlNodeType::Text;
    case TidyNode_CDATA: return HtmlNodeType::CData;
    case TidyNode_Section: return HtmlNodeType::Section;
    case TidyNode_Asp: return HtmlNodeType::Asp;
    case TidyNode_Jste: return HtmlNodeType::Jste;
    case TidyNode_Php: return HtmlNodeType::Php;
    case TidyNode_XmlDecl: return HtmlNodeType::XmlDecl;
    default: return HtmlNodeType::Element;  // start, start-end (and a stray end tag)
  }
}

// Text as the tree keeps it: valid UTF-8 of characters XML allows (binary input yields anything).
std::string CleanUtf8(const char* bytes, size_t size) {
  std::string out;
  out.reserve(size);
  AppendXmlChars(out, std::string(bytes, size), XmlCharMode::Raw);
  return out;
}

HtmlNode* CopyNode(TidyDoc tdoc, TidyNode t, HtmlDoc* doc) {
  HtmlNodeType type = ToNodeType(tidyNodeGetType(t));
  ctmbstr name = tidyNodeGetName(t);
  std::string text;
  if (type != HtmlNodeType::Element && type != HtmlNodeType::DocType) {
    TidyBuffer buf;
    tidyBufInit(&buf);
    if (tidyNodeGetValue(tdoc, t, &buf) && buf.bp) text = CleanUtf8(reinterpret_cast<const char*>(buf.bp), buf.size);
    tidyBufFree(&buf);
  }
  TidyTagId id = type == HtmlNodeType::Element ? tidyNodeGetId(t) : TidyTag_UNKNOWN;
  HtmlNode* node = doc->NewNode(type, (name && (type == HtmlNodeType::Element || type == HtmlNodeType::DocType)) ? name : "",
                                id, text);
  for (TidyAttr a = tidyAttrFirst(t); a; a = tidyAttrNext(a)) {
    ctmbstr an = tidyAttrName(a);
    ctmbstr av = tidyAttrValue(a);
    node->Attrs().push_back(HtmlAttr{an ? CleanUtf8(an, std::strlen(an)) : "", av ? CleanUtf8(av, std::strlen(av)) : "",
                                     av != nullptr});
  }
  return node;
}

// Copies Tidy's tree below its root into doc, without recursion.
void CopyTree(TidyDoc tdoc, HtmlDoc* doc) {
  TidyNode troot = tidyGetRoot(tdoc);
  if (!troot) return;
  HtmlNode* parent = doc->Root();
  TidyNode t = tidyGetChild(troot);
  while (t) {
    HtmlNode* n = CopyNode(tdoc, t, doc);
    doc->AppendChild(parent, n);
    if (TidyNode child = tidyGetChild(t)) {
      parent = n;
      t = child;
      continue;
    }
    while (t) {
      if (TidyNode next = tidyGetNext(t)) {
        t = next;
        break;
      }
      t = tidyGetParent(t);
      if (!t || t == troot) {
        t = nullptr;
        break;
      }
      parent = parent->Parent();
    }
  }
}

struct ParseOutcome {
  int parse = -1;
  int clean = 0;
};

void RunTidy(const char* text, bool useWin1252, bool cleanAndRepair, HtmlDoc* doc, ParseOutcome* outcome) {
  TidyDoc tdoc = tidyCreate();
  // Diagnostics go nowhere: a filter that refuses every report and a sink that drops every byte.
  tidySetReportFilter(tdoc, SilentFilter);
  TidyOutputSink sink;
  tidyInitSink(&sink, nullptr, DiscardByte);
  tidySetErrorSink(tdoc, &sink);
  tidyOptSetBool(tdoc, TidyMark, no);  // no generator meta element

  tidyOptSetBool(tdoc, TidyForceOutput, no);
  tidyOptSetInt(tdoc, TidyWrapLen, 4096);
  if (useWin1252) tidyOptSetValue(tdoc, TidyInCharEncoding, "win1252");
  tidyOptSetValue(tdoc, TidyDoctype, "strict");
  tidyOptSetBool(tdoc, TidyXhtmlOut, yes);
  tidyOptSetBool(tdoc, TidyHtmlOut, no);
  tidyOptSetBool(tdoc, TidyAnchorAsName, no);

  outcome->parse = tidyParseString(tdoc, text);
  if (outcome->parse >= 0 && cleanAndRepair) outcome->clean = tidyCleanAndRepair(tdoc);
  CopyTree(tdoc, doc);
  tidyRelease(tdoc);
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':' ||
         c == '_';
}

// Elements that never hold others, or whose end is implied by what follows them.
bool IsUncountedElement(const std::string& n) {
  static const char* const kNames[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track",
      "wbr", "basefont", "frame", "isindex", "keygen", "spacer", "p", "li", "dt", "dd", "tr", "td", "th",
      "option", "optgroup", "thead", "tbody", "tfoot", "colgroup", "caption", "rb", "rt", "rp", "rtc", "html",
      "head", "body"};
  for (const char* k : kNames)
    if (n == k) return true;
  return false;
}

bool IsRawTextElement(const std::string& n) {
  return n == "script" || n == "style" || n == "textarea" || n == "title" || n == "xmp" || n == "plaintext";
}

// Position of needle at or after from, ASCII case ignored; npos when absent.
size_t FindNoCase(const std::string& text, const char* needle, size_t from) {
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
      if (end == std::string::npos) break;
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
    if (name.empty() || !((name[0] >= 'a' && name[0] <= 'z'))) {
      i = lt + 1;
      continue;
    }
    size_t gt = text.find('>', p);
    if (gt == std::string::npos) break;
    i = gt + 1;
    if (closing) {
      if (!IsUncountedElement(name) && depth > 0) --depth;
      continue;
    }
    ++tags;
    bool selfClosed = gt > p && text[gt - 1] == '/';
    if (IsRawTextElement(name) && !selfClosed) {
      std::string endTag = "</" + name;
      size_t end = FindNoCase(text, endTag.c_str(), i);
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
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
  ReleaseTidyDoc();
  if (!text) text = "";
  m_TidyDoc = std::make_unique<HtmlDoc>();

  VEXON_LOG_INFO(m_pLogger, "tidyParseString IN ...");
  // Tidy reads up to the first NUL byte; the nesting estimate looks at the same bytes.
  const std::string body(text);
  int startTags = 0;
  int depth = EstimateNestingDepth(body, &startTags);
  if (depth > kMaxEstimatedDepth) {
    VEXON_LOG_ERROR(m_pLogger, "document nested too deeply (about %d levels)", depth);
    VEXON_LOG_INFO(m_pLogger, "tidyParseString error OUT ...");
    return kErrHtmlParseInit;
  }

  ParseOutcome outcome;
  HtmlDoc* doc = m_TidyDoc.get();
  auto work = [&] { RunTidy(body.c_str(), useWin1252, cleanAndRepair, doc, &outcome); };
  bool ran = platform::RunOnLargeStack(kParseStackBytes, work) || platform::RunOnLargeStack(kFallbackStackBytes, work);
  if (!ran || outcome.parse < 0) {
    VEXON_LOG_INFO(m_pLogger, "tidyParseString error OUT ...");
    return kErrHtmlParseInit;
  }
  VEXON_LOG_INFO(m_pLogger, "tidyParseString OK OUT ...");
  if (!cleanAndRepair) return kResultOk;
  if (outcome.clean >= 0) return kResultOk;
  VEXON_LOG_INFO(m_pLogger, "tidyParseString error OUT ...");
  return kErrHtmlParseInit;
}

}  // namespace vexon
