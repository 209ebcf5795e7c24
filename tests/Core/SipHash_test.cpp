// The keyed hash against the reference vectors (key 00..0f, messages 00, 00 01, ... of each length).
#include "Core/SipHash.h"

#include <gtest/gtest.h>

#include <string>

using namespace vexon;

TEST(SipHash, ReferenceVectors) {
  SipKey key;
  // The reference key is the bytes 00 to 0f; each half is eight of them read little-endian, so
  // byte 00 is the lowest of k0.
  key.k0 = 0x0706050403020100ULL;
  key.k1 = 0x0f0e0d0c0b0a0908ULL;
  const struct {
    size_t length;
    uint64_t hash;
  } cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  for (const auto& c : cases) {
    std::string message;
    for (size_t i = 0; i < c.length; ++i) message += static_cast<char>(i);
    EXPECT_EQ(SipHash24(key, message), c.hash) << "length " << c.length;
  }
  // Equal addresses show that repeated calls hand out one key object.
  EXPECT_EQ(&ProcessSipKey(), &ProcessSipKey());
}
