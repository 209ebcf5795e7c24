#include "epub/EpubObfuscation.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/Zip.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/ParseOpf.h"
#include "platform/Sha1.h"

namespace vexon {

const char* const kIdpfFontObfuscation = "http://www.idpf.org/2008/embedding";
const char* const kAdobeFontObfuscation = "http://ns.adobe.com/pdf/enc#RC";

namespace {

// Only this many leading bytes of a font are changed; the rest is stored plain. 1024 bytes are 64
// rounds of the 16-byte Adobe key.
constexpr size_t kIdpfLength = 1040;
constexpr size_t kAdobeLength = 1024;

// Drops the namespace prefix, so "enc:EncryptedData" matches whatever prefix the file chose. The
// result points into the element's own name and lives no longer than that.
const char* LocalName(const TiXmlElement* e) {
  const char* name = e->Value();
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

const TiXmlElement* ChildNamed(const TiXmlElement* e, const char* local) {
  for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    if (EqualsNoCase(LocalName(c), local)) return c;
  return nullptr;
}

}  // namespace

std::vector<EncryptedResource> ReadEncryptionXml(const std::string& text, CLogger* logger, CParseService* service) {
  std::vector<EncryptedResource> out;
  // Checked before parsing, so an oversized text costs no parse and yields an empty list.
  if (text.size() > kMaxEncryptionXmlSize) {
    VEXON_LOG_WARN(logger, "encryption.xml of %zu bytes not read", text.size());
    return out;
  }
  TiXmlDocument doc;
  (void)ParseXmlNoCase(&doc, text, "META-INF/encryption.xml", logger, service);
  const TiXmlElement* root = doc.RootElement();
  // The parse result is ignored: whatever elements came out are used, and a text without a root
  // gives an empty list.
  if (!root) return out;
  for (const TiXmlElement* data = root->FirstChildElement(); data; data = data->NextSiblingElement()) {
    if (!EqualsNoCase(LocalName(data), "EncryptedData")) continue;
    // Counts the entries kept so far; skipped ones do not use up the limit.
    if (out.size() >= kMaxEncryptedResources) {
      VEXON_LOG_WARN(logger, "encryption.xml entries past %zu left out", kMaxEncryptedResources);
      break;
    }
    const TiXmlElement* method = ChildNamed(data, "EncryptionMethod");
    const TiXmlElement* cipher = ChildNamed(data, "CipherData");
    const TiXmlElement* reference = cipher ? ChildNamed(cipher, "CipherReference") : nullptr;
    // Without a CipherReference the entry names no file, so there is nothing to undo.
    if (!reference) continue;
    // References are relative to the root of the archive.
    const std::string uri = UrlDecode(XmlAttributeText(reference, "URI"));
    EncryptedResource r;
    // A missing method leaves the algorithm empty, which matches neither scheme; the caller then
    // logs the file and leaves it alone.
    r.algorithm = method ? XmlAttributeText(method, "Algorithm") : std::string();
    // Tested after URL decoding, so an escaped slash or colon is seen as what it stands for. The
    // colon test refuses both "http:" addresses and drive letters; ConfineRelative fills r.path
    // for the names that pass.
    if (uri.empty() || uri.find(':') != std::string::npos || uri[0] == '/' || uri[0] == '\\' ||
        !ConfineRelative(uri, &r.path)) {
      VEXON_LOG_WARN(logger, "encryption.xml names \"%s\", which is no file of the book", uri.c_str());
      continue;
    }
    out.push_back(r);
  }
  return out;
}

// White space is dropped everywhere, not just at the ends, because the key is a hash and one stray
// line break would change all of it.
std::string IdpfFontKey(const std::string& uniqueIdentifier) {
  std::string compact;
  for (char c : uniqueIdentifier)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
  return Sha1Digest(compact);
}

std::string AdobeFontKey(const std::string& identifier) {
  std::string text = identifier;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
    text.erase(0, 1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  if (text.size() >= 9 && EqualsNoCase(text.substr(0, 9), "urn:uuid:")) text.erase(0, 9);
  std::string digits;
  for (char c : text) {
    if (c == '-') continue;
    if (HexValue(c) < 0) return std::string();
    digits += c;
  }
  if (digits.size() != 32) return std::string();
  std::string key(16, '\0');
  // Two digits make one byte: "1f" gives 1 * 16 + 15 = 31.
  for (size_t i = 0; i < 16; ++i) key[i] = static_cast<char>(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
  return key;
}

void XorWithKey(std::string& data, const std::string& key, size_t length) {
  // An empty key would make the modulo below divide by zero.
  if (key.empty()) return;
  const size_t n = std::min(length, data.size());
  // The key repeats: with 16 bytes, data[17] meets key[1].
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
}

std::vector<std::string> PackageIdentifiers(const CParseOpf& opf) {
  std::vector<std::string> unique, others;
  if (!opf.m_pMetadata) return unique;
  // Identifiers lie in the metadata element or one level down (the dc-metadata of older packages).
  auto take = [&](const TiXmlElement* e) {
    if (!EqualsNoCase(LocalName(e), "identifier")) return;
    const char* text = e->GetText();
    if (!text) return;
    const bool isUnique = !opf.m_strUidId.empty() && XmlAttributeText(e, "id") == opf.m_strUidId;
    (isUnique && unique.empty() ? unique : others).push_back(text);
  };
  for (const TiXmlElement* e = opf.m_pMetadata->FirstChildElement(); e; e = e->NextSiblingElement()) {
    take(e);
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) take(c);
  }
  unique.insert(unique.end(), others.begin(), others.end());
  return unique;
}

int32_t RemoveFontObfuscation(const std::string& encryptionXml, const std::vector<std::string>& identifiers,
                              const std::string& workFolder, CLogger* logger, CParseService* service) {
  std::string adobeKey;
  // The first identifier that is a UUID gives the Adobe key, even if it is not the unique one; the
  // IDPF key comes from the front identifier alone.
  for (const std::string& id : identifiers) {
    adobeKey = AdobeFontKey(id);
    if (!adobeKey.empty()) break;
  }
  const std::string idpfKey = identifiers.empty() ? std::string() : IdpfFontKey(identifiers.front());
  std::set<std::string> done;
  for (const EncryptedResource& r : ReadEncryptionXml(encryptionXml, logger, service)) {
    const bool idpf = r.algorithm == kIdpfFontObfuscation;
    const bool adobe = r.algorithm == kAdobeFontObfuscation;
    if (!idpf && !adobe) {
      VEXON_LOG_WARN(logger, "%s is encrypted (%s) and stays as it is", r.path.c_str(), r.algorithm.c_str());
      continue;
    }
    const std::string& key = idpf ? idpfKey : adobeKey;
    if (key.empty()) {
      VEXON_LOG_WARN(logger, "%s is obfuscated, but the package has no identifier to undo it with", r.path.c_str());
      continue;
    }
    // Undoing twice would obfuscate again.
    if (!done.insert(r.path).second) continue;
    std::string path;
    if (!ConfinedJoin(workFolder, r.path, &path)) continue;
    std::string font = ReadConfinedFile(workFolder, r.path);
    // An empty result covers a missing file as well as an empty one.
    if (font.empty()) {
      VEXON_LOG_WARN(logger, "obfuscated %s is not in the book", r.path.c_str());
      continue;
    }
    XorWithKey(font, key, idpf ? kIdpfLength : kAdobeLength);
    const int32_t rc = WriteStringToFile(path, font);
    // Fonts written before the failure stay converted.
    if (rc != kResultOk) return rc;
    VEXON_LOG_INFO(logger, "%s de-obfuscated", r.path.c_str());
  }
  return kResultOk;
}

int32_t RemoveBookFontObfuscation(CZip& archive, const CParseOpf& opf, const std::string& workFolder,
                                  CLogger* logger) {
  for (ZipEntry& entry : archive.m_Entries) {
    if (!EqualsNoCase(entry.m_strName, "META-INF/encryption.xml")) continue;
    // Tests the size in the archive entry before the content is loaded; ReadEncryptionXml tests
    // the real length again.
    if (entry.m_nSize > kMaxEncryptionXmlSize) {
      VEXON_LOG_WARN(logger, "encryption.xml of %u bytes not read", entry.m_nSize);
      return kResultOk;
    }
    std::string text;
    // A book without encryption.xml, or with one that cannot be read, is no error: the fonts stay
    // as they are. Only a failed write gives another code.
    if (archive.GetFileBuffer(entry.m_strName, text) != kResultOk) return kResultOk;
    return RemoveFontObfuscation(text, PackageIdentifiers(opf), workFolder, logger, opf.m_pParse);
  }
  return kResultOk;
}

}  // namespace vexon
