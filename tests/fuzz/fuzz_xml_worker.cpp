// Fuzz target: the XML parser worker's handling of one request, run in this process (in a conversion
// it runs in a helper, whose faults and coverage a fuzzer never sees), with the worker's own modes:
// byte-by-byte reading and white space kept or condensed. The text goes through the pre-pass first,
// as every request does; the last byte holds the request's flags (bit 0 byte by byte, bit 1 white
// space condensed: the newline or '>' that ends a real document asks for the usual mode). Aborts when
// the answer does not read back, or when the tree read back does not give the same form again.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ebook/Xml/XmlNoCase.h"
#include "ebook/Xml/XmlParseWorker.h"
#include "ebook/Xml/XmlTreeCodec.h"

using namespace vexon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 256 * 1024) return 0;
  const char flags = static_cast<char>(data[size - 1] & 3);
  std::string clean;
  if (!XmlDropRepeatedAttributes(std::string(reinterpret_cast<const char*>(data), size - 1), &clean)) return 0;
  TiXmlDocument doc;
  if (!CXmlParseWorker::ParseHere(flags + clean, kXmlMaxDepth, &doc)) std::abort();
  std::string form, again;
  EncodeXmlTree(doc, form);
  TiXmlDocument copy;
  if (!DecodeXmlTree(form, &copy, kXmlMaxDepth)) std::abort();
  EncodeXmlTree(copy, again);
  if (form != again) std::abort();
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return 0;
}
