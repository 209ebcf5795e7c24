/*
 * Scans XML text by offsets, without building a tree or keeping state between calls. Fb2ElementEnd
 * hops from one '<' to the next, letting Fb2MarkAt classify each node and say where it ends;
 * Fb2MarkAt in turn relies on Fb2TagEnd for start tags. Unclosed constructs are stretched to the
 * end of the text, so the scan still finishes.
 */
#include "fb2/Fb2Pieces.h"

#include <cstring>

namespace vexon {

namespace {

// The library's classes of name characters: every byte from 127 up counts as a letter.
bool IsNameStart(unsigned char c) { return c >= 127 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

bool StartsWith(const std::string& text, size_t p, const char* what) {
  return text.compare(p, std::strlen(what), what) == 0;
}

size_t EndAfter(const std::string& text, size_t p, const char* what) {
  const size_t at = text.find(what, p);
  return at == std::string::npos ? text.size() : at + std::strlen(what);
}

}  // namespace

Fb2Mark Fb2MarkAt(const std::string& text, size_t p, size_t* end) {
  if (text[p] != '<') {
    const size_t next = text.find('<', p);
    *end = next == std::string::npos ? text.size() : next;
    return Fb2Mark::Text;
  }
  // Comments and CDATA are tested before the general case, which stops at the first '>': "<!-- a >
  // b -->" must be passed over whole. The search starts after the opening mark, so "<!-->" does
  // not close itself.
  if (StartsWith(text, p, "<!--")) {
    *end = EndAfter(text, p + 4, "-->");
    return Fb2Mark::Other;
  }
  if (StartsWith(text, p, "<![CDATA[")) {
    *end = EndAfter(text, p + 9, "]]>");
    return Fb2Mark::Other;
  }
  if (StartsWith(text, p, "</")) {
    *end = EndAfter(text, p + 2, ">");
    return Fb2Mark::Close;
  }
  if (p + 1 >= text.size() || !IsNameStart(static_cast<unsigned char>(text[p + 1]))) {
    // Declarations, processing instructions and the rest: the library reads them up to the first '>'.
    *end = EndAfter(text, p + 1, ">");
    return Fb2Mark::Other;
  }
  const size_t q = Fb2TagEnd(text, p);
  if (q == std::string::npos) {
    *end = text.size();
    return Fb2Mark::Open;
  }
  *end = q + 1;
  return text[q - 1] == '/' ? Fb2Mark::Empty : Fb2Mark::Open;
}

size_t Fb2TagEnd(const std::string& text, size_t p) {
  char quote = 0;
  for (size_t q = p + 1; q < text.size(); ++q) {
    const char c = text[q];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return q;
    }
  }
  return std::string::npos;
}

void Fb2ElementEnd(const std::string& text, size_t t, size_t* close, size_t* end) {
  // The element's own start tag is already behind t, hence 1. In "<b>x</b></a>" the depth goes 2,
  // 1, 0, and the last end tag is the answer. Empty elements leave it unchanged, and end tags are
  // counted without comparing names.
  size_t depth = 1;
  size_t p = text.find('<', t);
  while (p != std::string::npos && p < text.size()) {
    size_t after = 0;
    const Fb2Mark mark = Fb2MarkAt(text, p, &after);
    if (mark == Fb2Mark::Open) {
      ++depth;
    } else if (mark == Fb2Mark::Close && --depth == 0) {
      *close = p;
      *end = after;
      return;
    }
    p = text.find('<', after);
  }
  *close = *end = text.size();
}

std::string Fb2TagName(const std::string& text, size_t s) {
  size_t q = s + 1;
  while (q < text.size() && IsNameChar(static_cast<unsigned char>(text[q]))) ++q;
  // A text that stops within the name, or right after it, yields no name.
  if (q >= text.size()) return std::string();
  const unsigned char next = static_cast<unsigned char>(text[q]);
  const bool space = next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\v' || next == '\f';
  // "<p id='x'>" gives "p", while "<p=1>" gives an empty string.
  if (!space && next != '/' && next != '>') return std::string();
  return text.substr(s + 1, q - s - 1);
}

}  // namespace vexon
