/*
 * Two independent passes rewrite the ampersands of a text in place. The first cuts out each '&'
 * with what follows up to the next ';' and keeps, decodes or escapes it, asking the name table
 * which names are known. The second judges by spelling alone, without the table, and so keeps a
 * made-up "&foo;". The table is built on first use and shared by later calls.
 */
#include "ebook/HtmlParse/HtmlEntities.h"

#include <climits>
#include <cstdint>

#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlEntityTable.h"

namespace vexon {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of the numeric reference whose characters between "&#" and ";" are digits; false when the
// reference is not numeric after all (its '&' is then naked). Values saturate at INT_MAX.
bool NumericValue(const std::string& digits, int64_t* value) {
  if (digits.empty()) return false;
  int64_t v = 0;
  if (digits[0] >= '0' && digits[0] <= '9') {
    for (char c : digits) {
      // A stray character ends the number without refusing it: "65x" gives 65.
      if (c < '0' || c > '9') break;
      v = v * 10 + (c - '0');
      // Clamping at each step keeps the next multiplication far inside 64 bits, however long the
      // digit run. INT_MAX lies above 0x10FFFF, so IsKeptCodePoint refuses it later.
      if (v > INT_MAX) v = INT_MAX;
    }
  } else if ((digits[0] == 'x' || digits[0] == 'X') && digits.size() > 1) {
    for (size_t i = 1; i < digits.size(); ++i) {
      int d = HexDigit(digits[i]);
      if (d < 0) break;
      v = v * 16 + d;
      if (v > INT_MAX) v = INT_MAX;
    }
  } else {
    return false;
  }
  *value = v;
  return true;
}

// Code points a reference may turn into: XML characters only.
bool IsKeptCodePoint(int64_t v) {
  if (v <= 0 || v > 0x10FFFF) return false;
  if (v < 0x20) return v == '\t' || v == '\n' || v == '\r';
  if (v >= 0xD800 && v <= 0xDFFF) return false;
  return v != 0xFFFE && v != 0xFFFF;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the '&' at text[amp] begins a reference that is kept.
bool BeginsKeptReference(const std::string& text, size_t amp) {
  const size_t n = text.size();
  size_t i = amp + 1;
  if (i < n && text[i] == '#') {
    ++i;
    if (i < n && (text[i] == 'x' || text[i] == 'X')) {
      size_t j = i + 1;
      while (j < n && IsHexDigit(text[j])) ++j;
      if (j > i + 1 && j < n && text[j] == ';') return true;
    }
    // A failed hexadecimal form also arrives here, with i on its 'x': no digit matches, and the
    // test for ';' refuses it.
    size_t j = i;
    while (j < n && IsDigit(text[j])) ++j;
    if (j >= n || text[j] != ';') return false;
    const std::string digits = text.substr(i, j - i);
    if (digits.size() >= 3) return true;
    if (digits.size() != 2) return false;
    if (digits == "09" || digits == "10" || digits == "13") return true;
    const int value = (digits[0] - '0') * 10 + (digits[1] - '0');
    // "38" gives 38 and is kept, so a second pass leaves alone the "&#38;" written by the first;
    // "32" is refused.
    return value >= 33;
  }
  // The count may run to 51, one past the limit, which tells a name that is too long from one of
  // exactly 50; the digits below stop at 6 likewise.
  size_t letters = 0;
  while (i < n && IsLetter(text[i]) && letters <= 50) ++i, ++letters;
  if (letters == 0 || letters > 50) return false;
  size_t digits = 0;
  while (i < n && IsDigit(text[i]) && digits <= 5) ++i, ++digits;
  return digits <= 5 && i < n && text[i] == ';';
}

}  // namespace

const std::map<std::string, int>& HtmlEntityNames() {
  static const std::map<std::string, int> names = [] {
    std::map<std::string, int> m;
    for (size_t i = 0; i < kHtmlEntityRowCount; ++i) m.emplace(kHtmlEntityRows[i].name, kHtmlEntityRows[i].codePoint);
    return m;
  }();
  return names;
}

void NormalizeEntities(std::string& text, bool keepAmp) {
  // The references written here are met again by the scan below, which keeps them.
  if (keepAmp && text.find_first_of("<>") != std::string::npos) {
    ReplaceAll(text, "<", "&lt;");
    ReplaceAll(text, ">", "&gt;");
  }
  if (text.find('&') == std::string::npos) return;

  const std::map<std::string, int>& names = HtmlEntityNames();
  const std::string in = std::move(text);
  std::string out;
  out.reserve(in.size() + in.size() / 8);
  const size_t npos = std::string::npos;
  size_t i = 0;
  bool pendingAmp = false;  // a collapsed "&amp;" left an '&' to be judged with what follows
  // Next ';' and '&' at or after a position, cached so that the scan stays linear.
  size_t semi = 0, amp = 0;
  bool semiValid = false, ampValid = false;
  auto nextOf = [&in](char c, size_t from, size_t* cache, bool* valid) {
    // The positions asked for only grow, so a cached hit not before from is still the next one,
    // and npos stays final. Without the cache, a text of many '&' and no ';' would be searched to
    // its end for each of them.
    if (!*valid || (*cache != npos && *cache < from)) {
      *cache = in.find(c, from);
      *valid = true;
    }
    return *cache;
  };

  while (true) {
    size_t body;  // first character after the '&' being judged
    if (pendingAmp) {
      // The '&' comes from the collapsed reference, not from the input: for "&amp;lt;" i now
      // stands on "lt;", so the candidate becomes "&lt;" and is kept.
      body = i;
      pendingAmp = false;
    } else {
      size_t d = in.find('&', i);
      if (d == npos) {
        out.append(in, i, npos);
        break;
      }
      out.append(in, i, d - i);
      body = d + 1;
    }
    size_t f = nextOf(';', body, &semi, &semiValid);
    size_t a = nextOf('&', body, &amp, &ampValid);
    // A ';' behind another '&' cannot end this one: in "A&B&lt;" the first is escaped and the scan
    // resumes at B to judge the second.
    if (f == npos || (a != npos && a < f)) {
      out += "&amp;";
      i = body;
      continue;
    }
    std::string cand = "&" + in.substr(body, f - body + 1);
    i = f + 1;
    if (NameEqualsNoCase(cand, "&lt;") || NameEqualsNoCase(cand, "&gt;")) {
      out += cand;
      continue;
    }
    if (NameEqualsNoCase(cand, "&amp;")) {
      if (keepAmp) out += cand;
      else pendingAmp = true;
      continue;
    }
    if (names.count(cand)) {
      out += cand;
      continue;
    }
    int64_t v = 0;
    if (cand.size() > 2 && cand[1] == '#' && NumericValue(cand.substr(2, cand.size() - 3), &v)) {
      switch (v) {
        case 34: out += "&quot;"; break;
        case 38: out += "&amp;"; break;
        case 60: out += "&lt;"; break;
        case 62: out += "&gt;"; break;
        case 160: out += ' '; break;
        default:
          if (IsKeptCodePoint(v)) {
            // UTF-8 needs at most four bytes for a code point up to 0x10FFFF.
            char buf[8];
            int n = EncodeUtf8(static_cast<uint32_t>(v), buf);
            out.append(buf, static_cast<size_t>(n));
          }
      }
      continue;
    }
    // Only the '&' is dealt with; what follows it is scanned again as ordinary text.
    out += "&amp;";
    i = body;
  }
  text = std::move(out);
}

bool EscapeNakedAmpersands(std::string& text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  for (size_t pos = text.find('&'); pos != std::string::npos; pos = text.find('&', pos + 1)) {
    if (BeginsKeptReference(text, pos)) continue;
    if (!changed) out.reserve(text.size() + 64);
    // The copy takes in the '&' itself, so adding "#38;" completes the reference: "A&B" becomes
    // "A&#38;B".
    out.append(text, copied, pos + 1 - copied);
    out += "#38;";
    copied = pos + 1;
    changed = true;
  }
  if (!changed) return false;
  out.append(text, copied, std::string::npos);
  text.swap(out);
  return true;
}

}  // namespace vexon
