// The XML side of a parse helper's exchange: the request made of a document, and the reading of the
// helper's answer (XmlParseServe.h: the tree in the form of XmlTreeCodec, with the library's error
// number) back into a TinyXML document through the library's node calls. CParseService sends the
// requests.
#pragma once

#include <cstddef>
#include <string>

class TiXmlDocument;

namespace vexon {

class CLogger;

class CXmlParseWorker {
 public:
  // Bytes a request needs beyond its text (the flag byte in front, the padding after it).
  static constexpr size_t kRequestExtraBytes = 16;

  // The request for text (up to its first NUL byte), read as UTF-8 or, with legacyEncoding, byte by
  // byte, in the library's white-space mode of this process. Made in the text's own room (without a
  // copy when it has kRequestExtraBytes to spare beyond its size).
  static std::string Request(std::string&& text, bool legacyEncoding);
  // The tree of a whole answer into doc (empty); false (logged with name, doc empty) when the answer
  // is broken or nests deeper than maxDepth, and its helper must be stopped.
  static bool ReadAnswer(const std::string& answer, int maxDepth, TiXmlDocument* doc, const std::string& name,
                         CLogger* logger);

  // The helper's handling of one request, run in this process, and the reading of its answer into doc
  // (false: the answer did not read back or nests deeper than maxDepth). The request is the helper's:
  // a flag byte (bit 0 byte-by-byte reading, bit 1 white space condensed), then the text. Like the
  // helper, it sets the library's white-space mode from the request, so it runs beside no other parse.
  // For fuzz targets, which then count the helper's code in their coverage and see its faults as
  // their own.
  static bool ParseHere(const std::string& request, int maxDepth, TiXmlDocument* doc);
};

}  // namespace vexon
