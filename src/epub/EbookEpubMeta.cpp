// CEbookEpub: metadata and cover of an EPUB read (g) and written into the book in place (s).
#include <ctime>

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/Producer.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"
#include "Core/Zip.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/EbookEpub.h"
#include "epub/Epub.h"
#include "epub/EpubDrm.h"
#include "epub/ParseOpf.h"

namespace vexon {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

int32_t CEbookEpub::ReadPackage(const std::string& bookPath, const std::string& workFolder, CParseOpf& opf,
                                CEpub& archive, bool keepPublicationDate) {
  std::string text;
  int32_t rc = archive.GetOpfXml(bookPath, text, m_strOpfFile);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpfFile IN");
  // With the archive, a cover named through a cover page resolves to its image (the one "-cover" replaces).
  rc = ParseOpfFile(opf, text, m_MetaData.m_Items, false, &archive);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpfFile OUT");

  if (keepPublicationDate) {
    VEXON_LOG_INFO(m_pLogger, "MergeDateTime IN");
    KeepPublicationDate(m_MetaData, false);
    VEXON_LOG_INFO(m_pLogger, "MergeDateTime OUT");
  }

  SetOpfFolderFromPath();
  rc = ReadManifestAndSpine(opf, workFolder, true);
  if (rc != kResultOk) return rc;

  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::CheckDRM IN");
  rc = CheckSpineDRM(archive);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::CheckDRM OUT");
  return rc;
}

int32_t CEbookEpub::GetMetaData(const std::string& bookPath, const GetMetaParams& params) {
  VEXON_LOG_INFO(m_pLogger, "epub::GetMetaData test...");
  CParseOpf opf;
  CEpub archive;
  StartReading(opf, archive, params.m_strTempDir);

  int32_t rc = ReadPackage(bookPath, params.m_strTempDir, opf, archive, true);
  if (rc != kResultOk) return rc;

  rc = GetCoverImage(params.m_pszCoverImage, archive);
  if (m_pLogger) VEXON_LOG_INFO(m_pLogger, "%s", m_MetaData.ToText().c_str());
  return rc;
}

int32_t CEbookEpub::GetCoverImage(const char* coverPath, CEpub& archive) {
  if (!coverPath || !*coverPath) return kResultOk;
  auto cover = m_MetaData.m_Items.find("coverimage");
  if (cover == m_MetaData.m_Items.end() || cover->second.empty()) return kResultOk;
  const std::string folder = FolderOf(m_strOpfFile);
  const std::string name = UrlDecode(folder.empty() ? cover->second.front() : PathJoin(folder, cover->second.front()));
  VEXON_LOG_INFO(m_pLogger, "GetFileBuffer IN");
  std::string image;
  const int32_t rc = archive.GetFileBuffer(NormalizePath(name), image);
  VEXON_LOG_INFO(m_pLogger, "GetFileBuffer OUT");
  if (rc != kResultOk || image.empty()) return kResultOk;
  const std::string kind = GetImageType(image.data(), image.size());
  if (kind.empty()) return kResultOk;
  // The caller's file is replaced only by the whole picture.
  if (ReplaceFileContent(coverPath, image) != kResultOk) return kErrFileWrite;
  m_MetaData.AddItem("coverimageext", kind);
  return kResultOk;
}

int32_t CEbookEpub::SetMetaData(const std::string& bookPath, const SetMetaParams& params) {
  VEXON_LOG_INFO(m_pLogger, "epub::SetMetaData test...");
  CParseOpf opf;
  CEpub archive;
  StartReading(opf, archive, params.m_strTempDir);
  if (!params.m_pNewMeta) return kErrGetEbookInit;

  // A new cover that cannot be read or is empty is refused before the book is opened.
  auto newCover = params.m_pNewMeta->m_Items.find("coverimage");
  if (newCover != params.m_pNewMeta->m_Items.end() && !newCover->second.empty() &&
      ReadWholeFile(newCover->second.front()).empty())
    return kErrFileRead;

  // Only a book whose archive directory is whole is rewritten: a damaged one stays as it is.
  int32_t rc = archive.OpenArchive(bookPath);
  if (rc != kResultOk) return rc;
  if (!archive.IsIntact()) return kErrZipDirRecord;

  rc = ReadPackage(bookPath, params.m_strTempDir, opf, archive, false);
  if (rc != kResultOk) return rc;

  return WriteMetadataToArchive(bookPath, params, archive, opf);
}

void CEbookEpub::KeepPublicationDate(CMetaData& book, bool alwaysKey) {
  book.MergeDateTime();
  auto merged = book.m_Items.find("date_publication");
  std::vector<std::string> dates;
  const bool haveDate = merged != book.m_Items.end();
  if (haveDate) dates = merged->second;
  book.RemoveDateKeys();
  if (haveDate || alwaysKey) book.m_Items["date_publication"] = dates;
}

int32_t CEbookEpub::ReadNewCover(const MetaItems& newItems, std::string* image) {
  image->clear();
  auto cover = newItems.find("coverimage");
  if (cover == newItems.end() || cover->second.empty()) return kResultOk;
  *image = ReadWholeFile(cover->second.front());
  return image->empty() ? kErrFileRead : kResultOk;
}

std::string CEbookEpub::NewCoverExtension(const std::string& path, const std::string& image) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return path.substr(dot);
  const std::string kind = GetImageType(image.data(), image.size());
  return "." + (kind.empty() ? std::string("jpg") : kind);
}

void CEbookEpub::MergeNewMetadata(MetaItems items) { MergeNewItems(m_MetaData, std::move(items)); }

void CEbookEpub::MergeNewItems(CMetaData& book, MetaItems items) {
  for (auto& item : items) {
    std::string key = item.first;
    if (key == "date_publication" || key == "thumbimage" || key == "coverimage") continue;
    if (EqualsNoCase(key, "author")) key = "creator";
    book.m_Items[key] = item.second;
  }
  std::vector<std::string> dates;
  auto newDate = items.find("date_publication");
  if (newDate != items.end()) {
    dates = newDate->second;
  } else {
    book.MergeDateTime();
    auto merged = book.m_Items.find("date_publication");
    if (merged != book.m_Items.end()) dates = merged->second;
  }
  book.RemoveDateKeys();
  book.m_Items["date"] = dates;
}

namespace {

// The items `s` sets in the book: the new ones (an author as creator), the date when a new one is
// given, and the producer's contributors.
MetaItems ChangedItems(const MetaItems& newItems) {
  MetaItems changed;
  for (const auto& item : newItems) {
    if (item.first == "thumbimage" || item.first == "coverimage") continue;
    if (item.first == "date_publication") {
      changed["date"] = item.second;
      continue;
    }
    changed[EqualsNoCase(item.first, "author") ? std::string("creator") : item.first] = item.second;
  }
  for (const auto& producer : ProducerItems()) {
    if (producer.first == kPersonalNameKey || producer.second.empty()) continue;
    changed[producer.first] = {producer.second};
  }
  return changed;
}

// The rewrite time as dcterms:modified wants it (UTC, to the second).
std::string ModifiedNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The entries written to a new file beside the book, which is renamed over it once complete: the book
// is either the old one or the complete new one.
int32_t ReplaceBook(CZip& archive, const std::string& bookPath) {
  return ReplaceFileVia(bookPath, [&archive](const std::string& temp) {
    return archive.Compress(temp, archive.m_Entries, false, false);
  });
}

}  // namespace

int32_t CEbookEpub::WriteMetadataToArchive(const std::string& bookPath, const SetMetaParams& params,
                                           CEpub& archive, CParseOpf& opf) {
  const MetaItems& newItems = params.m_pNewMeta->m_Items;
  auto oldCover = m_MetaData.m_Items.find("coverimage");
  bool hadCover = oldCover != m_MetaData.m_Items.end() && !oldCover->second.empty();
  const std::string folder = FolderOf(m_strOpfFile);
  std::string oldCoverEntry;
  if (hadCover) {
    // The old cover's entry, decoded and with ".." resolved; a cover that names no entry counts as none.
    oldCoverEntry = NormalizePath(UrlDecode(folder + oldCover->second.front()));
    bool present = false;
    for (const ZipEntry& e : archive.m_Entries) present = present || EqualsNoCase(e.m_strName, oldCoverEntry);
    if (!present) hadCover = false;
  }
  MergeNewMetadata(newItems);
  for (const auto& producer : ProducerItems()) {
    if (producer.first == kPersonalNameKey || producer.second.empty()) continue;
    m_MetaData.AddItem(producer.first, producer.second);
  }

  std::string image;
  const int32_t read = ReadNewCover(newItems, &image);
  if (read != kResultOk) return read;
  const bool coverGiven = !image.empty();
  if (coverGiven) {
    if (!hadCover) {
      // The cover meta is written for the added cover below, not from the old item.
      m_MetaData.m_Items.erase("coverimage");
      opf.m_strCoverId.clear();
    }
  }

  if (opf.IsEpub3()) {
    // EPUB 3 forbids the OPF 2.0 attributes and needs dcterms:modified: only what `s` changes is
    // rewritten, in EPUB 3's forms, and every other element stays as the book has it.
    opf.WriteChangedItemsEpub3(ChangedItems(newItems), ModifiedNow());
  } else {
    opf.ClearMetadata();
    opf.WriteItems(m_MetaData.m_Items);
    opf.SetNamespaceAttributes();
  }

  if (coverGiven && hadCover) {
    archive.SetFileBuffer(oldCoverEntry, image);
  } else if (coverGiven) {
    const std::string extension = NewCoverExtension(newItems.at("coverimage").front(), image);
    std::string pageName, imageName;
    archive.AddCoverEntries(extension, image, folder, &pageName, &imageName);
    opf.m_strCoverPageHref = pageName;
    opf.m_strCoverImageHref = imageName;
    opf.AddCoverElements();
  }
  std::string printed;
  const int32_t rc = opf.PrintOpf(printed);
  if (rc != kResultOk) return rc;
  archive.SetFileBuffer(m_strOpfFile, printed);
  return ReplaceBook(archive, bookPath);
}

}  // namespace vexon
