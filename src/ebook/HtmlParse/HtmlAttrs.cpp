/*
 * Looks up, sets and removes attributes directly in a node's own attribute list, so changes show
 * at once to whoever reads that node.
 */
#include "ebook/HtmlParse/HtmlAttrs.h"

#include "ebook/HtmlParse/HtmlDoc.h"

#include <algorithm>

namespace vexon {

// Folds ASCII letters only; other bytes, such as UTF-8 sequences, must match exactly.
bool NameEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> GetAttrValue(const HtmlNode* node, const std::string& name) {
  if (!node) return std::nullopt;
  for (const HtmlAttr& a : node->Attrs()) {
    if (!NameEqualsNoCase(a.name, name)) continue;
    // An attribute without a value reads as absent, and the search ends here even if a later
    // duplicate has one.
    if (!a.hasValue) return std::nullopt;
    return a.value;
  }
  return std::nullopt;
}

// A null value removes the attribute, while an empty string keeps it with an empty value. The name
// is compared case-sensitively.
bool SetAttrValue(HtmlDoc* doc, HtmlNode* node, const std::string& name, const char* value) {
  if (!doc || !node) return false;
  std::vector<HtmlAttr>& attrs = node->Attrs();
  auto it = std::find_if(attrs.begin(), attrs.end(), [&](const HtmlAttr& a) { return a.name == name; });
  if (!value) {
    if (it != attrs.end()) attrs.erase(it);
    return true;
  }
  if (it != attrs.end()) {
    it->value = value;
    it->hasValue = true;
  } else {
    attrs.push_back(HtmlAttr{name, value, true});
  }
  return true;
}

void DropAttrsByPattern(HtmlDoc* /*doc*/, HtmlNode* node, const std::string& pattern) {
  if (!node) return;
  std::string prefix = pattern, suffix;
  size_t stars = pattern.find("***");
  if (stars != std::string::npos) {
    prefix = pattern.substr(0, stars);
    suffix = pattern.substr(stars + 3);
  }
  std::vector<HtmlAttr>& attrs = node->Attrs();
  std::vector<HtmlAttr> kept;
  kept.reserve(attrs.size());
  for (HtmlAttr& a : attrs) {
    if (a.name.empty()) {
      kept.push_back(std::move(a));
      continue;
    }
    // Names are lowered in place, so kept attributes stay lower-case and a pattern with capitals
    // matches nothing.
    for (char& c : a.name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    // Both pieces may sit anywhere, in either order: "a***b" drops "xba" too. An empty first piece
    // matches every name.
    bool drop = a.name.find(prefix) != std::string::npos &&
                (suffix.empty() || a.name.find(suffix) != std::string::npos);
    if (!drop) kept.push_back(std::move(a));
  }
  attrs.swap(kept);
}

}  // namespace vexon
