#include "ebook/HtmlParse/HtmlParseServe.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <cstring>

#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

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
  AppendXmlBytes(out, bytes, size, XmlCharMode::Raw);
  return out;
}

HtmlNode* CopyNode(TidyDoc tdoc, TidyNode t, HtmlDoc* doc) {
  HtmlNodeType type = ToNodeType(tidyNodeGetType(t));
  ctmbstr name = tidyNodeGetName(t);
  std::string text;
  // A processing instruction's value is never asked for: nothing writes it, and the library reads
  // past the node's end for one without data ("<?foo?>").
  if (type != HtmlNodeType::Element && type != HtmlNodeType::DocType && type != HtmlNodeType::ProcIns) {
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
  // No diagnostics: the reports nobody reads are not made (proprietary attributes such as KF8's aid
  // are not checked for), none is shown, and whatever is still made goes through a filter that
  // refuses it to a sink that drops every byte. None of these options changes the parse.
  tidyOptSetBool(tdoc, TidyWarnPropAttrs, no);
  tidyOptSetBool(tdoc, TidyShowWarnings, no);
  tidyOptSetBool(tdoc, TidyShowInfo, no);
  tidyOptSetInt(tdoc, TidyShowErrors, 0);
  tidyOptSetBool(tdoc, TidyQuiet, yes);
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

void PutI32(std::string& out, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((u >> (8 * i)) & 0xFF);
}

}  // namespace

std::string ServeHtmlParseRequest(const std::string& request) {
  CHtmlParseWorker::Result r;
  HtmlDoc doc;
  if (!request.empty()) {
    const uint8_t flags = static_cast<uint8_t>(request[0]);
    const char* text = request.c_str() + 1;  // up to the first NUL, as Tidy reads it
    std::string body(text);
    int startTags = 0;
    r.depth = EstimateNestingDepth(body, &startTags);
    if (r.depth > CHtmlParse::kMaxEstimatedDepth) {
      r.status = CHtmlParseWorker::Status::TooDeep;
    } else {
      // The worker serves on a thread with a large stack (CHtmlParse::kParseStackBytes).
      ParseOutcome outcome;
      RunTidy(body.c_str(), (flags & kHtmlParseFlagWin1252) != 0, (flags & kHtmlParseFlagClean) != 0, &doc, &outcome);
      r.status = CHtmlParseWorker::Status::Parsed;
      r.parse = outcome.parse;
      r.clean = outcome.clean;
    }
  }
  std::string answer;
  answer += static_cast<char>(r.status);
  PutI32(answer, r.parse);
  PutI32(answer, r.clean);
  PutI32(answer, r.depth);
  EncodeHtmlDoc(doc, answer);
  return answer;
}

}  // namespace vexon
