#include "JsonText.h"

#include "Core/JsonText.h"

namespace vexongui {

// The engine's quoting: byte for byte, so UTF-8 stays as it is.
std::string QuoteJsonText(const std::string& text) { return vexon::JsonQuoted(text); }

}  // namespace vexongui
