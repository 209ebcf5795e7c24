// Obfuscated resources of an EPUB package: META-INF/encryption.xml read, and fonts obfuscated by
// the two published font algorithms turned back into plain fonts.
//
// - IDPF ("http://www.idpf.org/2008/embedding"): the first 1040 bytes XORed with the SHA-1 digest of
//   the package's unique identifier with its white space (blank, tab, CR, LF) removed.
// - Adobe ("http://ns.adobe.com/pdf/enc#RC"): the first 1024 bytes XORed with the 16 bytes of the
//   package's UUID identifier.
// A resource encrypted by any other algorithm is left as it is (the DRM check judges such books).
//
// encryption.xml comes from the book: its size and entry count are bounded and every reference is
// confined to the work folder before it names a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexon {

class CLogger;
class CParseOpf;
class CParseService;
class CZip;

extern const char* const kIdpfFontObfuscation;
extern const char* const kAdobeFontObfuscation;

// Largest encryption.xml read, and most entries taken from it.
constexpr size_t kMaxEncryptionXmlSize = size_t{1} << 20;
constexpr size_t kMaxEncryptedResources = 10000;

struct EncryptedResource {
  std::string path;       // URL-decoded and confined, relative to the archive root
  std::string algorithm;  // the Algorithm of its EncryptionMethod
};

// The resources an encryption.xml lists, in document order. References with a scheme, absolute ones
// and those that climb out of the archive are left out (and logged).
std::vector<EncryptedResource> ReadEncryptionXml(const std::string& text, CLogger* logger,
                                                CParseService* service = nullptr);

// The 20-byte IDPF key of a unique identifier.
std::string IdpfFontKey(const std::string& uniqueIdentifier);
// The 16-byte Adobe key of an identifier that is a UUID ("urn:uuid:" optional, hyphens anywhere);
// "" for any other identifier.
std::string AdobeFontKey(const std::string& identifier);
// XORs the first `length` bytes of data (all of it when shorter) with the key repeated.
void XorWithKey(std::string& data, const std::string& key, size_t length);

// The package's identifiers: the unique identifier first, then the others in document order.
std::vector<std::string> PackageIdentifiers(const CParseOpf& opf);

// Every resource of encryptionXml obfuscated by one of the two algorithms is read from below
// workFolder (the unpacked archive) and written back plain, each once; resources that are missing,
// encrypted otherwise or without a key are logged and left. 0, or the code of a failed write.
int32_t RemoveFontObfuscation(const std::string& encryptionXml, const std::vector<std::string>& identifiers,
                              const std::string& workFolder, CLogger* logger, CParseService* service = nullptr);

// RemoveFontObfuscation for an unpacked EPUB: its META-INF/encryption.xml (name in any case, at most
// kMaxEncryptionXmlSize bytes) and the identifiers of its package. 0 when there is nothing to do.
int32_t RemoveBookFontObfuscation(CZip& archive, const CParseOpf& opf, const std::string& workFolder,
                                  CLogger* logger);

}  // namespace vexon
