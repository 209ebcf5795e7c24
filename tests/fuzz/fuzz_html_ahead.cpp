// Fuzz target: pages parsed ahead on the parser workers, several queued on each, against the same
// pages parsed one at a time: every page must come back with the same result and the same tree, in
// list order. The input's form feeds split it into pages (at most 16).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseAhead.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

namespace {

std::string Tree(vexon::CHtmlParse& parse) {
  std::string out;
  if (vexon::HtmlDoc* doc = parse.GetTidyDoc()) vexon::SerializeChildren(doc, doc->Root(), out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const bool win1252 = size > 0 && (data[0] & 1);
  std::vector<std::string> pages;
  for (size_t at = 0; pages.size() < 16;) {
    const size_t end = text.find('\f', at);
    pages.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  vexon::CHtmlParseAhead ahead(nullptr, pages.size(), win1252, true,
                               [&](size_t i, std::string* page, std::string* name) {
                                 *page = pages[i];
                                 *name = "page.html";
                               });
  for (const std::string& page : pages) {
    vexon::CHtmlParse queued, single;
    const int32_t rc = ahead.Next(&queued);
    if (rc != single.Init(page, win1252, true) || Tree(queued) != Tree(single)) std::abort();
  }
  return 0;
}
