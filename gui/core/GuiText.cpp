/*
 * Small stateless text helpers that format numbers, compare names and shorten titles.
 */
#include "GuiText.h"

namespace vexongui {

std::u16string WideNumber(long long value) {
  // Digits and '-' are ASCII, so each byte widens directly to one UTF-16 unit.
  const std::string s = std::to_string(value);
  return std::u16string(s.begin(), s.end());
}

bool EqualsNoCaseAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::u16string ShortenTitle(const std::u16string& title) {
  if (title.size() <= 60) return title;
  // 57 units plus three dots make 60, the limit itself; when a pair would be split, 56 are kept
  // and the result has 59.
  size_t keep = 57;
  const char16_t last = title[keep - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --keep;  // do not split a surrogate pair
  return title.substr(0, keep) + u"...";
}

}  // namespace vexongui
