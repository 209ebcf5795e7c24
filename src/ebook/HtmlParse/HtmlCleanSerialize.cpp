/*
 * Changes a parsed page so that it fits what an EPUB accepts, and writes trees to text after small
 * adjustments. RepairForStrictXhtml does the large work for EPUB 2: it sets the document type,
 * drops or replaces elements, repairs ids, attributes and links, and finally wraps stray content.
 * The Serialize functions each make their own small change and then call SerializeChildren. All of
 * them edit the tree they are given, so a later use of the same tree sees the changes. XmlIdFor
 * and WithXmlIdFragment must map alike, or links would miss their targets.
 */
#include "ebook/HtmlParse/HtmlCleanSerialize.h"

#include <initializer_list>
#include <optional>
#include <set>
#include <vector>

#include "Core/FileUtil.h"
#include "Core/PathUtil.h"
#include "Core/SafePath.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

namespace vexon {

// SerializeCleaned passes these to DropAttrsByPattern, which matches them against attribute names,
// not values. The colon matters: a plain width attribute does not contain "width:" and stays,
// while a name such as "line-height:120%" goes. In "mso-***:" the name must hold both "mso-" and
// ":".
const char* const kCleanedAttrPatterns[10] = {
    "v:shape", "prescription:", "epub:type", "data-amznpagebreak", "mso-***:",
    "erkennen:", "line-height:", "high:", "width:", "text-align:",
};

namespace {

// True when the file an image reference names exists inside imageFolder and is not empty. The
// reference is tried as written and URL-decoded ("a%20b.svg" finds "a b.svg").
bool ImageFileUsable(const std::string& imageFolder, const std::string& relativeDir, const std::string& ref) {
  if (ref.empty()) return false;
  // The reference as written comes first, so a file whose real name contains "%20" is found before
  // the decoded spelling is tried.
  std::string candidates[2] = {ref, UrlDecode(ref)};
  for (const std::string& c : candidates) {
    std::string path;
    // relativeDir is joined to the reference without a separator, so it must end with one unless
    // it is empty. A candidate that leaves imageFolder is passed over and the next one tried.
    if (!ConfinedJoin(imageFolder, relativeDir + c, &path)) continue;
    if (!IsFileMissingOrEmpty(path)) return true;
  }
  return false;
}

bool OneOf(TidyTagId id, std::initializer_list<TidyTagId> ids) {
  for (TidyTagId i : ids)
    if (i == id) return true;
  return false;
}

// A value that may go into a style rule as it is: letters, digits, '#', '.', '%', '-', and for font
// names also blanks and commas. Empty when anything else is in it.
std::string StyleValue(const std::string& value, bool fontNames = false) {
  std::string v;
  for (char c : value) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' ||
                    c == '.' || c == '%' || c == '-' || (fontNames && (c == ' ' || c == ','));
    // One foreign character voids the whole value instead of being cut out. "red;float:left" gives
    // the empty text, because its ';' would otherwise start a second rule.
    if (!ok) return std::string();
    v += c;
  }
  while (!v.empty() && v.back() == ' ') v.pop_back();
  return v;
}

// A length: a bare number counts in pixels.
std::string StyleLength(const std::string& value) {
  std::string v = StyleValue(value);
  // "12" becomes "12px", while "50%" and "2em" hold other characters and stay as they are. An
  // empty value gets no unit, so callers can test for it.
  if (!v.empty() && v.find_first_not_of("0123456789.-") == std::string::npos) v += "px";
  return v;
}

// Appends a rule to the element's style, creating the attribute if needed. Trailing blanks and
// semicolons go first, so "color:red; " plus "text-align:center" gives "color:red;
// text-align:center". Standing last, the new rule wins over an earlier one for the same property
// in that attribute.
void AddStyle(HtmlDoc* doc, HtmlNode* node, const std::string& rule) {
  if (rule.empty()) return;
  std::optional<std::string> style = GetAttrValue(node, "style");
  std::string text = style ? *style : std::string();
  while (!text.empty() && (text.back() == ' ' || text.back() == ';')) text.pop_back();
  if (!text.empty()) text += "; ";
  text += rule;
  // An existing attribute is found ignoring case, also when it has no value. SetAttrValue compares
  // exactly and would add a second one beside "STYLE", so it is used only when none was found.
  for (HtmlAttr& a : node->Attrs()) {
    if (NameEqualsNoCase(a.name, "style")) {
      a.value = text;
      a.hasValue = true;
      return;
    }
  }
  SetAttrValue(doc, node, "style", text.c_str());
}

// Names RepairAttributes looks at more closely once the vocabulary has refused them for an
// element. Being listed does not save an attribute: those without a matching style rule are
// dropped too.
bool IsPresentational(const std::string& name) {
  static const char* const kNames[] = {"align",   "valign",  "width",       "height",      "bgcolor", "border",
                                       "hspace",  "vspace",  "clear",       "nowrap",      "value",   "start",
                                       "compact", "noshade", "color",       "face",        "size",    "background",
                                       "text",    "link",    "vlink",       "alink",       "cellpadding",
                                       "cellspacing", "type", "char",       "charoff",     "frame",   "rules"};
  for (const char* n : kNames)
    if (NameEqualsNoCase(name, n)) return true;
  return false;
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool InList(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (NameEqualsNoCase(name, n)) return true;
  return false;
}

// Whether EPUB 2's XHTML 1.1 vocabulary allows the attribute on the element: the common set (core,
// language, direction, style) on every element of the body and the module attributes of each element.
// Event handlers, HTML5 attributes (role, aria-*, data-*, hidden, ...) and those of the legacy
// modules (a name, li value, ol start, ...) are not in it.
bool AllowedAttribute(TidyTagId id, const std::string& name) {
  // Namespace declarations pass on every element; PrefixDeclared relies on finding them on the
  // ancestors, which are repaired before their descendants.
  if (NameEqualsNoCase(name, "xmlns") || name.compare(0, 6, "xmlns:") == 0) return true;
  const bool i18n = InList(name, {"lang", "xml:lang", "dir"});
  const bool core = InList(name, {"id", "class", "title", "style"});
  // The answer depends on the element: width is allowed on img and table but not on p or td, and
  // align on td but not on p. An element without a case of its own gets just the common set.
  switch (id) {
    case TidyTag_HTML: return i18n || InList(name, {"id", "version"});
    case TidyTag_HEAD: return i18n || InList(name, {"id", "profile"});
    case TidyTag_TITLE: return i18n || InList(name, {"id"});
    case TidyTag_META: return i18n || InList(name, {"id", "http-equiv", "name", "content", "scheme"});
    case TidyTag_BASE: return InList(name, {"id", "href"});
    case TidyTag_STYLE: return i18n || InList(name, {"id", "title", "type", "media", "xml:space"});
    case TidyTag_LINK:
      return i18n || core || InList(name, {"charset", "href", "hreflang", "type", "rel", "rev", "media"});
    case TidyTag_BR: return core;
    case TidyTag_PRE: return i18n || core || InList(name, {"xml:space"});
    case TidyTag_A:
      return i18n || core || InList(name, {"accesskey", "charset", "href", "hreflang", "rel", "rev", "tabindex",
                                           "type", "shape", "coords", "target"});
    case TidyTag_AREA:
      return i18n || core || InList(name, {"href", "shape", "coords", "nohref", "alt", "tabindex", "accesskey",
                                           "target"});
    case TidyTag_IMG:
      return i18n || core || InList(name, {"src", "alt", "longdesc", "height", "width", "usemap", "ismap"});
    case TidyTag_OBJECT:
      return i18n || core || InList(name, {"declare", "classid", "codebase", "data", "type", "codetype", "archive",
                                           "standby", "height", "width", "name", "tabindex", "usemap"});
    case TidyTag_PARAM: return InList(name, {"id", "name", "value", "valuetype", "type"});
    case TidyTag_BLOCKQUOTE:
    case TidyTag_Q: return i18n || core || InList(name, {"cite"});
    case TidyTag_INS:
    case TidyTag_DEL: return i18n || core || InList(name, {"cite", "datetime"});
    case TidyTag_TABLE:
      return i18n || core ||
             InList(name, {"summary", "width", "border", "frame", "rules", "cellspacing", "cellpadding"});
    case TidyTag_COL:
    case TidyTag_COLGROUP:
      return i18n || core || InList(name, {"span", "width", "align", "char", "charoff", "valign"});
    case TidyTag_THEAD:
    case TidyTag_TBODY:
    case TidyTag_TFOOT:
    case TidyTag_TR: return i18n || core || InList(name, {"align", "char", "charoff", "valign"});
    case TidyTag_TD:
    case TidyTag_TH:
      return i18n || core || InList(name, {"abbr", "axis", "headers", "scope", "rowspan", "colspan", "align", "char",
                                           "charoff", "valign"});
    case TidyTag_IFRAME:
      return core || InList(name, {"longdesc", "src", "frameborder", "marginwidth", "marginheight", "scrolling",
                                   "height", "width"});
    default: return i18n || core;
  }
}

// An XML name without colons (what an id must be).
bool IsNcName(const std::string& v) {
  if (v.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(v[0]);
  // "2a" fails because a digit may not come first, "a:b" fails on the colon, and "_2a" passes.
  // Bytes from 0x80 up, the parts of non-ASCII UTF-8 characters, are accepted without a closer
  // look.
  if (!IsAsciiLetter(v[0]) && v[0] != '_' && first < 0x80) return false;
  for (char c : v) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

// A language tag of RFC 3066's form: 1 to 8 letters, then pieces of 1 to 8 letters or digits after '-'.
bool IsLanguageTag(const std::string& v) {
  size_t start = 0;
  bool first = true;
  // Each round checks one piece between hyphens. "zh-Hans-CN" and "de-1996" pass; "de_DE" fails on
  // the underscore, and "en-" fails because its last piece is empty, as does an empty tag.
  while (true) {
    size_t end = v.find('-', start);
    if (end == std::string::npos) end = v.size();
    const size_t len = end - start;
    if (len < 1 || len > 8) return false;
    for (size_t i = start; i < end; ++i)
      if (!IsAsciiLetter(v[i]) && (first || !IsAsciiDigit(v[i]))) return false;
    if (end == v.size()) return true;
    // Digits are allowed from the second piece on.
    first = false;
    start = end + 1;
  }
}

// Attribute values the vocabulary limits to a set of words or a form: false when this one is outside.
bool ValueFits(const std::string& name, const std::string& value) {
  auto oneOf = [&value](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (value == w) return true;
    return false;
  };
  if (InList(name, {"lang", "xml:lang"})) return IsLanguageTag(value);
  if (NameEqualsNoCase(name, "dir")) return oneOf({"ltr", "rtl"});
  if (NameEqualsNoCase(name, "align")) return oneOf({"left", "center", "right", "justify", "char"});
  if (NameEqualsNoCase(name, "valign")) return oneOf({"top", "middle", "bottom", "baseline"});
  if (NameEqualsNoCase(name, "scope")) return oneOf({"row", "col", "rowgroup", "colgroup"});
  if (NameEqualsNoCase(name, "shape")) return oneOf({"rect", "circle", "poly", "default"});
  // Digits only: "2" fits rowspan, while "", "-1" and "50%" do not.
  if (InList(name, {"rowspan", "colspan", "span", "tabindex"}))
    return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  return true;
}

// Presentational attributes strict XHTML does not allow here become style rules or go, and so do
// attributes it does not know.
void RepairAttributes(HtmlDoc* doc, HtmlNode* node) {
  const TidyTagId id = node->TagId();
  if (id == TidyTag_META && GetAttrValue(node, "charset")) {
    // The document is written as UTF-8.
    node->Attrs().clear();
    node->Attrs().push_back(HtmlAttr{"http-equiv", "Content-Type", true});
    node->Attrs().push_back(HtmlAttr{"content", "text/html; charset=utf-8", true});
    return;
  }
  const bool paragraphLike = OneOf(id, {TidyTag_P, TidyTag_DIV, TidyTag_BLOCKQUOTE, TidyTag_H1, TidyTag_H2, TidyTag_H3,
                                        TidyTag_H4, TidyTag_H5, TidyTag_H6, TidyTag_LI, TidyTag_DD, TidyTag_DT});
  std::vector<HtmlAttr> kept;
  std::vector<std::string> rules;
  for (HtmlAttr& a : node->Attrs()) {
    if (AllowedAttribute(id, a.name)) {
      // An attribute whose value the vocabulary does not accept is left out (an empty lang, a td
      // valign of "center").
      if (a.hasValue && ValueFits(a.name, a.value)) kept.push_back(std::move(a));
      continue;
    }
    if (!IsPresentational(a.name)) continue;
    const std::string v = a.hasValue ? a.value : std::string();
    if (NameEqualsNoCase(a.name, "align")) {
      const std::string lower = StyleValue(v);
      std::string l = lower;
      for (char& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      // On pictures, tables and objects, align places the element itself: "left" gives float:left,
      // and "center" gives no rule. On other elements that do not allow align it sets the text, so
      // a p with "CENTER" gets text-align:center.
      if (id == TidyTag_IMG || id == TidyTag_TABLE || id == TidyTag_OBJECT) {
        if (l == "left" || l == "right") rules.push_back("float:" + l);
      } else if (l == "left" || l == "right" || l == "center" || l == "justify") {
        rules.push_back("text-align:" + l);
      }
    } else if (paragraphLike && NameEqualsNoCase(a.name, "width")) {
      const std::string len = StyleLength(v);
      if (!len.empty()) rules.push_back("text-indent:" + len);
    } else if (paragraphLike && NameEqualsNoCase(a.name, "height")) {
      const std::string len = StyleLength(v);
      if (!len.empty()) rules.push_back("margin-top:" + len);
    } else if (NameEqualsNoCase(a.name, "bgcolor")) {
      const std::string c = StyleValue(v);
      if (!c.empty()) rules.push_back("background-color:" + c);
    }
  }
  // The rules are applied only after this swap. AddStyle changes the node's attribute list, which
  // must not happen during the loop over it, and it has to find a style attribute that was kept.
  node->Attrs().swap(kept);
  for (const std::string& r : rules) AddStyle(doc, node, r);
}

bool IsStrictBlock(const HtmlNode* node);

// The element replaced by a new one of another kind that takes over its attributes and children.
HtmlNode* ReplaceElement(HtmlDoc* doc, HtmlNode* old, const char* name, TidyTagId id) {
  // Attributes are copied and children moved, so pointers to the children stay valid. The old node
  // marks the place for the new one and is unlinked last; callers must go on with the returned
  // node.
  HtmlNode* n = doc->NewElement(name, id);
  n->Attrs() = old->Attrs();
  while (HtmlNode* c = old->FirstChild()) doc->AppendChild(n, c);
  doc->InsertBefore(old, n);
  doc->Unlink(old);
  return n;
}

std::string FontSize(const std::string& v) {
  // The index is the size itself: "3" gives "medium" and "7" gives "xx-large". Signed sizes give
  // one step whatever their number, so "+1" and "+2" are both "larger"; other values such as "12"
  // give no rule.
  static const char* const kSizes[] = {"x-small", "x-small", "small", "medium", "large", "x-large", "xx-large", "xx-large"};
  if (v.size() == 1 && v[0] >= '0' && v[0] <= '7') return kSizes[v[0] - '0'];
  if (!v.empty() && v[0] == '+') return "larger";
  if (!v.empty() && v[0] == '-') return "smaller";
  return std::string();
}

// font, center, u, s and strike as span or div with a style.
HtmlNode* ReplaceOldElement(HtmlDoc* doc, HtmlNode* node) {
  switch (node->TagId()) {
    case TidyTag_FONT: {
      // The three values are read before the loop below moves the attributes away. Color, face and
      // size are then removed first because ReplaceElement copies whatever attributes are left.
      std::string color = StyleValue(GetAttrValue(node, "color").value_or(""));
      std::string face = StyleValue(GetAttrValue(node, "face").value_or(""), true);
      std::string size = FontSize(GetAttrValue(node, "size").value_or(""));
      std::vector<HtmlAttr> kept;
      for (HtmlAttr& a : node->Attrs())
        if (!NameEqualsNoCase(a.name, "color") && !NameEqualsNoCase(a.name, "face") && !NameEqualsNoCase(a.name, "size"))
          kept.push_back(std::move(a));
      node->Attrs().swap(kept);
      HtmlNode* span = ReplaceElement(doc, node, "span", TidyTag_SPAN);
      if (!color.empty()) AddStyle(doc, span, "color:" + color);
      if (!face.empty()) AddStyle(doc, span, "font-family:" + face);
      if (!size.empty()) AddStyle(doc, span, "font-size:" + size);
      return span;
    }
    case TidyTag_ARTICLE:
    case TidyTag_ASIDE:
    case TidyTag_DETAILS:
    case TidyTag_FIGCAPTION:
    case TidyTag_FIGURE:
    case TidyTag_FOOTER:
    case TidyTag_HEADER:
    case TidyTag_HGROUP:
    case TidyTag_MAIN:
    case TidyTag_NAV:
    case TidyTag_SECTION:
    case TidyTag_SUMMARY:
      return ReplaceElement(doc, node, "div", TidyTag_DIV);
    case TidyTag_DIALOG:
    case TidyTag_FIELDSET:
    case TidyTag_FORM:
    case TidyTag_LEGEND:
      return ReplaceElement(doc, node, "div", TidyTag_DIV);
    // The resulting ul is later treated by RepairForStrictXhtml like any other list, so stray
    // content in it is put into items.
    case TidyTag_MENU:
    case TidyTag_DIR:
      return ReplaceElement(doc, node, "ul", TidyTag_UL);
    // Form controls and their labels, ruby and the newer phrase elements keep their text as spans.
    case TidyTag_BDI:
    case TidyTag_BUTTON:
    case TidyTag_DATALIST:
    case TidyTag_LABEL:
    case TidyTag_MARK:
    case TidyTag_METER:
    case TidyTag_NOBR:
    case TidyTag_OPTGROUP:
    case TidyTag_OPTION:
    case TidyTag_OUTPUT:
    case TidyTag_PROGRESS:
    case TidyTag_RB:
    case TidyTag_RBC:
    case TidyTag_RP:
    case TidyTag_RT:
    case TidyTag_RTC:
    case TidyTag_RUBY:
    case TidyTag_SELECT:
    case TidyTag_TEXTAREA:
    case TidyTag_TIME:
      return ReplaceElement(doc, node, "span", TidyTag_SPAN);
    case TidyTag_AUDIO:
    case TidyTag_BLINK:
    case TidyTag_CANVAS:
    case TidyTag_MARQUEE:
    case TidyTag_VIDEO: {
      // Their fallback content stays: in a div when it holds blocks, else in a span.
      bool blocks = false;
      for (const HtmlNode* c = node->FirstChild(); c; c = c->Next()) blocks = blocks || (c->IsElement() && IsStrictBlock(c));
      return blocks ? ReplaceElement(doc, node, "div", TidyTag_DIV) : ReplaceElement(doc, node, "span", TidyTag_SPAN);
    }
    case TidyTag_CENTER: {
      HtmlNode* div = ReplaceElement(doc, node, "div", TidyTag_DIV);
      AddStyle(doc, div, "text-align:center");
      return div;
    }
    case TidyTag_U: {
      HtmlNode* span = ReplaceElement(doc, node, "span", TidyTag_SPAN);
      AddStyle(doc, span, "text-decoration:underline");
      return span;
    }
    case TidyTag_S:
    case TidyTag_STRIKE: {
      HtmlNode* span = ReplaceElement(doc, node, "span", TidyTag_SPAN);
      AddStyle(doc, span, "text-decoration:line-through");
      return span;
    }
    default:
      return node;
  }
}

// Looks at the node itself and then up through its ancestors, since a namespace declaration holds
// for the whole subtree. The prefixes xml and xmlns are reserved by XML and need no declaration.
bool PrefixDeclared(const HtmlNode* node, const std::string& prefix) {
  if (NameEqualsNoCase(prefix, "xml") || NameEqualsNoCase(prefix, "xmlns")) return true;
  for (const HtmlNode* n = node; n; n = n->Parent())
    for (const HtmlAttr& a : n->Attrs())
      if (NameEqualsNoCase(a.name, "xmlns:" + prefix)) return true;
  return false;
}

// An XML parser that handles namespaces refuses a prefix nobody declared. Elements without such a
// prefix are left untouched by the first loop's early return.
void RepairPrefixes(HtmlDoc* doc, HtmlNode* node) {
  bool undeclared = false;
  for (const HtmlAttr& a : node->Attrs()) {
    const size_t colon = a.name.find(':');
    if (colon != std::string::npos && !PrefixDeclared(node, a.name.substr(0, colon))) undeclared = true;
  }
  if (!undeclared) return;
  // Worked out before the loop, which moves attributes out of the list and so would spoil a later
  // lookup.
  const bool needHref = node->Is(TidyTag_A) && !GetAttrValue(node, "href");
  bool xlink = false;
  std::vector<HtmlAttr> kept;
  for (HtmlAttr& a : node->Attrs()) {
    const size_t colon = a.name.find(':');
    if (colon == std::string::npos) {
      kept.push_back(std::move(a));
      continue;
    }
    const std::string prefix = a.name.substr(0, colon);
    if (PrefixDeclared(node, prefix)) {
      kept.push_back(std::move(a));
    } else if (NameEqualsNoCase(prefix, "xlink")) {
      xlink = true;
      kept.push_back(std::move(a));
    } else if (needHref && NameEqualsNoCase(a.name.substr(colon + 1), "href")) {
      a.name = "href";
      kept.push_back(std::move(a));
    }
  }
  node->Attrs().swap(kept);
  // xlink is the one missing prefix that is declared, on the element itself, so its attributes can
  // stay.
  if (xlink) SetAttrValue(doc, node, "xmlns:xlink", "http://www.w3.org/1999/xlink");
}

// Elements that may stand directly in a body or blockquote. WrapInlineRuns treats everything
// outside this list as inline, so an element missing here would be put into a div.
bool IsStrictBlock(const HtmlNode* node) {
  return OneOf(node->TagId(), {TidyTag_ADDRESS, TidyTag_BLOCKQUOTE, TidyTag_DEL, TidyTag_DIV, TidyTag_DL,
                               TidyTag_FIELDSET, TidyTag_FORM, TidyTag_H1, TidyTag_H2, TidyTag_H3, TidyTag_H4,
                               TidyTag_H5, TidyTag_H6, TidyTag_HR, TidyTag_INS, TidyTag_NOSCRIPT, TidyTag_OL,
                               TidyTag_P, TidyTag_PRE, TidyTag_SCRIPT, TidyTag_TABLE, TidyTag_UL});
}

bool IsBlankText(const HtmlNode* node) {
  // A no-break space is not among these characters, so text consisting of one counts as content.
  return !node->IsElement() && node->Text().find_first_not_of(" \t\r\n") == std::string::npos;
}

// Runs of text and inline elements directly inside a block-only container go into div elements.
void WrapInlineRuns(HtmlDoc* doc, HtmlNode* container) {
  std::vector<HtmlNode*> run;
  auto flush = [&]() {
    while (!run.empty() && IsBlankText(run.back())) run.pop_back();
    if (!run.empty()) {
      HtmlNode* div = doc->NewElement("div", TidyTag_DIV);
      // The div is placed before the first node of the run while that node is still in the
      // container; moving the nodes first would lose the position.
      doc->InsertBefore(run.front(), div);
      for (HtmlNode* n : run) doc->AppendChild(div, n);
    }
    run.clear();
  };
  for (HtmlNode* c = container->FirstChild(); c;) {
    HtmlNode* next = c->Next();
    const bool written = c->IsElement() || c->Type() == HtmlNodeType::Text || c->Type() == HtmlNodeType::CData;
    if (!written) {
      // Comments and similar nodes join a run that is already open but never start one, so they
      // alone do not produce a div. Blank text is handled the same way below.
      if (!run.empty()) run.push_back(c);
    } else if (c->IsElement() && IsStrictBlock(c)) {
      flush();
    } else if (IsBlankText(c)) {
      if (!run.empty()) run.push_back(c);
    } else {
      run.push_back(c);
    }
    c = next;
  }
  flush();
  if (container->Is(TidyTag_BLOCKQUOTE)) {
    bool hasElement = false;
    for (HtmlNode* c = container->FirstChild(); c; c = c->Next()) hasElement = hasElement || c->IsElement();
    // A strict blockquote needs at least one block inside, so an empty one gets an empty div.
    if (!hasElement) doc->AppendChild(container, doc->NewElement("div", TidyTag_DIV));
  }
}

// A list holds list items only: anything else directly inside it (a nested list, text) goes into one.
void WrapInListItems(HtmlDoc* doc, HtmlNode* list) {
  for (HtmlNode* c = list->FirstChild(); c;) {
    // Fetched before c is moved into the new item, where its next sibling would no longer be the
    // list's.
    HtmlNode* next = c->Next();
    const bool stray = c->IsElement() ? !c->Is(TidyTag_LI)
                                      : (c->Type() == HtmlNodeType::Text || c->Type() == HtmlNodeType::CData) && !IsBlankText(c);
    // Each stray node gets an item of its own, and a ul directly inside a ul becomes the content
    // of a new li. Blank text between items is left alone.
    if (stray) {
      HtmlNode* item = doc->NewElement("li", TidyTag_LI);
      doc->InsertBefore(c, item);
      doc->AppendChild(item, c);
    }
    c = next;
  }
}

}  // namespace

// A valid id comes back unchanged; otherwise '_' is put in front and each unfit ASCII character
// becomes '_'. "2a" gives "_2a", "a:b" gives "_a_b" and an empty id gives "_". The result is
// itself valid, so mapping it again changes nothing.
std::string XmlIdFor(const std::string& id) {
  if (IsNcName(id)) return id;
  std::string out = "_";
  for (char c : id) {
    const unsigned char u = static_cast<unsigned char>(c);
    out += (u >= 0x80 || IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.') ? c : '_';
  }
  return out;
}

std::string WithXmlIdFragment(const std::string& href) {
  const size_t hash = href.find('#');
  if (hash == std::string::npos || hash + 1 == href.size()) return href;
  // Decoded before mapping, so that "ch1.html#a%20b" becomes "ch1.html#_a_b" and meets the id "a
  // b", which XmlIdFor turns into "_a_b". When the decoded fragment is already a valid name, the
  // link is returned exactly as written.
  const std::string fragment = UrlDecode(href.substr(hash + 1));
  if (IsNcName(fragment)) return href;
  return href.substr(0, hash + 1) + XmlIdFor(fragment);
}

namespace {

// Elements EPUB 2's vocabulary has no place for and whose content is no text of the book: scripts
// (no reading system of EPUB 2 runs them), form inputs without content, embedded media sources.
bool IsDroppedElement(const HtmlNode* n) {
  // A noscript is dropped in the head only; in the body it stays with its content.
  if (n->Is(TidyTag_NOSCRIPT)) return n->Parent() && n->Parent()->Is(TidyTag_HEAD);
  return OneOf(n->TagId(), {TidyTag_SCRIPT, TidyTag_INPUT, TidyTag_KEYGEN, TidyTag_EMBED, TidyTag_SOURCE,
                            TidyTag_TRACK, TidyTag_WBR, TidyTag_COMMAND, TidyTag_MENUITEM, TidyTag_TEMPLATE}) ||
         (n->Is(TidyTag_PARAM) && !(n->Parent() && n->Parent()->Is(TidyTag_OBJECT)));
}

// The document type EPUB 2 expects of its text files, in place of the one the parse gave.
void SetXhtml11Doctype(HtmlDoc* doc, HtmlNode* root) {
  HtmlNode* doctype = nullptr;
  // An existing document type node is reused and overwritten. Without one, a new node goes in
  // front of the first element, and a tree without any element is left as it is.
  for (HtmlNode* n = root->FirstChild(); n && !doctype; n = n->Next())
    if (n->Type() == HtmlNodeType::DocType) doctype = n;
  if (!doctype) {
    HtmlNode* html = nullptr;
    for (HtmlNode* n = root->FirstChild(); n && !html; n = n->Next())
      if (n->IsElement()) html = n;
    if (!html) return;
    doctype = doc->NewNode(HtmlNodeType::DocType, "html", TidyTag_UNKNOWN, "");
    doc->InsertBefore(html, doctype);
  }
  doctype->SetName("html");
  doctype->Attrs() = {HtmlAttr{"PUBLIC", kXhtml11PublicId, true}, HtmlAttr{"SYSTEM", kXhtml11SystemId, true}};
}

}  // namespace

// Works in passes whose order matters: elements are dropped, all ids are settled, then each
// element is repaired, and wrapping comes last. A null doc or root does nothing.
void RepairForStrictXhtml(HtmlDoc* doc, HtmlNode* root) {
  if (!doc || !root) return;
  SetXhtml11Doctype(doc, root);
  std::vector<HtmlNode*> elements;
  for (HtmlNode* n = root->FirstChild(); n;) {
    if (n->IsElement() && IsDroppedElement(n)) {
      // The next node outside the dropped subtree is fetched before unlinking, while the links to
      // it still exist. Nothing below a dropped element gets into the list.
      HtmlNode* next = NextInTree(n, root, true);
      doc->Unlink(n);
      n = next;
      continue;
    }
    if (n->IsElement()) elements.push_back(n);
    n = NextInTree(n, root);
  }
  // Ids become XML names (links to them follow, here and in every other file, through
  // WithXmlIdFragment); a repeated id is dropped.
  std::set<std::string> ids;
  // All ids are settled before any link is checked, because a link may point forward to an id
  // further down.
  for (HtmlNode* n : elements) {
    std::vector<HtmlAttr>& attrs = n->Attrs();
    for (size_t i = 0; i < attrs.size(); ++i) {
      if (!NameEqualsNoCase(attrs[i].name, "id")) continue;
      attrs[i].value = XmlIdFor(attrs[i].value);
      // Repetition is judged after mapping, so of "a:b" and "a b", both "_a_b", the first in
      // document order keeps its id.
      if (!attrs[i].hasValue || !ids.insert(attrs[i].value).second) {
        attrs.erase(attrs.begin() + static_cast<std::ptrdiff_t>(i));
        // At i = 0 this wraps round, which is defined for an unsigned type, and the loop's ++i
        // brings it back to 0.
        --i;
      }
    }
  }
  std::vector<HtmlNode*> containers;
  std::vector<HtmlNode*> dropped;
  for (HtmlNode* n : elements) {
    // Done before the test for foreign elements, since SVG content needs declared prefixes just as
    // much.
    RepairPrefixes(doc, n);
    // SVG and other foreign elements keep their own attributes.
    bool foreign = false;
    // The search starts at the element itself, so an svg and everything below it are skipped,
    // including known tags such as an a inside a drawing.
    for (const HtmlNode* p = n; p && !foreign; p = p->Parent())
      foreign = p->IsElement() && (p->TagId() == TidyTag_UNKNOWN || p->TagId() == TidyTag_SVG);
    if (foreign) continue;
    // From here on n is the replacement, whose tag decides which attributes are allowed and
    // whether it counts as a container.
    n = ReplaceOldElement(doc, n);
    RepairAttributes(doc, n);
    if (n->Is(TidyTag_A) || n->Is(TidyTag_AREA)) {
      for (HtmlAttr& a : n->Attrs())
        if (NameEqualsNoCase(a.name, "href")) a.value = WithXmlIdFragment(a.value);
    }
    if (n->Is(TidyTag_A)) {
      // A link to an id this document does not hold leads nowhere.
      std::optional<std::string> href = GetAttrValue(n, "href");
      // The href has already been mapped above, so it is compared with the mapped ids: "#2a" has
      // become "#_2a". A bare "#" is left alone, and links into other files are not checked.
      // Removing the href keeps the link's text.
      if (href && href->size() > 1 && (*href)[0] == '#' && !ids.count(UrlDecode(href->substr(1))))
        SetAttrValue(doc, n, "href", nullptr);
    }
    if (n->Is(TidyTag_IMG) && GetAttrValue(n, "src").value_or("").empty()) {
      dropped.push_back(n);  // a picture without a source shows nothing
      continue;
    }
    // Strict XHTML requires an alt on every img, even an empty one, and a type on every style
    // element.
    if (n->Is(TidyTag_IMG) && !GetAttrValue(n, "alt")) SetAttrValue(doc, n, "alt", "");
    if (n->Is(TidyTag_STYLE) && !GetAttrValue(n, "type")) SetAttrValue(doc, n, "type", "text/css");
    if (OneOf(n->TagId(), {TidyTag_BODY, TidyTag_BLOCKQUOTE, TidyTag_FORM, TidyTag_NOSCRIPT, TidyTag_UL, TidyTag_OL})) containers.push_back(n);
  }
  // Pictures go before the wrapping, or one without a source standing directly in the body would
  // leave an empty div behind.
  for (HtmlNode* n : dropped) doc->Unlink(n);
  // Wrapping has to see the replaced elements: a center counts as a block only once it has become
  // a div.
  for (HtmlNode* c : containers) c->Is(TidyTag_UL) || c->Is(TidyTag_OL) ? WrapInListItems(doc, c) : WrapInlineRuns(doc, c);
}

// Cleans the tree below node and then appends its text to out, returning the result of
// SerializeChildren. A null node writes nothing and counts as success.
bool SerializeCleaned(HtmlDoc* doc, HtmlNode* node, std::string& out, const std::string& imageFolder,
                      const std::string& relativeDir, const SerializePieces* pieces) {
  if (!node) return true;
  std::vector<HtmlNode*> dropped;
  for (HtmlNode* n = node->FirstChild(); n;) {
    if (!n->IsElement()) {
      n = NextInTree(n, node);
      continue;
    }
    // Besides dropping attributes, this lower-cases the remaining names on each element.
    for (const char* pattern : kCleanedAttrPatterns) DropAttrsByPattern(doc, n, pattern);
    if (NameEqualsNoCase(n->Name(), "image")) {
      std::optional<std::string> ref = GetAttrValue(n, "xlink:href");
      // xlink:href has priority, and src is used only when the first gave no value.
      if (!ref) ref = GetAttrValue(n, "src");
      if (!ref || !ImageFileUsable(imageFolder, relativeDir, *ref)) {
        // Unlinking waits until the walk is over, because NextInTree still needs the node's place
        // in the tree. The subtree is skipped, as it goes with its parent.
        dropped.push_back(n);
        n = NextInTree(n, node, true);
        continue;
      }
    }
    if (NameEqualsNoCase(n->Name(), "meta")) {
      for (HtmlAttr& a : n->Attrs())
        if (a.hasValue && !a.value.empty() && a.value.back() == '/') a.value.pop_back();
    }
    n = NextInTree(n, node);
  }
  for (HtmlNode* n : dropped) doc->Unlink(n);
  return SerializeChildren(doc, node, out, pieces);
}

std::string SerializeWithCssLink(HtmlDoc* doc, HtmlNode* node, const std::string& cssHref, bool& cssLinkAdded) {
  std::string out;
  if (!node) return out;
  HtmlNode* head = nullptr;
  for (HtmlNode* n = node->FirstChild(); n; n = NextInTree(n, node)) {
    if (!n->IsElement()) continue;
    if (n->Is(TidyTag_IMG)) {
      // Pictures keep just their text and their source; sizes, styles, classes and ids go.
      std::vector<HtmlAttr>& attrs = n->Attrs();
      std::vector<HtmlAttr> kept;
      for (HtmlAttr& a : attrs)
        if (NameEqualsNoCase(a.name, "alt") || NameEqualsNoCase(a.name, "src") || NameEqualsNoCase(a.name, "xlink:href"))
          kept.push_back(std::move(a));
      attrs.swap(kept);
    }
    if (!head && n->Is(TidyTag_HEAD)) head = n;
  }
  // cssLinkAdded works in both directions: a caller that passes true gets no further link, and it
  // becomes true only when a head was found and the link added. The link is the last child of the
  // head, so its rules come after those of earlier style sheets.
  if (head && !cssLinkAdded) {
    HtmlNode* link = doc->NewElement("link", TidyTag_LINK);
    link->Attrs().push_back(HtmlAttr{"href", cssHref, true});
    link->Attrs().push_back(HtmlAttr{"rel", "stylesheet", true});
    link->Attrs().push_back(HtmlAttr{"type", "text/css", true});
    doc->AppendChild(head, link);
    cssLinkAdded = true;
  }
  SerializeChildren(doc, node, out);
  return out;
}

void SerializeDropXmlLang(HtmlDoc* doc, HtmlNode* node, std::string& out) {
  if (!node) return;
  // Looks only at direct children of node, where the html element of a document stands. The
  // attribute name is matched exactly, so it must be in lower case to be removed.
  for (HtmlNode* n = node->FirstChild(); n; n = n->Next())
    if (n->IsElement() && NameEqualsNoCase(n->Name(), "html")) SetAttrValue(doc, n, "xml:lang", nullptr);
  SerializeChildren(doc, node, out);
}

}  // namespace vexon
