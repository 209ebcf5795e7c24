#include "Core/CharsetConv.h"

#include <errno.h>
#include <iconv.h>
#include <uchardet.h>

#include <cstring>

#include "Core/ResultCode.h"
#include "Core/TextUtil.h"

namespace vexon {

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Bytes to drop for one illegal unit of the source charset, so that a wide text stays aligned.
size_t UnitSize(const std::string& charset) {
  const std::string lower = Lower(charset);
  if (StartsWith(lower, "utf-32") || StartsWith(lower, "ucs-4") || StartsWith(lower, "utf32")) return 4;
  if (StartsWith(lower, "utf-16") || StartsWith(lower, "ucs-2") || StartsWith(lower, "utf16")) return 2;
  return 1;
}

}  // namespace

Utf8Check CheckUtf8(const std::string& bytes) {
  Utf8Check check;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      check.valid = false;
      return check;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char b = p[i + k];
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) {
        check.valid = false;
        return check;
      }
    }
    if (k < len) {
      // The text ends inside this character: a cut text, valid up to here.
      check.incompleteTail = n - i;
      return check;
    }
    check.nonAscii = true;
    i += len;
  }
  return check;
}

int32_t CharsetConv::Detect(const std::string& bytes, std::string& charset) {
  // Well-formed UTF-8 with at least one character beyond ASCII is UTF-8: the detector guesses a
  // single-byte charset for short texts with few such characters. A UTF-8 byte-order mark makes a
  // text UTF-8 too; the UTF-16 and UTF-32 marks are never well-formed UTF-8 and go to the detector.
  const Utf8Check utf8 = CheckUtf8(bytes);
  if (utf8.valid && utf8.nonAscii) {
    charset = "UTF-8";
    return 0;
  }
  uchardet_t detector = uchardet_new();
  if (!detector) return kErrCharsetDetect;
  if (uchardet_handle_data(detector, bytes.data(), bytes.size()) != 0) {
    uchardet_delete(detector);
    return kErrCharsetDetect;
  }
  uchardet_data_end(detector);
  const char* name = uchardet_get_charset(detector);
  charset = (name && *name) ? name : "ascii";
  uchardet_delete(detector);
  return 0;
}

int32_t CharsetConv::ToUtf8(std::string& in, std::string& out) {
  std::string name;
  int32_t rc = Detect(in, name);
  if (rc != 0) return rc;
  const std::string lower = Lower(name);
  // UTF-16 and UTF-32 hold NUL bytes in almost every character; everything else ends at the first.
  const bool wide = StartsWith(lower, "utf-16") || StartsWith(lower, "utf-32");
  if (!wide) {
    size_t nul = in.find('\0');
    if (nul != std::string::npos) in.resize(nul);
  }
  if (lower == "utf-8") {
    const size_t from = StartsWith(in, "\xEF\xBB\xBF") ? 3 : 0;
    // A character cut by the end of the text (a text read only in part) is dropped.
    const Utf8Check check = CheckUtf8(in);
    const size_t tail = check.valid ? check.incompleteTail : 0;
    out.assign(in, from, in.size() > from + tail ? in.size() - from - tail : 0);
    return 0;
  }
  if (lower == "utf-16") {
    // The detector says UTF-16 only for a text that starts with a byte-order mark.
    out = in.size() > 2 ? Utf16ToUtf8(in) : std::string();
    return 0;
  }
  // The detector names the Latin-1 family "ISO-8859-1" even when the text uses the printable
  // characters of windows-1252 at 0x80-0x9F (curly quotes, euro sign); windows-1252 is the superset
  // that texts of that family actually are written in.
  const std::string from = (lower == "iso-8859-1") ? std::string("WINDOWS-1252") : name;
  // iconv's UTF-32 decoder reads and drops the byte-order mark.
  return Convert(from, "UTF-8", in, out);
}

int32_t CharsetConv::Convert(const std::string& from, const std::string& to, const std::string& in,
                             std::string& out) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return kErrCharsetConvert;
  // Reset the shift state.
  if (iconv(cd, nullptr, nullptr, nullptr, nullptr) == static_cast<size_t>(-1)) {
    iconv_close(cd);
    return kErrCharsetConvert;
  }

  const size_t unit = UnitSize(from);
  std::string result;
  char buffer[8192];
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  bool flushed = false;
  while (!flushed) {
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    const size_t srcBefore = srcLeft;
    size_t r;
    if (srcLeft > 0) {
      r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    } else {
      // End of input: write the closing shift sequence of stateful charsets.
      r = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
      if (r != static_cast<size_t>(-1) || errno != E2BIG) flushed = true;
    }
    const int err = (r == static_cast<size_t>(-1)) ? errno : 0;
    const size_t produced = sizeof buffer - dstLeft;
    result.append(buffer, produced);
    if (flushed || err == 0) continue;
    if (err == E2BIG) {
      if (produced == 0 && srcLeft == srcBefore) {
        // One character that does not fit the whole buffer cannot happen; never spin on it.
        ++src;
        --srcLeft;
      }
      continue;
    }
    if (err == EINVAL) {
      // An incomplete sequence at the very end of the input: drop it.
      srcLeft = 0;
      continue;
    }
    // EILSEQ (illegal input, or a character the target cannot hold) and anything else: drop one
    // input unit and go on. Every round thus consumes input or produces output.
    if (srcLeft > 0) {
      const size_t drop = srcLeft < unit ? srcLeft : unit;
      src += drop;
      srcLeft -= drop;
    } else {
      flushed = true;
    }
  }
  iconv_close(cd);
  out.swap(result);
  return 0;
}

}  // namespace vexon
