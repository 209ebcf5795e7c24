// SHA-1 (FIPS 180-4). Not for security: it names keys that file formats define by it (the font
// obfuscation key of EPUB packages).
#pragma once

#include <string>
#include <string_view>

namespace vexon {

// The 20-byte digest of the bytes.
std::string Sha1Digest(std::string_view data);

}  // namespace vexon
