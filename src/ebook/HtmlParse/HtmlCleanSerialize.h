// Serialisers that the EPUB writer runs over every text file before it packs a book. Each edits the
// parsed tree and then writes it with the shared XHTML writer (HtmlSerialize.h), so text and
// attribute values are escaped and ill-formed UTF-8 is dropped the same way everywhere.
#pragma once

#include <string>

namespace vexon {

class HtmlDoc;
class HtmlNode;

// Attribute name patterns removed from every element by SerializeCleaned, in the order they are
// applied ("prefix***suffix": the name must hold both).
extern const char* const kCleanedAttrPatterns[10];

// Appends node's children, cleaned: word-processor and Kindle attributes removed (every attribute
// name lower-cased), a trailing '/' cut from meta values, and each SVG image element whose file is
// missing or empty left out with everything inside it. An image reference is resolved as
// relativeDir (the folder of the document inside imageFolder, ending with '/' or empty) followed by
// the reference, and must stay inside imageFolder.
void SerializeCleaned(HtmlDoc* doc, HtmlNode* node, std::string& out, const std::string& imageFolder,
                      const std::string& relativeDir = std::string());

// node's children with one style-sheet link (href cssHref) added as the last child of the head, and
// img elements stripped down to alt, src and xlink:href. The link is added only while cssLinkAdded is
// false, which it then becomes (one link per parser object).
std::string SerializeWithCssLink(HtmlDoc* doc, HtmlNode* node, const std::string& cssHref, bool& cssLinkAdded);

// Appends node's children; an html element among them loses its xml:lang attribute.
void SerializeDropXmlLang(HtmlDoc* doc, HtmlNode* node, std::string& out);

}  // namespace vexon
