// Table of contents from the NCX and guide references from the OPF (CParseOpf).
#include <tinyxml.h>

#include <algorithm>
#include <utility>

#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlEntities.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/NcxCut.h"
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
  std::set<int32_t> appended;
  m_NavPointsIn.clear();
  TiXmlDocument doc;
  if (text.size() >= m_nNcxCutBytes) {
    // A large NCX is read in parts where it can be; where it cannot, what the parts added goes and
    // the text is parsed whole. (The pre-pass gives its own output back unchanged.)
    std::string clean;
    if (XmlDropRepeatedAttributes(text, &clean)) {
      std::string().swap(text);
      const size_t entries = book->m_NvPointList.size();
      const int32_t count = m_nNavPointCount;
      const bool done = WalkNcxInParts(clean, book, name, appended);
      m_NavPointsIn.clear();
      if (done) return false;
      book->m_NvPointList.resize(entries);
      m_nNavPointCount = count;
      appended.clear();
      text.swap(clean);
    }
  }
  (void)ParseXmlNoCase(&doc, std::move(text), name, m_pLogger, m_pParse);
  TiXmlElement* root = doc.RootElement();
  if (!root) return true;
  WalkNcxChildren(root, book, -1, -1, nullptr, appended, 1);
  m_NavPointsIn.clear();
  return false;
}

bool CParseOpf::WalkNcxInParts(const std::string& text, CMetaData* book, const std::string& name,
                               std::set<int32_t>& appended) {
  NcxCut cut;
  if (!FindNcxCut(text, &cut)) return false;
  // The skeleton: the whole text but the map's children. It must parse without an error, with the
  // root and the map where the cut found them.
  std::string skeleton;
  skeleton.reserve(cut.mapOpenEnd + (text.size() - cut.mapClose));
  skeleton.append(text, 0, cut.mapOpenEnd).append(text, cut.mapClose, std::string::npos);
  TiXmlDocument doc;
  if (ParseXmlNoCase(&doc, std::move(skeleton), name, m_pLogger, m_pParse) != 0) return false;
  const TiXmlElement* root = doc.RootElement();
  if (!root || root->ValueStr() != cut.rootName) return false;
  const TiXmlElement* map = root->FirstChildElement();
  for (size_t i = 0; map && i < cut.mapIndex; ++i) map = map->NextSiblingElement();
  if (!map || !EqualsNoCase(map->Value(), "navMap") || map->FirstChildElement()) return false;
  MapParts parts{&text, &cut, map, name, false};
  m_pMapParts = &parts;
  WalkNcxChildren(root, book, -1, -1, nullptr, appended, 1);
  m_pMapParts = nullptr;
  return !parts.failed;
}

void CParseOpf::WalkNcxMapParts(CMetaData* book, std::set<int32_t>& appended, int depth) {
  MapParts& parts = *m_pMapParts;
  if (depth > kXmlMaxDepth) return;
  static const char kEndMark[] = "<_/>";
  const std::vector<NcxCut::Child>& children = parts.cut->children;
  int32_t level = 0;
  for (size_t first = 0; first < children.size();) {
    size_t last = first + 1;
    while (last < children.size() && children[last].end - children[first].begin <= m_nNcxPartBytes) ++last;
    // The part's elements, then a mark: the parse must give exactly these elements and the mark
    // (an element that ended elsewhere than the cut says would show as a missing mark, a missing or
    // extra node, or an error).
    std::string part(*parts.text, children[first].begin, children[last - 1].end - children[first].begin);
    part += kEndMark;
    TiXmlDocument doc;
    if (ParseXmlNoCase(&doc, std::move(part), parts.name, m_pLogger, m_pParse) != 0) {
      parts.failed = true;
      return;
    }
    const TiXmlNode* node = doc.FirstChild();
    for (size_t k = first; k < last; ++k, node = node->NextSibling()) {
      if (!node || !node->ToElement() || node->ValueStr() != children[k].name) {
        parts.failed = true;
        return;
      }
    }
    if (!node || !node->ToElement() || node->ValueStr() != "_" || node->FirstChild() ||
        node->ToElement()->FirstAttribute() || node->NextSibling()) {
      parts.failed = true;
      return;
    }
    node = doc.FirstChild();
    for (size_t k = first; k < last; ++k, node = node->NextSibling()) {
      if (!WalkNcxElement(node->ToElement(), book, level, -1, nullptr, appended, depth)) return;
    }
    // The counts are kept by element, and this part's elements go with it.
    m_NavPointsIn.clear();
    first = last;
  }
}

void CParseOpf::WalkNcxChildren(const TiXmlElement* parent, CMetaData* book, int32_t level,
                                int32_t parentMark, TocEntry* current, std::set<int32_t>& appended,
                                int depth) {
  if (depth > kXmlMaxDepth) return;
  for (const TiXmlElement* q = parent->FirstChildElement(); q; q = q->NextSiblingElement()) {
    if (!WalkNcxElement(q, book, level, parentMark, current, appended, depth)) return;
  }
}

bool CParseOpf::WalkNcxElement(const TiXmlElement* q, CMetaData* book, int32_t& level, int32_t parentMark,
                               TocEntry* current, std::set<int32_t>& appended, int depth) {
  const char* name = q->Value();
  if (EqualsNoCase(name, "navMap")) {
    if (m_pMapParts && q == m_pMapParts->map)
      WalkNcxMapParts(book, appended, depth + 1);
    else
      WalkNcxChildren(q, book, 0, -1, nullptr, appended, depth + 1);
  } else if (EqualsNoCase(name, "navPoint")) {
    if (m_nNavPointCount >= kMaxNavPoints) {
      VEXON_LOG_WARN(m_pLogger, "NCX navPoints past %d left out", kMaxNavPoints);
      return false;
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
    if (!current) return true;
    if (const char* src = XmlAttribute(q, "src")) current->m_strHref = TocHref(src, m_strNcxHref, book);
    if (q->NextSiblingElement()) {
      SetNvPointChildRange(q, current);
      if (appended.insert(current->m_nNumber).second) book->m_NvPointList.push_back(*current);
      level = current->m_nLevel + 1;
    }
  } else {
    WalkNcxChildren(q, book, level, parentMark, current, appended, depth + 1);
  }
  return true;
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
