// JSON string quoting for texts the front end writes.
#pragma once

#include <string>

namespace vexongui {

// Quote, backslash and control characters escaped; every other byte (UTF-8 included) kept.
std::string QuoteJsonText(const std::string& text);

}  // namespace vexongui
