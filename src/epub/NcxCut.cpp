#include "epub/NcxCut.h"

#include <cstring>

#include "ebook/Xml/XmlNoCase.h"

namespace vexon {

namespace {

// Character classes of the XML parser (bytes from 127 up count as letters).
bool IsNameStart(unsigned char c) { return c >= 127 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool IsNavMap(std::string_view name) {
  static const char kName[] = "navmap";
  if (name.size() != sizeof(kName) - 1) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(kName[i])) return false;
  }
  return true;
}

bool AllSpace(std::string_view text) {
  for (const char c : text)
    if (!IsSpace(static_cast<unsigned char>(c))) return false;
  return true;
}

// One past the end of the first `what` at or after pos; npos when there is none.
size_t EndAfter(std::string_view text, size_t pos, const char* what) {
  const size_t at = text.find(what, pos);
  return at == std::string_view::npos ? at : at + std::strlen(what);
}

// A start tag at text[lt] ('<' and a name start): its name, and one past its '>' in *end; *empty for
// "/>". False for anything the parser would refuse or read otherwise than plainly.
bool ReadStartTag(std::string_view text, size_t lt, std::string_view* name, size_t* end, bool* empty) {
  const size_t n = text.size();
  size_t p = lt + 1;
  while (p < n && IsNameChar(static_cast<unsigned char>(text[p]))) ++p;
  *name = text.substr(lt + 1, p - lt - 1);
  for (;;) {
    while (p < n && IsSpace(static_cast<unsigned char>(text[p]))) ++p;
    if (p >= n) return false;
    if (text[p] == '>') {
      *end = p + 1;
      *empty = false;
      return true;
    }
    if (text[p] == '/') {
      if (p + 1 >= n || text[p + 1] != '>') return false;
      *end = p + 2;
      *empty = true;
      return true;
    }
    if (!IsNameStart(static_cast<unsigned char>(text[p]))) return false;
    while (p < n && IsNameChar(static_cast<unsigned char>(text[p]))) ++p;
    while (p < n && IsSpace(static_cast<unsigned char>(text[p]))) ++p;
    if (p >= n || text[p] != '=') return false;
    ++p;
    while (p < n && IsSpace(static_cast<unsigned char>(text[p]))) ++p;
    if (p >= n || (text[p] != '"' && text[p] != '\'')) return false;
    const size_t close = text.find(text[p], p + 1);
    if (close == std::string_view::npos) return false;
    p = close + 1;
  }
}

}  // namespace

bool FindNcxCut(std::string_view text, NcxCut* cut) {
  *cut = NcxCut();
  // A text that declares an encoding other than UTF-8 is read byte by byte, and a part without the
  // declaration would be read otherwise. The declaration ends at the first '>'.
  const size_t declEnd = text.find('>');
  if (XmlReadsByteByByte(std::string(text.substr(0, declEnd == std::string_view::npos ? declEnd : declEnd + 1))))
    return false;
  const size_t n = text.size();
  size_t pos = 0;
  int depth = 0;  // elements open: 1 inside the root, 2 inside the map
  bool inMap = false;
  size_t rootChildren = 0;
  NcxCut::Child child;  // the map's child being read
  for (;;) {
    const size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos || lt + 1 >= n) return false;
    const bool inMapItself = inMap && depth == 2;
    if (inMapItself && !AllSpace(text.substr(pos, lt - pos))) return false;
    const unsigned char next = static_cast<unsigned char>(text[lt + 1]);
    if (next == '/') {
      const size_t gt = text.find('>', lt + 2);
      if (gt == std::string_view::npos || depth == 0) return false;
      --depth;
      pos = gt + 1;
      if (inMap && depth == 1) {
        cut->mapClose = lt;
        return true;
      }
      if (depth == 0) return false;  // the root ended without a map
      if (inMap && depth == 2) {
        child.end = pos;
        cut->children.push_back(child);
      }
      continue;
    }
    if (!IsNameStart(next)) {
      // Comments, CDATA sections, declarations, instructions and unknown nodes: none is wanted
      // among the map's children.
      if (inMapItself) return false;
      size_t end;
      if (text.compare(lt, 4, "<!--") == 0)
        end = EndAfter(text, lt + 4, "-->");
      else if (text.compare(lt, 9, "<![CDATA[") == 0)
        end = EndAfter(text, lt + 9, "]]>");
      else
        end = EndAfter(text, lt + 1, ">");
      if (end == std::string_view::npos) return false;
      pos = end;
      continue;
    }
    std::string_view name;
    size_t end = 0;
    bool empty = false;
    if (!ReadStartTag(text, lt, &name, &end, &empty)) return false;
    pos = end;
    if (depth == 0) {
      if (!cut->rootName.empty()) return false;
      cut->rootName.assign(name.data(), name.size());
    } else if (depth == 1 && !inMap) {
      if (!empty && IsNavMap(name)) {
        inMap = true;
        cut->mapIndex = rootChildren;
        cut->mapOpenEnd = end;
      }
      ++rootChildren;
    } else if (inMapItself) {
      child.begin = lt;
      child.name.assign(name.data(), name.size());
      if (empty) {
        child.end = end;
        cut->children.push_back(child);
      }
    }
    if (!empty) ++depth;
    else if (depth == 0) return false;  // an empty root holds no map
  }
}

}  // namespace vexon
