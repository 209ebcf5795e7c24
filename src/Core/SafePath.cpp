/*
 * Resolves a name with a stack of segments: plain ones are pushed and ".." pops one, so climbing
 * is caught at the step where it happens, not in the finished path. ConfinedJoin puts the folder
 * in front only once that has succeeded.
 */
#include "Core/SafePath.h"

#include <vector>

namespace vexon {

bool ConfineRelative(const std::string& name, std::string* out) {
  out->clear();
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  // "C:" style drive prefixes are absolute too.
  if (name.size() >= 2 && name[1] == ':') return false;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    std::string seg = name.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg.find('\0') != std::string::npos) return false;
    if (seg == "..") {
      // "a/../../b" fails here: the second ".." finds the stack empty, even though "b" would
      // follow.
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  if (parts.empty()) return false;
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) joined += '/';
    joined += parts[i];
  }
  *out = joined;
  return true;
}

bool ConfinedJoin(const std::string& folder, const std::string& name, std::string* out) {
  // Cleared before name is read, so out must not be the same string as name.
  out->clear();
  std::string rel;
  if (!ConfineRelative(name, &rel)) return false;
  std::string base = folder;
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  *out = base + rel;
  return true;
}

}  // namespace vexon
