// The EPUB 2 package writer: the texts of a new package ("mimetype", META-INF/container.xml, the
// OPF package document and the NCX), the cover page, and the entry list of the archive.
//
// Every value written into the XML texts is escaped, and named character references other than the
// four that XML declares become the characters they stand for, so every text is well-formed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Core/MetaData.h"
#include "Core/Zip.h"

class TiXmlElement;

namespace vexon {

class CEpubBase : public CZip {
 public:
  CEpubBase();
  ~CEpubBase() override;

  // Changes the book model before the package document is built; nothing here.
  virtual void FilterMetadata(CMetaData* meta);

  // "application/epub+zip"; *entryName "mimetype".
  static std::string MakeMimetype(std::string* entryName);
  // META-INF/container.xml pointing at opfPath.
  static std::string MakeContainerXml(std::string* entryName, const std::string& opfPath);
  // The OPF 2.0 package document; *entryName "OEBPS/content.opf". Runs FilterMetadata first.
  std::string MakeOpf(CMetaData* meta, const std::string& workFolder, std::string* entryName);
  // The metadata lines of the package document.
  void MakeOpfMetadata(const CMetaData& meta, std::string* out);
  // The NCX; *entryName "OEBPS/toc.ncx". Resets the written marks and positions of the entries.
  std::string MakeNcx(CMetaData* meta, std::string* entryName);
  // One navPoint with its children (nesting stops at the tree-walk depth limit).
  void WriteNavPoint(std::vector<TocEntry>& toc, TocEntry& entry, std::string* out,
                     const std::string& separator, int depth = 0);
  void SetRtl(bool rtl) { m_bRtl = rtl; }

  // XHTML of a page that shows one image.
  static std::string MakeCoverPageText(const std::string& imageRef);
  // Appends a cover image entry and a cover page entry in `folder` (inside the archive), named so that
  // they clash with no entry.
  void AddCoverEntries(const std::string& extension, const std::string& imageBytes,
                       const std::string& folder, std::string* pageName, std::string* imageName);
  // Picks the two names the same way, writes image and page into `folder` on disk and lists them
  // as entries. Result code of the writes.
  int32_t AddCoverFilesToFolder(const std::string& extension, const std::string& imageBytes,
                                const std::string& folder, std::string* pageName,
                                std::string* imageName);
  // Lists every href of a manifest element as an entry without content (for name clashes).
  void ListManifestEntries(const TiXmlElement* manifest);

  // The unique identifier written into the package document and the NCX: the book's own identifier
  // when it has one (set by MakeOpf), else a fresh random UUID made for this writer.
  const std::string& GetUid() const { return m_strUid; }

  // One file of the book as it goes into the package.
  struct PackageFile {
    std::string listPath;   // as the book model holds it
    std::string entryPath;  // normalised, relative to the OPF folder
    std::string diskPath;   // under the content folder
    bool isText = false;
  };
  // The text files and resources that go into the package, in order: files that cannot be read or
  // are empty, BMP images, repeated names and names that cannot be stored are left out (the last
  // two reported in the log and on the console).
  std::vector<PackageFile> CollectPackageFiles(const CMetaData& meta, const std::string& workFolder,
                                               bool report);

  std::vector<std::string> m_SpineIds;
  std::string m_strUidId = "bookid";
  std::string m_strUid;
  std::string m_strCoverId = "cover-image";
  std::string m_strCoverHref;
  bool m_bCoverMeta = false;
  bool m_bRtl = false;
  int32_t m_nPlayOrder = 1;
  // The NCX being written: navPoints numbered so far (their ids), and the playOrder given to each
  // target, so that entries naming one target share its number.
  int32_t m_nNavPointCount = 0;
  std::map<std::string, int32_t> m_PlayOrders;

  // The playOrder of a navPoint that names `target`: the number the target already has, else the
  // next one.
  int32_t PlayOrderOf(const std::string& target);
};

// A fresh random (version 4) UUID as "urn:uuid:xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string MakeRandomUuidUrn();

// Text made safe for XML content or attribute values: known named references become their
// characters, every other '&' and every '<', '>' and '"' is escaped. Used for metadata values.
std::string XmlSafeText(const std::string& text);
// Replaces named character references of the HTML list (other than "&lt;", "&gt;", "&amp;" and
// "&quot;") by their characters; characters that XML reserves are written escaped.
void DecodeNamedReferences(std::string& text);
// '&', '<', '>' and '"' escaped, nothing kept (names and paths, which hold no references).
std::string XmlEscapeAll(const std::string& text);

}  // namespace vexon
