#include "html/EbookHtml.h"

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "ebook/HtmlParse/HtmlAttrs.h"

namespace vexon {

namespace {

std::string EntryPath(const HtmlFileEntry& e) {
  return e.m_strRelFolder.empty() ? e.m_strName : e.m_strRelFolder + "/" + e.m_strName;
}

}  // namespace

CEbookHtml::CEbookHtml() = default;
CEbookHtml::~CEbookHtml() = default;

CMetaData* CEbookHtml::GetBookMeta() { return &m_MetaData; }

int32_t CEbookHtml::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  PrintLine("Converting Input To Html");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml:Convert_Input test...");
  m_MetaData.m_pLogger = m_pLogger;
  m_HtmlParse.SetLogger(m_pLogger);
  m_MetaData.Reset();
  m_HtmlParse.ClearFileList();

  PrintLine("Parsing All Htmls");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::GetHtmlList IN...");
  int32_t rc = m_HtmlParse.GetHtmlList(m_MetaData, bookPath, params.m_strTempDir);
  if (rc != 0) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::GetHtmlList OUT...");
  // Entries made from headings are numbered in document order, so the list is in order already.

  PrintLine("Get HtmlFileList And Source");
  FillSourceList();
  FillHtmlList();
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::Convert_Input test OUT...");
  return 0;
}

void CEbookHtml::FillSourceList() {
  auto addSource = [this](std::string path) {
    TrimChar(path, ' ');
    if (path.empty()) return;
    for (const std::string& listed : m_MetaData.m_SourceList)
      if (NameEqualsNoCase(listed, path)) return;
    m_MetaData.m_SourceList.push_back(path);
  };
  for (const HtmlFileEntry& entry : m_HtmlParse.m_FileList) {
    for (const auto* refs : {&entry.m_Stylesheets, &entry.m_Resources}) {
      for (const std::string& ref : *refs) {
        // The collector kept only references inside the book: this is their path in the work folder.
        std::string path;
        if (ConfineRelative(entry.m_strRelFolder.empty() ? ref : entry.m_strRelFolder + "/" + ref, &path))
          addSource(path);
      }
    }
  }
}

void CEbookHtml::FillHtmlList() {
  for (const HtmlFileEntry& entry : m_HtmlParse.m_FileList) {
    const std::string path = EntryPath(entry);
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size()) continue;
    const std::string ext = path.substr(dot + 1);
    if (NameEqualsNoCase(ext, "html") || NameEqualsNoCase(ext, "xhtml") || NameEqualsNoCase(ext, "htm") ||
        NameEqualsNoCase(ext, "xml"))
      m_MetaData.m_HtmlList.push_back(path);
  }
}

int32_t CEbookHtml::Convert_Output(const std::string& outPath, const ConvertOutputParams& params) {
  PrintLine("Converting Output To Html");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::Convert_Output IN...");
  if (!params.m_pBookMeta) return 0x01000001;
  const std::string path = ToForwardSlashes(outPath);
  const size_t slash = path.rfind('/');
  const std::string outFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string outName = slash == std::string::npos ? path : path.substr(slash + 1);

  PrintLine("Make Directory From FileName");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::MakeDirectoryFromFileName IN...");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::MakeDirectoryFromFileName OUT...");

  PrintLine("Processed 95%");
  PrintLine("Creating Html Output");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::MoveFileToOutputPath IN...");
  int32_t rc = MoveFileToOutputPath(params.m_strTempDir, outFolder, params.m_pBookMeta, outName);
  if (rc != 0) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::MoveFileToOutputPath OUT...");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::Convert_Output OUT...");
  return 0;
}

int32_t CEbookHtml::MoveFileToOutputPath(const std::string& workDir, const std::string& outFolder,
                                         CMetaData* book, const std::string& outName) {
  if (!book) return 0x01000001;
  const std::string content = book->GetContentDirectory(workDir);
  const int start = static_cast<int>(outFolder.size());
  // Book paths come from the input book: each must stay inside the content and output folders.
  auto copyOne = [&](const std::string& listPath, const std::string& targetRel) -> int32_t {
    std::string source, target;
    if (!ConfinedJoin(content, listPath, &source)) return 0;
    if (outFolder.empty()) {
      if (!ConfineRelative(targetRel, &target)) return 0;
    } else if (!ConfinedJoin(outFolder, targetRel, &target)) {
      return 0;
    }
    const std::string data = ReadWholeFile(source);
    if (data.empty()) return 0;
    int32_t rc = MakeDirectoryFromFileName(target, start);
    if (rc != 0) return rc;
    return WriteStringToFile(target, data);
  };

  VEXON_LOG_INFO(m_pLogger, "CEbookHtml MoveHtml IN...");
  for (size_t i = 0; i < book->m_HtmlList.size(); ++i) {
    const std::string& listPath = book->m_HtmlList[i];
    std::string targetRel = listPath;
    if (i == 0) {
      const std::string norm = ToForwardSlashes(listPath);
      const size_t slash = norm.rfind('/');
      targetRel = (slash == std::string::npos ? std::string() : norm.substr(0, slash + 1)) + outName;
    }
    int32_t rc = copyOne(listPath, targetRel);
    if (rc != 0) return rc;
  }
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml MoveHtml OUT...");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml MoveSource IN...");
  for (const std::string& listPath : book->m_SourceList) {
    int32_t rc = copyOne(listPath, listPath);
    if (rc != 0) return rc;
  }
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml MoveSource OUT...");
  return 0;
}

int32_t CEbookHtml::WriteToFolder(const std::string& base, const std::string& relPath,
                                  const std::string& data) {
  std::string rel;
  if (!ConfineRelative(ToForwardSlashes(relPath), &rel)) return 0x02000201;
  const size_t slash = rel.rfind('/');
  const std::string folder =
      EnsureFolder(slash == std::string::npos ? base : PathJoin(base, rel.substr(0, slash)));
  if (folder.empty()) return 0x02000201;
  return WriteStringToFile(folder + (slash == std::string::npos ? rel : rel.substr(slash + 1)), data);
}

}  // namespace vexon
