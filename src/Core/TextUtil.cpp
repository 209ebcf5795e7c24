/*
 * Converts between UTF-8 and UTF-16, cleans and escapes text, and handles image signatures,
 * big-endian numbers and dates. ValidSequenceLength is the one judge of well-formed UTF-8:
 * decoding, validation and stripping all rely on it, so a change there reaches all three. Both
 * directions of conversion work code point by code point, through DecodeUtf8 and EncodeUtf8. The
 * in-place cleaners that can change a text's length mostly build a second string and swap it in at
 * the end.
 */
#include "Core/TextUtil.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"

namespace vexon {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Splits code points from 0x10000 up into a surrogate pair: U+1F600 leaves 0xF600, whose upper
// bits give 0xD83D and whose low ten bits give 0xDE00. It does not check for surrogates itself;
// DecodeUtf8 never yields one.
void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

void AppendUtf8(std::string& out, uint32_t cp) {
  char buf[6];
  int n = EncodeUtf8(cp, buf);
  out.append(buf, static_cast<size_t>(n));
}

// Length of the well-formed sequence at p (1 to 4), or 0 when the bytes there are not one.
size_t ValidSequenceLength(const unsigned char* p, const unsigned char* end) {
  unsigned char b = p[0];
  if (b < 0x80) return 1;
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong forms
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read: a sequence cut off by the end of the text
  // counts as invalid instead of being read past end.
  if (static_cast<size_t>(end - p) < len) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return len;
}

}  // namespace

// The masks strip the length bits of the lead byte and the 10 prefix of the others. E2 82 AC gives
// 0x2000 | 0x80 | 0x2C = U+20AC. The caller must keep *pp below end, because the first byte is
// read without a check.
uint32_t DecodeUtf8(const char** pp, const char* end) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(*pp);
  const unsigned char* e = reinterpret_cast<const unsigned char*>(end);
  size_t len = ValidSequenceLength(p, e);
  // Moving by only one byte lets decoding resume inside a broken sequence: E2 82 41 yields U+FFFD
  // twice and then "A", so the valid letter is not swallowed.
  if (len == 0) {
    *pp += 1;
    return kReplacement;
  }
  uint32_t cp;
  switch (len) {
    case 1: cp = p[0]; break;
    case 2: cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu); break;
    case 3: cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu); break;
    default:
      cp = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  }
  *pp += len;
  return cp;
}

bool IsValidUtf8(const std::string& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    size_t len = ValidSequenceLength(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

int EncodeUtf8(uint32_t cp, char* out) {
  if (cp > 0x7FFFFFFFu) return 0;
  // Done before the length is chosen, so a replaced value takes the three-byte branch. It also
  // keeps every value that gets further within four bytes.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  unsigned char* o = reinterpret_cast<unsigned char*>(out);
  if (cp < 0x80) {
    o[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    o[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    o[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

std::u16string Utf8ToWide(const std::string& text) {
  std::u16string out;
  // Enough in every case: a sequence of one to three bytes, or one invalid byte, gives one unit,
  // and four bytes give two.
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) AppendUtf16(out, DecodeUtf8(&p, end));
  return out;
}

// A null pointer is treated as an empty text.
std::u16string Utf8ToWide(const char* text) { return Utf8ToWide(std::string(text ? text : "")); }

std::u16string AnsiToWide(const char* text) { return Utf8ToWide(text); }

namespace {
// UTF-16 units to UTF-8: pairs are combined, a lone surrogate becomes U+FFFD.
template <typename UnitAt>
std::string UnitsToUtf8(size_t count, UnitAt unitAt) {
  std::string out;
  // The upper bound: a single unit needs at most three bytes, and a pair needs four for its two
  // units.
  out.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    uint32_t u = unitAt(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      uint32_t v = unitAt(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // Reverses the split in AppendUtf16: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. The extra ++i then skips the low half, which would otherwise come out again as
        // U+FFFD.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, u);  // a lone surrogate is encoded as U+FFFD
  }
  return out;
}
}  // namespace

std::string WideToUtf8(const std::u16string& text) {
  return UnitsToUtf8(text.size(), [&](size_t i) { return static_cast<uint32_t>(text[i]); });
}

std::string WideToUtf8(const char16_t* text) {
  return WideToUtf8(std::u16string(text ? text : u""));
}

std::string Utf16ToUtf8(const std::string& bytes) {
  if (bytes.size() <= 2) return bytes;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
  bool little;
  if (b[0] == 0xFF && b[1] == 0xFE) {
    little = true;
  } else if (b[0] == 0xFE && b[1] == 0xFF) {
    little = false;
  } else {
    return bytes;
  }
  size_t body = bytes.size() - 2;
  size_t units = (body + 1) / 2;  // an odd last byte pairs with a zero byte
  // Indexes are relative to the byte behind the mark. Past the end it returns 0, so a body of
  // three bytes makes two units, the second completed with a zero byte.
  auto byteAt = [&](size_t k) -> uint32_t { return 2 + k < bytes.size() ? b[2 + k] : 0; };
  std::string out = UnitsToUtf8(units, [&](size_t i) {
    uint32_t first = byteAt(2 * i), second = byteAt(2 * i + 1);
    return little ? (first | (second << 8)) : ((first << 8) | second);
  });
  if (out.empty()) return bytes;
  return out;
}

void StripInvalidUtf8(std::string& text) {
  std::string out;
  out.reserve(text.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = p + text.size();
  while (p < end) {
    unsigned char c = *p;
    if (c == '\t' || c == '\n' || c == '\v' || c == '\r' || (c >= 0x20 && c <= 0x7F)) {
      out.push_back(static_cast<char>(c));
      ++p;
      continue;
    }
    // Bytes below 0x80 that get this far are unwanted control characters. They are given length 0
    // here because ValidSequenceLength would accept them as one-byte sequences.
    size_t len = c >= 0x80 ? ValidSequenceLength(p, end) : 0;
    if (len > 1) {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    } else {
      ++p;  // erased; continuation bytes of a broken sequence go one at a time
    }
  }
  text.swap(out);
}

void StripNulBytes(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\0') out.push_back(c);
  text.swap(out);
}

// Copies the stretches between matches into a new string, so by may contain what without looping,
// and the text is not shifted at every match.
void ReplaceAll(std::string& text, const std::string& what, const std::string& by) {
  if (what.empty()) return;
  std::string::size_type pos = text.find(what);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::string::size_type from = 0;
  while (pos != std::string::npos) {
    out.append(text, from, pos - from);
    out.append(by);
    from = pos + what.size();
    pos = text.find(what, from);
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
}

// The order of the passes shapes the result. "&amp;" is resolved before "&gt;", "&lt;", "&nbsp;"
// and "&quot;", so "&amp;lt;" ends as "<". The numeric forms are already done by then, so
// "&amp;#160;" ends as "&#160;".
void UnescapeEntities(std::string& text) {
  ReplaceAll(text, "&#160;", " ");
  ReplaceAll(text, "&#xA0;", " ");
  ReplaceAll(text, "&amp;", "&");
  ReplaceAll(text, "&gt;", ">");
  ReplaceAll(text, "&lt;", "<");
  ReplaceAll(text, "&nbsp;", "");
  ReplaceAll(text, "&quot;", "\"");
}

// Because the four entities it writes are also the ones it keeps, escaping a text twice gives the
// same result as escaping it once. Other references are not kept: "&#160;" becomes "&amp;#160;".
void XmlEscape(std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': {
        static const char* const kept[] = {"&lt;", "&gt;", "&amp;", "&quot;"};
        bool known = false;
        // compare() shortens its range at the end of the text, so an '&' among the last characters
        // is simply no match.
        for (const char* k : kept)
          if (text.compare(i, std::strlen(k), k) == 0) known = true;
        out += known ? "&" : "&amp;";
        break;
      }
      default: out.push_back(c);
    }
  }
  text.swap(out);
}

std::string XmlEscaped(const std::string& text) {
  std::string copy = text;
  XmlEscape(copy);
  return copy;
}

namespace {
void DropTrailingBlanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}
}  // namespace

// Blanks are dropped again after every removal, so a blank hidden behind a trailing c goes too:
// with c as '"', the text "a " in quotes becomes a. Leading blanks are not removed, and one in
// front of c stops the trimming on that side.
void TrimChar(std::string& text, char c) {
  DropTrailingBlanks(text);
  while (!text.empty() && text.front() == c) {
    text.erase(0, 1);
    DropTrailingBlanks(text);
  }
  while (!text.empty() && text.back() == c) {
    text.pop_back();
    DropTrailingBlanks(text);
  }
}

char* StrToLower(char* text) {
  if (!text) return text;
  // The cast to unsigned char is needed: tolower is undefined for negative values, which UTF-8
  // bytes become where char is signed.
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

char* StrToUpper(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return text;
}

void StrToLower(std::string& text) {
  // Goes by the string's size, so unlike the pointer form it does not stop at a NUL byte.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void StrToUpper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

const char* FindSubString(const char* text, const char* needle) {
  if (!text || !needle) return nullptr;
  return std::strstr(text, needle);
}

// Each mark is three bytes long before and after, so the text keeps its length and offsets into it
// stay valid.
void ReplaceQuotesForVertical(std::string& text) {
  ReplaceAll(text, "\xE2\x80\x9C", "\xE3\x80\x8C");  // U+201C -> U+300C
  ReplaceAll(text, "\xE2\x80\x9D", "\xE3\x80\x8D");  // U+201D -> U+300D
  ReplaceAll(text, "\xE2\x80\x98", "\xE3\x80\x8E");  // U+2018 -> U+300E
  ReplaceAll(text, "\xE2\x80\x99", "\xE3\x80\x8F");  // U+2019 -> U+300F
}

std::string GetImageType(const void* data, size_t length) {
  // The minimum length keeps all the fixed-offset comparisons below inside the buffer; the
  // furthest reads up to byte 9.
  if (!data || length <= 19) return std::string();
  const unsigned char* b = static_cast<const unsigned char*>(data);
  if (std::memcmp(b + 6, "JFIF", 4) == 0 || std::memcmp(b + 6, "Exif", 4) == 0) return "jpg";
  if (b[0] == 0xFF && b[1] == 0xD8) {
    // A JPEG without a JFIF or Exif tag must also show its end marker FF D9. Zero padding behind
    // the image is skipped first, then only the last eight remaining bytes are searched.
    size_t end = length;
    while (end > 0 && b[end - 1] == 0) --end;
    size_t first = end >= 8 ? end - 8 : 0;
    for (size_t i = first; i + 1 < end; ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xD9) return "jpg";
  }
  static const unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(b, kPng, 8) == 0) return "png";
  if (b[0] == 'B' && b[1] == 'M') return "bmp";
  if (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0) return "gif";
  return std::string();
}

// Reads exactly eight bytes with no length check, so the caller must provide them. The first byte
// ends up highest on any host.
uint64_t ReadBigEndian64(const void* bytes) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

// Packs the fields by multiplication: 2024-03-15 gives 44 * 512 + 3 * 32 + 15 = 22639, and
// 13:45:31 gives 13 * 2048 + 45 * 32 + 15 = 28079. Seconds are halved, so odd ones are rounded
// down. Years before 1980 are stored as 1980 with month and day unchanged, and either output
// pointer may be null.
void MakeDosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                     uint16_t* time) {
  int y = year < 1980 ? 0 : year - 1980;
  if (date) *date = static_cast<uint16_t>(y * 512 + month * 32 + day);
  if (time) *time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
}

void GetDosDateTime(uint16_t* date, uint16_t* time) {
  platform::DateTime now = platform::LocalNow();
  MakeDosDateTime(now.year, now.month, now.day, now.hour, now.minute, now.second, date, time);
}

namespace {
std::string FormatDate(int year, int month, int day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d-%02d-%02d", year, month, day);
  return buf;
}
}  // namespace

std::string GetTodayDate() {
  platform::DateTime now = platform::UtcNow();
  return FormatDate(now.year, now.month, now.day);
}

// Takes month and day from local time while GetTodayDate uses UTC, so around midnight the two can
// name different days.
std::string MakeDateFromYear(int year) {
  platform::DateTime now = platform::LocalNow();
  return FormatDate(year, now.month, now.day);
}

bool StartsWithNoCase(std::string_view text, const char* prefix) {
  const size_t n = std::char_traits<char>::length(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[i];
    // Folds only ASCII, independent of the locale. The prefix is not folded, so a capital letter
    // in it can never match.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool EndsWithNoCase(std::string_view text, const char* suffix) {
  const size_t n = std::char_traits<char>::length(suffix);
  // The size test must come first: with a shorter text the subtraction would wrap and substr would
  // throw.
  return text.size() >= n && StartsWithNoCase(text.substr(text.size() - n), suffix);
}

}  // namespace vexon
