// Fuzz target: a plain text book through charset conversion, the title scanner and the XHTML page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/CharsetConv.h"
#include "txt/EbookTxt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return 0;
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string text;
  vexon::CharsetConv conv;
  if (conv.ToUtf8(raw, text) != 0) return 0;
  std::string title = vexon::CEbookTxt::GetTitleFromText(text.substr(0, 600));
  vexon::CEbookTxt txt;
  std::string html = txt.TxtToHtml(text, title);
  return html.empty() ? 1 : 0;
}
