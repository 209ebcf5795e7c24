// The table of HTML named character references (generated data, see scripts/gen_html_entities.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexon {

struct HtmlEntityRow {
  const char* name;     // with its leading '&' and trailing ';', e.g. "&amp;"
  uint32_t codePoint;   // first code point of the expansion ("&nbsp;": 32)
};

extern const HtmlEntityRow kHtmlEntityRows[];
extern const size_t kHtmlEntityRowCount;

}  // namespace vexon
