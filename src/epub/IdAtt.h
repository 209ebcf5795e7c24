// Attributes of the OPF metadata elements the engine writes, and the MARC relator codes of roles.
// Shared by the writer of new package documents and the editor of existing ones.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexon {

class CIdAtt {
 public:
  CIdAtt();
  virtual ~CIdAtt();

  // Element name to the attribute names written for it, in order ("dc:creator" -> opf:file-as, opf:role).
  std::map<std::string, std::vector<std::string>> m_ElementAttributes;
  // Role term (lower case) to its relator code ("author" -> {"aut"}).
  std::map<std::string, std::vector<std::string>> m_RoleCodes;
};

// Cuts a metadata key at its last '_': "identifier_ISBN" gives "identifier" and "ISBN"; a key without
// '_' is all name with an empty qualifier.
void SplitKey(const std::string& key, std::string* name, std::string* qualifier);

// Text, file-as and role of a person element. With escape set the value is XML-escaped first; text and
// file-as are the value; the role is the relator code of the element name, where "creator" counts as
// "author" (names compared ignoring ASCII case). An element name without a row gives an empty role.
void MakePersonAttributes(const std::string& value, std::string* text, std::string* fileAs,
                          std::string* role, bool escape, const CIdAtt& idAtt,
                          const std::string& elementName);

// The text after the last '.', empty when there is none ("images/c.JPG" gives "JPG").
std::string ExtensionOf(const std::string& path);

}  // namespace vexon
