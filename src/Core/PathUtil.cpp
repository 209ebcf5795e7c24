/*
 * Joins, splits and rewrites paths purely as text, without asking the disk whether anything
 * exists. FindLastSeparator is the base of the folder part and of both extension lookups, and
 * SplitPath supplies the components that NormalizePath resolves. The GetFileExtension overloads
 * change the text they are given, so callers that need the original spelling must keep a copy.
 */
#include "Core/PathUtil.h"

#include <cctype>
#include <cstring>

namespace vexon {

std::string PathJoin(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  // The returns above guarantee that both texts have a character to look at. An existing separator
  // is kept as it is: "a\" and "b" give "a\b".
  bool folderSep = IsPathSeparator(folder.back());
  bool nameSep = IsPathSeparator(name.front());
  if (folderSep && nameSep) return folder + name.substr(1);
  if (folderSep || nameSep) return folder + name;
  return folder + "/" + name;
}

std::string AddTrailingSlash(const std::string& path) {
  if (!path.empty() && IsPathSeparator(path.back())) return path;
  return path + "/";
}

std::string GetDirectoryPart(const std::string& path) {
  int i = FindLastSeparator(path.c_str());
  if (i < 0) return std::string();
  // The separator stays on, so a name can be appended directly: "out/a.txt" gives "out/", to which
  // COutputFile::Create adds its temporary name.
  return path.substr(0, static_cast<size_t>(i) + 1);
}

int FindLastSeparator(const char* text) {
  if (!text) return -1;
  int last = -1;
  for (int i = 0; text[i]; ++i)
    if (IsPathSeparator(text[i])) last = i;
  return last;
}

char* GetFileExtension(char* text) {
  if (!text) return nullptr;
  // Without a separator the index is -1, and adding 1 makes the name start at the text itself.
  char* name = text + (FindLastSeparator(text) + 1);
  char* dot = std::strrchr(name, '.');
  if (!dot) return nullptr;
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which bytes above 0x7F can be.
  for (char* p = dot + 1; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return dot + 1;
}

std::string GetFileExtension(std::string& path) {
  size_t nameStart = static_cast<size_t>(FindLastSeparator(path.c_str()) + 1);
  size_t dot = path.rfind('.');
  // A dot inside a folder name does not count: in "a.b/c" the dot is at 1 but the name starts at
  // 4.
  if (dot == std::string::npos || dot < nameStart) return std::string();
  for (size_t i = dot + 1; i < path.size(); ++i)
    path[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(path[i])));
  return path.substr(dot + 1);
}

// The result points into text and lives only as long as it does. "a//b" appends "a" and "" and
// returns "b"; a null text appends nothing.
const char* SplitPath(const char* text, std::vector<std::string>* parts) {
  if (!text) return "";
  const char* start = text;
  for (const char* p = text; *p; ++p) {
    if (IsPathSeparator(*p)) {
      if (parts) parts->emplace_back(start, static_cast<size_t>(p - start));
      start = p + 1;
    }
  }
  return start;
}

std::string NormalizePath(const char* text, const std::vector<std::string>& start) {
  if (!text) return std::string();
  std::string s = text;
  if (!s.empty() && (s.front() == '\'' || s.front() == '"')) {
    if (s.size() <= 2) return std::string();
    s = s.substr(1, s.size() - 2);
  }
  std::vector<std::string> folders;
  std::string last = SplitPath(s.c_str(), &folders);
  std::vector<std::string> kept = start;
  for (const std::string& part : folders) {
    if (part == "..") {
      // With start {"x", "y"}, the text "../z/p.png" drops "y", adds "z" and yields "x/z/p.png"; a
      // surplus ".." is ignored.
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(part);
    }
  }
  std::string out;
  for (const std::string& part : kept) {
    out += part;
    out += '/';
  }
  out += last;
  return out;
}

std::string NormalizePath(const std::string& text) { return NormalizePath(text.c_str(), {}); }

std::string ToForwardSlashes(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string StripLeadingDotSlash(const std::string& path) {
  if (path.compare(0, 2, "./") == 0) return path.substr(2);
  if (!path.empty() && path[0] == '/') return path.substr(1);
  return path;
}

std::string EscapeReservedPathChars(const std::string& path) {
  std::string out;
  out.reserve(path.size() + 8);
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // The first two characters pass unchanged, which keeps a drive prefix: "C:/a?b" becomes
    // "C:/a%3Fb".
    if (i < 2) {
      out.push_back(c);
      continue;
    }
    switch (c) {
      case ':': out += "%3A"; break;
      case '?': out += "%3F"; break;
      case '*': out += "%2A"; break;
      case '"': out += "%22"; break;
      case '<': out += "%3C"; break;
      case '>': out += "%3E"; break;
      case '|': out += "%7C"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" is
    // copied. Decoded bytes are not scanned again, so "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      out.push_back(c);
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vexon
