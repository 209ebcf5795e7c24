/*
 * Builds the page's HTML tree node by node from the book's TinyXML elements and abandons it as
 * soon as the input falls outside the cases handled here. The constructor lays down doctype, html,
 * head and body; the block methods append to the body in the order they are called, and Finish
 * fills the head and hands the document over. Inline text runs through one Flow per block, which
 * collapses white space across nested elements. A null m_pDoc is the shared sign that building has
 * ended, so after a helper that may give up it must be tested before a node is touched again.
 */
#include "fb2/Fb2PageTree.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>

#include "ebook/HtmlParse/HtmlDoc.h"

namespace vexon {

namespace {

// The reader's mark for white space at the edge of a text (see MarkTextEdges in EbookFb2.cpp).
constexpr char kEdgeBlank = '\x01';
// Levels of inline markup the reader writes inside one paragraph (kMaxInlineDepth there).
constexpr int kMaxInlineDepth = 32;

// The edge mark counts as white space, so InlineChildren folds it into a single space like its
// neighbours and it does not reach the tree.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == kEdgeBlank; }

// Characters the parse keeps as they are: well-formed UTF-8 without control characters (other than
// white space), without C1 controls, byte-order marks, line and paragraph separators and
// noncharacters.
bool PlainText(const char* s, size_t n, bool blanksAllowed) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      // The space (0x20) is not caught here and passes whatever blanksAllowed says; with the flag
      // false it is tab, CR, LF and the edge mark that are refused.
      if (c < 0x20 || c == 0x7F) {
        if (!blanksAllowed || !IsBlank(static_cast<char>(c))) return false;
      }
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    // The lead byte fixes the length. C0 and C1 could only begin overlong forms and F5 upwards
    // would pass U+10FFFF, so they fall to the refusal below. For C3 A9, cp starts as 0x03 and
    // becomes (0x03 << 6) | 0x29 = 0xE9.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the text is refused before its absent bytes would be
    // read.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Longer forms than needed are refused: E0 80 80 has the right shape but decodes to 0, below
    // 0x800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    // The last mask ignores the plane bits, so it catches U+FFFE and U+FFFF and also their
    // counterparts in higher planes, such as U+1FFFE.
    if (cp <= 0x9F || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFEFF || cp == 0x2028 || cp == 0x2029 ||
        (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE)
      return false;
    i += len;
  }
  return true;
}

bool PlainText(const std::string& s, bool blanksAllowed) { return PlainText(s.data(), s.size(), blanksAllowed); }

// Attribute values kept as written: plain characters and no white space at all.
bool PlainValue(const char* value) {
  if (!value || !PlainText(value, std::strlen(value), false)) return false;
  // PlainText lets spaces through even with blanks disallowed, so they are looked for separately.
  // An empty value passes both tests.
  for (const char* p = value; *p; ++p)
    if (*p == ' ') return false;
  return true;
}

// Inline elements the parse keeps as they stand, and their tag ids.
TidyTagId KnownInline(const std::string& name) {
  static const struct {
    const char* name;
    TidyTagId id;
  } kKnown[] = {{"a", TidyTag_A},     {"strong", TidyTag_STRONG}, {"em", TidyTag_EM},
                {"b", TidyTag_B},     {"i", TidyTag_I},           {"sub", TidyTag_SUB},
                {"sup", TidyTag_SUP}, {"code", TidyTag_CODE},     {"span", TidyTag_SPAN}};
  // The comparison is case-sensitive: "STRONG" is unknown here, and InlineChildren then gives the
  // tree up.
  for (const auto& k : kKnown)
    if (name == k.name) return k.id;
  return TidyTag_UNKNOWN;
}

// FictionBook's inline elements the parse does not know: it drops their tags and keeps their content.
bool DroppedInline(const std::string& name) {
  return name == "emphasis" || name == "strikethrough" || name == "image";
}

// "<letters>:href", as FictionBook's links name their target.
bool IsPrefixedHref(const std::string& name) {
  // "l:href" and "xlink:href" pass; "href", ":href", "xml:href" and a prefix with a capital or a
  // digit do not.
  const size_t colon = name.find(':');
  if (colon == std::string::npos || colon == 0 || name.compare(colon, std::string::npos, ":href") != 0) return false;
  for (size_t i = 0; i < colon; ++i)
    if (name[i] < 'a' || name[i] > 'z') return false;
  return name.compare(0, colon, "xml") != 0;
}

}  // namespace

// Where the inline content of one block stands while it is built.
struct CFb2PageTree::Flow {
  HtmlNode* block = nullptr;
  HtmlNode* parent = nullptr;  // where text goes now
  std::string run;             // text not yet made a node
  // The text node appended last, kept so that Inline can trim the block's closing blank after the
  // walk.
  HtmlNode* lastText = nullptr;
  bool started = false;    // a character or an element is in the block
  bool lastBlank = false;  // the last character put in is a blank
  bool crossed = false;    // a tag stands between the last character and the next
  bool edge = false;       // just inside a kept element: its first character is next
  std::vector<TidyTagId> open;  // kept elements the text is inside
};

CFb2PageTree::CFb2PageTree() : m_pDoc(std::make_unique<HtmlDoc>()) {
  HtmlDoc& doc = *m_pDoc;
  HtmlNode* doctype = doc.NewNode(HtmlNodeType::DocType, "html", TidyTag_UNKNOWN, "");
  doctype->Attrs().push_back(HtmlAttr{"PUBLIC", "-//W3C//DTD XHTML 1.0 Strict//EN", true});
  doctype->Attrs().push_back(HtmlAttr{"SYSTEM", "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd", true});
  doc.AppendChild(doc.Root(), doctype);
  HtmlNode* html = doc.NewElement("html", TidyTag_HTML);
  html->Attrs().push_back(HtmlAttr{"xmlns", "http://www.w3.org/1999/xhtml", true});
  doc.AppendChild(doc.Root(), html);
  m_pHead = doc.NewElement("head", TidyTag_HEAD);
  doc.AppendChild(html, m_pHead);
  m_pBody = doc.NewElement("body", TidyTag_BODY);
  doc.AppendChild(html, m_pBody);
}

CFb2PageTree::~CFb2PageTree() = default;

// Both pointers lead into the document being released, so they are cleared with it. Every public
// building method returns at once from then on.
void CFb2PageTree::GiveUp() {
  m_pDoc.reset();
  m_pHead = m_pBody = nullptr;
}

bool CFb2PageTree::CopyAttributes(const TiXmlElement* from, HtmlNode* to, bool paragraph) {
  const char* lang = nullptr;
  for (const TiXmlAttribute* a = from->FirstAttribute(); a; a = a->Next()) {
    const std::string name = a->Name();
    // A paragraph may carry id and xml:lang, a link id, type and a prefixed href. Any other name,
    // or a value that is not plain, returns false, and the callers give the tree up rather than
    // drop the attribute.
    const bool allowed = name == "id" || (paragraph ? name == "xml:lang" : (name == "type" || IsPrefixedHref(name)));
    if (!allowed || !PlainValue(a->Value())) return false;
    if (name == "xml:lang") lang = a->Value();
    to->Attrs().push_back(HtmlAttr{name, a->Value(), true});
  }
  // The parse adds lang beside xml:lang.
  if (lang) to->Attrs().push_back(HtmlAttr{"lang", lang, true});
  return true;
}

// Runs the whole block through one Flow, then does what only the block's end can decide: it makes
// the remaining run a node and trims a closing blank. "one  two " is collected as "one two " and
// ends as "one two".
void CFb2PageTree::Inline(const TiXmlNode* element, HtmlNode* block) {
  Flow flow;
  flow.block = flow.parent = block;
  InlineChildren(element, flow, 0);
  if (!m_pDoc) return;
  if (!flow.run.empty()) {
    flow.lastText = m_pDoc->NewText(flow.run);
    m_pDoc->AppendChild(flow.parent, flow.lastText);
  }
  if (flow.lastBlank) {
    // The parse trims the blank that ends the block's last text.
    HtmlNode* last = flow.lastText;
    // The trim is modelled only for a text that stands directly in the block as its last child.
    if (!last || last->Parent() != block || block->LastChild() != last) return GiveUp();
    std::string text = last->Text();
    text.pop_back();
    // Only a blank followed the last tag, as in "<strong>x</strong> ": the node would be left
    // empty, so the tree is given up.
    if (text.empty()) return GiveUp();
    last->SetText(std::move(text));
  }
}

// Appends the children of element at flow.parent, calling itself for nested elements. Characters
// gather in flow.run and become a text node only when a tag is reached or the block ends. The
// flags in flow outlive each call, so white space is judged across element borders. After a nested
// call m_pDoc must be tested, because a deeper level may have released the document.
void CFb2PageTree::InlineChildren(const TiXmlNode* element, Flow& flow, int depth) {
  auto flush = [&]() {
    if (!flow.run.empty()) {
      flow.lastText = m_pDoc->NewText(flow.run);
      m_pDoc->AppendChild(flow.parent, flow.lastText);
      flow.run.clear();
    }
    // Set even when no text was waiting: a tag was passed either way, and a blank on each side of
    // it is no longer a plain run of blanks.
    flow.crossed = true;
  };
  for (const TiXmlNode* child = element->FirstChild(); child && m_pDoc; child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) {
      const char* value = text->Value();
      const size_t n = std::strlen(value);
      if (!PlainText(value, n, true)) return GiveUp();
      for (size_t i = 0; i < n; ++i) {
        if (IsBlank(value[i])) {
          if (flow.edge) return GiveUp();  // a blank inside the edge of a kept element
          if (!flow.started) continue;      // the block's leading blanks are dropped
          // Blanks in one text collapse, so "a  b" gives "a b". With a tag between them, as in "a
          // <emphasis> b</emphasis>", which blank survives is not modelled and the tree is given
          // up.
          if (flow.lastBlank) {
            if (flow.crossed) return GiveUp();
            continue;
          }
          flow.run += ' ';
          flow.lastBlank = true;
        } else {
          flow.run += value[i];
          flow.lastBlank = false;
          flow.started = true;
        }
        flow.crossed = false;
        flow.edge = false;
      }
    } else if (const TiXmlElement* inner = child->ToElement()) {
      // Dropped elements count as levels too. Depths 0 to 31 may open an element, which makes 32
      // nested levels.
      if (depth >= kMaxInlineDepth) return GiveUp();
      const std::string name = inner->Value() ? inner->Value() : "";
      if (DroppedInline(name)) {
        // Flushing on both sides keeps the texts apart although the tag vanishes:
        // "a<emphasis>b</emphasis>c" becomes three text nodes, "a", "b" and "c".
        flush();
        InlineChildren(inner, flow, depth + 1);
        if (!m_pDoc) return;
        flush();
        continue;
      }
      const bool style = name == "style";
      const TidyTagId id = style ? TidyTag_SPAN : KnownInline(name);
      // An element inside another of the same id is refused, as is any name not listed. Since
      // style is written as span, a style within a span counts as such a repeat.
      if (id == TidyTag_UNKNOWN || std::find(flow.open.begin(), flow.open.end(), id) != flow.open.end()) return GiveUp();
      flush();
      HtmlNode* node = m_pDoc->NewElement(style ? "span" : name, id);
      // Only links may have attributes; a single attribute on any other inline element gives the
      // tree up.
      if (id == TidyTag_A ? !CopyAttributes(inner, node, false) : inner->FirstAttribute() != nullptr)
        return GiveUp();
      m_pDoc->AppendChild(flow.parent, node);
      HtmlNode* outer = flow.parent;
      flow.parent = node;
      flow.open.push_back(id);
      flow.started = true;
      flow.edge = true;
      InlineChildren(inner, flow, depth + 1);
      if (!m_pDoc) return;
      // A blank at the inner edge, or an element left empty, is the parse's to move or drop.
      if (flow.lastBlank || flow.edge) return GiveUp();
      flush();
      if (!node->FirstChild()) return GiveUp();
      flow.parent = outer;
      flow.open.pop_back();
    }
  }
}

// With a class name, attributes other than id are passed over without harm; without one,
// CopyAttributes must accept them all.
void CFb2PageTree::Paragraph(const TiXmlElement* element, const std::string& className) {
  if (!m_pDoc) return;
  HtmlNode* p = m_pDoc->NewElement("p", TidyTag_P);
  if (className.empty()) {
    if (!CopyAttributes(element, p, true)) return GiveUp();
  } else {
    p->Attrs().push_back(HtmlAttr{"class", className, true});
    for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
      const char* name = a->Name();
      // Setting bit 0x20 folds ASCII capitals, so "ID" and "Id" match as well. The first match
      // wins and is written as "id".
      if (std::strlen(name) != 2 || (name[0] | 0x20) != 'i' || (name[1] | 0x20) != 'd') continue;
      if (!PlainValue(a->Value())) return GiveUp();
      p->Attrs().push_back(HtmlAttr{"id", a->Value(), true});
      break;
    }
  }
  m_pDoc->AppendChild(m_pBody, p);
  Inline(element, p);
  // An empty paragraph is the clean-up's to drop or keep.
  if (m_pDoc && !p->FirstChild()) GiveUp();
}

void CFb2PageTree::Table(const TiXmlElement* table) {
  if (!m_pDoc) return;
  // Compares without regard to case; name must be given in lower-case letters, since only the
  // element's own characters are folded.
  auto isName = [](const TiXmlElement* e, const char* name) {
    const char* v = e->Value();
    if (!v || std::strlen(v) != std::strlen(name)) return false;
    for (size_t i = 0; name[i]; ++i)
      if ((v[i] | 0x20) != name[i]) return false;
    return true;
  };
  HtmlNode* node = m_pDoc->NewElement("table", TidyTag_TABLE);
  for (const TiXmlAttribute* a = table->FirstAttribute(); a; a = a->Next()) {
    const char* name = a->Name();
    if (std::strlen(name) != 2 || (name[0] | 0x20) != 'i' || (name[1] | 0x20) != 'd') continue;
    if (!PlainValue(a->Value())) return GiveUp();
    node->Attrs().push_back(HtmlAttr{"id", a->Value(), true});
    break;
  }
  for (const TiXmlElement* row = table->FirstChildElement(); row && m_pDoc; row = row->NextSiblingElement()) {
    if (!isName(row, "tr")) continue;
    HtmlNode* tr = nullptr;
    for (const TiXmlElement* cell = row->FirstChildElement(); cell && m_pDoc; cell = cell->NextSiblingElement()) {
      const bool header = isName(cell, "th");
      if (!header && !isName(cell, "td")) continue;
      // The row is made at its first cell, so a row without cells leaves nothing behind, and a
      // table without such rows is not appended to the body.
      if (!tr) tr = m_pDoc->NewElement("tr", TidyTag_TR);
      HtmlNode* c = header ? m_pDoc->NewElement("th", TidyTag_TH) : m_pDoc->NewElement("td", TidyTag_TD);
      // The spans are written colspan first, whatever their order in the book; other cell
      // attributes are ignored.
      for (const char* span : {"colspan", "rowspan"}) {
        const char* value = nullptr;
        for (const TiXmlAttribute* a = cell->FirstAttribute(); a; a = a->Next()) {
          const char* n = a->Name();
          if (std::strlen(n) != std::strlen(span)) continue;
          bool same = true;
          for (size_t i = 0; span[i] && same; ++i) same = (n[i] | 0x20) == span[i];
          if (same) {
            value = a->Value();
            break;
          }
        }
        if (!value) continue;
        const size_t len = std::strlen(value);
        // One to four digits are accepted and copied unchanged; "", "10000" and "2 " give the tree
        // up.
        if (len == 0 || len > 4 || std::strspn(value, "0123456789") != len) return GiveUp();
        c->Attrs().push_back(HtmlAttr{span, value, true});
      }
      m_pDoc->AppendChild(tr, c);
      // Unlike a paragraph, a cell may stay empty: "<td> </td>" gives a td without children.
      Inline(cell, c);
    }
    if (m_pDoc && tr) m_pDoc->AppendChild(node, tr);
  }
  if (m_pDoc && node->FirstChild()) m_pDoc->AppendChild(m_pBody, node);
}

void CFb2PageTree::LineBreak() {
  if (m_pDoc) m_pDoc->AppendChild(m_pBody, m_pDoc->NewElement("br", TidyTag_BR));
}

void CFb2PageTree::Image(const std::string& name) {
  if (!m_pDoc) return;
  // Only names made of these characters are taken; "my cover.jpg" or "a%20b.png" gives the tree
  // up.
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-/") !=
                          std::string::npos)
    return GiveUp();
  HtmlNode* div = m_pDoc->NewElement("div", TidyTag_DIV);
  HtmlNode* img = m_pDoc->NewElement("img", TidyTag_IMG);
  img->Attrs().push_back(HtmlAttr{"src", name, true});
  m_pDoc->AppendChild(div, img);
  m_pDoc->AppendChild(m_pBody, div);
}

void CFb2PageTree::Annotation(const std::vector<std::string>& paragraphs) {
  if (!m_pDoc) return;
  HtmlNode* div = m_pDoc->NewElement("div", TidyTag_DIV);
  HtmlNode* h3 = m_pDoc->NewElement("h3", TidyTag_H3);
  m_pDoc->AppendChild(h3, m_pDoc->NewText("Annotation"));
  m_pDoc->AppendChild(div, h3);
  for (const std::string& text : paragraphs) {
    // The div reaches the body only after the loop, but one refused text still discards the entire
    // tree, not just the annotation.
    if (!PlainText(text, false)) return GiveUp();
    HtmlNode* p = m_pDoc->NewElement("p", TidyTag_P);
    m_pDoc->AppendChild(p, m_pDoc->NewText(text));
    m_pDoc->AppendChild(div, p);
  }
  m_pDoc->AppendChild(m_pBody, div);
}

// May deliver a tree only once: the move leaves m_pDoc null, so Known() is false afterwards,
// further block calls do nothing and a second Finish returns null.
std::unique_ptr<HtmlDoc> CFb2PageTree::Finish(const std::string& title) {
  if (!m_pDoc) return nullptr;
  if (!PlainText(title, false)) {
    GiveUp();
    return nullptr;
  }
  HtmlNode* titleElement = m_pDoc->NewElement("title", TidyTag_TITLE);
  m_pDoc->AppendChild(m_pHead, titleElement);
  // An empty title still leaves its title element in the head, without a text node.
  if (!title.empty()) m_pDoc->AppendChild(titleElement, m_pDoc->NewText(title));
  HtmlNode* meta = m_pDoc->NewElement("meta", TidyTag_META);
  // The clean-up writes the content type's parameter after a blank.
  meta->Attrs().push_back(HtmlAttr{"http-equiv", "Content-Type", true});
  meta->Attrs().push_back(HtmlAttr{"content", "text/html; charset=utf-8", true});
  m_pDoc->AppendChild(m_pHead, meta);
  // The document now belongs to the caller, so no pointers into it are kept.
  m_pHead = m_pBody = nullptr;
  return std::move(m_pDoc);
}

}  // namespace vexon
