// Name lookups on a TinyXML tree that ignore ASCII case, and the guarded parse every XML reader uses.
//
// Books spell element and attribute names in any case (Full-Path, HREF, Rootfile), while TinyXML
// compares names byte for byte and stops at an element that repeats an attribute. These helpers
// compare names ignoring ASCII case (A-Z as a-z, every other byte exact, no locale), and
// ParseXmlNoCase runs a pre-pass over the text that drops repeated attributes (any case; the first
// one wins) and refuses documents nested too deep for the library's recursive parser.
//
// What stays exact: the parser's check that an end tag matches its start tag, and the name-less
// navigation calls (FirstChildElement, NextSiblingElement, TiXmlAttribute::Next, GetText, Value).
#pragma once

#include <tinyxml.h>

#include <string>

#include "Core/ResultCode.h"

namespace vexon {

class CLogger;
class CParseService;

// Deepest element nesting a document may have; deeper documents are refused before parsing.
constexpr int kXmlMaxDepth = 3000;

// Result code of a document that is not well-formed XML (or nested too deep).
constexpr int kXmlNotWellFormed = kErrOpfNotXml;

// True when a and b are equal ignoring ASCII case.
bool EqualsNoCase(const char* a, const char* b);
bool EqualsNoCase(const std::string& a, const std::string& b);

// Value of the first attribute (document order) named `name` ignoring case; null when none.
const char* XmlAttribute(const TiXmlElement* element, const char* name);
// The same as a string; empty when the attribute is missing.
std::string XmlAttributeText(const TiXmlElement* element, const char* name);

// The first attribute named `name` ignoring case; null when none.
TiXmlAttribute* XmlFindAttribute(TiXmlElement* element, const char* name);
const TiXmlAttribute* XmlFindAttribute(const TiXmlElement* element, const char* name);

// XmlFindAttribute; when nothing matches, an attribute spelt exactly `name` with an empty value is
// appended at the end of the element's attributes and returned.
TiXmlAttribute* XmlFindOrCreateAttribute(TiXmlElement* element, const char* name);

// The first child node (any node type) whose value equals `value` ignoring case; null when none.
// For an element the value is its tag name, prefix included.
TiXmlNode* XmlFirstChild(TiXmlNode* node, const char* value);
const TiXmlNode* XmlFirstChild(const TiXmlNode* node, const char* value);

// The first child element whose tag name equals `name` ignoring case; null when none.
TiXmlElement* XmlFirstChildElement(TiXmlNode* node, const char* name);
const TiXmlElement* XmlFirstChildElement(const TiXmlNode* node, const char* name);

// Removes and frees the first attribute named `name` ignoring case; nothing when none.
void XmlRemoveAttribute(TiXmlElement* element, const char* name);

// XmlFindOrCreateAttribute, then sets the value: an existing attribute keeps its spelling.
void XmlSetAttribute(TiXmlElement* element, const char* name, const std::string& value);

// The pre-pass alone: copies `text` to *out without repeated attributes (compared ignoring case)
// in start tags, skipping comments, CDATA sections, processing instructions, declarations and
// quoted values. The copy ends at the first NUL byte, where the parser stops too. Returns false
// (and leaves *out empty) when elements nest deeper than `maxDepth`.
bool XmlDropRepeatedAttributes(const std::string& text, std::string* out, int maxDepth = kXmlMaxDepth);

// Clears `doc` and parses `text` after the pre-pass. A document that declares an encoding other than
// UTF-8 is read byte by byte (its bytes stay as they are); any other is read as UTF-8, with every
// byte outside a well-formed sequence replaced by U+FFFD first. The library parses it in a helper of
// `service` (the job's; null: a service made for this parse alone) and the tree is rebuilt in `doc`.
// Returns 0, or kXmlNotWellFormed for a document nested too deep, one the library cannot parse (the
// library's error stays readable in `doc` and the tree holds what was parsed before it), or one the
// helper lost by dying or hanging (logged to `logger` with `name`; `doc` is then empty with the
// library's general error).
int ParseXmlNoCase(TiXmlDocument* doc, const std::string& text, const std::string& name = std::string(),
                   CLogger* logger = nullptr, CParseService* service = nullptr);
// The same, taking the text over: it is let go once the pre-pass has copied it, before the parse.
int ParseXmlNoCase(TiXmlDocument* doc, std::string&& text, const std::string& name = std::string(),
                   CLogger* logger = nullptr, CParseService* service = nullptr);

// The parse of ParseXmlNoCase for a text that has had the pre-pass already, read byte by byte as
// asked: a reader that parses a document in pieces makes the pre-pass and the choice of encoding
// once, on the whole text (XmlReadsByteByByte), and parses each piece with them.
int ParseXmlPrepared(TiXmlDocument* doc, std::string&& clean, bool byteByByte, const std::string& name = std::string(),
                     CLogger* logger = nullptr, CParseService* service = nullptr);
// True when ParseXmlNoCase reads the text byte by byte: it declares an encoding other than UTF-8.
bool XmlReadsByteByByte(const std::string& text);

}  // namespace vexon
