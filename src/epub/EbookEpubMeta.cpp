// CEbookEpub: metadata and cover of an EPUB read (g) and written into the book in place (s).
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"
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

int32_t CEbookEpub::GetMetaData(const std::string& bookPath, const GetMetaParams& params) {
  VEXON_LOG_INFO(m_pLogger, "epub::GetMetaData test...");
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
  int32_t rc = archive.GetOpfXml(bookPath, text, m_strOpfFile);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpfFile IN");
  rc = ParseOpfFile(opf, text, m_MetaData.m_Items, false, &archive);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpfFile OUT");

  VEXON_LOG_INFO(m_pLogger, "MergeDateTime IN");
  m_MetaData.MergeDateTime();
  auto merged = m_MetaData.m_Items.find("date_publication");
  std::vector<std::string> dates;
  const bool haveDate = merged != m_MetaData.m_Items.end();
  if (haveDate) dates = merged->second;
  m_MetaData.RemoveDateKeys();
  if (haveDate) m_MetaData.m_Items["date_publication"] = dates;
  VEXON_LOG_INFO(m_pLogger, "MergeDateTime OUT");

  SetOpfFolderFromPath();
  rc = ReadManifestAndSpine(opf, params.m_strTempDir, true);
  if (rc != kResultOk) return rc;

  VEXON_LOG_INFO(m_pLogger, "CheckDRM IN");
  rc = CheckDRM(archive, m_MetaData, m_SpineImageEntries, m_bPathsOpfRelative, m_bOpfInFolder);
  VEXON_LOG_INFO(m_pLogger, "CheckDRM OUT");
  if (rc != kResultOk) return rc;

  GetCoverImage(params.m_pszCoverImage, archive);
  if (m_pLogger) VEXON_LOG_INFO(m_pLogger, "%s", m_MetaData.ToText().c_str());
  return kResultOk;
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
  (void)WriteStringToFile(coverPath, image);
  m_MetaData.AddItem("coverimageext", kind);
  return kResultOk;
}

int32_t CEbookEpub::SetMetaData(const std::string&, const SetMetaParams&) { return kErrNotSupport; }

void CEbookEpub::MergeNewMetadata(MetaItems) {}

int32_t CEbookEpub::WriteMetadataToArchive(const std::string&, const SetMetaParams&, CEpub&, CParseOpf&) {
  return kErrNotSupport;
}

}  // namespace vexon
