// The engine's XHTML writer: one fixed layout shared by every serialiser (HTML Tidy's printer is never
// used). Attributes in double quotes; area, br, hr, img, link and meta written self-closing with " /"
// ("/" without attributes); CR LF after self-closing tags, after end tags of block elements and after
// a start tag whose first child has children of its own; no line break around inline elements nor
// anywhere inside pre and textarea; no XML declaration.
//
// Text and attribute values in the tree are decoded characters, so the writer escapes them: '&', '<'
// and '>' in text, '&', '<' and '"' in attribute values; NUL and C0 controls other than tab, LF and CR
// are dropped. Script and style content is written raw (inside a CDATA section when it holds '<' or
// '&'). Comments, processing instructions and similar nodes are never written.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vexon {

class HtmlDoc;
class HtmlNode;

// True when an ancestor of node is pre or textarea (white space there is content).
bool IsInsidePreformatted(const HtmlNode* node);

// "<name attrs>" (with " /" or "/" when selfClosing). inPre tells that node lies inside pre or
// textarea; the overloads without it work it out from the node's ancestors.
void WriteStartTag(const HtmlNode* node, bool selfClosing, std::string& out, bool inPre);
void WriteStartTag(const HtmlNode* node, bool selfClosing, std::string& out);
// "</name>" and, for block elements outside pre, CR LF; nothing when selfClosing.
void WriteEndTag(const HtmlNode* node, bool selfClosing, std::string& out, bool inPre);
void WriteEndTag(const HtmlNode* node, bool selfClosing, std::string& out);
// "<!DOCTYPE name PUBLIC "..." "...">" without a line end; lower-cases the node's name in place.
void WriteDoctype(HtmlNode* node, std::string& out);
// A text or CDATA node, escaped (raw in script and style); nothing for other nameless nodes.
void WriteText(const HtmlDoc* doc, const HtmlNode* node, std::string& out);
// The stored text of a text or CDATA node, unescaped (for plain text output and labels).
void WriteRawText(const HtmlNode* node, std::string& out);

// How a long text is handed over while it is written: whenever out holds `bytes` or more, between two
// nodes, take(out) is called; it must empty out, and false from it stops the writing.
struct SerializePieces {
  size_t bytes;
  std::function<bool(std::string&)> take;
};

// A node with its subtree / only the node's children. Iterative: any depth is written. With pieces,
// the children's text goes to pieces->take as it grows (what is left stays in out); false when take
// refused a piece.
void SerializeNode(const HtmlDoc* doc, HtmlNode* node, std::string& out);
bool SerializeChildren(const HtmlDoc* doc, HtmlNode* node, std::string& out,
                       const SerializePieces* pieces = nullptr);

// An element's empty shell; lengthOut receives the length of out right after the start tag.
void WriteSkeletonTag(const HtmlNode* node, std::string& out, int& lengthOut);

// Appends the text of node's text and CDATA descendants, a blank between pieces (comments skipped).
void GetHeadingText(const HtmlDoc* doc, const HtmlNode* node, std::string& out);

// Escapers used by the writer, for callers that build markup themselves. Besides escaping they keep
// only characters XML allows: ill-formed UTF-8, surrogates, U+FFFE, U+FFFF and C0 controls other than
// tab, LF and CR are dropped.
enum class XmlCharMode { Text, Attr, Raw };
void AppendXmlChars(std::string& out, const std::string& text, XmlCharMode mode);
void AppendXmlBytes(std::string& out, const char* data, size_t size, XmlCharMode mode);
void AppendEscapedText(std::string& out, const std::string& text);  // '&', '<', '>'
void AppendEscapedAttr(std::string& out, const std::string& value);  // '&', '<', '"'

// The name an element or attribute is written under: SVG's mixed-case names are restored for svg and
// the elements HTML does not know (HTML Tidy lower-cases them).
std::string WrittenElementName(const HtmlNode* node);
std::string WrittenAttrName(const HtmlNode* node, const std::string& name);

}  // namespace vexon
