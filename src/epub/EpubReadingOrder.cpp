#include "epub/EpubReadingOrder.h"

#include <tinyxml.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "Core/PathUtil.h"
#include "Core/TextUtil.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/ParseOpf.h"

namespace vexon {

namespace {

// The text-file list path of a manifest href, as the reader lists it (without a fragment).
std::string ListPathOf(std::string href, const std::string& opfFolder, bool rebased) {
  href.erase(std::min(href.find('#'), href.size()));
  while (href.compare(0, 2, "./") == 0) href.erase(0, 2);
  std::string path = UrlDecode(StripLeadingDotSlash(href));
  if (!rebased) return path;
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  if (path.compare(0, 3, "../") == 0) return path.substr(3);
  return opfFolder.empty() ? path : PathJoin(opfFolder, path);
}

}  // namespace

void ListPagesOnce(std::vector<std::string>& htmlList) {
  std::vector<std::string> kept;
  std::set<std::string> listed;
  for (const std::string& path : htmlList) {
    const size_t hash = path.find('#');
    if (hash == std::string::npos) {
      listed.insert(path);
      kept.push_back(path);
    } else if (hash > 0 && listed.insert(path.substr(0, hash)).second) {
      kept.push_back(path.substr(0, hash));
    }
  }
  htmlList.swap(kept);
}

void ReadSpineReadingOrder(const CParseOpf& opf, CMetaData& book, bool rebased) {
  book.m_strPageDirection.clear();
  book.m_NonLinearList.clear();
  ListPagesOnce(book.m_HtmlList);
  if (!opf.m_pSpine || !opf.m_pManifest) return;
  std::string direction = XmlAttributeText(opf.m_pSpine, "page-progression-direction");
  StrToLower(direction);
  if (direction == "rtl" || direction == "ltr") book.m_strPageDirection = direction;

  std::unordered_map<std::string, std::string> hrefs;  // the first item of each id
  for (const TiXmlElement* item = opf.m_pManifest->FirstChildElement(); item; item = item->NextSiblingElement()) {
    const char* id = XmlAttribute(item, "id");
    const char* href = XmlAttribute(item, "href");
    if (id && href) hrefs.emplace(id, href);
  }
  // A file is outside the linear order when every item of the spine that names it is.
  std::set<std::string> nonLinear, linear;
  for (const TiXmlElement* ref = opf.m_pSpine->FirstChildElement(); ref; ref = ref->NextSiblingElement()) {
    const auto found = hrefs.find(XmlAttributeText(ref, "idref"));
    if (found == hrefs.end()) continue;
    const bool no = EqualsNoCase(XmlAttributeText(ref, "linear"), "no");
    (no ? nonLinear : linear).insert(ListPathOf(found->second, book.m_strOpfFolder, rebased));
  }
  for (const std::string& path : linear) nonLinear.erase(path);
  if (nonLinear.empty()) return;

  std::vector<std::string> others;
  bool anyLinear = false;
  for (const std::string& path : book.m_HtmlList) {
    if (nonLinear.count(path))
      others.push_back(path);
    else
      anyLinear = true;
  }
  // A spine must keep one linear item: without one, every item reads as linear.
  if (anyLinear) book.m_NonLinearList = others;
}

}  // namespace vexon
