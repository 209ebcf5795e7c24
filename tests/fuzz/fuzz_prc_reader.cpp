// Fuzzes the MOBI 6 markup reader: the input is the decompressed text of a KF7 part; it is cut at
// page breaks, its filepos links and recindex images resolved and its parts written as XHTML files.
#include <cstdint>
#include <string>

#include "Core/MetaData.h"
#include "FuzzScratch.h"
#include "mobi/common/EbookPrc.h"
#include "mobi/common/MOBIHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzsupport::ScratchRun run("fuzz_prc_");
  const std::string& folder = run.Folder();
  if (folder.empty()) return 0;

  vexon::CMobiHeader header;
  header.m_ResourceNames[0] = "images/00001.jpg";
  header.m_ResourceNames[2] = "images/00003.gif";
  header.m_MetaData.m_nCoverIndex = size % 3 == 0 ? 0 : -1;
  header.m_MetaData.m_bCp1252 = size % 2 == 0;
  for (int i = 0; i < 4; ++i) {
    vexon::TocEntry toc;
    toc.m_strLabel = "entry";
    toc.m_nPos = static_cast<int32_t>(size * i / 4);
    header.m_MetaData.m_NvPointList.push_back(toc);
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  vexon::CEbookPrc prc(&header, folder);
  prc.MakeFileListToMetaData(text);
  return 0;
}
