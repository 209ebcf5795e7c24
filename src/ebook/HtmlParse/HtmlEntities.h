// Entity normalisation: makes a text safe inside XHTML content or an attribute value while keeping
// the character references that are already well formed.
#pragma once

#include <map>
#include <string>

namespace vexon {

// The HTML named character references that end in ';' ("&amp;", "&nbsp;", ...; 2125 names), each
// with the first code point of its expansion ("&nbsp;": 32). Built once from the generated table.
const std::map<std::string, int>& HtmlEntityNames();

// Keeps known named references ("&lt;", "&gt;", "&amp;" in any case; the others exactly as listed),
// decodes numeric references into UTF-8 (34, 38, 60, 62 become "&quot;", "&amp;", "&lt;", "&gt;"; 160 a
// blank; 0, surrogates, values above 0x10FFFF, U+FFFE, U+FFFF and C0 controls other than tab, LF and
// CR are removed), and escapes every other '&' as "&amp;". keepAmp also escapes '<' and '>' first and
// keeps "&amp;"; without it "&amp;" is collapsed and judged again with what follows, so "&amp;lt;"
// becomes "&lt;".
void NormalizeEntities(std::string& text, bool keepAmp);

// Turns every '&' that does not begin a character or entity reference into "&#38;". An '&' is kept
// when a ';' ends "#" and 09, 10, 13, 33 to 99 or three or more digits, or "#x" and hexadecimal
// digits, or 1 to 50 letters and up to 5 digits (letters in any case). True when anything changed.
bool EscapeNakedAmpersands(std::string& text);

}  // namespace vexon
