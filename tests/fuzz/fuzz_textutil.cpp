// Fuzzes the text and path helpers that see book text: every conversion must give valid UTF-8 and
// nothing may read outside its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Core/PathUtil.h"
#include "Core/TextUtil.h"

using namespace vexon;

// Hands the same bytes to each helper in turn, working on a fresh copy wherever the helper edits
// its string in place. Results that must be UTF-8 are checked; the other calls only have to
// return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);

  if (!IsValidUtf8(WideToUtf8(Utf8ToWide(in)))) std::abort();
  std::string u16 = Utf16ToUtf8(in);
  // The result is checked only after a byte order mark, FF FE or FE FF, with at least one more
  // byte behind it.
  if (in.size() > 2 && (in.compare(0, 2, "\xFF\xFE") == 0 || in.compare(0, 2, "\xFE\xFF") == 0) &&
      !IsValidUtf8(u16))
    std::abort();
  std::u16string wide;
  // Low byte first: 41 00 gives U+0041. An odd last byte is left out.
  for (size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  if (!IsValidUtf8(WideToUtf8(wide))) std::abort();

  std::string s = in;
  StripInvalidUtf8(s);
  if (!IsValidUtf8(s)) std::abort();
  s = in;
  XmlEscape(s);
  UnescapeEntities(s);
  TrimChar(s, '&');
  ReplaceQuotesForVertical(s);
  (void)GetImageType(data, size);
  if (size >= 4) {
    char buf[6];
    uint32_t cp = static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
    // Any 32-bit value may arrive here; n of 0 or less counts as refused.
    int n = EncodeUtf8(cp, buf);
    if (n > 0 && !IsValidUtf8(std::string(buf, static_cast<size_t>(n)))) std::abort();
  }

  // c_str() ends at the first NUL, so without this step the path helpers would see only the text
  // before it.
  std::string z = in;
  StripNulBytes(z);
  std::vector<std::string> parts;
  (void)SplitPath(z.c_str(), &parts);
  (void)NormalizePath(z.c_str(), {"a", "b"});
  (void)UrlDecode(in);
  (void)EscapeReservedPathChars(in);
  (void)PathJoin(in, in);
  std::string ext = z;
  (void)GetFileExtension(ext);
  return 0;
}
