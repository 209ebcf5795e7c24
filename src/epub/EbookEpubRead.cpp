// CEbookEpub, reading side: the archive unpacked into the work folder and the book model filled from
// the OPF (metadata, spine text files, manifest resources, guide and NCX table of contents).
#include <tinyxml.h>

#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "epub/EbookEpub.h"
#include "epub/Epub.h"
#include "epub/EpubDrm.h"
#include "epub/EpubObfuscation.h"
#include "epub/EpubReadingOrder.h"
#include "epub/ParseOpf.h"
#include "epub/XmlNoCase.h"
#include "html/EbookHtml.h"

namespace vexon {

namespace {

bool IsTextType(const std::string& type) {
  for (const char* t : {"application/xhtml+xml", "text/x-oeb1-document", "text/html", "application/xml"})
    if (EqualsNoCase(type, t)) return true;
  return false;
}

bool IsSpineImageType(const std::string& type) {
  for (const char* t : {"image/jpeg", "image/png", "image/gif", "image/pjpg"})
    if (EqualsNoCase(type, t)) return true;
  return false;
}

// Every leading "./" dropped.
std::string StripDotSlashes(std::string path) {
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  return path;
}

// A list path from an href: leading "./" and one leading '/' dropped, then URL-decoded.
std::string ListPath(const std::string& href) { return UrlDecode(StripLeadingDotSlash(StripDotSlashes(href))); }

std::string LowerAsciiCopy(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// A list that takes each path once, ASCII case ignored; the paths already in it count.
class UniqueNoCaseList {
 public:
  explicit UniqueNoCaseList(std::vector<std::string>& list) : list_(list) {
    for (const std::string& p : list_) seen_.insert(LowerAsciiCopy(p));
  }
  void Add(const std::string& path) {
    if (path.empty() || !seen_.insert(LowerAsciiCopy(path)).second) return;
    list_.push_back(path);
  }

 private:
  std::vector<std::string>& list_;
  std::unordered_set<std::string> seen_;
};

std::string HrefExtension(const std::string& href) {
  const size_t dot = href.rfind('.');
  return dot == std::string::npos ? std::string() : href.substr(dot + 1);
}

// The manifest's items by id (the first item of each id).
std::unordered_map<std::string, const TiXmlElement*> IndexManifest(const TiXmlElement* manifest) {
  std::unordered_map<std::string, const TiXmlElement*> items;
  for (const TiXmlElement* e = manifest->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (const char* itemId = XmlAttribute(e, "id")) items.emplace(itemId, e);
  }
  return items;
}

}  // namespace

bool CEbookEpub::IsOpfText(const std::string& text) {
  // A '<' followed by "?xml", or by "package" with an optional prefix of letters, digits and '-'
  // ending in ':'.
  for (size_t lt = text.find('<'); lt != std::string::npos; lt = text.find('<', lt + 1)) {
    if (text.compare(lt + 1, 4, "?xml") == 0) return true;
    size_t p = lt + 1;
    if (text.compare(p, 7, "package") == 0) return true;
    while (p < text.size() && (isalnum(static_cast<unsigned char>(text[p])) || text[p] == '-')) ++p;
    if (p < text.size() && text[p] == ':' && text.compare(p + 1, 7, "package") == 0) return true;
  }
  return false;
}

bool CEbookEpub::IsDuplicateIdref(const std::string& idref) { return SeenBefore(m_SeenIdrefs, idref); }

bool CEbookEpub::SeenBefore(std::vector<std::string>& seen, const std::string& idref) {
  for (const std::string& s : seen)
    if (EqualsNoCase(s, idref)) return true;
  seen.push_back(idref);
  return false;
}

void CEbookEpub::SetOpfFolderFromPath() {
  const size_t slash = m_strOpfFile.rfind('/');
  if (m_strOpfFile.empty() || slash == std::string::npos) return;
  m_MetaData.m_strOpfFolder = m_strOpfFile.substr(0, slash + 1);
  m_bOpfInFolder = true;
}

int32_t CEbookEpub::ParseOpfFile(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk,
                                 CEpub* archive) {
  const std::string opfEntry = archive ? archive->m_strOpfEntry : m_strOpfFile;
  return LoadOpfText(opf, std::move(text), items, fullWalk, archive, opfEntry, std::string());
}

int32_t CEbookEpub::LoadOpfText(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk, CZip* archive,
                                const std::string& opfEntry, const std::string& baseFolder) {
  if (!IsOpfText(text.substr(0, 300))) return kErrOpfNotXml;
  StripNulBytes(text);
  StripInvalidUtf8(text);
  // Each repair turns one '<' into "&lt;": the loop ends within as many passes as the text has '<'.
  for (;;) {
    const int32_t rc = opf.LoadOpf(text, items, fullWalk, archive, opfEntry, baseFolder);
    if (rc != kErrOpfFileContentExist) return rc;
    items.clear();
    opf.ResetWalk();
    const std::string tag = opf.m_strBadTag;
    if (tag.empty()) return kErrOpfFileContentExist;
    const size_t at = text.find("<" + tag);
    if (at == std::string::npos) return kErrOpfFileContentExist;
    text.replace(at, 1, "&lt;");
  }
}

bool CEbookEpub::ListSpineFiles(const CParseOpf& opf, CMetaData& book, std::vector<std::string>& seenIdrefs,
                                std::vector<std::string>& spineImages, bool metadataOnly) {
  spineImages.clear();
  seenIdrefs.clear();
  bool dotDot = false;
  const std::string& ncx = book.m_strNcxPath;
  std::vector<std::string>& html = book.m_HtmlList;
  std::vector<std::string>& sources = book.m_SourceList;

  UniqueNoCaseList uniqueSources(sources);
  if (!metadataOnly) {
    std::unordered_set<std::string> spineIds;
    for (const TiXmlElement* ref = opf.m_pSpine->FirstChildElement(); ref; ref = ref->NextSiblingElement()) {
      if (const char* idref = XmlAttribute(ref, "idref")) spineIds.insert(idref);
    }
    for (const TiXmlElement* item = opf.m_pManifest->FirstChildElement(); item;
         item = item->NextSiblingElement()) {
      const char* id = XmlAttribute(item, "id");
      const bool inSpine = id && spineIds.count(id) > 0;
      const char* href = XmlAttribute(item, "href");
      const char* type = XmlAttribute(item, "media-type");
      if (inSpine || !href || !type) continue;
      const std::string h = href;
      if (h.compare(0, 3, "../") == 0) dotDot = true;
      if (IsTextType(type) || EqualsNoCase(type, "application/octet-stream") || EqualsNoCase(h, ncx)) continue;
      uniqueSources.Add(ListPath(h));
    }
  }
  const bool noManifestResources = sources.empty();

  const std::unordered_map<std::string, const TiXmlElement*> manifest = IndexManifest(opf.m_pManifest);
  std::unordered_set<std::string> seenNoCase;
  for (const std::string& seen : seenIdrefs) seenNoCase.insert(LowerAsciiCopy(seen));
  int32_t taken = 0;
  for (const TiXmlElement* ref = opf.m_pSpine->FirstChildElement(); ref; ref = ref->NextSiblingElement()) {
    if (metadataOnly && taken > 200) break;
    const char* idref = XmlAttribute(ref, "idref");
    if (!idref) continue;
    // Each idref once, ASCII case ignored (as SeenBefore counts them).
    if (!seenNoCase.insert(LowerAsciiCopy(idref)).second) continue;
    seenIdrefs.push_back(idref);
    const auto found = manifest.find(idref);
    if (found == manifest.end()) continue;
    const TiXmlElement* item = found->second;
    const char* href = XmlAttribute(item, "href");
    const char* type = XmlAttribute(item, "media-type");
    if (!href || !type) continue;
    const std::string h = href;
    if (h.compare(0, 3, "../") == 0) dotDot = true;
    auto takeText = [&]() {
      if (metadataOnly && taken >= 201) return;
      html.push_back(ListPath(h));
      ++taken;
    };
    if (IsTextType(type)) {
      takeText();
      continue;
    }
    if (EqualsNoCase(type, "application/octet-stream")) {
      const std::string ext = HrefExtension(h);
      if (ext.find("htm") != std::string::npos || EqualsNoCase(ext, "xml")) {
        takeText();
      } else {
        uniqueSources.Add(ListPath(h));
      }
      continue;
    }
    if (IsSpineImageType(type)) spineImages.push_back(ListPath(h));
    if (noManifestResources && !EqualsNoCase(h, ncx)) uniqueSources.Add(ListPath(h));
  }
  return dotDot;
}

int32_t CEbookEpub::ReadManifestAndSpine(CParseOpf& opf, const std::string& workFolder, bool metadataOnly) {
  if (!opf.m_pManifest || !opf.m_pSpine || !opf.m_pSpine->FirstChild()) return kErrLoadOpf;
  const bool dotDot = ListSpineFiles(opf, m_MetaData, m_SeenIdrefs, m_SpineImages, metadataOnly);
  m_SpineImageEntries.clear();
  for (const std::string& image : m_SpineImages) m_SpineImageEntries.push_back(m_MetaData.m_strOpfFolder + image);

  if (m_MetaData.m_HtmlList.empty()) {
    if (m_SpineImages.empty()) return kErrHtmlListEmpty;
    if (metadataOnly) return kResultOk;  // the pages are made only when the book is converted
    const int32_t rc = MakeImagePages(workFolder);
    if (rc == kResultOk) ConfineFileLists();
    return rc;
  }
  RebaseFileLists(dotDot);
  ConfineFileLists();
  return kResultOk;
}

void CEbookEpub::RebaseFileLists(bool dotDot) {
  if (!dotDot) return;
  m_bRebased = true;
  m_bPathsOpfRelative = false;
  for (std::vector<std::string>* list : {&m_MetaData.m_HtmlList, &m_MetaData.m_SourceList}) {
    for (std::string& path : *list) {
      path = StripDotSlashes(path);
      if (path.compare(0, 3, "../") == 0)
        path.erase(0, 3);
      else
        path = m_MetaData.m_strOpfFolder.empty() ? path : PathJoin(m_MetaData.m_strOpfFolder, path);
    }
  }
}

void CEbookEpub::ConfineFileLists() {
  const std::string base = (m_bPathsOpfRelative && m_bOpfInFolder) ? m_MetaData.m_strOpfFolder : std::string();
  for (std::vector<std::string>* list : {&m_MetaData.m_HtmlList, &m_MetaData.m_SourceList}) {
    std::vector<std::string> kept;
    kept.reserve(list->size());
    for (std::string& path : *list) {
      std::string confined;
      // ReadWholeFile tries a URL-decoded form of a path it cannot find: both forms must stay inside.
      if (ConfineRelative(base + path, &confined) && ConfineRelative(UrlDecode(base + path), &confined)) {
        kept.push_back(std::move(path));
      } else {
        VEXON_LOG_WARN(m_pLogger, "skipped \"%s\": its path leaves the work folder", path.c_str());
        PrintLine("Skipped (outside the book): " + path);
      }
    }
    list->swap(kept);
  }
}

int32_t CEbookEpub::MakeImagePages(const std::string& workFolder) {
  std::string folder = PathJoin(workFolder, m_MetaData.m_strOpfFolder);
  if (!folder.empty() && IsPathSeparator(folder.back())) folder.pop_back();
  std::vector<std::string> pages;
  const int32_t rc = WriteImagePages(m_SpineImages, folder, &pages);
  if (rc != kResultOk) return rc;
  m_MetaData.m_HtmlList = pages;
  return kResultOk;
}

int32_t CEbookEpub::WriteImagePages(const std::vector<std::string>& images, const std::string& folder,
                                    std::vector<std::string>* pages) {
  pages->clear();
  CEbookHtml writer;
  for (const std::string& href : images) {
    const std::string slashed = ToForwardSlashes(href);
    const size_t slash = slashed.rfind('/');
    const std::string page = (slash == std::string::npos ? slashed : slashed.substr(slash + 1)) + ".html";
    const int32_t rc = writer.WriteToFolder(folder, page, CEpubBase::MakeCoverPageText(href));
    if (rc != kResultOk) return rc;
    pages->push_back(page);
  }
  return kResultOk;
}

int32_t CEbookEpub::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  PrintLine("Converting Input To Epub");
  VEXON_LOG_INFO(m_pLogger, "epub::Convert_Input test IN...");
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  m_strOpfFile.clear();
  m_bRebased = m_bOpfInFolder = false;
  m_bPathsOpfRelative = true;

  CParseOpf opf;
  opf.m_pLogger = m_pLogger;
  CEpub archive;
  archive.SetLogger(m_pLogger);
  archive.m_strWorkDir = params.m_strTempDir;

  std::string text;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::GetOpfXml IN...");
  int32_t rc = archive.GetOpfXml(bookPath, text, m_strOpfFile);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::GetOpfXml OUT...");
  if (rc != kResultOk) {
    VEXON_LOG_INFO(m_pLogger, "epub::Convert_Input test OUT...");
    return rc;
  }
  m_MetaData.m_strOpfPath = archive.m_strOpfEntry;
  SetOpfFolderFromPath();

  PrintLine("Get MetaData");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpf IN...");
  rc = ParseOpfFile(opf, text, m_MetaData.m_Items, true, &archive);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpf OUT...");
  m_MetaData.m_strNcxPath = opf.m_strNcxHref;

  rc = ReadManifestAndSpine(opf, params.m_strTempDir, false);
  if (rc != kResultOk) return rc;
  ReadSpineReadingOrder(opf, m_MetaData, m_bRebased);

  PrintLine("Check Book DRM");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::CheckDRM IN...");
  rc = CheckDRM(archive, m_MetaData, m_SpineImageEntries, m_bPathsOpfRelative, m_bOpfInFolder);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::CheckDRM OUT...");
  if (rc != kResultOk) return rc;

  m_MetaData.m_bOpfRelative = m_bPathsOpfRelative;
  m_MetaData.m_bHasOpfFolder = m_bOpfInFolder;
  opf.SetRebaseHrefs(m_bRebased);

  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::getGuideList IN...");
  (void)opf.getGuideList(&m_MetaData);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::getGuideList OUT...");

  PrintLine("UnCompress File");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::UnCompress IN...");
  rc = archive.UnCompress();
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::UnCompress OUT...");
  // Fonts obfuscated for this package alone become plain fonts that any output can carry.
  if (rc == kResultOk) rc = RemoveBookFontObfuscation(archive, opf, params.m_strTempDir, m_pLogger);
  if (rc == kResultOk) {
    VEXON_LOG_INFO(m_pLogger, "CEbookEpub::getNvPointList IN...");
    opf.getNvPointList(archive.m_strOpfEntry, &m_MetaData, params.m_strTempDir);
    VEXON_LOG_INFO(m_pLogger, "CEbookEpub::getNvPointList OUT...");
  }
  VEXON_LOG_INFO(m_pLogger, "epub::Convert_Input test OUT...");
  return rc;
}

}  // namespace vexon
