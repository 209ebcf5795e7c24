// Charset detection (uchardet) and conversion between named charsets (iconv).
#pragma once

#include <cstdint>
#include <string>

namespace vexon {

// What a byte buffer is as UTF-8.
struct Utf8Check {
  bool valid = true;          // every sequence well-formed (a cut last character allowed)
  bool nonAscii = false;      // at least one whole character beyond ASCII
  size_t incompleteTail = 0;  // bytes of a last character that the end of the buffer cuts short
};
Utf8Check CheckUtf8(const std::string& bytes);

class CharsetConv {
 public:
  CharsetConv() = default;
  virtual ~CharsetConv() = default;

  // Detects the charset of a byte buffer: "UTF-8" for well-formed UTF-8 that holds a character beyond
  // ASCII, otherwise the detector's answer; an empty answer of the detector becomes "ascii".
  // 0, or kErrCharsetDetect when the detector refuses the data.
  int32_t Detect(const std::string& bytes, std::string& charset);

  // Converts a text of any detected charset to UTF-8. Unless the text is UTF-16 or UTF-32, it is
  // first cut at its first NUL byte (the caller's text is changed). The result never starts with a
  // byte-order mark. 0, kErrCharsetDetect or kErrCharsetConvert.
  int32_t ToUtf8(std::string& in, std::string& out);

  // Converts between two charsets known to iconv. Illegal or unmappable input is dropped; an
  // incomplete sequence at the very end is dropped. In and out may be the same string.
  // 0, or kErrCharsetConvert when the pair cannot be opened (out is then unchanged).
  int32_t Convert(const std::string& from, const std::string& to, const std::string& in,
                  std::string& out);
};

}  // namespace vexon
