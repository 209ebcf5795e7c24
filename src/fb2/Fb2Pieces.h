// The FictionBook reader parses a large book in pieces: an element too large to parse at once has its
// content cut between its child nodes into runs, and each run is parsed as a document of its own,
// wrapped in a copy of the element's start tag and an end tag. These functions find the nodes of a
// text as the XML library reads them (where each node ends and whether it opens an element), so that
// every cut falls where the library's reading of the whole text is between two nodes of that element.
// The reader checks each piece's parse (one element, nothing after it) and so never trusts a cut the
// library would read otherwise.
#pragma once

#include <cstddef>
#include <string>

namespace vexon {

enum class Fb2Mark {
  Text,   // characters up to the next '<'
  Open,   // the start tag of an element with content
  Empty,  // an element closed in its start tag
  Close,  // an end tag
  Other,  // a comment, CDATA section, declaration or anything the library keeps as an unknown node
};

// The node that starts at p (p < text.size()) and where it ends (the text's end when it is not
// closed). For Open, the end is that of the start tag.
Fb2Mark Fb2MarkAt(const std::string& text, size_t p, size_t* end);

// The '>' that ends the tag starting at p, read as the library reads it: a '>' inside a quoted value
// does not end it. npos when the tag is not closed.
size_t Fb2TagEnd(const std::string& text, size_t p);

// The element whose start tag [s, t) opens it (Fb2MarkAt gave Open): where its end tag starts (*close)
// and ends (*end); both are text.size() when the element is not closed.
void Fb2ElementEnd(const std::string& text, size_t t, size_t* close, size_t* end);

// The element name of the start tag at s as the library reads it; empty when what follows the name is
// not white space, '/' or '>' (a start tag the library reads otherwise or refuses).
std::string Fb2TagName(const std::string& text, size_t s);

}  // namespace vexon
