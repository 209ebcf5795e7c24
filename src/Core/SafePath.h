// Confines names taken from books (ZIP entries, hrefs, resource names) to a folder.
// Every place that turns such a name into a file path goes through here.
#pragma once

#include <string>

namespace vexon {

// Normalises a relative name from a book: splits on '/' and '\', drops empty and "." segments and
// resolves ".." without ever climbing above the start. Returns false (and leaves *out empty) when the
// name is empty after that, is absolute, or would climb out. The result uses '/' separators.
bool ConfineRelative(const std::string& name, std::string* out);

// Joins a folder (ending with a separator or not) and a confined relative name. Returns false when the
// name cannot be confined; *out then stays empty.
bool ConfinedJoin(const std::string& folder, const std::string& name, std::string* out);

}  // namespace vexon
