/*
 * Computes a keyed 64-bit hash: the key fills four state words, each 8-byte piece of the data is
 * mixed in with two rounds, and four more rounds finish. ProcessSipKey keeps one key for the life
 * of the process, so hashes made with it compare only within that process.
 */
#include "Core/SipHash.h"

#include <cstring>
#include <random>

namespace vexon {

namespace {

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void Round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = Rotl(v1, 13);
  v1 ^= v0;
  v0 = Rotl(v0, 32);
  v2 += v3;
  v3 = Rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = Rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = Rotl(v1, 17);
  v1 ^= v2;
  v2 = Rotl(v2, 32);
}

// Builds the value by shifts, lowest address first, so the result does not depend on the host's
// byte order or on alignment.
inline uint64_t Load64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

uint64_t SipHash24(const SipKey& key, std::string_view data) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
  uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
  uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  const size_t whole = n - n % 8;
  for (size_t i = 0; i < whole; i += 8) {
    const uint64_t m = Load64(p + i);
    v3 ^= m;
    Round(v0, v1, v2, v3);
    Round(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The top byte is the length modulo 256, below it come the 0 to 7 left-over bytes. For 11 bytes
  // it is 0x0B above three data bytes.
  uint64_t last = uint64_t(n & 0xFF) << 56;
  for (size_t i = whole; i < n; ++i) last |= uint64_t(p[i]) << (8 * (i - whole));
  v3 ^= last;
  Round(v0, v1, v2, v3);
  Round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) Round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

const SipKey& ProcessSipKey() {
  static const SipKey key = [] {
    std::random_device rd;
    SipKey k;
    k.k0 = (uint64_t(rd()) << 32) ^ rd();
    k.k1 = (uint64_t(rd()) << 32) ^ rd();
    return k;
  }();
  return key;
}

}  // namespace vexon
