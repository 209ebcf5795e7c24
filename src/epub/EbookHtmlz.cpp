/*
 * Reads an HTMLZ book, a zip archive of HTML pages with an OPF package document, into the book's
 * metadata and file lists. Conversion opens the archive, unpacks it, finds the OPF entry, sorts
 * the files into pages and sources, and writes the OPF text back into the work folder. The
 * metadata call does not unpack: it takes just the OPF entry and, on request, the cover from the
 * archive. Both reset the shared metadata and OPF name first, and both parse through the same
 * retry loop, which needs the OPF name to be set by then.
 */
#include "epub/EbookHtmlz.h"

#include <tinyxml.h>

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/EbookEpub.h"
#include "epub/ParseOpf.h"

namespace vexon {

namespace {

// The slash is kept so that a file name can be appended directly: "a/b.opf" gives "a/", and
// "b.opf" gives an empty string.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Only the part after the last dot counts, in any letter case: "A.HTM" is a page, "a.html.bak" is
// not.
bool IsHtmlName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  return EqualsNoCase(ext, "html") || EqualsNoCase(ext, "htm") || EqualsNoCase(ext, "xhtml");
}

}  // namespace

CEbookHtmlz::CEbookHtmlz() = default;
CEbookHtmlz::~CEbookHtmlz() = default;

CMetaData* CEbookHtmlz::GetBookMeta() { return &m_MetaData; }

void CEbookHtmlz::FilterMetadata(CMetaData*) {}

// The first match in archive order wins. An empty result tells the callers that there is no OPF
// entry.
std::string CEbookHtmlz::FindOpfEntry() const {
  for (const ZipEntry& e : m_Entries) {
    const size_t dot = e.m_strName.rfind('.');
    if (dot != std::string::npos && EqualsNoCase(e.m_strName.substr(dot), ".opf")) return e.m_strName;
  }
  return std::string();
}

int32_t CEbookHtmlz::OpenBook(const std::string& bookPath, const std::string& workFolder) {
  // The working folder first: a repair writes its copy there, never beside the book or in the
  // current folder, and the book itself is not changed.
  m_strWorkDir = workFolder;
  const int32_t opened = OpenArchive(bookPath);
  if (opened == kResultOk) return kResultOk;
  // When the repair fails too, the caller gets the code of the first opening, not that of the
  // repair.
  return FixEpubFile(bookPath, false) == kResultOk ? kResultOk : opened;
}

// The text comes by value because the cleaning and escaping below edit it; the caller's copy stays
// as it was read.
int32_t CEbookHtmlz::ParseHtmlzOpf(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  text = Utf16ToUtf8(text);
  if (!CEbookEpub::IsOpfText(text.substr(0, 300))) return kErrOpfNotXml;
  StripNulBytes(text);
  StripInvalidUtf8(text);
  // Each pass escapes at least one '<': the loop ends.
  for (;;) {
    const int32_t rc = opf.LoadOpf(text, items, fullWalk, nullptr, m_strOpfName, std::string());
    if (rc != kErrOpfFileContentExist) return rc;
    // A failed pass may leave items and walk state behind; both are cleared so that the next pass
    // does not add to them.
    items.clear();
    opf.ResetWalk();
    const std::string tag = opf.m_strBadTag;
    if (tag.empty()) return kErrOpfFileContentExist;
    const size_t start = text.find("<" + tag);
    const size_t end = text.find("</" + tag);
    if (start == std::string::npos && end == std::string::npos) return kErrOpfFileContentExist;
    if (start != std::string::npos) text.replace(start, 1, "&lt;");
    // The closing tag is searched again because the first replacement makes the text three bytes
    // longer: in "<x>a</x>" it moves from offset 4 to 7, so the earlier position no longer holds.
    const size_t close = text.find("</" + tag);
    if (close != std::string::npos) text.replace(close, 1, "&lt;");
  }
}

// Pages and sources keep the order of the archive. The OPF itself and folder entries, whose names
// end in a slash, go to neither list.
void CEbookHtmlz::ListArchiveFiles() {
  for (const ZipEntry& e : m_Entries) {
    if (e.m_strName == m_strOpfName || e.m_strName.empty() || e.m_strName.back() == '/') continue;
    if (IsHtmlName(e.m_strName))
      m_MetaData.m_HtmlList.push_back(e.m_strName);
    else
      m_MetaData.m_SourceList.push_back(e.m_strName);
  }
}

void CEbookHtmlz::ConfineFileLists() {
  for (std::vector<std::string>* list : {&m_MetaData.m_HtmlList, &m_MetaData.m_SourceList}) {
    std::vector<std::string> kept;
    for (std::string& path : *list) {
      std::string confined;
      // The path is tested as written and again URL-decoded, since "%2e%2e/a.html" shows its ".."
      // only after decoding. The list keeps the original spelling.
      if (ConfineRelative(path, &confined) && ConfineRelative(UrlDecode(path), &confined)) {
        kept.push_back(std::move(path));
      } else {
        VEXON_LOG_WARN(CEbook::m_pLogger, "skipped \"%s\": its path leaves the work folder", path.c_str());
        PrintLine("Skipped (outside the book): " + path);
      }
    }
    list->swap(kept);
  }
}

// Fills the page and source lists and hands back the OPF text to store: unchanged when the package
// lacks a usable manifest and spine, otherwise printed from the tree with a contents entry added.
int32_t CEbookHtmlz::GetHtmlList(std::string opfText, const std::string&, std::string& editedOpf) {
  CParseOpf opf;
  opf.m_pLogger = CEbook::m_pLogger;
  opf.m_pParse = m_pParse;
  int32_t rc = ParseHtmlzOpf(opf, opfText, m_MetaData.m_Items, true);
  if (rc != kResultOk) return rc;
  if (!opf.m_pManifest || !opf.m_pSpine || !opf.m_pFirstItemref) {
    // The usual HTMLZ package holds metadata only: its pages are the archive's HTML files.
    ListArchiveFiles();
    ConfineFileLists();
    editedOpf = opfText;
    return m_MetaData.m_HtmlList.empty() ? kErrLoadOpf : kResultOk;
  }
  for (const TiXmlElement* ref = opf.m_pFirstItemref; ref; ref = ref->NextSiblingElement()) {
    if (const char* idref = XmlAttribute(ref, "idref")) m_SpineIdrefs.push_back(idref);
  }
  // The lists follow manifest order; the spine only decides which list an item joins. Items
  // without an id or href are passed over.
  for (const TiXmlElement* item = opf.m_pManifest->FirstChildElement(); item; item = item->NextSiblingElement()) {
    const char* id = XmlAttribute(item, "id");
    const char* href = XmlAttribute(item, "href");
    if (!id || !href) continue;
    bool inSpine = false;
    for (const std::string& idref : m_SpineIdrefs) inSpine = inSpine || EqualsNoCase(idref, id);
    if (inSpine)
      m_MetaData.m_HtmlList.push_back(href);
    else
      m_MetaData.m_SourceList.push_back(StripLeadingDotSlash(href));
  }
  ConfineFileLists();
  // The spine's toc attribute refers to a manifest item by id, so this value must equal the id set
  // on the new item below.
  XmlSetAttribute(opf.m_pSpine, "toc", "ncx");
  TiXmlElement ncx(opf.m_bPackagePrefixed ? "opf:item" : "item");
  ncx.SetAttribute("id", "ncx");
  ncx.SetAttribute("href", "toc.ncx");
  ncx.SetAttribute("media-type", "application/x-dtbncx+xml");
  // TinyXML inserts a copy, so the local element may go out of scope afterwards.
  opf.m_pManifest->InsertEndChild(ncx);
  editedOpf.clear();
  rc = opf.PrintOpf(editedOpf);
  return rc;
}

int32_t CEbookHtmlz::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  PrintLine("Converting Input To Htmlz");
  m_MetaData.m_pLogger = CEbook::m_pLogger;
  SetLogger(CEbook::m_pLogger);
  m_MetaData.Reset();
  m_strOpfName.clear();
  m_SpineIdrefs.clear();
  int32_t rc = OpenBook(bookPath, params.m_strTempDir);
  if (rc != kResultOk) return rc;

  PrintLine("UnCompress File");
  VEXON_LOG_INFO(CEbook::m_pLogger, "CEbookHtmlz::UnCompress IN...");
  rc = UnCompress();
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(CEbook::m_pLogger, "CEbookHtmlz::UnCompress OUT...");

  m_strOpfName = FindOpfEntry();
  if (m_strOpfName.empty()) return kErrHtmlzOpf;
  m_MetaData.m_strOpfPath = m_strOpfName;
  VEXON_LOG_INFO(CEbook::m_pLogger, "CEbookHtmlz::GetFileBuffer IN...");
  std::string text;
  if (GetFileBuffer(m_strOpfName, text) != kResultOk) return kErrOpfDocumentEmpty;
  VEXON_LOG_INFO(CEbook::m_pLogger, "CEbookHtmlz::GetFileBuffer OUT...");

  PrintLine("Get HtmlFileList And Source");
  VEXON_LOG_INFO(CEbook::m_pLogger, "CEbookHtmlz::GetHtmlList IN...");
  std::string edited;
  rc = GetHtmlList(text, params.m_strTempDir, edited);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(CEbook::m_pLogger, "CEbookHtmlz::GetHtmlList OUT...");
  std::string opfPath;
  // The OPF name comes from the archive, so it must stay inside the work folder before anything is
  // written under it.
  if (!ConfinedJoin(params.m_strTempDir, m_strOpfName, &opfPath)) return kErrFileOpen;
  return WriteStringToFile(opfPath, edited);
}

// Fills the metadata items but not the file lists.
int32_t CEbookHtmlz::GetMetaData(const std::string& bookPath, const GetMetaParams& params) {
  m_MetaData.m_pLogger = CEbook::m_pLogger;
  SetLogger(CEbook::m_pLogger);
  m_MetaData.Reset();
  m_strOpfName.clear();
  CParseOpf opf;
  opf.m_pLogger = CEbook::m_pLogger;
  opf.m_pParse = m_pParse;
  int32_t rc = OpenBook(bookPath, params.m_strTempDir);
  if (rc != kResultOk) return rc;
  m_strOpfName = FindOpfEntry();
  if (m_strOpfName.empty()) return kErrHtmlzOpf;
  std::string text;
  if (GetFileBuffer(m_strOpfName, text) != kResultOk) return kErrOpfDocumentEmpty;
  rc = ParseHtmlzOpf(opf, text, m_MetaData.m_Items, false);
  if (rc != kResultOk) return rc;

  auto cover = m_MetaData.m_Items.find("coverimage");
  // A missing or unreadable cover is no error and the call still succeeds; only a failed write of
  // the image is reported.
  if (params.m_pszCoverImage && *params.m_pszCoverImage && cover != m_MetaData.m_Items.end() &&
      !cover->second.empty()) {
    std::string image;
    // The cover path is relative to the OPF's folder: "a/b.opf" with "img/c%20d.jpg" looks up
    // "a/img/c d.jpg".
    if (GetFileBuffer(NormalizePath(UrlDecode(FolderOf(m_strOpfName) + cover->second.front())), image) ==
            kResultOk &&
        !image.empty()) {
      if (ReplaceFileContent(params.m_pszCoverImage, image) != kResultOk) return kErrFileWrite;
      // The type is taken from the image's bytes, not its name; when it is not recognised, no
      // extension item is added.
      const std::string kind = GetImageType(image.data(), image.size());
      if (!kind.empty()) m_MetaData.AddItem("coverimageext", kind);
    }
  }
  return kResultOk;
}

}  // namespace vexon
