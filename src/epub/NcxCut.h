// Where an NCX text can be cut so that its navigation map is parsed in parts: the map's own tags
// and, between them, the spans of the map's child elements. A large NCX parsed whole holds a tree
// about ten times its text; parsed as a skeleton (the text without the map's children) and then its
// children a few at a time, only one part's tree is held at once.
//
// The scan reads tags as the XML parser does (comments, CDATA sections, quoted attribute values,
// declarations and unknown nodes up to their '>'), but it is only a proposal: whoever parses the
// parts checks that each gives exactly the elements the scan found. The scan declines (false) every
// text it is not sure of: a declared encoding other than UTF-8, no root, no navigation map among the
// root's children, anything but white space between the map's children, an unterminated or odd tag,
// an unquoted attribute value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexon {

struct NcxCut {
  std::string rootName;  // the root element's name, as written
  size_t mapIndex = 0;   // the map's place among the root's child elements (0: the first)
  size_t mapOpenEnd = 0;  // one past the '>' of the map's start tag
  size_t mapClose = 0;    // the '<' of the map's end tag
  struct Child {
    size_t begin = 0;  // its '<'
    size_t end = 0;    // one past its last '>'
    std::string name;  // its name, as written
  };
  std::vector<Child> children;  // the map's child elements, in order
};

// The cut of text's first navMap (name compared ignoring ASCII case) that is a child of the root
// element; false when the text cannot be cut safely.
bool FindNcxCut(std::string_view text, NcxCut* cut);

}  // namespace vexon
