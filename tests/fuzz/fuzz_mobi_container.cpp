// Fuzzes the MOBI container reader: PalmDB header, record 0, EXTH, text decompression (PalmDOC,
// HUFF/CDIC, trailing entries), resource records and the metadata read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Core/FileUtil.h"
#include "FuzzScratch.h"
#include "mobi/common/EbookMobiFrame.h"

namespace {

std::string ScratchFolder() { return fuzzsupport::ScratchFolder("fuzz_mobi_"); }

void Unpack(vexon::CMobiHeader& part, const std::string& folder) {
  if (part.UnpackTextRecord(folder) == 0) part.UnpackAllRecord(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each run unpacks into a folder of its own, removed afterwards.
  const std::string folder = vexon::EnsureFolder(ScratchFolder() + "run/");
  if (folder.empty()) return 0;
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{folder};
  const std::string book = folder + "book.mobi";
  if (vexon::WriteWholeFile(book, data, static_cast<int32_t>(size)) != 0) return 0;

  {
    vexon::CEbookMobiFrame frame;
    vexon::GetMetaParams params;
    params.m_strTempDir = folder;
    const std::string cover = folder + "cover.bin";
    params.m_pszCoverImage = cover.c_str();
    frame.GetMetaData(book, params);
    if (vexon::CMetaData* meta = frame.GetBookMeta()) meta->ToJson();
  }
  {
    vexon::CEbookMobiFrame frame;
    const int32_t result = frame.OpenContainer(book);
    if (result == 0 || result == vexon::kNoticeAzw4Pdf) {
      Unpack(frame.m_MobiHeader, folder);
      if (frame.HasKf8Part()) Unpack(frame.m_MobiHeaderKF8, folder);
      std::string fdst;
      frame.m_MobiHeader.ReadFdst(fdst);
      frame.m_MobiHeader.DropNonImageCover();
    }
  }
  return 0;
}
