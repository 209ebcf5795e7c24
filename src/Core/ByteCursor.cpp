/*
 * Reads integers and byte runs from memory the cursor does not own. Sequential reads, absolute
 * reads and sub all go through take, which checks the range and sets the sticky error; sequential
 * ones then advance the position. After a failure the position stays put and later reads give zero
 * or empty, so results mean something only while ok() holds.
 */
#include "Core/ByteCursor.h"

namespace vexon {

// Does not move the cursor; callers advance after a non-null result. The range test subtracts
// instead of adding, so huge offsets from a file cannot wrap around.
const uint8_t* ByteCursor::take(uint64_t offset, uint64_t n) {
  if (!m_bOk || !has(offset, n)) {
    m_bOk = false;
    return nullptr;
  }
  return m_pData + offset;
}

// An offset equal to the size is allowed and puts the cursor at the end, where the next read of a
// byte fails.
ByteCursor& ByteCursor::seek(uint64_t offset) {
  if (!m_bOk || offset > m_nSize) {
    m_bOk = false;
  } else {
    m_nPos = static_cast<size_t>(offset);
  }
  return *this;
}

ByteCursor& ByteCursor::skip(uint64_t n) {
  if (take(m_nPos, n)) m_nPos += static_cast<size_t>(n);
  return *this;
}

// Bytes 01 02 give 0x0102, or 258; ReadLe starts from the last byte and gives 0x0201, or 513.
static uint64_t ReadBe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

static uint64_t ReadLe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// An overrun returns 0, which looks like a stored zero; only ok() tells them apart.
#define VEXON_CURSOR_READ(name, type, width, reader)      \
  type ByteCursor::name() {                               \
    const uint8_t* p = take(m_nPos, width);               \
    if (!p) return 0;                                     \
    m_nPos += width;                                      \
    return static_cast<type>(reader(p, width));           \
  }

VEXON_CURSOR_READ(u16be, uint16_t, 2, ReadBe)
VEXON_CURSOR_READ(u24be, uint32_t, 3, ReadBe)
VEXON_CURSOR_READ(u32be, uint32_t, 4, ReadBe)
VEXON_CURSOR_READ(u64be, uint64_t, 8, ReadBe)
VEXON_CURSOR_READ(u16le, uint16_t, 2, ReadLe)
VEXON_CURSOR_READ(u32le, uint32_t, 4, ReadLe)
VEXON_CURSOR_READ(u64le, uint64_t, 8, ReadLe)
#undef VEXON_CURSOR_READ

uint8_t ByteCursor::u8() {
  const uint8_t* p = take(m_nPos, 1);
  if (!p) return 0;
  ++m_nPos;
  return *p;
}

// The view points into the original buffer and must not outlive it.
std::string_view ByteCursor::bytes(uint64_t n) {
  const uint8_t* p = take(m_nPos, n);
  if (!p) return std::string_view();
  m_nPos += static_cast<size_t>(n);
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// A failed read at an offset sets the same sticky error, so it also stops the sequential reads
// that follow.
uint8_t ByteCursor::u8At(uint64_t offset) {
  const uint8_t* p = take(offset, 1);
  return p ? *p : 0;
}

uint16_t ByteCursor::u16beAt(uint64_t offset) {
  const uint8_t* p = take(offset, 2);
  return p ? static_cast<uint16_t>(ReadBe(p, 2)) : 0;
}

uint32_t ByteCursor::u32beAt(uint64_t offset) {
  const uint8_t* p = take(offset, 4);
  return p ? static_cast<uint32_t>(ReadBe(p, 4)) : 0;
}

uint16_t ByteCursor::u16leAt(uint64_t offset) {
  const uint8_t* p = take(offset, 2);
  return p ? static_cast<uint16_t>(ReadLe(p, 2)) : 0;
}

uint32_t ByteCursor::u32leAt(uint64_t offset) {
  const uint8_t* p = take(offset, 4);
  return p ? static_cast<uint32_t>(ReadLe(p, 4)) : 0;
}

std::string_view ByteCursor::bytesAt(uint64_t offset, uint64_t n) {
  const uint8_t* p = take(offset, n);
  if (!p) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

// The new cursor starts at position 0 with offsets relative to its own start. Its error flag is
// separate, so a later overrun inside it does not mark this cursor.
ByteCursor ByteCursor::sub(uint64_t offset, uint64_t len) {
  const uint8_t* p = take(offset, len);
  if (!p) {
    ByteCursor bad;
    bad.m_bOk = false;
    return bad;
  }
  return ByteCursor(p, static_cast<size_t>(len));
}

}  // namespace vexon
