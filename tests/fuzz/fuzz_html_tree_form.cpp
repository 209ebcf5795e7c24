// Fuzz target: the byte form in which the parser worker hands a tree back (HtmlDocCodec), read as
// a broken or hostile worker could write it, then written out again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024 * 1024) return 0;
  vexon::HtmlDoc doc;
  const bool whole = vexon::DecodeHtmlDoc(std::string_view(reinterpret_cast<const char*>(data), size), &doc);
  std::string out;
  vexon::SerializeChildren(&doc, doc.Root(), out);
  if (whole) {
    // A whole form reads back into the same tree.
    std::string form;
    vexon::EncodeHtmlDoc(doc, form);
    vexon::HtmlDoc again;
    if (!vexon::DecodeHtmlDoc(form, &again) || again.NodeCount() != doc.NodeCount()) __builtin_trap();
  }
  return 0;
}
