// Table of contents from the navigation document of an EPUB 3 package (CParseOpf), read when the
// package names no NCX: the nav element whose epub:type holds "toc", its nested lists, labels and
// links, into the same entries the NCX walk makes.
#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlEntities.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/ParseOpf.h"

namespace vexon {

namespace {

// The character KeepBlanksAtTags puts for white space next to a tag: U+E000 in UTF-8.
constexpr char kBlankMark[] = "\xEE\x80\x80";

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The part of an element's name after its prefix.
const char* LocalName(const TiXmlElement* e) {
  const char* name = e->Value();
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

bool IsNamed(const TiXmlElement* e, const char* local) { return EqualsNoCase(LocalName(e), local); }

// True when the white-space separated list holds the token.
bool HasToken(const std::string& list, const std::string& token) {
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && IsAsciiSpace(list[at])) ++at;
    size_t end = at;
    while (end < list.size() && !IsAsciiSpace(list[end])) ++end;
    if (end > at && list.compare(at, end - at, token) == 0) return true;
    at = end;
  }
  return false;
}

// The value of the element's type attribute of the ops namespace ("epub:type", whatever the prefix).
std::string EpubType(const TiXmlElement* e) {
  for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    const char* name = a->Name();
    const char* colon = std::strrchr(name, ':');
    if (colon && EqualsNoCase(colon + 1, "type")) return a->Value();
  }
  return std::string();
}

// The text below a node, every run of white space one blank.
void AppendText(const TiXmlNode* node, std::string* out, int depth) {
  if (depth > kXmlMaxDepth) return;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) {
      *out += text->Value();
    } else if (child->ToElement()) {
      AppendText(child, out, depth + 1);
    }
  }
}

std::string LabelOf(const TiXmlElement* e) {
  std::string raw;
  AppendText(e, &raw, 0);
  for (size_t at = raw.find(kBlankMark); at != std::string::npos; at = raw.find(kBlankMark, at)) raw.replace(at, 3, " ");
  std::string label;
  bool blank = false;
  for (char c : raw) {
    if (IsAsciiSpace(c)) {
      blank = !label.empty();
      continue;
    }
    if (blank) label += ' ';
    blank = false;
    label += c;
  }
  return label;
}

// The href of the first link at or below the element; "" when none.
std::string FirstLinkBelow(const TiXmlElement* e, int depth) {
  if (depth > kXmlMaxDepth) return std::string();
  if (IsNamed(e, "a")) {
    const std::string href = XmlAttributeText(e, "href");
    if (!href.empty()) return href;
  }
  for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
    std::string href = FirstLinkBelow(c, depth + 1);
    if (!href.empty()) return href;
  }
  return std::string();
}

// The nav element of the contents: the first nav whose epub:type holds "toc", searched depth first.
const TiXmlElement* FindTocNav(const TiXmlElement* e, int depth) {
  if (depth > kXmlMaxDepth) return nullptr;
  if (IsNamed(e, "nav") && HasToken(EpubType(e), "toc")) return e;
  for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    if (const TiXmlElement* found = FindTocNav(c, depth + 1)) return found;
  return nullptr;
}

// The XML library trims the white space at both ends of every text it reads and drops texts of white
// space alone, which would run the words of "The Saturday <b>market</b>" or "<em>A</em> <b>B</b>"
// together: white space that touches a tag becomes a reference to a private-use character, which the
// library keeps and LabelOf reads as a blank. Tags (with their quoted values), comments and CDATA
// sections are copied as they are, and so is white space before the first element and at the end
// (where no text may stand).

std::string KeepBlanksAtTags(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t i = 0;
  bool inElement = false;
  auto copyThrough = [&](const char* end) {
    const size_t at = text.find(end, i);
    const size_t stop = at == std::string::npos ? text.size() : at + std::strlen(end);
    out.append(text, i, stop - i);
    i = stop;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '<') {
      if (text.compare(i, 4, "<!--") == 0) {
        copyThrough("-->");
      } else if (text.compare(i, 9, "<![CDATA[") == 0) {
        copyThrough("]]>");
      } else {
        char quote = 0;
        size_t j = i + 1;
        for (; j < text.size(); ++j) {
          if (quote) {
            if (text[j] == quote) quote = 0;
          } else if (text[j] == '"' || text[j] == '\'') {
            quote = text[j];
          } else if (text[j] == '>') {
            break;
          }
        }
        const size_t stop = j < text.size() ? j + 1 : text.size();
        if (i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]))) inElement = true;
        out.append(text, i, stop - i);
        i = stop;
      }
      continue;
    }
    if (!IsAsciiSpace(c)) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && IsAsciiSpace(text[end])) ++end;
    const bool afterTag = !out.empty() && out.back() == '>';
    const bool beforeTag = end < text.size() && text[end] == '<';
    if (inElement && end < text.size() && (afterTag || beforeTag))
      out += "&#xE000;";
    else
      out.append(text, i, end - i);
    i = end;
  }
  return out;
}

const TiXmlElement* FirstList(const TiXmlElement* e) {
  for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    if (IsNamed(c, "ol") || IsNamed(c, "ul")) return c;
  return nullptr;
}

}  // namespace

std::string CParseOpf::NavHref() const {
  if (!m_pManifest) return std::string();
  for (const TiXmlElement* item = m_pManifest->FirstChildElement(); item; item = item->NextSiblingElement()) {
    if (HasToken(XmlAttributeText(item, "properties"), "nav")) return XmlAttributeText(item, "href");
  }
  return std::string();
}

bool CParseOpf::WalkNav(const std::string& text, CMetaData* book, const std::string& navHref,
                        const std::string& name) {
  TiXmlDocument doc;
  (void)ParseXmlNoCase(&doc, KeepBlanksAtTags(text), name, m_pLogger, m_pParse);
  const TiXmlElement* root = doc.RootElement();
  if (!root) return true;
  const TiXmlElement* nav = FindTocNav(root, 1);
  const TiXmlElement* list = nav ? FirstList(nav) : nullptr;
  if (!list) {
    VEXON_LOG_WARN(m_pLogger, "the navigation document %s has no contents list", navHref.c_str());
    return false;
  }
  int32_t first = -1, last = -1;
  WalkNavList(list, book, navHref, 0, -1, &first, &last, 1);
  return false;
}

void CParseOpf::WalkNavList(const TiXmlElement* list, CMetaData* book, const std::string& navHref, int32_t level,
                            int32_t parentMark, int32_t* firstNumber, int32_t* lastNumber, int depth) {
  if (depth > kXmlMaxDepth) return;
  for (const TiXmlElement* li = list->FirstChildElement(); li; li = li->NextSiblingElement()) {
    if (!IsNamed(li, "li")) continue;
    if (m_nNavPointCount >= kMaxNavPoints) {
      VEXON_LOG_WARN(m_pLogger, "navigation document entries past %d left out", kMaxNavPoints);
      return;
    }
    const TiXmlElement* heading = nullptr;
    const TiXmlElement* children = nullptr;
    for (const TiXmlElement* c = li->FirstChildElement(); c; c = c->NextSiblingElement()) {
      if (!heading && (IsNamed(c, "a") || IsNamed(c, "span"))) heading = c;
      if (!children && (IsNamed(c, "ol") || IsNamed(c, "ul"))) children = c;
    }
    // A heading without a link of its own leads to its first entry.
    std::string href = heading && IsNamed(heading, "a") ? XmlAttributeText(heading, "href") : std::string();
    if (href.empty()) href = FirstLinkBelow(li, depth + 1);
    if (href.empty()) continue;  // no link at all below: nothing to lead to
    if (href[0] == '#') {
      // A place in the navigation document itself.
      const size_t slash = navHref.rfind('/');
      href = (slash == std::string::npos ? navHref : navHref.substr(slash + 1)) + href;
    }

    TocEntry s;
    s.m_nNumber = m_nNavPointCount++;
    s.m_strLabel = heading ? LabelOf(heading) : std::string();
    s.m_strHref = TocHref(href, navHref, book);
    s.m_nLevel = level;
    s.m_nFirstChild = s.m_nLastChild = -1;
    s.m_nParent = parentMark;
    s.m_nPosition = s.m_nPos = s.m_nFid = s.m_nOff = -1;
    if (*firstNumber < 0) *firstNumber = s.m_nNumber;
    *lastNumber = s.m_nNumber;
    const size_t at = book->m_NvPointList.size();
    book->m_NvPointList.push_back(s);
    if (children) {
      int32_t childFirst = -1, childLast = -1;
      WalkNavList(children, book, navHref, level + 1, 0, &childFirst, &childLast, depth + 2);
      book->m_NvPointList[at].m_nFirstChild = childFirst;
      book->m_NvPointList[at].m_nLastChild = childLast;
    }
  }
}

}  // namespace vexon
