// A compact byte form of a parsed TinyXML document, for handing the tree from the parser's helper
// process back to the converter.
//
// The form holds the parser's error number, then the nodes in pre-order: each node as a kind byte and
// its strings (length-prefixed), an element's children after it and then an end mark; a last end mark
// closes the document. Decoding checks every length against the bytes held, builds the tree through
// the library's node calls without recursion and refuses trees nested deeper than asked, so a broken
// or hostile form yields false, never a fault.
#pragma once

#include <string>
#include <string_view>

class TiXmlDocument;

namespace vexon {

// Appends the form of doc (its error number and every node below it) to out.
void EncodeXmlTree(const TiXmlDocument& doc, std::string& out);

// Builds the tree of bytes below doc (which must be empty) and sets its error number. False when the
// bytes are not a whole form or elements nest deeper than maxDepth (whatever was built stays in doc).
bool DecodeXmlTree(std::string_view bytes, TiXmlDocument* doc, int maxDepth);

}  // namespace vexon
