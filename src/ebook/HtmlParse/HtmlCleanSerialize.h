// Serialisers that the EPUB writer runs over every text file before it packs a book. Each edits the
// parsed tree and then writes it with the shared XHTML writer (HtmlSerialize.h), so text and
// attribute values are escaped and ill-formed UTF-8 is dropped the same way everywhere.
#pragma once

#include <string>

#include "ebook/HtmlParse/HtmlSerialize.h"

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
// the reference, and must stay inside imageFolder. With pieces, the text is handed over as it grows
// (SerializeChildren); false when a piece was refused.
bool SerializeCleaned(HtmlDoc* doc, HtmlNode* node, std::string& out, const std::string& imageFolder,
                      const std::string& relativeDir = std::string(), const SerializePieces* pieces = nullptr);

// node's children with one style-sheet link (href cssHref) added as the last child of the head, and
// img elements stripped down to alt, src and xlink:href. The link is added only while cssLinkAdded is
// false, which it then becomes (one link per parser object).
std::string SerializeWithCssLink(HtmlDoc* doc, HtmlNode* node, const std::string& cssHref, bool& cssLinkAdded);

// Brings a document that HTML Tidy accepted within the content model of strict XHTML, as EPUB reading
// systems and checkers expect, keeping its look where a style can say the same:
// - font, center, u, s and strike become span or div elements with the matching style;
// - presentational attributes (align, valign, width, height, bgcolor, border, ...) become style rules
//   where they carry layout (align as text-align, width and height of paragraphs as text-indent and
//   margin-top) and are dropped elsewhere; those strict XHTML allows on images, tables and cells stay;
// - text and inline elements directly inside body, blockquote, form or noscript are wrapped in div
//   elements, and an empty blockquote gets an empty div;
// - an attribute with a namespace prefix that no element declares is dropped, except that an a
//   element without href takes "prefix:href" as its href, and xlink attributes get their declaration;
// - an img without alt gets an empty one.
// - the document type becomes XHTML 1.1's;
// - elements outside EPUB 2's XHTML 1.1 vocabulary take an allowed form with their text: HTML5
//   sectioning, form, fieldset and legend become div, menu and dir ul, form controls, labels, ruby and
//   the newer phrase elements span; scripts, inputs and media sources are left out;
// - attributes the vocabulary does not allow on an element (role, aria-*, data-*, epub:type, event
//   handlers, a name, li value, ...) and values it does not accept (an empty lang) are dropped;
// - ids become XML names (XmlIdFor) and a repeated id is dropped.
void RepairForStrictXhtml(HtmlDoc* doc, HtmlNode* root);

// The public and system identifiers of XHTML 1.1, the document type of EPUB 2 text files.
constexpr const char* kXhtml11PublicId = "-//W3C//DTD XHTML 1.1//EN";
constexpr const char* kXhtml11SystemId = "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd";

// An id as an XML name without colons: a valid one unchanged, else "_" and the id with every ASCII
// character outside the name characters as '_'.
std::string XmlIdFor(const std::string& id);
// An href whose fragment names an id that XmlIdFor changes, pointed at the changed id.
std::string WithXmlIdFragment(const std::string& href);

// Appends node's children; an html element among them loses its xml:lang attribute.
void SerializeDropXmlLang(HtmlDoc* doc, HtmlNode* node, std::string& out);

}  // namespace vexon
