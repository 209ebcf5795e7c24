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
      : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}
  explicit ByteCursor(std::string_view bytes) : ByteCursor(bytes.data(), bytes.size()) {}

  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return size_ - pos_; }
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= size_; }
  const uint8_t* data() const { return data_; }

  // True when [offset, offset + len) lies inside the span (no overflow).
  bool has(uint64_t offset, uint64_t len) const { return offset <= size_ && len <= size_ - offset; }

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
  void fail() { ok_ = false; }

 private:
  // Start of n readable bytes at offset, or nullptr (and the sticky error) when they are not there.
  const uint8_t* take(uint64_t offset, uint64_t n);

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace vexon
