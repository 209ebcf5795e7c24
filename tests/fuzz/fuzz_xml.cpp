// Parses arbitrary text with the guarded XML parse and walks the tree with the case-insensitive
// lookups. Aborts when a parsed tree nests deeper than the guard allows (the pre-pass missed a tag) or
// when the tree's form does not give the same tree back. The parser runs in this process here (the
// worker's request handling, the tree's form and its rebuilding included).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzParseHere.h"
#include "ebook/Xml/XmlNoCase.h"
#include "ebook/Xml/XmlParseWorker.h"
#include "ebook/Xml/XmlTreeCodec.h"

using namespace vexon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TiXmlDocument doc;
  const int parsed = ParseXmlNoCase(&doc, text, "", nullptr, &fuzzsupport::ParseHere());
  // Parsed or not, the tree as far as it goes crosses whole.
  std::string form, again;
  EncodeXmlTree(doc, form);
  TiXmlDocument copy;
  if (!DecodeXmlTree(form, &copy, kXmlMaxDepth)) std::abort();
  EncodeXmlTree(copy, again);
  if (form != again || copy.ErrorId() != doc.ErrorId()) std::abort();
  if (parsed != 0) return 0;
  // Iterative walk: depth check plus every lookup on every element.
  std::vector<std::pair<TiXmlNode*, int>> stack{{&doc, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > kXmlMaxDepth + 1) std::abort();
    if (TiXmlElement* e = node->ToElement()) {
      (void)XmlAttribute(e, "ID");
      (void)XmlFirstChild(e, "METADATA");
      XmlSetAttribute(e, "Href", "x");
      XmlRemoveAttribute(e, "HREF");
    }
    for (TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) stack.push_back({c, depth + 1});
  }
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return 0;
}
