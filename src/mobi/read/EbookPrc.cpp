/*
 * Turns the text of a MOBI book, whose links are byte offsets into one long string, into HTML
 * files with ordinary links. MakeFileListToMetaData splits the text at body tags and page breaks,
 * plants anchors at link targets, then parses, rewrites and writes the parts one by one.
 * m_AnchorMap, from text offset to file name and fragment, ties the steps together: splitting and
 * planting fill it, and the link, guide and contents steps look offsets up in it. The text must
 * therefore keep its length throughout. When the book has no contents list, one is built from the
 * links on its contents page.
 */
#include "mobi/common/EbookPrc.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "Core/CharsetConv.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlSerializeReadBack.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/ParseService.h"
#include "mobi/read/Kf8Text.h"

namespace vexon {

namespace {

constexpr const char* kDocType =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n";

bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// The colon counts as a name character, so a prefixed tag such as mbp:pagebreak reads as one name.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '-' || c == '_' || c == '.';
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// Length of a page-break tag ("<", blanks, optional "/", "mbp:pagebreak", blanks, optional "/",
// blanks, ">") starting at pos, or 0.
size_t MatchPageBreak(std::string_view t, size_t pos) {
  size_t i = pos;
  if (i >= t.size() || t[i] != '<') return 0;
  ++i;
  while (i < t.size() && IsWs(t[i])) ++i;
  if (i < t.size() && t[i] == '/') ++i;
  static constexpr std::string_view kName = "mbp:pagebreak";
  // The name has to be in lower case, and a tag with attributes gives 0. With a closing slash and
  // no blanks the result is 16: 13 for the name and one each for "<", "/" and ">".
  if (t.compare(i, kName.size(), kName) != 0) return 0;
  i += kName.size();
  while (i < t.size() && IsWs(t[i])) ++i;
  if (i < t.size() && t[i] == '/') ++i;
  while (i < t.size() && IsWs(t[i])) ++i;
  if (i < t.size() && t[i] == '>') return i + 1 - pos;
  return 0;
}

// Length of a body tag ("<", blanks, ["/", blanks,] "body", anything but "<" and ">", ">") at pos.
size_t MatchBodyTag(std::string_view t, size_t pos, bool bEnd) {
  size_t i = pos;
  if (i >= t.size() || t[i] != '<') return 0;
  ++i;
  while (i < t.size() && IsWs(t[i])) ++i;
  if (bEnd) {
    if (i >= t.size() || t[i] != '/') return 0;
    ++i;
    while (i < t.size() && IsWs(t[i])) ++i;
  }
  // When a start tag is wanted, a slash after the "<" makes this test fail, so end tags do not
  // match. Attributes after the name are skipped, but another "<" before the ">" means the tag was
  // left open and gives 0.
  if (t.compare(i, 4, "body") != 0) return 0;
  i += 4;
  while (i < t.size() && t[i] != '<' && t[i] != '>') ++i;
  if (i < t.size() && t[i] == '>') return i + 1 - pos;
  return 0;
}

struct Attr {
  std::string name;   // lower case
  std::string value;  // as written, quotes removed
};

// One markup item of a part: a tag, a comment or declaration, or text.
struct Tag {
  size_t start = 0;
  size_t end = 0;  // just after the item
  bool isTag = false;
  bool isComment = false;  // comments, declarations and processing instructions
  bool closing = false;
  bool selfClosing = false;
  std::string name;  // lower case
  std::vector<Attr> attrs;
};

// Reads the item starting at pos. A "<" that begins no tag, and a tag without its ">", are text.
Tag ScanItem(std::string_view t, size_t pos) {
  // pos must lie inside t. The item ends at least one character after pos, so a loop that goes on
  // from its end moves forward. Plain text comes back with neither isTag nor isComment set.
  Tag tag;
  tag.start = pos;
  if (t[pos] != '<' || pos + 1 >= t.size()) {
    size_t next = t.find('<', pos + 1);
    tag.end = next == std::string_view::npos ? t.size() : next;
    return tag;
  }
  const char c = t[pos + 1];
  if (c == '!' || c == '?') {
    size_t e;
    // A comment may contain ">", so it needs its own end mark; an unfinished one takes the rest of
    // the text.
    if (t.compare(pos, 4, "<!--") == 0) {
      e = t.find("-->", pos + 4);
      e = e == std::string_view::npos ? t.size() : e + 3;
    } else {
      e = t.find('>', pos + 2);
      e = e == std::string_view::npos ? t.size() : e + 1;
    }
    tag.isComment = true;
    tag.end = e;
    return tag;
  }
  size_t i = pos + 1;
  bool closing = false;
  if (t[i] == '/') {
    closing = true;
    ++i;
  }
  const size_t nameStart = i;
  while (i < t.size() && IsNameChar(t[i])) ++i;
  // A name must begin with a letter. In "a < b" or "<3" the sign is text, which then runs up to
  // the next "<".
  if (i == nameStart || !((t[nameStart] >= 'a' && t[nameStart] <= 'z') || (t[nameStart] >= 'A' && t[nameStart] <= 'Z'))) {
    size_t next = t.find('<', pos + 1);
    tag.end = next == std::string_view::npos ? t.size() : next;
    return tag;
  }
  tag.name = LowerText(t.substr(nameStart, i - nameStart));
  tag.closing = closing;
  // Attributes up to the ">" outside quotes.
  while (i < t.size()) {
    while (i < t.size() && IsWs(t[i])) ++i;
    if (i >= t.size()) break;
    if (t[i] == '>') {
      tag.isTag = true;
      tag.end = i + 1;
      return tag;
    }
    // The slash makes the tag self-closing when at most blanks stand between it and the ">";
    // elsewhere it is skipped.
    if (t[i] == '/') {
      ++i;
      size_t j = i;
      while (j < t.size() && IsWs(t[j])) ++j;
      if (j < t.size() && t[j] == '>') tag.selfClosing = true;
      continue;
    }
    if (t[i] == '<') break;  // a tag without its end
    const size_t an = i;
    while (i < t.size() && !IsWs(t[i]) && t[i] != '=' && t[i] != '>' && t[i] != '/' && t[i] != '<') ++i;
    Attr attr;
    attr.name = LowerText(t.substr(an, i - an));
    size_t j = i;
    while (j < t.size() && IsWs(t[j])) ++j;
    if (j < t.size() && t[j] == '=') {
      ++j;
      while (j < t.size() && IsWs(t[j])) ++j;
      if (j < t.size() && (t[j] == '"' || t[j] == '\'')) {
        const char q = t[j];
        const size_t close = t.find(q, j + 1);
        // If the quote does not close, the ">" of the tag cannot be told from one inside the
        // value, so the tag falls back to text.
        if (close == std::string_view::npos) break;
        attr.value = std::string(t.substr(j + 1, close - j - 1));
        i = close + 1;
      } else {
        // A bare value runs on through slashes: with href=x/ right before the ">", the value is
        // "x/" and the tag is not self-closing.
        const size_t vs = j;
        while (j < t.size() && !IsWs(t[j]) && t[j] != '>' && t[j] != '<') ++j;
        attr.value = std::string(t.substr(vs, j - vs));
        i = j;
      }
    }
    if (attr.name.empty()) {
      ++i;
      continue;
    }
    bool dup = false;
    // Of several attributes with the same name the first one wins.
    for (const Attr& a : tag.attrs) dup = dup || a.name == attr.name;
    if (!dup) tag.attrs.push_back(std::move(attr));
  }
  // No ">": the rest is text.
  Tag text;
  // A fresh item is returned, so that the name and attributes read so far do not reach the caller.
  text.start = pos;
  size_t next = t.find('<', pos + 1);
  text.end = next == std::string_view::npos ? t.size() : next;
  return text;
}

// The name must be given in lower case, as ScanItem stores it that way. The pointer leads into
// tag.attrs and lives no longer than the tag.
const Attr* FindAttr(const Tag& tag, const char* name) {
  for (const Attr& a : tag.attrs)
    if (a.name == name) return &a;
  return nullptr;
}
std::string FileName(int n) {
  char name[32];
  snprintf(name, sizeof name, "text%05d.html", n);
  return name;
}

// A failed conversion gives the text back unchanged, so a title or label is kept rather than
// emptied.
std::string ToUtf8(const std::string& text) {
  std::string out;
  CharsetConv conv;
  if (conv.Convert("windows-1252", "utf-8", text, out) != 0) return text;
  return out;
}

}  // namespace

CEbookPrc::CEbookPrc(CMobiHeader* pHeader, const std::string& strContentDir)
    : CEbookMobiBase(pHeader, strContentDir) {}

// Gives the offset of the tag's "<", or -1. The whole tag has to lie within kBodyStartWindow bytes
// from nFrom. The window is a prefix of the text and not a slice beginning at nFrom, so offsets in
// it are offsets in the text.
long CEbookPrc::FindBodyStart(std::string_view text, size_t nFrom) {
  if (nFrom >= text.size()) return -1;
  const std::string_view window = text.substr(0, std::min(text.size(), nFrom + kBodyStartWindow));
  for (size_t p = window.find('<', nFrom); p != std::string_view::npos; p = window.find('<', p + 1)) {
    if (MatchBodyTag(window, p, false) != 0) return static_cast<long>(p);
  }
  return -1;
}

// Gives the offset just past the last body end tag, not the first. The search is confined to the
// final kBodyEndWindow bytes and does not go back before nFrom; an end tag further up is not seen,
// and -1 is returned.
long CEbookPrc::FindBodyEnd(std::string_view text, size_t nFrom) {
  const size_t from = std::max(nFrom, text.size() > kBodyEndWindow ? text.size() - kBodyEndWindow : 0);
  long found = -1;
  for (size_t p = text.find('<', from); p != std::string_view::npos; p = text.find('<', p + 1)) {
    const size_t n = MatchBodyTag(text, p, true);
    if (n != 0) found = static_cast<long>(p + n);
  }
  return found;
}

// Notes link targets that have no anchor yet. A target in a later part may still get one when that
// part is scanned, so InsertFileposAnchors checks again.
void CEbookPrc::CollectPartFilepos(std::string_view part) {
  for (size_t p = 0; p < part.size();) {
    const Tag item = ScanItem(part, p);
    p = std::max(item.end, p + 1);
    if (!item.isTag || item.closing || item.name != "a") continue;
    const Attr* filepos = FindAttr(item, "filepos");
    if (!filepos) continue;
    // Base 10 is named so that padding zeros do no harm: 0000012345 reads as 12345 and not as
    // octal.
    const long long value = std::strtoll(filepos->value.c_str(), nullptr, 10);
    if (value < 0 || value > INT_MAX) continue;
    const int target = static_cast<int>(value);
    if (m_AnchorMap.count(target)) continue;
    // A linear search, because newly added targets are out of order until the sort at the end.
    if (std::find(m_FileposTargets.begin(), m_FileposTargets.end(), target) == m_FileposTargets.end())
      m_FileposTargets.push_back(target);
  }
  std::sort(m_FileposTargets.begin(), m_FileposTargets.end());
}

// Appends the parts in text order, with offsets into strText. When a body tag is found, the text
// before it belongs to no part, which is why the guide is later read from strText itself.
void CEbookPrc::SplitHtmlFile(std::string& strText, std::vector<PrcPart>* pParts) {
  int nCounter = 0;
  size_t a = 0;
  auto makePart = [&](size_t l, size_t e) {
    PrcPart part;
    part.m_nStart = l;
    part.m_nEnd = e;
    part.m_strName = FileName(nCounter++);
    // The start of a part maps to the bare file name without a fragment, so a link to it opens the
    // top of the file.
    m_AnchorMap[static_cast<int>(l)] = part.m_strName;
    kf8::CollectAnchors(strText, l, e, part.m_strName, &m_AnchorMap);
    CollectPartFilepos(std::string_view(strText).substr(l, e - l));
    pParts->push_back(std::move(part));
  };
  // Anchor keys are int, so a longer text cannot be addressed. pParts stays empty, which the
  // caller turns into an error.
  if (strText.size() > static_cast<size_t>(INT_MAX)) return;
  while (true) {
    long c = FindBodyStart(strText, a);
    if (c < 0) {
      // Without a body tag the first pass takes the text from offset 0; in a later pass it means
      // there is no further body to split.
      if (a > 0) break;
      c = 0;
    }
    long dl = FindBodyEnd(strText, a);
    const size_t d = dl < 0 ? strText.size() : static_cast<size_t>(dl);
    // A body end before this body's start (a stray end tag) ends the split.
    if (d <= static_cast<size_t>(c) || d <= a) break;
    // l is the start of the part being built, and m is the end of an earlier page break where it
    // may still be cut, npos for none.
    size_t l = static_cast<size_t>(c);
    size_t m = std::string::npos;
    for (size_t p = strText.find('<', l); p != std::string::npos && p < d; p = strText.find('<', p + 1)) {
      const size_t n = MatchPageBreak(std::string_view(strText).substr(0, d), p);
      if (n == 0) continue;
      // The tag is blanked and not removed, because every offset after it must still fit the text.
      std::fill(strText.begin() + p, strText.begin() + p + n, ' ');
      const size_t o = p + n;
      // Were the limits 100 and 20, breaks ending at 60 and 130 would cut a part from 0 to 60 and
      // go on from there. With breaks at 10 and 130 the first would make too small a part, so 130
      // becomes the new candidate. With 130 alone the cut falls at 130, above the limit, as there
      // is no earlier place for it.
      if (o - l > kMaxPartBytes) {
        if (m == std::string::npos) {
          makePart(l, o);
          l = o;
        } else if (m - l >= kMinPartBytes) {
          makePart(l, m);
          l = m;
          m = std::string::npos;
        } else {
          m = o;
        }
      } else {
        m = o;
      }
      // The loop header searches from p + 1, which is o, the first character behind the blanked
      // tag.
      p = o - 1;
    }
    // What follows the last cut becomes a part of its own, whatever its size.
    if (l < d) makePart(l, d);
    a = d;
    if (a >= strText.size()) break;
  }
}

// parts and pTexts run in parallel, and both the parts and m_FileposTargets must be in ascending
// order: the inner loop stops at the first target past the part and leaves it to the next one. The
// spans go into copies, so offsets into the full text stay valid.
void CEbookPrc::InsertFileposAnchors(const std::vector<PrcPart>& parts, std::vector<std::string>* pTexts) {
  for (size_t k = 0; k < parts.size(); ++k) {
    const PrcPart& part = parts[k];
    std::string& text = (*pTexts)[k];
    size_t inserted = 0;
    for (auto it = m_FileposTargets.begin(); it != m_FileposTargets.end();) {
      const size_t t = static_cast<size_t>(*it);
      if (t >= part.m_nEnd) break;
      // A target at the part's start, or one that has gained an anchor since it was noted, needs
      // no span. One before the start lies in none of the remaining parts.
      if (t <= part.m_nStart || m_AnchorMap.count(*it)) {
        ++it;
        continue;
      }
      char span[64];
      snprintf(span, sizeof span, "<span id=\"filepos%010d\"></span>", *it);
      // Each span is 36 characters long, as the number is padded to ten digits and no int has
      // more. In a part starting at 1000, target 1500 goes in at 500 and the next one, 1600, at
      // 636. If the span's text changes, the 36 has to change with it.
      const size_t at = std::min(text.size(), t - part.m_nStart + 36 * inserted);
      text.insert(at, span);
      ++inserted;
      char anchor[32];
      snprintf(anchor, sizeof anchor, "#filepos%010d", *it);
      m_AnchorMap[*it] = part.m_strName + anchor;
      it = m_FileposTargets.erase(it);
    }
  }
}

// nNumber counts from 1 and the table from 0. An attribute that holds no number becomes 0 in
// strtol and ends here as an empty name.
std::string CEbookPrc::ResourceName(long nNumber) const {
  if (!m_pHeader || nNumber < 1 || nNumber > INT_MAX) return std::string();
  auto it = m_pHeader->m_ResourceNames.find(static_cast<int>(nNumber - 1));
  return it == m_pHeader->m_ResourceNames.end() ? std::string() : it->second;
}

// pszFrom is cleared whether or not the resource is known, while pszTo is set just for a known
// one: a recindex of 00005 gives a src with the name stored under key 4.
void CEbookPrc::MapRecindex(HtmlDoc* pDoc, HtmlNode* pNode, const char* pszFrom, const char* pszTo) {
  const std::optional<std::string> from = GetAttrValue(pNode, pszFrom);
  if (!from) return;
  const std::string file = ResourceName(std::strtol(from->c_str(), nullptr, 10));
  if (!file.empty()) SetAttrValue(pDoc, pNode, pszTo, file.c_str());
  SetAttrValue(pDoc, pNode, pszFrom, nullptr);
}

void CEbookPrc::ConvertInputElement(HtmlDoc* pDoc, HtmlNode* pNode) {
  if (pNode->Is(TidyTag_A)) {
    if (const std::optional<std::string> filepos = GetAttrValue(pNode, "filepos")) {
      const long long value = std::strtoll(filepos->c_str(), nullptr, 10);
      if (value >= 0 && value <= INT_MAX) {
        // Relies on the anchors of all parts being in place before the first part is converted,
        // since a link may lead to a later one.
        const std::string href = kf8::FindNearestAnchor(m_AnchorMap, static_cast<int>(value));
        if (!href.empty()) SetAttrValue(pDoc, pNode, "href", href.c_str());
      }
    }
    SetAttrValue(pDoc, pNode, "filepos", nullptr);
  } else if (pNode->Is(TidyTag_IMG)) {
    MapRecindex(pDoc, pNode, "recindex", "src");
    MapRecindex(pDoc, pNode, "hirecindex", "src2");
    MapRecindex(pDoc, pNode, "lorecindex", "src1");
  } else if (NameEqualsNoCase(pNode->Name(), "image")) {
    const std::optional<std::string> href = GetAttrValue(pNode, "xlink:href");
    if (href && EndsWithNoCase(*href, "cover.jpg") && m_pHeader) {
      // With a cover index of -1 the number is 0, which ResourceName answers with an empty name,
      // so the link stays as it is.
      const std::string file = ResourceName(m_pHeader->m_MetaData.m_nCoverIndex + 1);
      if (!file.empty()) SetAttrValue(pDoc, pNode, "xlink:href", file.c_str());
    }
  }
}

void CEbookPrc::ParseHtmlContent_Input(HtmlDoc* pDoc, HtmlNode* pTop) {
  if (!pDoc || !pTop) return;
  std::vector<HtmlNode*> open;
  HtmlNode* node = pTop->FirstChild();
  while (node) {
    bool descend = false;
    if (node->IsElement()) {
      // The guide is read from the text itself; it is no content of the page.
      const bool dropped = NameEqualsNoCase(node->Name(), "guide") ||
                           open.size() >= static_cast<size_t>(CHtmlParse::kMaxWalkDepth);
      if (dropped) {
        // The element goes with everything below it, so the written text no longer mirrors the
        // tree and the page must not be handed on.
        m_bPageAsTree = false;
      } else {
        // Assigned and not appended: whatever was written before the html element is discarded.
        if (node->Is(TidyTag_HTML)) m_strPart = kDocType;
        ConvertInputElement(pDoc, node);
        const bool selfClosing = IsSelfClosingTag(node->TagId());
        WriteStartTag(node, selfClosing, m_strPart);
        if (!selfClosing && node->FirstChild()) {
          descend = true;
        } else {
          WriteEndTag(node, selfClosing, m_strPart);
        }
      }
    } else if (!node->HasName()) {
      WriteText(pDoc, node, m_strPart);
    }
    if (descend) {
      open.push_back(node);
      m_nPartCounter = static_cast<int>(open.size());
      node = node->FirstChild();
      continue;
    }
    // Closes each element whose last child has been written, then moves on to a sibling. An empty
    // stack ends the walk.
    while (node && !node->Next()) {
      if (open.empty()) {
        node = nullptr;
        break;
      }
      node = open.back();
      open.pop_back();
      m_nPartCounter = static_cast<int>(open.size());
      WriteEndTag(node, false, m_strPart);
    }
    if (node) node = node->Next();
  }
}

// The parser belongs to the caller because its tree is needed again after the page is written, in
// HandOnPage. On false m_strPart is left empty.
bool CEbookPrc::ConvertPart(const std::string& part, bool bCp1252, CHtmlParse* pParse) {
  m_strPart.clear();
  pParse->m_pLogger = m_pLogger;
  pParse->m_pParse = m_pParse;
  if (pParse->Init(part, bCp1252, true) != 0 || !pParse->GetTidyDoc()) return false;
  m_nPartCounter = 0;
  m_bPageAsTree = true;
  ParseHtmlContent_Input(pParse->GetTidyDoc(), pParse->GetTidyDoc()->Root());
  return true;
}

void CEbookPrc::HandOnPage(const std::string& strName, std::string&& strPage, HtmlDoc* pDoc) {
  // The writers parse the page again: when its text reads back as the tree, they get the tree. The
  // page starts with the strict document type whatever the part held before its html element.
  if (strPage.compare(0, std::strlen(kDocType), kDocType) != 0) return;
  if (m_pParse && ToReadBackTree(pDoc, ReadBackParse::Cleaned)) m_pParse->HandOn(strName, std::move(strPage), *pDoc);
}

// Works on the text before the first body and needs m_AnchorMap complete. A reference without a
// filepos, or with one outside the range of int, is left out, as is one that finds no anchor.
void CEbookPrc::GetGuideList(std::string_view text, CMetaData* pMeta) {
  const long bodyStart = FindBodyStart(text, 0);
  if (bodyStart < 1 || !pMeta) return;
  const std::string_view head = text.substr(0, static_cast<size_t>(bodyStart));
  int inGuide = 0;
  for (size_t p = 0; p < head.size();) {
    const Tag item = ScanItem(head, p);
    p = std::max(item.end, p + 1);
    if (!item.isTag) continue;
    // A self-closed guide holds no references, so it does not start one.
    if (item.name == "guide") {
      if (item.closing)
        inGuide = 0;
      else if (!item.selfClosing)
        inGuide = 1;
      continue;
    }
    if (!inGuide || item.closing || item.name != "reference") continue;
    const Attr* filepos = FindAttr(item, "filepos");
    if (!filepos) continue;
    const long long value = std::strtoll(filepos->value.c_str(), nullptr, 10);
    if (value < 0 || value > INT_MAX) continue;
    GuideEntry entry;
    entry.m_strHref = kf8::FindNearestAnchor(m_AnchorMap, static_cast<int>(value));
    if (entry.m_strHref.empty()) continue;
    if (const Attr* type = FindAttr(item, "type")) entry.m_strType = type->value;
    if (const Attr* title = FindAttr(item, "title"))
      entry.m_strTitle = pMeta->m_bCp1252 ? ToUtf8(title->value) : title->value;
    pMeta->m_GuideList.push_back(std::move(entry));
  }
}

void CEbookPrc::FixNcxListContentSrcName(CMetaData* pMeta, bool bCp1252) {
  if (!pMeta) return;
  // Without a single anchor no entry could lead anywhere, so the list is emptied.
  if (m_AnchorMap.empty()) {
    pMeta->m_NvPointList.clear();
    return;
  }
  for (TocEntry& entry : pMeta->m_NvPointList) {
    entry.m_strHref = kf8::FindNearestAnchor(m_AnchorMap, entry.m_nPos);
    if (bCp1252) entry.m_strLabel = ToUtf8(entry.m_strLabel);
  }
}

namespace {

// Entries taken from one contents page at most: the rest of a page of links is left out.
constexpr size_t kMaxContentsLinks = 10000;

// Each of these counts as one level. A list item does not, so a link in a list inside another list
// has depth 2.
bool IsNestingTag(const HtmlNode* node) {
  return node->Is(TidyTag_BLOCKQUOTE) || node->Is(TidyTag_UL) || node->Is(TidyTag_OL) || node->Is(TidyTag_DL);
}

// The visible text below node, runs of white space as one blank, trimmed.
std::string LinkLabel(HtmlNode* node) {
  std::string label;
  bool blank = false;
  // A run of blanks is just remembered and is written before the next visible character. Blanks at
  // either end thus disappear, and a run that spans two text nodes still gives one blank.
  for (HtmlNode* n = NextInTree(node, node); n; n = NextInTree(n, node)) {
    if (n->HasName()) continue;
    if (n->Type() != HtmlNodeType::Text && n->Type() != HtmlNodeType::CData) continue;
    for (char c : n->Text()) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        blank = true;
        continue;
      }
      if (blank && !label.empty()) label += ' ';
      blank = false;
      label += c;
    }
  }
  return label;
}

}  // namespace

// Has to see the text before SplitHtmlFile does, because splitting blanks the page breaks that
// mark the end of the contents page. The first usable toc reference in the guide wins.
void CEbookPrc::FindContentsPage(std::string_view text) {
  m_nContentsStart = m_nContentsEnd = -1;
  const long bodyStart = FindBodyStart(text, 0);
  if (bodyStart < 1) return;
  const std::string_view head = text.substr(0, static_cast<size_t>(bodyStart));
  int inGuide = 0;
  for (size_t p = 0; p < head.size() && m_nContentsStart < 0;) {
    const Tag item = ScanItem(head, p);
    p = std::max(item.end, p + 1);
    if (!item.isTag) continue;
    if (item.name == "guide") {
      inGuide = item.closing ? 0 : (item.selfClosing ? inGuide : 1);
      continue;
    }
    if (!inGuide || item.closing || item.name != "reference") continue;
    const Attr* type = FindAttr(item, "type");
    const Attr* filepos = FindAttr(item, "filepos");
    if (!type || !filepos || !NameEqualsNoCase(type->value, "toc")) continue;
    const long long value = std::strtoll(filepos->value.c_str(), nullptr, 10);
    // The target must lie between the first body tag and the end of the text; otherwise the
    // reference is passed over and the scan goes on.
    if (value >= bodyStart && static_cast<unsigned long long>(value) < text.size()) m_nContentsStart = static_cast<int>(value);
  }
  if (m_nContentsStart < 0) return;
  for (size_t p = text.find('<', static_cast<size_t>(m_nContentsStart)); p != std::string_view::npos; p = text.find('<', p + 1)) {
    if (MatchPageBreak(text, p) == 0) continue;
    // A page break right at the start is not taken as the end. The end then stays at -1, and the
    // contents page runs to the end of its file.
    if (p > static_cast<size_t>(m_nContentsStart)) m_nContentsEnd = static_cast<int>(p);
    break;
  }
}

// Reads the converted page back from disk, where links already name files and fragments instead of
// offsets. It does nothing when the book has a contents list, and a page missing from m_HtmlList
// is not read.
void CEbookPrc::TocFromContentsPage(CMetaData* pMeta) {
  if (!pMeta || !pMeta->m_NvPointList.empty() || m_nContentsStart < 0) return;
  const std::string page = kf8::FindNearestAnchor(m_AnchorMap, m_nContentsStart);
  const std::string end = m_nContentsEnd < 0 ? std::string() : kf8::FindNearestAnchor(m_AnchorMap, m_nContentsEnd);
  // For text00003.html#filepos0000012345, file is the name before the "#" and start the id after
  // it. Without a fragment start is empty, and links count from the top of the body.
  const size_t hash = page.find('#');
  const std::string file = page.substr(0, hash);
  const std::string start = hash == std::string::npos ? std::string() : page.substr(hash + 1);
  // The page ends at its page break when that lies in the same file, else with the file.
  const size_t endHash = end.find('#');
  const std::string stop = endHash != std::string::npos && end.compare(0, endHash, file) == 0 && endHash == file.size()
                               ? end.substr(endHash + 1)
                               : std::string();
  const std::unordered_set<std::string> files(pMeta->m_HtmlList.begin(), pMeta->m_HtmlList.end());
  auto listed = [&files](const std::string& name) { return files.count(name) != 0; };
  std::string path;
  if (!listed(file) || !ConfinedJoin(m_strContentDir, file, &path)) return;
  const std::string text = ReadWholeFile(path);
  CHtmlParse parse;
  parse.m_pLogger = m_pLogger;
  parse.m_pParse = m_pParse;
  parse.m_strFileName = file;
  if (text.empty() || parse.Init(text, false, true) != 0 || !parse.GetTidyDoc()) return;
  // The walk below only reads the tree, which goes back to the service for the page's own
  // conversion: the page is parsed once all the same.
  if (m_pParse) m_pParse->HandOn(file, std::string(text), *parse.GetTidyDoc());
  HtmlNode* body = parse.GetTidyDoc()->FindSection(TidyTag_BODY);
  if (!body) return;

  // The links into the book from the page's start (its anchor, when the guide names one) on, in
  // document order, with the number of nesting elements around each.
  struct Link {
    std::string label, href;
    int depth;
  };
  std::vector<Link> links;
  bool started = start.empty();
  for (HtmlNode* n = NextInTree(body, body); n && links.size() < kMaxContentsLinks; n = NextInTree(n, body)) {
    if (!n->IsElement()) continue;
    const std::optional<std::string> id = GetAttrValue(n, "id");
    // Elements before the one with the start id are passed over. That element itself goes on to
    // the link test, as it may be a link.
    if (!started) {
      started = id && *id == start;
      if (!started) continue;
    } else if (!stop.empty() && id && *id == stop) {
      break;
    }
    if (!n->Is(TidyTag_A)) continue;
    const std::optional<std::string> href = GetAttrValue(n, "href");
    // Drops links out of the book and links to parts that were left out, since neither names a
    // listed file. A bare fragment gives an empty name and is dropped as well.
    if (!href || !listed(href->substr(0, href->find('#')))) continue;
    std::string label = LinkLabel(n);
    // A link without text, such as one around a picture, has nothing to show in a table of
    // contents.
    if (label.empty()) continue;
    int depth = 0;
    for (const HtmlNode* up = n->Parent(); up && up != body; up = up->Parent())
      if (IsNestingTag(up)) ++depth;
    links.push_back({std::move(label), *href, depth});
  }
  if (links.empty()) return;

  // Levels from the nesting, the shallowest link at the top; a level never grows by more than one
  // from one entry to the next. Each entry's parent is the last entry before it one level up.
  int shallowest = links.front().depth;
  for (const Link& l : links) shallowest = std::min(shallowest, l.depth);
  std::vector<TocEntry> toc(links.size());
  std::vector<int32_t> lastAtLevel;
  for (size_t i = 0; i < links.size(); ++i) {
    TocEntry& e = toc[i];
    const int32_t wanted = links[i].depth - shallowest;
    // Depths 1, 3, 2 give the wanted levels 0, 2, 1. The second is held down to 1 because just one
    // level is open by then, and both later entries get entry 0 as their parent.
    e.m_nLevel = std::min<int32_t>(wanted, static_cast<int32_t>(lastAtLevel.size()));
    e.m_nNumber = static_cast<int32_t>(i);
    e.m_strLabel = links[i].label;
    e.m_strHref = links[i].href;
    e.m_nParent = e.m_nLevel > 0 ? lastAtLevel[static_cast<size_t>(e.m_nLevel - 1)] : -1;
    // Cutting the list back closes the deeper levels, so a later entry cannot pick a parent from a
    // branch that has ended.
    lastAtLevel.resize(static_cast<size_t>(e.m_nLevel));
    lastAtLevel.push_back(static_cast<int32_t>(i));
  }
  // The book model lists a table of contents level by level (each level in document order), so that
  // the children of every entry follow each other; parent and children name list positions.
  std::vector<size_t> order(toc.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&toc](size_t a, size_t b) { return toc[a].m_nLevel < toc[b].m_nLevel; });
  // slot is the reverse of order. Levels 0, 1, 0, 1 give the order 0, 2, 1, 3, so entry 2 now
  // stands at position 1 and the parent of entry 3 changes from 2 to 1.
  std::vector<int32_t> slot(toc.size());
  for (size_t k = 0; k < order.size(); ++k) slot[order[k]] = static_cast<int32_t>(k);
  std::vector<TocEntry> sorted;
  sorted.reserve(toc.size());
  for (size_t k = 0; k < order.size(); ++k) {
    TocEntry e = toc[order[k]];
    if (e.m_nParent >= 0) e.m_nParent = slot[static_cast<size_t>(e.m_nParent)];
    sorted.push_back(std::move(e));
  }
  for (size_t k = 0; k < sorted.size(); ++k) {
    const int32_t parent = sorted[k].m_nParent;
    if (parent < 0) continue;
    TocEntry& p = sorted[static_cast<size_t>(parent)];
    // Positions are visited in ascending order, so the first child seen stays the first, and each
    // later one replaces the last.
    if (p.m_nFirstChild < 0) p.m_nFirstChild = static_cast<int32_t>(k);
    p.m_nLastChild = static_cast<int32_t>(k);
  }
  pMeta->m_NvPointList.swap(sorted);
}

// Returns 0, kErrHtmlListEmpty when no page comes out, or the error of a failed write. strText
// keeps its length but has its page-break tags blanked where it was split.
int32_t CEbookPrc::MakeFileListToMetaData(std::string& strText) {
  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::MakeFileListToMetaData IN");
  m_AnchorMap.clear();
  m_FileposTargets.clear();
  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::MakeFileListToMetaData SplitHtmlFile");
  std::vector<PrcPart> parts;
  // Without an NCX index the table of contents is read from the contents page: its start and end
  // get anchors of their own, like link targets.
  m_nContentsStart = m_nContentsEnd = -1;
  if (m_pHeader && m_pHeader->m_MetaData.m_NvPointList.empty()) FindContentsPage(strText);
  SplitHtmlFile(strText, &parts);
  if (parts.empty() || !m_pHeader) return kErrHtmlListEmpty;
  for (int target : {m_nContentsStart, m_nContentsEnd})
    if (target >= 0 && !m_AnchorMap.count(target)) m_FileposTargets.push_back(target);
  // InsertFileposAnchors relies on ascending order. A contents position may already be in the list
  // as the target of a link, hence the removal of duplicates.
  std::sort(m_FileposTargets.begin(), m_FileposTargets.end());
  m_FileposTargets.erase(std::unique(m_FileposTargets.begin(), m_FileposTargets.end()), m_FileposTargets.end());

  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::MakeFileListToMetaData GetIdStrByFilePos");
  std::vector<std::string> texts;
  texts.reserve(parts.size());
  for (const PrcPart& part : parts) texts.push_back(strText.substr(part.m_nStart, part.m_nEnd - part.m_nStart));
  InsertFileposAnchors(parts, &texts);

  CMetaData& meta = m_pHeader->m_MetaData;
  // Each part keeps the name its anchors use, also when a part before it is left out.
  for (size_t k = 0; k < parts.size(); ++k) {
    CHtmlParse parse;
    parse.m_strFileName = parts[k].m_strName;
    const bool converted = ConvertPart(texts[k], meta.m_bCp1252, &parse);
    // Gives up the copy as soon as it is converted, so memory shrinks while the pages are written.
    std::string().swap(texts[k]);
    if (!converted) {
      VEXON_LOG_WARN(m_pLogger, "%s does not parse, left out", parts[k].m_strName.c_str());
      continue;
    }
    std::string path;
    if (!ConfinedJoin(m_strContentDir, parts[k].m_strName, &path)) continue;
    const int32_t written = WriteStringToFile(path, m_strPart);
    if (written != 0) return written;  // a page the book would lose
    // Comes after the write, because the page text may be moved away here; ConvertPart clears
    // m_strPart before the next part.
    if (m_bPageAsTree) HandOnPage(parts[k].m_strName, std::move(m_strPart), parse.GetTidyDoc());
    meta.m_HtmlList.push_back(parts[k].m_strName);
  }
  m_strPart.clear();

  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::MakeFileListToMetaData GetGuideList");
  GetGuideList(strText, &meta);
  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::MakeFileListToMetaData FixNcxListContentSrcName");
  FixNcxListContentSrcName(&meta, meta.m_bCp1252);
  // Must come last. It needs the finished m_HtmlList, and its entries already have links and
  // decoded labels, which FixNcxListContentSrcName would overwrite and convert a second time.
  TocFromContentsPage(&meta);
  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::MakeFileListToMetaData OUT");
  return meta.m_HtmlList.empty() ? kErrHtmlListEmpty : 0;
}

}  // namespace vexon
