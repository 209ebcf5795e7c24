#include "ebook/HtmlParse/HtmlSerializeReadBack.h"

#include <cstring>
#include <string>
#include <vector>

#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlTags.h"

namespace vexon {

namespace {

// The document type the clean-up gives every page (and the only one accepted).
const char kStrictDoctype[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsPlainName(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    const bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(i > 0 && more)) return false;
  }
  return true;
}

// The parse escapes spaces and other characters in links.
bool IsLinkAttr(const std::string& name) {
  static const char* const kLinks[] = {"href", "src", "xlink:href", "longdesc", "cite", "action", "usemap",
                                       "background", "data", "codebase", "profile", "classid", "archive"};
  for (const char* link : kLinks)
    if (NameEqualsNoCase(name, link)) return true;
  return false;
}

bool LinkNeedsNoEscape(const std::string& value) {
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) return false;
  }
  return true;
}

// Every character of text reaches the page: the serialiser drops bytes that are no XML character.
bool WrittenWhole(const std::string& text) {
  std::string kept;
  AppendXmlChars(kept, text, XmlCharMode::Raw);
  return kept.size() == text.size();
}

// Characters the parse reads otherwise than they were written: C1 controls (read as windows-1252)
// and the byte order mark.
bool HasRemappedChar(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return true;
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB &&
        static_cast<unsigned char>(text[i + 2]) == 0xBF)
      return true;
  }
  return false;
}

// Attribute values the parse keeps as they are: plain names, each once, each with a value (one
// without is written with an empty value), no white space but single blanks inside, links without
// characters the parse escapes.
bool AttrsReadBack(const HtmlNode* node) {
  const std::vector<HtmlAttr>& attrs = node->Attrs();
  for (size_t i = 0; i < attrs.size(); ++i) {
    const HtmlAttr& a = attrs[i];
    if (!a.hasValue || !IsPlainName(a.name)) return false;
    for (size_t j = 0; j < i; ++j)
      if (NameEqualsNoCase(attrs[j].name, a.name)) return false;
    if (IsLinkAttr(a.name) && !LinkNeedsNoEscape(a.value)) return false;
    const std::string& v = a.value;
    if (!v.empty() && (IsWhite(v.front()) || IsWhite(v.back()))) return false;
    for (size_t k = 0; k < v.size(); ++k)
      if (IsWhite(v[k]) && (v[k] != ' ' || (k > 0 && v[k - 1] == ' '))) return false;
    if (!WrittenWhole(v) || HasRemappedChar(v)) return false;
  }
  return true;
}

// What the clean-up adds to or takes from an element of any page: xml:lang beside lang (and the other
// way round), the namespace of html, and the name of an anchor (it becomes an id). The one change
// followed here: html with lang alone gets xml:lang of the same value after its other attributes.
bool CleanLeavesAlone(HtmlNode* node) {
  const bool lang = GetAttrValue(node, "lang").has_value();
  const bool xmlLang = GetAttrValue(node, "xml:lang").has_value();
  if (node->Is(TidyTag_HTML) && lang && !xmlLang) {
    node->Attrs().push_back(HtmlAttr{"xml:lang", *GetAttrValue(node, "lang"), true});
  } else if (lang != xmlLang) {
    return false;
  }
  if (node->Is(TidyTag_HTML) && !GetAttrValue(node, "xmlns")) return false;
  if (node->Is(TidyTag_A) && GetAttrValue(node, "name")) return false;
  return true;
}

// Empty elements the parse keeps: those with an id, blocks and links with attributes, and the few it
// never drops; any other empty element is dropped.
bool EmptyElementKept(const HtmlNode* node) {
  if (GetAttrValue(node, "id")) return true;
  const TidyTagId id = node->TagId();
  if (!node->Attrs().empty() && (IsBlockTag(id) || id == TidyTag_A)) return true;
  switch (id) {
    case TidyTag_TITLE:
    case TidyTag_BODY:
    case TidyTag_TD:
    case TidyTag_TH:
    case TidyTag_TR:
    case TidyTag_DD:
    case TidyTag_TEXTAREA:
    case TidyTag_COLGROUP:
    case TidyTag_IFRAME:
    case TidyTag_CANVAS:
      return true;
    default:
      return false;
  }
}

bool IsInlineElement(const HtmlNode* node) {
  return node && node->IsElement() && IsInlineTag(node->TagId()) && !IsSelfClosingTag(node->TagId());
}

// Text outside pre: the parse folds white space into single blanks and trims it at the start and end
// of an element's content and next to blocks (the line end the serialiser writes after a block or an
// empty element reads back as white space). Text reads back as it is where it has single blanks only
// and meets inline elements or other text with them.
bool FlowTextReadsBack(const HtmlNode* text) {
  const std::string& t = text->Text();
  for (size_t k = 0; k < t.size(); ++k)
    if (IsWhite(t[k]) && (t[k] != ' ' || (k > 0 && t[k - 1] == ' '))) return false;
  const HtmlNode* prev = text->Prev();
  // (The parse drops the line end written after br: text after a line break starts as it is.)
  if (prev && prev->IsElement() && !IsInlineElement(prev) && !prev->Is(TidyTag_BR)) return false;
  if (t.front() == ' ' && !IsInlineElement(prev)) return false;
  if (t.back() == ' ' && !IsInlineElement(text->Next())) return false;
  return true;
}

// Text inside pre or textarea keeps its white space, but for a line end right after the start tag
// (the parse drops it), carriage returns (read as line ends) and tabs (read as blanks).
bool PreTextReadsBack(const HtmlNode* text) {
  const std::string& t = text->Text();
  if (t.find_first_of("\r\t\f") != std::string::npos) return false;
  if (t.front() == '\n' && !text->Prev()) return false;
  return true;
}

// Script and style content is written as it is (in a CDATA section when it holds '<' or '&').
bool RawTextReadsBack(const HtmlNode* text) {
  const std::string& t = text->Text();
  return t.find_first_of("<&\r\t\f") == std::string::npos && !IsWhite(t.front()) && !IsWhite(t.back());
}

bool TextReadsBack(const HtmlNode* text, bool inPre) {
  const std::string& t = text->Text();
  if (t.empty() || !WrittenWhole(t) || HasRemappedChar(t)) return false;
  const HtmlNode* parent = text->Parent();
  if (parent && (parent->Is(TidyTag_SCRIPT) || parent->Is(TidyTag_STYLE))) return RawTextReadsBack(text);
  return inPre ? PreTextReadsBack(text) : FlowTextReadsBack(text);
}

// Drops the nodes the serialiser never writes and joins the texts that then meet.
void DropUnwritten(HtmlDoc* doc) {
  std::vector<HtmlNode*> parents = {doc->Root()};
  for (size_t i = 0; i < parents.size(); ++i) {
    HtmlNode* c = parents[i]->FirstChild();
    while (c) {
      HtmlNode* next = c->Next();
      const HtmlNodeType t = c->Type();
      if (t != HtmlNodeType::Element && t != HtmlNodeType::Text && t != HtmlNodeType::DocType &&
          t != HtmlNodeType::CData) {
        doc->Unlink(c);
      } else if (t == HtmlNodeType::Text && c->Text().empty()) {
        doc->Unlink(c);
      } else if (t == HtmlNodeType::Text && c->Prev() && c->Prev()->Type() == HtmlNodeType::Text) {
        c->Prev()->SetText(c->Prev()->Text() + c->Text());
        doc->Unlink(c);
      } else if (c->FirstChild()) {
        parents.push_back(c);
      }
      c = next;
    }
  }
}

}  // namespace

bool ToReadBackTree(HtmlDoc* doc, ReadBackParse parse) {
  if (!doc || !doc->Root()) return false;
  DropUnwritten(doc);
  // The page: a document type (the strict one) and one html element.
  HtmlNode* html = nullptr;
  for (HtmlNode* c = doc->Root()->FirstChild(); c; c = c->Next()) {
    if (c->Type() == HtmlNodeType::DocType) {
      if (c != doc->Root()->FirstChild()) return false;
      std::string written;
      WriteDoctype(c, written);
      if (written != kStrictDoctype) return false;
    } else if (c->Is(TidyTag_HTML) && !html) {
      html = c;
    } else {
      return false;
    }
  }
  if (!html) return false;
  if (parse == ReadBackParse::Cleaned && doc->Root()->FirstChild()->Type() != HtmlNodeType::DocType) return false;

  // Every node below html, depth first, without recursion; preDepth counts the pre and textarea
  // elements around the node.
  struct Open {
    HtmlNode* node;
    bool pre;
  };
  std::vector<Open> open;
  HtmlNode* node = html;
  int preDepth = 0;
  while (node) {
    if (node->IsElement()) {
      if (node->TagId() == TidyTag_UNKNOWN || !IsPlainName(node->Name())) return false;
      if (!AttrsReadBack(node)) return false;
      if (parse == ReadBackParse::Cleaned && !CleanLeavesAlone(node)) return false;
      const bool selfClosing = IsSelfClosingTag(node->TagId());
      if (selfClosing && node->FirstChild()) return false;  // its children are never written
      // The line end written after an empty element or a block, last in an inline element, is read as
      // a blank behind that inline element.
      if (preDepth == 0 && !node->Next() && (selfClosing || !IsInlineTag(node->TagId())) &&
          IsInlineElement(node->Parent()))
        return false;
      // So is the line end after an empty element other than br before anything but a block (in the
      // head, white space between elements is no content).
      if (preDepth == 0 && selfClosing && !node->Is(TidyTag_BR) && node->Next() && !node->Parent()->Is(TidyTag_HEAD) &&
          !(node->Next()->IsElement() && IsBlockTag(node->Next()->TagId())))
        return false;
      if (!selfClosing && !node->FirstChild() && !EmptyElementKept(node)) return false;
      if (node->FirstChild()) {
        if (static_cast<int>(open.size()) + 1 >= CHtmlParse::kMaxWalkDepth) return false;
        const bool pre = IsPreformattedTag(node->TagId());
        open.push_back(Open{node, pre});
        if (pre) ++preDepth;
        node = node->FirstChild();
        continue;
      }
    } else if (node->Type() == HtmlNodeType::Text) {
      if (!TextReadsBack(node, preDepth > 0)) return false;
    } else {
      return false;  // CDATA sections and anything else
    }
    while (node && !node->Next()) {
      if (open.empty()) return true;
      node = open.back().node;
      if (open.back().pre) --preDepth;
      open.pop_back();
      if (node == html) return true;
    }
    if (node == html) return true;
    node = node ? node->Next() : nullptr;
  }
  return true;
}

}  // namespace vexon
