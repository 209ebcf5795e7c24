/*
 * Holds the lookup tables used to write OPF metadata elements, and the small string helpers that
 * go with them. The constructor fills both tables: element name to attribute names, and role term
 * to relator code. MakePersonAttributes then reads the role table of the object it is given, while
 * the other helpers need no object.
 */
#include "epub/IdAtt.h"

#include "Core/TextUtil.h"
#include "epub/RelatorCodes.h"

namespace vexon {

CIdAtt::CIdAtt() {
  struct Row {
    std::vector<std::string> elements;
    std::vector<std::string> attributes;
  };
  // The order inside a row matters: CParseOpf::AddOpfElements pairs these names with its values by
  // position, file-as before role and name before content.
  const Row rows[] = {
      {{"date", "dc:date"}, {"opf:event"}},
      {{"identifier", "dc:identifier"}, {"opf:scheme"}},
      {{"creator", "dc:creator", "contributor", "dc:contributor"}, {"opf:file-as", "opf:role"}},
      {{"meta", "opf:meta"}, {"name", "content"}},
      {{"item", "opf:item"}, {"href", "id", "media-type"}},
      {{"itemref"}, {"idref"}},
  };
  for (const Row& row : rows) {
    for (const std::string& element : row.elements) m_ElementAttributes[element] = row.attributes;
  }
  for (size_t i = 0; i < kRelatorCodeCount; ++i) {
    m_RoleCodes[kRelatorCodes[i].term] = {kRelatorCodes[i].code};
  }
}

CIdAtt::~CIdAtt() {
  m_ElementAttributes.clear();
  m_RoleCodes.clear();
}

void SplitKey(const std::string& key, std::string* name, std::string* qualifier) {
  size_t cut = key.rfind('_');
  if (cut == std::string::npos) {
    *name = key;
    qualifier->clear();
    return;
  }
  *name = key.substr(0, cut);
  *qualifier = key.substr(cut + 1);
}

void MakePersonAttributes(const std::string& value, std::string* text, std::string* fileAs,
                          std::string* role, bool escape, const CIdAtt& idAtt,
                          const std::string& elementName) {
  std::string v = value;
  if (escape) XmlEscape(v);
  *text = v;
  *fileAs = v;
  // The table is keyed by lower-case terms and has its code for a creator under "author", hence
  // both changes before the lookup.
  std::string term = elementName;
  StrToLower(term);
  if (term == "creator") term = "author";
  role->clear();
  auto it = idAtt.m_RoleCodes.find(term);
  if (it != idAtt.m_RoleCodes.end() && !it->second.empty()) *role = it->second.front();
}

std::string ExtensionOf(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  return path.substr(dot + 1);
}

}  // namespace vexon
