// SHA-1 against the published test vectors, and against Python's hashlib at every length around the
// padding edges (55, 56, 63, 64 bytes and their multiples).
#include "platform/Sha1.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "TestSupport.h"

using namespace vexon;

namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The message of n bytes of the hashlib comparison: bytes (7 * k + n) mod 256.
std::string Message(size_t length) {
  std::string m;
  for (size_t k = 0; k < length; ++k) m += static_cast<char>((7 * k + length) & 0xFF);
  return m;
}

}  // namespace

TEST(Sha1, PublishedVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(Sha1Digest(c.message)), c.digest) << c.message.size() << " bytes";
}

TEST(Sha1, AgreesWithHashlibAtEveryLengthUpTo200) {
  std::string expected;
  ASSERT_EQ(testsupport::RunShell("python3 -c \"import hashlib\n"
                                  "for n in range(201): print(hashlib.sha1(bytes((7*k+n)&255 for k in range(n))).hexdigest())\"",
                                  &expected),
            0)
      << expected;
  std::istringstream lines(expected);
  std::string line;
  for (size_t n = 0; n <= 200; ++n) {
    ASSERT_TRUE(std::getline(lines, line)) << n;
    EXPECT_EQ(Hex(Sha1Digest(Message(n))), line) << n << " bytes";
  }
}
