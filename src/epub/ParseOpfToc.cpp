// Table of contents from the NCX and guide references from the OPF (CParseOpf).
#include <tinyxml.h>

#include <algorithm>
#include <utility>

#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlEntities.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/ParseOpf.h"

namespace vexon {

namespace {

// "." segments dropped and ".." resolved; a ".." at the top is dropped (the href then names a file
// of the OPF's folder, as a leading "../" always did).
std::string ResolveDotSegments(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string seg = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (seg != "." && !(seg.empty() && slash != std::string::npos)) {
      parts.push_back(seg);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

}  // namespace

std::string CParseOpf::TocHref(const std::string& src, const std::string& docHref, const CMetaData* book) const {
  std::string h = UrlDecode(src);
  if (m_bMapNcxHrefs) {
    auto it = m_HrefMap.find(h);
    if (it != m_HrefMap.end() && !it->second.empty()) h = it->second;
  } else if (h.find("://") == std::string::npos) {
    // The link is relative to its document, which may lie in a folder below the OPF's.
    const size_t slash = docHref.rfind('/');
    if (slash != std::string::npos) h = ResolveDotSegments(UrlDecode(docHref.substr(0, slash + 1)) + h);
  }
  if (h.compare(0, 3, "../") == 0) {
    h.erase(0, 3);
  } else if (m_bRebaseHrefs) {
    h = PathJoin(book->m_strOpfFolder, h);
  }
  return h;
}

namespace {

// The text of a contents file as the walks take it: entities normalised, no NUL byte, valid UTF-8, no
// byte-order mark.
std::string ReadContentsFile(const std::string& workFolder, const std::string& name) {
  // The name is confined to the work folder; no URL decoding of the resulting path.
  std::string text = ReadConfinedFile(workFolder, name);
  if (text.empty()) return text;
  NormalizeEntities(text, false);
  StripNulBytes(text);
  StripInvalidUtf8(text);
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return text;
}

}  // namespace

void CParseOpf::getNvPointList(const std::string& opfEntry, CMetaData* book,
                               const std::string& workFolder) {
  if (!book) return;
  size_t cut = opfEntry.rfind('/');
  std::string folder = cut == std::string::npos ? std::string() : opfEntry.substr(0, cut + 1);
  m_nNavPointCount = 0;
  if (!m_strNcxHref.empty()) {
    std::string text = ReadContentsFile(workFolder, folder + m_strNcxHref);
    if (!text.empty()) {
      WalkNcx(std::move(text), book, folder + m_strNcxHref);
      CorrectNvPointOrder(book);
      m_bNcxRead = true;
      return;
    }
  }
  // No NCX to read: the navigation document of an EPUB 3 package holds the contents.
  const std::string nav = NavHref();
  if (nav.empty()) return;
  const std::string text = ReadContentsFile(workFolder, folder + UrlDecode(nav));
  if (text.empty()) return;
  WalkNav(text, book, nav, folder + nav);
  CorrectNvPointOrder(book);
  m_bNcxRead = true;
}

bool CParseOpf::WalkNcx(std::string text, CMetaData* book, const std::string& name) {
  TiXmlDocument doc;
  (void)ParseXmlNoCase(&doc, std::move(text), name, m_pLogger, m_pParse);
  TiXmlElement* root = doc.RootElement();
  if (!root) return true;
  std::set<int32_t> appended;
  m_NavPointsIn.clear();
  WalkNcxChildren(root, book, -1, -1, nullptr, appended, 1);
  m_NavPointsIn.clear();
  return false;
}

void CParseOpf::WalkNcxChildren(const TiXmlElement* parent, CMetaData* book, int32_t level,
                                int32_t parentMark, TocEntry* current, std::set<int32_t>& appended,
                                int depth) {
  if (depth > kXmlMaxDepth) return;
  for (const TiXmlElement* q = parent->FirstChildElement(); q; q = q->NextSiblingElement()) {
    const char* name = q->Value();
    if (EqualsNoCase(name, "navMap")) {
      WalkNcxChildren(q, book, 0, -1, nullptr, appended, depth + 1);
    } else if (EqualsNoCase(name, "navPoint")) {
      if (m_nNavPointCount >= kMaxNavPoints) {
        VEXON_LOG_WARN(m_pLogger, "NCX navPoints past %d left out", kMaxNavPoints);
        return;
      }
      TocEntry s;
      s.m_strPlayOrder = XmlAttributeText(q, "playOrder");
      s.m_nNumber = m_nNavPointCount++;
      s.m_nLevel = level;
      s.m_nFirstChild = s.m_nLastChild = s.m_nParent = -1;
      s.m_nPosition = s.m_nPos = s.m_nFid = s.m_nOff = -1;
      WalkNcxChildren(q, book, 0, 0, &s, appended, depth + 1);
      s.m_nParent = parentMark;
      if (appended.insert(s.m_nNumber).second) book->m_NvPointList.push_back(s);
    } else if (EqualsNoCase(name, "text")) {
      if (current) {
        const char* t = q->GetText();
        current->m_strLabel = t ? t : "";
      }
    } else if (EqualsNoCase(name, "content")) {
      if (!current) continue;
      if (const char* src = XmlAttribute(q, "src")) current->m_strHref = TocHref(src, m_strNcxHref, book);
      if (q->NextSiblingElement()) {
        SetNvPointChildRange(q, current);
        if (appended.insert(current->m_nNumber).second) book->m_NvPointList.push_back(*current);
        level = current->m_nLevel + 1;
      }
    } else {
      WalkNcxChildren(q, book, level, parentMark, current, appended, depth + 1);
    }
  }
}

int32_t CParseOpf::NavPointsIn(const TiXmlElement* e, int depth) {
  const auto known = m_NavPointsIn.find(e);
  if (known != m_NavPointsIn.end()) return known->second;
  int32_t n = EqualsNoCase(e->Value(), "navPoint") ? 1 : 0;
  if (depth < kXmlMaxDepth)
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) n += NavPointsIn(c, depth + 1);
  m_NavPointsIn.emplace(e, n);
  return n;
}

void CParseOpf::SetNvPointChildRange(const TiXmlElement* content, TocEntry* entry) {
  // The walk numbers navPoints in document order, so a child's number lies behind every navPoint of
  // the children before it: the last child is not simply one number per child further on.
  int32_t next = entry->m_nNumber + 1;
  int32_t last = -1;
  for (const TiXmlElement* s = content->NextSiblingElement(); s; s = s->NextSiblingElement()) {
    if (EqualsNoCase(s->Value(), "navPoint")) last = next;
    next += NavPointsIn(s, 0);
  }
  entry->m_nFirstChild = last < 0 ? -1 : entry->m_nNumber + 1;
  entry->m_nLastChild = last;
}

void CParseOpf::InsertNvPointOrdered(CMetaData* book, const TocEntry& e) { book->InsertNvPointOrdered(e); }

void CParseOpf::CorrectNvPointOrder(CMetaData* book) { book->CorrectNvPointOrder(); }

int32_t CParseOpf::getGuideList(CMetaData* book) {
  if (!m_pGuide) return 1;
  book->m_GuideList.clear();
  for (const TiXmlElement* r = m_pGuide->FirstChildElement(); r; r = r->NextSiblingElement()) {
    GuideEntry g;
    g.m_strType = XmlAttributeText(r, "type");
    g.m_strTitle = XmlAttributeText(r, "title");
    g.m_strHref = UrlDecode(XmlAttributeText(r, "href"));
    g.m_nFid = g.m_nOff = -1;
    if (EqualsNoCase(g.m_strType, "cover")) continue;
    book->m_GuideList.push_back(g);
  }
  std::vector<GuideEntry>& list = book->m_GuideList;
  std::stable_sort(list.begin(), list.end(), [](const GuideEntry& a, const GuideEntry& b) {
    return a.m_strType < b.m_strType;
  });
  return 0;
}

}  // namespace vexon
