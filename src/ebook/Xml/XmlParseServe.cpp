#include "ebook/Xml/XmlParseServe.h"

#include <tinyxml.h>

#include <string.h>

#include "ebook/Xml/XmlTreeCodec.h"

namespace vexon {

namespace {

// True when text[len..len + kXmlParseTextPadding) lies inside the request and is all NULs, len being the length
// of the text up to its first NUL: the request can then be parsed where it is.
bool PaddedInPlace(const std::string& request) {
  const char* text = request.data() + 1;
  const size_t size = request.size() - 1;
  const size_t len = ::strnlen(text, size);
  if (size - len < kXmlParseTextPadding) return false;
  for (size_t i = len; i < len + kXmlParseTextPadding; ++i) {
    if (text[i] != '\0') return false;
  }
  return true;
}

}  // namespace

std::string ServeXmlParseRequest(const std::string& request, bool inWorker) {
  std::string answer;
  if (request.empty()) return answer;
  const uint8_t flags = static_cast<uint8_t>(request[0]);
  if (inWorker) TiXmlBase::SetCondenseWhiteSpace((flags & kXmlParseFlagCondenseWhiteSpace) != 0);
  std::string padded;
  const char* text = request.c_str() + 1;
  if (!PaddedInPlace(request)) {
    padded.assign(text, ::strnlen(text, request.size() - 1));
    padded.append(kXmlParseTextPadding, '\0');
    text = padded.c_str();
  }
  TiXmlDocument doc;
  doc.Parse(text, nullptr, (flags & kXmlParseFlagLegacyEncoding) != 0 ? TIXML_ENCODING_LEGACY : TIXML_ENCODING_UTF8);
  EncodeXmlTree(doc, answer);
  return answer;
}

}  // namespace vexon
