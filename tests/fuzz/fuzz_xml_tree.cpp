// Rebuilds arbitrary bytes as the XML parser worker's answer: a broken or hostile form is refused,
// never a fault, and a form taken in gives itself back.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ebook/Xml/XmlNoCase.h"
#include "ebook/Xml/XmlTreeCodec.h"

using namespace vexon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TiXmlDocument doc;
  if (!DecodeXmlTree(bytes, &doc, kXmlMaxDepth)) return 0;
  std::string again;
  EncodeXmlTree(doc, again);
  TiXmlDocument copy;
  if (!DecodeXmlTree(again, &copy, kXmlMaxDepth)) std::abort();
  std::string third;
  EncodeXmlTree(copy, third);
  if (third != again) std::abort();
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return 0;
}
