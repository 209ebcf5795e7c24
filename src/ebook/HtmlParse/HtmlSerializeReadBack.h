// Whether a page the serialiser wrote from a tree reads back, by a parse of the written text, as that
// very tree.
//
// Readers write their pages node for node from the trees they converted (WriteDoctype, WriteStartTag,
// WriteText and WriteEndTag of HtmlSerialize.h in tree order, or SerializeChildren), and the writers
// parse those pages again; the KF8 writer parses the page it wrote itself once more to cut it. Where
// the parse is known to give back exactly the tree the page was written from, the tree is handed on
// instead. The rules here say "yes" only for shapes the parser is known to keep; anything else is
// "no" and the page is parsed as usual, so a mistaken "no" costs a parse and a mistaken "yes" would
// change a book: every rule is checked against real parses in the tests.
#pragma once

namespace vexon {

class HtmlDoc;

// The parse a written page will get: the writers' parse with the clean-up (CHtmlParse::Init with
// cleanAndRepair), or a plain parse without it.
enum class ReadBackParse { Cleaned, Plain };

// Turns doc, the tree a page was written from, into the tree its written text gives a parse in the
// shapes the rules accept: the nodes the serialiser never writes (comments, processing instructions,
// XML declarations, empty texts) are dropped, and text pieces that meet are joined into one. Returns
// true when, by the rules, a parse of the written page gives exactly that tree. doc is changed either
// way; false leaves it fit for nothing but release.
bool ToReadBackTree(HtmlDoc* doc, ReadBackParse parse);

}  // namespace vexon
