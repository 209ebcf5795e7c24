// Attribute helpers on the document tree: read, set or remove, and drop by name pattern.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexon {

class HtmlDoc;
class HtmlNode;

// Names of elements, attributes and references compared ignoring ASCII case.
bool NameEqualsNoCase(std::string_view a, std::string_view b);

// Value of the first attribute named `name` (ASCII case ignored); none when the node is null, has no
// such attribute, or the attribute has no value.
std::optional<std::string> GetAttrValue(const HtmlNode* node, const std::string& name);

// With value null: removes the first attribute with exactly this name (true whether or not there was
// one). Otherwise replaces the value of the first attribute with exactly this name, or appends a new
// attribute. False only when doc or node is null.
bool SetAttrValue(HtmlDoc* doc, HtmlNode* node, const std::string& name, const char* value);

// Lower-cases every attribute name of the node in place and removes each attribute whose name holds
// the pattern's prefix (and its suffix, when the pattern is "prefix***suffix"), in either order.
void DropAttrsByPattern(HtmlDoc* doc, HtmlNode* node, const std::string& pattern);

}  // namespace vexon
