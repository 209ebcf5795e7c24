#include "ebook/HtmlParse/Utf8Cut.h"

namespace vexon {

namespace {

// Sequence length announced by a byte of 0xC0 or more.
int LeadLength(unsigned char b) {
  if (b >= 0xFC && b <= 0xFD) return 6;
  if (b >= 0xF8) return 5;  // 0xF8-0xFB and 0xFE-0xFF
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  return 2;
}

}  // namespace

int Utf8OverlapLength(const unsigned char* data, int n) {
  if (!data || n <= 1) return 0;
  int counted = 0;
  for (int i = n - 1; i > 0; --i) {
    unsigned char b = data[i];
    if (b < 0x80) break;
    ++counted;
    if (b >= 0xC0) {
      int beyond = LeadLength(b) - counted;
      return beyond > 0 ? beyond : 0;  // an over-long run of continuation bytes is not "beyond"
    }
  }
  return counted;
}

int Utf8SafeCut(const unsigned char* data, int n) {
  if (!data || n <= 0) return 0;
  if (n == 1) return 1;
  for (int i = n - 1; i > 0; --i) {
    unsigned char b = data[i];
    if (b < 0x80) return i + 1;
    if (b >= 0xC0) return i;
  }
  return 1;
}

}  // namespace vexon
