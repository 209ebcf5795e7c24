// What a parser helper does with one XML request: TinyXML's parse, answered in the form of
// XmlTreeCodec. It runs inside the helper (on its large-stack thread), and in fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexon {

// The parser recurses once per nesting level; the helper serves on a thread with this much stack.
constexpr size_t kXmlParseStackBytes = size_t(64) << 20;

// Request: one flag byte, then the text, followed by kXmlParseTextPadding NULs or more.
constexpr uint8_t kXmlParseFlagLegacyEncoding = 1;      // read byte by byte, not as UTF-8
constexpr uint8_t kXmlParseFlagCondenseWhiteSpace = 2;  // the library's white-space mode

// The library reads its text up to the first NUL, but in UTF-8 it steps over a whole multi-byte
// sequence from its lead byte without looking for that NUL: a text ending in a cut sequence is read up
// to three bytes past its end, and on from there. Its text is therefore cut at the first NUL and
// followed by this many NULs, where every such step ends.
constexpr size_t kXmlParseTextPadding = 8;

// The answer to a request. inWorker: the library's white-space mode is set from the request (in the
// converter's own process it already is the caller's, and other threads may be parsing).
std::string ServeXmlParseRequest(const std::string& request, bool inWorker);

}  // namespace vexon
