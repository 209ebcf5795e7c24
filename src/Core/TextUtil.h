// Text, encoding, byte-order and date helpers shared by the whole engine.
// Byte strings are UTF-8 unless said otherwise; wide strings are UTF-16 (std::u16string).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexon {

// ---- conversions (invalid input becomes U+FFFD; the results are always valid) -------------------

std::u16string Utf8ToWide(const char* text);
std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const char16_t* text);
std::string WideToUtf8(const std::u16string& text);
// Text in the system's narrow code page, which is UTF-8 here.
std::u16string AnsiToWide(const char* text);
// Bytes of a UTF-16 text with a byte-order mark (FF FE or FE FF) to UTF-8; anything without a mark,
// of 2 bytes or less, or converting to nothing comes back unchanged.
std::string Utf16ToUtf8(const std::string& bytes);
// Writes the UTF-8 form of a code point into out (room for 6 bytes) and returns its length. Values
// that are no Unicode scalar value (surrogates, above 0x10FFFF up to 0x7FFFFFFF) give U+FFFD; values
// above 0x7FFFFFFF give 0 bytes.
int EncodeUtf8(uint32_t codePoint, char* out);
// Decodes one UTF-8 sequence at *p (p < end) and moves *p behind it. An invalid or incomplete sequence
// yields U+FFFD and moves by one byte.
uint32_t DecodeUtf8(const char** p, const char* end);
// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(const std::string& text);

// ---- cleaning and escaping (in place) ----------------------------------------------------------

// Keeps TAB, LF, VT, CR, the bytes 0x20-0x7F and complete well-formed multi-byte sequences; erases
// every other byte one at a time.
void StripInvalidUtf8(std::string& text);
void StripNulBytes(std::string& text);
// "&#160;" and "&#xA0;" to a blank, "&amp;" to '&', "&gt;", "&lt;", "&nbsp;" to nothing, "&quot;".
void UnescapeEntities(std::string& text);
// '"' to "&quot;", '<' to "&lt;", '>' to "&gt;", and every '&' that does not begin "&lt;", "&gt;",
// "&amp;" or "&quot;" to "&amp;".
void XmlEscape(std::string& text);
// Copying form of XmlEscape.
std::string XmlEscaped(const std::string& text);
// Replaces every occurrence, never rescanning a replacement; an empty what changes nothing.
void ReplaceAll(std::string& text, const std::string& what, const std::string& by);
// Drops trailing blanks, then leading and trailing characters c (with blanks left at the end).
void TrimChar(std::string& text, char c);
char* StrToLower(char* text);
char* StrToUpper(char* text);
void StrToLower(std::string& text);
void StrToUpper(std::string& text);
// First occurrence of needle in text or nullptr; an empty needle matches at the start.
const char* FindSubString(const char* text, const char* needle);
// Whether text starts with prefix, ASCII letters of text compared in lower case (prefix is lower case).
bool StartsWithNoCase(std::string_view text, const char* prefix);
// Whether text ends with suffix, compared the same way (suffix is lower case).
bool EndsWithNoCase(std::string_view text, const char* suffix);
// Curly quotes to the corner brackets of vertical writing.
void ReplaceQuotesForVertical(std::string& text);

// ---- bytes -------------------------------------------------------------------------------------

// "jpg", "png", "bmp", "gif" or "" from the leading magic bytes.
std::string GetImageType(const void* bytes, size_t length);
inline uint32_t SwapBytes32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
inline uint16_t SwapBytes16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint64_t ReadBigEndian64(const void* bytes);

// ---- dates -------------------------------------------------------------------------------------

// The current local time as MS-DOS date and time words.
void GetDosDateTime(uint16_t* date, uint16_t* time);
// The MS-DOS words of a given date and time (year 1980 or later).
void MakeDosDateTime(int year, int month, int day, int hour, int minute, int second, uint16_t* date,
                     uint16_t* time);
// Today's UTC date as "YYYY-MM-DD".
std::string GetTodayDate();
// "YYYY-MM-DD" from the given year and today's local month and day.
std::string MakeDateFromYear(int year);

}  // namespace vexon
