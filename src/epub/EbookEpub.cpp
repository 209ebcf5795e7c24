#include "epub/EbookEpub.h"

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/ToolRunner.h"
#include "epub/Epub.h"

namespace vexon {

CEbookEpub::CEbookEpub() = default;
CEbookEpub::~CEbookEpub() = default;

CMetaData* CEbookEpub::GetBookMeta() { return &m_MetaData; }

int32_t CEbookEpub::Compress(const std::string& outPath, const std::string& workFolder,
                             CMetaData* meta, bool vertical) {
  CEpub writer;
  writer.SetLogger(m_pLogger);
  writer.m_strWorkDir = AddTrailingSlash(workFolder);

  auto add = [&writer](const std::string& name, std::string data, uint16_t method) {
    ZipEntry e;
    e.m_nMethod = method;
    e.m_strName = name;
    e.m_strData = std::move(data);
    writer.m_Entries.push_back(std::move(e));
  };
  std::string name;
  std::string text = CEpubBase::MakeMimetype(&name);
  add(name, text, 0);
  text = CEpubBase::MakeContainerXml(&name, "OEBPS/content.opf");
  add(name, text, 8);

  PrintLine("Creating Opf File");
  writer.SetRtl(vertical);
  text = writer.MakeOpf(meta, workFolder, &name);
  if (text.empty()) return kErrEpubWriterEmptyOpf;
  add(name, text, 8);

  PrintLine("Creating Ncx File");
  text = writer.MakeNcx(meta, &name);
  add(name, text, 8);

  // Text files deflated, resources (mostly compressed images and fonts) stored.
  // A file with content is read only as it is written; one that seems to have none is read here (as
  // a name may be found URL-decoded) and left out when it has none.
  for (const CEpubBase::PackageFile& f : writer.CollectPackageFiles(*meta, workFolder, true)) {
    std::string content;
    if (IsFileMissingOrEmpty(f.diskPath)) {
      content = ReadWholeFile(f.diskPath);
      if (content.empty()) continue;
    }
    add("OEBPS/" + f.entryPath, std::move(content), f.isText ? 8 : 0);
    if (writer.m_Entries.back().m_strData.empty()) writer.m_Entries.back().m_strDiskPath = f.diskPath;
  }

  PrintLine("Processed 95%");
  PrintLine("Creating Epub Output");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Compress IN...");
  std::vector<ZipEntry> entries;
  entries.swap(writer.m_Entries);
  int32_t rc = writer.Compress(outPath, std::move(entries), false, true);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Compress OUT...");
  return rc;
}

}  // namespace vexon
