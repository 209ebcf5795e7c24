// Fuzz target: HTML parsing into the engine's tree and every writer over it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

// The lowest bit of the first byte picks the encoding, and that byte stays in the page: one
// starting with '<' (0x3C) is not read as windows-1252, one starting with 'a' (0x61) is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  bool win1252 = size > 0 && (data[0] & 1);
  vexon::CHtmlParse parse;
  if (parse.Init(text, win1252, true) != 0 || !parse.GetTidyDoc()) return 0;
  vexon::HtmlDoc* doc = parse.GetTidyDoc();
  std::string out;
  vexon::SerializeChildren(doc, doc->Root(), out);
  std::string label;
  vexon::GetHeadingText(doc, doc->Root(), label);
  // A tree in which no body is found skips this writer.
  if (vexon::HtmlNode* body = doc->FindSection(TidyTag_BODY)) {
    int len = 0;
    vexon::WriteSkeletonTag(body, out, len);
  }
  return 0;
}
