// Path texts. Both '/' and '\' separate components; a path beginning with '/' is absolute.
#pragma once

#include <string>
#include <vector>

namespace vexon {

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Exactly one separator between folder and name ("a/" + "/b" = "a/b", "a" + "b" = "a/b").
std::string PathJoin(const std::string& folder, const std::string& name);
// The path when it ends with a separator, else the path and "/"; "" gives "/".
std::string AddTrailingSlash(const std::string& path);
// The path up to and including its last separator; "" when it has none.
std::string GetDirectoryPart(const std::string& path);
// Index of the last '/' or '\', -1 when none.
int FindLastSeparator(const char* text);
// The text after the last '.' behind the last separator, lower-cased in place; nullptr when there is
// no such '.'. A path ending in '.' gives an empty extension.
char* GetFileExtension(char* text);
// Lower-cases the extension of path in place (as above) and returns it; "" when there is none.
std::string GetFileExtension(std::string& path);
// Appends every component before the last separator to *parts (empty ones included) and returns the
// last component (possibly empty).
const char* SplitPath(const char* text, std::vector<std::string>* parts);
// Drops one pair of enclosing quotes, resolves ".." against start (never above it) and joins with '/'.
std::string NormalizePath(const char* text, const std::vector<std::string>& start);
std::string NormalizePath(const std::string& text);
std::string ToForwardSlashes(const std::string& path);
// Without one leading "./", or else without one leading "/".
std::string StripLeadingDotSlash(const std::string& path);
// From the third character on: ':' "%3A", '?' "%3F", '*' "%2A", '"' "%22", '<' "%3C", '>' "%3E",
// '|' "%7C".
std::string EscapeReservedPathChars(const std::string& path);
// The value of one hexadecimal digit, or -1.
int HexValue(char c);
// "%xx" to the byte it names and '+' to a blank; other bytes and a '%' near the end are copied.
std::string UrlDecode(const std::string& text);

}  // namespace vexon
