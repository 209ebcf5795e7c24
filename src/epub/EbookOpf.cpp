/*
 * Reads, writes and edits a book kept as a package file with its files in the folders around it.
 * Convert_Input parses the package into m_MetaData, reads the table of contents, then takes the
 * spine's pages through an HTML reader into the work folder and copies the resources after them.
 * Convert_Output cleans those pages, queues the whole output in one COutputFolder and commits it
 * at the end. SetMetaData parses the package again, swaps its metadata and replaces the file in
 * place, together with the cover when a new one is given.
 */
#include "epub/EbookOpf.h"

#include <set>

#include "ebook/Xml/XmlNoCase.h"

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/OutputFile.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "epub/EbookEpub.h"
#include "epub/Epub.h"
#include "epub/ParseOpf.h"
#include "html/EbookHtml.h"

namespace vexon {

namespace {

// The presence of this key in the output parameters asks for container.xml; its value is not
// looked at.
constexpr const char* kUncompressKey = "outparam_epubuncompress";

// The folder files are read from: "./" for a package path without folder.
std::string ReadFolder(const std::string& folder) { return folder.empty() ? std::string("./") : folder; }

// Compares without case, so a cover named "Images/A.jpg" is not added beside "images/a.jpg"; the
// spelling listed first stays.
void AddUniqueNoCase(std::vector<std::string>& list, const std::string& path) {
  for (const std::string& p : list)
    if (EqualsNoCase(p, path)) return;
  list.push_back(path);
}

// An href with its file part replaced when that part names a stored file by another spelling.
void FollowHref(std::string& href, const std::set<std::string>& stored) {
  // Example: with "text/a.html" stored, "./text/a.html#c2" splits at 13 into file and fragment; if
  // ConfineRelative gives "text/a.html", the href becomes "text/a.html#c2".
  const size_t hash = href.find('#');
  const std::string file = href.substr(0, hash);
  std::string normal;
  // An href that is a bare fragment, leads outside, has the stored spelling already or names no
  // stored text file stays as it is.
  if (file.empty() || !ConfineRelative(file, &normal) || normal == file || !stored.count(normal)) return;
  href = normal + (hash == std::string::npos ? std::string() : href.substr(hash));
}

}  // namespace

CEbookOpf::CEbookOpf() = default;
CEbookOpf::~CEbookOpf() = default;

CMetaData* CEbookOpf::GetBookMeta() { return &m_MetaData; }

std::string CEbookOpf::SplitOpfPath(const std::string& path) {
  const std::string p = ToForwardSlashes(path);
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) {
    m_strOpfFileName.clear();
    return std::string();
  }
  m_strOpfFileName = p.substr(slash + 1);
  m_MetaData.m_strOpfPath = m_strOpfFileName;
  // The slash is kept, "books/a/content.opf" giving "books/a/", so that callers can append a file
  // name directly.
  return p.substr(0, slash + 1);
}

int32_t CEbookOpf::ParseOpfFile(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk,
                                const std::string& folder) {
  return CEbookEpub::LoadOpfText(opf, std::move(text), items, fullWalk, nullptr, m_strOpfFileName,
                                 ReadFolder(folder));
}

std::string CEbookOpf::ResolvedCoverPath(const CParseOpf& opf, const std::string& folder) const {
  // Without a manifest item, or with one that is no image or cover page, the value is still the id.
  auto cover = m_MetaData.m_Items.find("coverimage");
  if (!opf.m_bCoverItemFound || cover == m_MetaData.m_Items.end() || cover->second.empty()) return std::string();
  const std::string& value = cover->second.front();
  if (value.empty() || value == opf.m_strCoverId) return std::string();
  // The value is tried as written before it is URL-decoded, so a file whose real name holds a
  // percent sign is found first: "my%20cover.jpg" is looked for under that name, then as "my
  // cover.jpg".
  for (const std::string& name : {value, UrlDecode(value)}) {
    std::string rel, path;
    if (ConfineRelative(name, &rel) && ConfinedJoin(ReadFolder(folder), rel, &path) && !IsFileMissingOrEmpty(path))
      return rel;
  }
  return std::string();
}

// A name that leads outside or a file that yields no data still returns kResultOk, so one bad
// resource does not end the conversion; a failed folder or write does.
int32_t CEbookOpf::CopyIntoWorkFolder(const std::string& folder, const std::string& name,
                                      const std::string& workFolder) {
  std::string rel, target;
  if (!ConfineRelative(name, &rel) || !ConfinedJoin(workFolder, rel, &target)) {
    VEXON_LOG_WARN(m_pLogger, "File left out, its name leads outside the book: %s", name.c_str());
    return kResultOk;
  }
  // Whatever the HTML reader or an earlier copy has put there is kept; copying over it would bring
  // back the unprocessed source.
  if (!IsFileMissingOrEmpty(target)) return kResultOk;
  const std::string data = ReadConfinedFile(ReadFolder(folder), rel);
  if (data.empty()) return kResultOk;
  const int32_t rc = MakeDirectoryFromFileName(target, static_cast<int>(workFolder.size()));
  if (rc != kResultOk) return rc;
  return WriteStringToFile(target, data);
}

int32_t CEbookOpf::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  PrintLine("Converting Input To Opf");
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  // These members are filled by appending or counting during a run, so a second book read with the
  // same object must start from empty ones.
  m_SpineImages.clear();
  m_SeenIdrefs.clear();
  m_InputHtmlList.clear();
  m_bTocFromNcx = false;
  m_nTocCount = 0;

  const std::string folder = SplitOpfPath(bookPath);
  std::string text = ReadWholeFile(bookPath);
  // A UTF-8 byte order mark is cut off so that the text begins with its markup; on a text shorter
  // than three bytes the compare simply fails.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);

  CParseOpf opf;
  opf.m_pLogger = m_pLogger;
  opf.m_pParse = m_pParse;
  PrintLine("Get MetaData");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpfFile IN...");
  int32_t rc = ParseOpfFile(opf, text, m_MetaData.m_Items, true, folder);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpfFile OUT...");

  // Only a cover that names a file of the book is one; it then travels as that file's path.
  m_MetaData.m_strCoverImage = ResolvedCoverPath(opf, folder);
  if (!m_MetaData.m_strCoverImage.empty()) m_MetaData.m_Items["coverimage"] = {m_MetaData.m_strCoverImage};
  m_MetaData.m_strNcxPath = opf.m_strNcxHref;

  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::getNvPointList IN...");
  opf.getNvPointList(m_strOpfFileName, &m_MetaData, ReadFolder(folder));
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::getNvPointList OUT...");
  // Has to be set before the pages are read: ReGetSourceFromHtml adds the headings of a page to
  // the contents list only while this is false.
  m_bTocFromNcx = opf.m_bNcxRead;

  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::GetHtmlFileList IN...");
  rc = GetHtmlFileList(opf, folder, params);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::GetHtmlFileList OUT...");

  (void)opf.getGuideList(&m_MetaData);
  // Comes last because it compares against the finished m_HtmlList and corrects both the contents
  // and the guide entries, which must be filled by then.
  FollowStoredPaths();
  return kResultOk;
}

// Expects opf to be parsed already, and m_strCoverImage to be resolved, since the cover is added
// to the files copied below.
int32_t CEbookOpf::GetHtmlFileList(CParseOpf& opf, const std::string& folder, const ConvertInputParams& params) {
  if (!opf.m_pManifest || !opf.m_pSpine) return kErrHtmlListEmpty;
  CEbookEpub::ListSpineFiles(opf, m_MetaData, m_SeenIdrefs, m_SpineImages, false);
  const std::string& work = params.m_strTempDir;
  std::vector<std::string>& html = m_MetaData.m_HtmlList;
  std::vector<std::string>& sources = m_MetaData.m_SourceList;
  int32_t rc = kResultOk;

  // A spine without text files is either a book of pictures, which gets one page per picture, or
  // has nothing to show and is refused.
  if (html.empty()) {
    if (m_SpineImages.empty()) return kErrHtmlListEmpty;
    // The pages and their images go into the work folder, where the writers read the book from.
    for (const std::string& image : m_SpineImages) AddUniqueNoCase(sources, image);
    rc = MakeImagePages(work);
  } else {
    // The spine's hrefs move to m_InputHtmlList and the model's list is built anew, because a page
    // that cannot be read is dropped and the path it is stored under may differ from its href.
    m_InputHtmlList.swap(html);
    html.clear();
    for (const std::string& file : m_InputHtmlList) {
      rc = ReGetSourceFromHtml(folder, params, file);
      if (rc != kResultOk) return rc;
    }
    // Single missing pages are tolerated, but a book that lost all of them is an error, not an
    // empty result.
    if (html.empty()) return kErrHtmlListEmpty;
  }
  if (rc != kResultOk) return rc;

  // The cover and the resources only the manifest names (fonts, say) join the files of the pages.
  if (!m_MetaData.m_strCoverImage.empty()) AddUniqueNoCase(sources, m_MetaData.m_strCoverImage);
  for (const std::string& source : std::vector<std::string>(sources)) {
    rc = CopyIntoWorkFolder(folder, source, work);
    if (rc != kResultOk) return rc;
  }
  return kResultOk;
}

int32_t CEbookOpf::ReGetSourceFromHtml(const std::string& folder, const ConvertInputParams& params,
                                       const std::string& href) {
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::ReGetSourceFromHtml IN...");
  // Each reader numbers its headings from 0: the heading builder uses the numbers as positions in the
  // reader's own list, which a running number carried in from earlier pages would leave.
  CEbookHtml reader;
  reader.m_pLogger = m_pLogger;
  reader.m_pParse = m_pParse;
  int32_t rc = reader.Convert_InputIn(ReadFolder(folder), href, params);
  if (rc != kResultOk) return rc;
  m_nTocCount += reader.GetTocCount();
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::ReGetSourceFromHtml OUT...");

  // The page itself is the reader's first document: its path in the work folder is kept.
  const std::vector<HtmlFileEntry>& files = reader.m_HtmlParse.m_FileList;
  if (files.empty()) {
    VEXON_LOG_WARN(m_pLogger, "Text file left out, it is missing or leads outside the book: %s", href.c_str());
    return kResultOk;
  }
  const HtmlFileEntry& page = files.front();
  m_MetaData.m_HtmlList.push_back(page.m_strRelFolder.empty() ? page.m_strName
                                                              : page.m_strRelFolder + "/" + page.m_strName);
  const CMetaData& read = reader.m_MetaData;
  // Resources shared by several pages, such as one stylesheet, are listed once. The compare is
  // exact here, so paths that differ in case stay apart.
  for (const std::string& source : read.m_SourceList) {
    bool listed = false;
    for (const std::string& s : m_MetaData.m_SourceList) listed = listed || s == source;
    if (!listed) m_MetaData.m_SourceList.push_back(source);
  }
  if (!m_bTocFromNcx) {
    // Each reader's list counts its positions from 0: they move by the entries already there.
    const int32_t base = static_cast<int32_t>(m_MetaData.m_NvPointList.size());
    for (TocEntry entry : read.m_NvPointList) {
      // The base was taken before the loop, as the list grows with each push. With 5 entries
      // present, a reader's entry with number 2, parent 0 and first child -1 becomes 7, 5 and -1:
      // negative values mean no such entry and must not be shifted into valid positions.
      for (int32_t* position : {&entry.m_nNumber, &entry.m_nFirstChild, &entry.m_nLastChild, &entry.m_nParent})
        if (*position >= 0) *position += base;
      m_MetaData.m_NvPointList.push_back(entry);
    }
  }
  return kResultOk;
}

int32_t CEbookOpf::MakeImagePages(const std::string& workFolder) {
  std::string folder = workFolder;
  if (!folder.empty() && IsPathSeparator(folder.back())) folder.pop_back();
  std::vector<std::string> pages;
  const int32_t rc = CEbookEpub::WriteImagePages(m_SpineImages, folder, &pages);
  if (rc != kResultOk) return rc;
  // The model's list is replaced, not extended, and only once the pages are written.
  m_MetaData.m_HtmlList = pages;
  return kResultOk;
}

void CEbookOpf::FollowStoredPaths() {
  const std::set<std::string> stored(m_MetaData.m_HtmlList.begin(), m_MetaData.m_HtmlList.end());
  for (TocEntry& entry : m_MetaData.m_NvPointList) FollowHref(entry.m_strHref, stored);
  for (GuideEntry& entry : m_MetaData.m_GuideList) FollowHref(entry.m_strHref, stored);
}

int32_t CEbookOpf::Convert_Output(const std::string& outPath, const ConvertOutputParams& params) {
  PrintLine("Converting Output To Opf");
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::Convert_Output IN...");
  if (!params.m_pBookMeta) return kErrGetEbookInit;
  const std::string path = ToForwardSlashes(outPath);
  const std::string folder = GetDirectoryPart(path);
  const std::string name = path.substr(folder.size());
  PrintLine("Make Directory From FileName");

  // The text files get the cleaned XHTML of EPUB output, so that the folder is a valid package.
  int32_t rc = CleanTextFiles(params);
  if (rc != kResultOk) return rc;

  PrintLine("Processed 95%");
  PrintLine("Creating Opf Output");
  // Every file waits beside its final name until the whole folder is written.
  COutputFolder out(folder);
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::MoveFileToOutputPath IN...");
  // Must follow CleanTextFiles, as it takes the pages as they stand in the work folder at this
  // moment.
  rc = MoveFileToOutputPath(params.m_strTempDir, folder + name, params.m_pBookMeta, out);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::MoveFileToOutputPath OUT...");
  // With true the package keeps the caller's file name, which is also the name handed to
  // WriteContainerXml; the two have to agree, or the container would point to a missing file.
  rc = WriteOpfAndNcx(folder + name, params, true, out);
  if (rc != kResultOk) return rc;

  MetaItems options;
  if (!params.m_strOutParam.empty()) CMetaData::ParseJsonItems(params.m_strOutParam, options);
  if (options.count(kUncompressKey)) rc = WriteContainerXml(name, folder, out);
  // Reached with kResultOk only when everything is queued; the earlier returns leave without a
  // commit.
  if (rc == kResultOk) rc = out.Commit();
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::Convert_Output OUT...");
  return rc;
}

int32_t CEbookOpf::CleanTextFiles(const ConvertOutputParams& params) {
  if (!params.m_pBookMeta) return kErrGetEbookInit;
  // A temporary EPUB object does the cleaning, so the OPF and JSON outputs get the same XHTML as
  // an EPUB. It is handed this object's logger and parse service.
  CEbookEpub cleaner;
  cleaner.m_pLogger = m_pLogger;
  cleaner.m_pParse = m_pParse;
  return cleaner.SetOutXhtmlForIbooks(params.m_pBookMeta, params.m_strTempDir);
}

// Copies and does not move, in spite of its name: the work folder must keep its files, because
// MakeOpf runs CollectPackageFiles again afterwards and skips whatever it no longer finds there.
int32_t CEbookOpf::MoveFileToOutputPath(const std::string& workFolder, const std::string& destPath,
                                        CMetaData* book, COutputFolder& out) {
  if (!book) return kErrGetEbookInit;
  const std::string destFolder = GetDirectoryPart(ToForwardSlashes(destPath));
  // The files the package document lists, under the same names.
  CEpub names;
  names.SetLogger(m_pLogger);
  for (const CEpubBase::PackageFile& file : names.CollectPackageFiles(*book, workFolder, true)) {
    std::string target = file.entryPath;
    // Without a destination folder the relative path is itself the target; otherwise a name that
    // cannot be joined below the folder is passed over.
    if (!destFolder.empty() && !ConfinedJoin(destFolder, file.entryPath, &target)) continue;
    const std::string data = ReadWholeFile(file.diskPath);
    if (data.empty()) continue;
    const int32_t rc = out.Write(target, data);
    if (rc != kResultOk) return rc;
  }
  return kResultOk;
}

int32_t CEbookOpf::WriteOpfAndNcx(const std::string& path, const ConvertOutputParams& params, bool useGivenName,
                                  COutputFolder& out) {
  if (!params.m_pBookMeta) return kErrGetEbookInit;
  const std::string p = ToForwardSlashes(path);
  const std::string folder = GetDirectoryPart(p);
  // Changes the book model, so it has to run before MakeOpf prints the items. The output path
  // stands in when the input path is not known.
  CEbookEpub::AddRequiredItems(params.m_pBookMeta, params.m_strInputPath.empty() ? p : params.m_strInputPath);
  CEpub writer;
  writer.SetLogger(m_pLogger);
  // Receives the archive names the writer proposes, such as "OEBPS/content.opf"; a folder output
  // chooses its own names and ignores them.
  std::string entry;
  const std::string opfText = writer.MakeOpf(params.m_pBookMeta, params.m_strTempDir, &entry);
  if (opfText.empty()) return kErrEpubWriterEmptyOpf;
  // Must be the same writer and come after MakeOpf: that call may take the book's identifier into
  // m_strUid, and the NCX has to repeat the identifier the package declares.
  const std::string ncxText = writer.MakeNcx(params.m_pBookMeta, &entry);
  const int32_t rc = out.Write(useGivenName ? p : folder + "content.opf", opfText);
  if (rc != kResultOk) return rc;
  return out.Write(folder + "toc.ncx", ncxText);
}

int32_t CEbookOpf::WriteContainerXml(const std::string& opfName, const std::string& folder, COutputFolder& out) {
  std::string entry;
  // The package lies in the root of the output folder, so its bare file name is the full path,
  // without the "OEBPS/" used in an archive.
  return out.Write(folder + "META-INF/container.xml", CEpubBase::MakeContainerXml(&entry, opfName));
}

int32_t CEbookOpf::GetMetaData(const std::string& bookPath, const GetMetaParams& params) {
  VEXON_LOG_INFO(m_pLogger, "epub::GetMetaData test...");
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  const std::string text = ReadWholeFile(bookPath);
  const std::string folder = SplitOpfPath(bookPath);

  CParseOpf opf;
  opf.m_pLogger = m_pLogger;
  opf.m_pParse = m_pParse;
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::ParseOpfFile IN");
  const int32_t rc = ParseOpfFile(opf, text, m_MetaData.m_Items, false, folder);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::ParseOpfFile OUT");

  VEXON_LOG_INFO(m_pLogger, "MergeDateTime IN");
  CEbookEpub::KeepPublicationDate(m_MetaData, true);
  VEXON_LOG_INFO(m_pLogger, "MergeDateTime OUT");

  // The cover is written only when the caller names a target file. A book without a readable cover
  // still succeeds; a failed write does not.
  if (params.m_pszCoverImage && *params.m_pszCoverImage) {
    const std::string cover = ResolvedCoverPath(opf, folder);
    VEXON_LOG_INFO(m_pLogger, "GetFileBuffer IN");
    const std::string data = cover.empty() ? std::string() : ReadConfinedFile(ReadFolder(folder), cover);
    VEXON_LOG_INFO(m_pLogger, "GetFileBuffer OUT");
    if (!data.empty() && ReplaceFileContent(params.m_pszCoverImage, data) != kResultOk) return kErrFileWrite;
  }
  // The check keeps the whole metadata text from being built when there is no logger to take it.
  if (m_pLogger) VEXON_LOG_INFO(m_pLogger, "%s", m_MetaData.ToText().c_str());
  return kResultOk;
}

void CEbookOpf::MergeNewMetadata(MetaItems items) { CEbookEpub::MergeNewItems(m_MetaData, std::move(items)); }

int32_t CEbookOpf::SetMetaData(const std::string& bookPath, const SetMetaParams& params) {
  VEXON_LOG_INFO(m_pLogger, "epub::SetMetaData test...");
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  if (!params.m_pNewMeta) return kErrGetEbookInit;
  const MetaItems& newItems = params.m_pNewMeta->m_Items;

  // A new cover that cannot be read is refused before anything is written.
  std::string image;
  int32_t rc = CEbookEpub::ReadNewCover(newItems, &image);
  if (rc != kResultOk) return rc;
  // An unreadable new cover has already returned above, so an empty image here means that none was
  // given.
  const bool coverGiven = !image.empty();

  const std::string folder = SplitOpfPath(bookPath);
  const std::string text = ReadWholeFile(bookPath);
  CParseOpf opf;
  opf.m_pLogger = m_pLogger;
  opf.m_pParse = m_pParse;
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::ParseOpfFile IN");
  rc = ParseOpfFile(opf, text, m_MetaData.m_Items, false, folder);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookOpf::ParseOpfFile OUT");
  // Without a metadata element there is nothing to rewrite: the package stays as it is.
  if (!opf.m_pMetadata) return kErrParseOpf;

  CEpub names;
  names.SetLogger(m_pLogger);
  // Gives the writer the hrefs in use, so that AddCoverFilesToFolder can choose names the manifest
  // does not have yet.
  names.ListManifestEntries(opf.m_pManifest);
  // Looked up before the merge, which may put the path of the new picture into the very item that
  // ResolvedCoverPath reads.
  const std::string oldCover = ResolvedCoverPath(opf, folder);

  MergeNewMetadata(newItems);
  if (coverGiven && oldCover.empty()) {
    // The cover meta is written for the added cover, not from an old value that names no file.
    m_MetaData.m_Items.erase("coverimage");
    opf.m_strCoverId.clear();
  }
  // The old elements go before the merged items are written, otherwise values that were kept would
  // stand in the package twice.
  opf.ClearMetadata();
  opf.WriteItems(m_MetaData.m_Items);

  std::string printed;
  // Three cases follow from here. A new cover in a book without one adds a picture, a page and
  // their package elements; a new cover in a book that has one replaces the old file's content at
  // the end; without a new cover only the metadata changes.
  if (coverGiven && oldCover.empty()) {
    // The files are written before the package that will name them, so a failure here leaves the
    // package file as it was.
    rc = names.AddCoverFilesToFolder(CEbookEpub::NewCoverExtension(newItems.at("coverimage").front(), image), image,
                                     ReadFolder(folder), &opf.m_strCoverPageHref, &opf.m_strCoverImageHref);
    if (rc != kResultOk) return rc;
    opf.AddCoverElements();
  }
  rc = opf.PrintOpf(printed);
  if (rc != kResultOk) return rc;
  // The package is replaced before an existing cover file: when this write fails, the old picture
  // has not been touched.
  rc = ReplaceFileContent(bookPath, printed);
  if (rc != kResultOk || !coverGiven || oldCover.empty()) return rc;
  // The old cover file gets the new picture; the manifest and the cover meta stay.
  std::string target;
  if (!ConfinedJoin(ReadFolder(folder), oldCover, &target)) return kResultOk;
  return ReplaceFileContent(target, image);
}

}  // namespace vexon
