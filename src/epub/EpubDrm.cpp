/*
 * Judges an opened archive by its content. CheckDRM reads a sample of the listed text files, then
 * of the spine images, and the first one without markup or without a known image type hands the
 * decision to ContainerTest. That function picks a DRM code from the entry names and from the key
 * length in a rights file. A book whose sample looks normal gets kResultOk without a look at
 * META-INF, so an encryption.xml that covers only fonts does not count as DRM.
 */
#include "epub/EpubDrm.h"

#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"
#include "Core/Zip.h"
#include "ebook/Xml/XmlNoCase.h"

namespace vexon {

namespace {

// Every file of a small list, else a third of the list up to 50.
size_t SampleBound(size_t count) { return count / 3 < 3 ? count : std::min<size_t>(count / 3, 50); }

// Case-sensitive, and a match anywhere will do: an xmlns attribute alone is enough.
bool LooksLikeMarkup(const std::string& s) {
  return s.find("<html") != std::string::npos || s.find("<body") != std::string::npos ||
         s.find("xml") != std::string::npos || s.find("<svg") != std::string::npos;
}

// Length of the text between the '>' after the first encryptedKey (or kdrm) tag and the next
// "</encryptedKey>"; -1 when there is none.
int64_t EncryptedKeyLength(const std::string& rights, bool* kobo) {
  size_t tag = rights.find("<encryptedKey");
  if (tag == std::string::npos) {
    // The flag is set before the length is searched, so a kdrm file counts as Kobo even when the
    // result is -1.
    tag = rights.find("<kdrm");
    if (tag == std::string::npos) return -1;
    *kobo = true;
  }
  const size_t open = rights.find('>', tag);
  if (open == std::string::npos) return -1;
  const size_t close = rights.find("</encryptedKey>", open + 1);
  if (close == std::string::npos) return -1;
  // With '>' at 13 and the closing tag at 18 the length is 18 - 13 - 1 = 4; white space inside
  // counts too.
  return static_cast<int64_t>(close - open - 1);
}

int32_t ContainerTest(CZip& archive) {
  bool encryption = false, signatures = false, sinf = false, displayOptions = false, kobo = false;
  for (size_t i = 0; i < archive.m_Entries.size(); ++i) {
    const std::string name = archive.m_Entries[i].m_strName;
    if (EqualsNoCase(name, "META-INF/encryption.xml")) {
      encryption = true;
    } else if (EqualsNoCase(name, "META-INF/signatures.xml")) {
      signatures = true;
    } else if (EqualsNoCase(name, "META-INF/sinf.xml")) {
      sinf = true;
    } else if (EqualsNoCase(name, "META-INF/com.apple.ibooks.display-options.xml")) {
      displayOptions = true;
    } else if (name.find("rights.xml") != std::string::npos) {
      ZipEntry& entry = archive.m_Entries[i];
      if (archive.GetFileContent(entry) != kResultOk || entry.m_strData.empty()) continue;
      const int64_t length = EncryptedKeyLength(entry.m_strData, &kobo);
      if (length == 64) return kDrmNook;
      if (length == 172) return kDrmAdobe;
    }
  }
  // Reached when no key length matched. Kobo goes before iBooks, and signatures.xml counts only
  // together with sinf.xml.
  if (kobo) return kDrmKobo;
  if (encryption && ((signatures && sinf) || displayOptions)) return kDrmIBooks;
  return kDrmUnknown;
}

}  // namespace

int32_t CheckDRM(CZip& archive, const CMetaData& book, const std::vector<std::string>& spineImageEntries,
                 bool pathsOpfRelative, bool opfInFolder) {
  // Stays empty unless both flags are set; names then resolve from the archive root.
  std::vector<std::string> base;
  if (pathsOpfRelative && opfInFolder) {
    std::vector<std::string> parts;
    SplitPath(book.m_strOpfFolder.c_str(), &parts);
    for (const std::string& p : parts)
      if (!p.empty() && p != ".") base.push_back(p);
  }
  size_t textCount = book.m_HtmlList.size();
  size_t imageCount = spineImageEntries.size();
  // 8 files give a bound of 8, 30 give 10 and 200 give 50. Taken before the loops lower the
  // counts.
  const size_t textBound = SampleBound(textCount);
  const size_t imageBound = SampleBound(imageCount);
  const bool hadImages = imageCount > 0;

  std::string content;
  size_t j = 0;
  for (const std::string& path : book.m_HtmlList) {
    const std::string name = NormalizePath(path.c_str(), base);
    content.clear();
    // Unreadable or empty files leave the count and do not use up the sample.
    if (archive.GetFileBuffer(name, content) != kResultOk || content.empty()) {
      --textCount;
      continue;
    }
    if (content.size() >= 100 && !LooksLikeMarkup(content)) return ContainerTest(archive);
    if (j > textBound) break;
    ++j;
  }
  if (hadImages) {
    size_t k = 0;
    for (const std::string& name : spineImageEntries) {
      content.clear();
      if (archive.GetFileBuffer(name, content) != kResultOk || content.empty()) {
        --imageCount;
        continue;
      }
      if (content.size() >= 20 && GetImageType(content.data(), content.size()).empty())
        return ContainerTest(archive);
      if (k > imageBound) break;
      ++k;
    }
  }
  // A count above zero means something was read: each failed read lowered it, and an early break
  // follows successful reads.
  if (textCount > 0 || imageCount > 0) return kResultOk;
  return kErrHtmlListEmpty;
}

}  // namespace vexon
