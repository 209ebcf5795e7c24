// Fuzz target: the HTML parser worker's handling of one document, run in this process (in a
// conversion it runs in a helper, whose faults and coverage a fuzzer never sees): the nesting guard,
// Tidy's parse and clean-up, the copy of Tidy's tree with its UTF-8 cleaning, the answer's form and
// its reading. The last byte holds the request's flags (bit 0 windows-1252, bit 1 clean and repair:
// the newline or '>' that ends a real page asks for UTF-8 and the clean-up), the rest is the page. Aborts when the answer does not read back, or when the tree holds text that
// is not UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

using namespace vexon;

// The HTML library leaks inside its parse of some broken pages (in a conversion the helper ends
// before that counts): its own allocations are not findings of this target.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtidy.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 256 * 1024) return 0;
  const uint8_t flags = data[size - 1];
  const std::string text(reinterpret_cast<const char*>(data), size - 1);
  HtmlDoc doc;
  const CHtmlParseWorker::Result r = CHtmlParseWorker::ParseHere(text.c_str(), (flags & 1) != 0, (flags & 2) != 0, &doc);
  if (r.status == CHtmlParseWorker::Status::Lost) std::abort();  // the answer did not read back
  if (r.status == CHtmlParseWorker::Status::TooDeep && r.depth <= CHtmlParse::kMaxEstimatedDepth) std::abort();
  for (HtmlNode* n = NextInTree(doc.Root(), doc.Root()); n; n = NextInTree(n, doc.Root())) {
    if (!IsValidUtf8(n->Name()) || !IsValidUtf8(n->Text())) std::abort();
    for (const HtmlAttr& a : n->Attrs())
      if (!IsValidUtf8(a.name) || !IsValidUtf8(a.value)) std::abort();
  }
  std::string out;
  SerializeChildren(&doc, doc.Root(), out);
  return 0;
}
