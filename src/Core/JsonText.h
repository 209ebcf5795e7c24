// The one place where the engine and the front end write JSON text.
//
// Strings are quoted byte for byte: the double quote, the backslash and the control characters are
// escaped, every other byte (UTF-8 sequences, and also invalid ones) is kept as it is. The JSON
// library's own writer turns non-ASCII into \uXXXX and drops bytes after invalid UTF-8, which the
// metadata file, the JSON listing and settings.json must not do; so no JSON text is ever written
// through it.
//
// Reading goes through ParseJsonText, which never throws and checks the types before it converts.
#pragma once

#include <string>
#include <string_view>

namespace Json {
class Value;
}

namespace vexon {

// Appends `value` as a quoted JSON string: '"' -> \", '\' -> \\, BS FF LF CR TAB -> \b \f \n \r \t,
// any other byte below 0x20 (NUL included) -> \u00XX with upper-case hexadecimal digits.
void AppendJsonQuoted(std::string& out, std::string_view value);

// The quoted JSON string of `value`.
std::string JsonQuoted(std::string_view value);

// Parses a JSON text into *root. Returns false (and leaves *root null) when the text is not JSON
// or nests too deep; never throws. Comments are allowed, a byte-order mark is skipped.
bool ParseJsonText(std::string_view text, Json::Value* root);

// The string value of member `name` of an object, or `fallback` when root is no object, the member
// is missing or is not a string.
std::string JsonStringMember(const Json::Value& root, const char* name, const std::string& fallback);

}  // namespace vexon
