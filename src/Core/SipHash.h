// SipHash-2-4: a keyed 64-bit hash. Without the key nobody can choose two texts with one hash, so it
// can name texts that come from a book.
#pragma once

#include <cstdint>
#include <string_view>

namespace vexon {

struct SipKey {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
};

uint64_t SipHash24(const SipKey& key, std::string_view data);

// A key drawn at random once per process.
const SipKey& ProcessSipKey();

}  // namespace vexon
