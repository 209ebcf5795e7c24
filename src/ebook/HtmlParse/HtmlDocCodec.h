// A compact byte form of an HtmlDoc, for handing a parsed tree from one process to another.
// Nodes in pre-order; after each node come its children and then an end mark; a last mark ends the
// form. Decoding checks every
// length against the bytes held and builds the tree without recursion, so a broken or hostile form
// yields false, never a fault.
#pragma once

#include <string>
#include <string_view>

namespace vexon {

class HtmlDoc;

// Appends the form of doc's tree (its root's children and below) to out.
void EncodeHtmlDoc(const HtmlDoc& doc, std::string& out);
// Builds the tree of bytes below doc's root. False when the bytes are not a whole form (whatever was
// built stays in doc).
bool DecodeHtmlDoc(std::string_view bytes, HtmlDoc* doc);

}  // namespace vexon
