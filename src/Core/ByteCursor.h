// A read cursor over a byte span. Every read is bounds-checked; the first overrun is kept as a
// sticky error and every later read yields zero / empty, so a parser checks ok() once per structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexon {

class ByteCursor {
 public:
  ByteCursor() = default;
  ByteCursor(const void* data, size_t size)
      : m_pData(static_cast<const uint8_t*>(data)), m_nSize(data ? size : 0) {}
  explicit ByteCursor(std::string_view bytes) : ByteCursor(bytes.data(), bytes.size()) {}

  size_t pos() const { return m_nPos; }
  size_t size() const { return m_nSize; }
  size_t remaining() const { return m_nSize - m_nPos; }
  bool ok() const { return m_bOk; }
  bool atEnd() const { return m_nPos >= m_nSize; }
  const uint8_t* data() const { return m_pData; }

  // True when [offset, offset + len) lies inside the span (no overflow).
  bool has(uint64_t offset, uint64_t len) const { return offset <= m_nSize && len <= m_nSize - offset; }

  // Moves to an absolute position; a position past the end is an overrun.
  ByteCursor& seek(uint64_t offset);
  ByteCursor& skip(uint64_t n);

  uint8_t u8();
  uint16_t u16be();
  uint32_t u24be();
  uint32_t u32be();
  uint64_t u64be();
  uint16_t u16le();
  uint32_t u32le();
  uint64_t u64le();
  // n raw bytes (a view into the span); empty on overrun.
  std::string_view bytes(uint64_t n);
  std::string str(uint64_t n) { return std::string(bytes(n)); }

  // Reads at an absolute offset without moving; an out-of-range read is an overrun.
  uint8_t u8At(uint64_t offset);
  uint16_t u16beAt(uint64_t offset);
  uint32_t u32beAt(uint64_t offset);
  uint16_t u16leAt(uint64_t offset);
  uint32_t u32leAt(uint64_t offset);
  std::string_view bytesAt(uint64_t offset, uint64_t n);

  // A cursor over [offset, offset + len) of this span; an out-of-range request marks both as failed.
  ByteCursor sub(uint64_t offset, uint64_t len);

  // Marks the cursor as failed (for structural errors found by the caller).
  void fail() { m_bOk = false; }

 private:
  // Start of n readable bytes at offset, or nullptr (and the sticky error) when they are not there.
  const uint8_t* take(uint64_t offset, uint64_t n);

  const uint8_t* m_pData = nullptr;
  size_t m_nSize = 0;
  size_t m_nPos = 0;
  bool m_bOk = true;
};

}  // namespace vexon
