// Fuzzes the MOBI container reader: PalmDB header, record 0, EXTH, text decompression (PalmDOC,
// HUFF/CDIC, trailing entries), resource records and the metadata read.
#include <cstdint>
#include <string>

#include "FuzzScratch.h"
#include "mobi/common/EbookMobiFrame.h"

namespace {


void Unpack(vexon::CMobiHeader& part, const std::string& folder) {
  if (part.UnpackTextRecord(folder) == 0) part.UnpackAllRecord(folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each run unpacks into a folder of its own, removed afterwards.
  const fuzzsupport::ScratchRun run("fuzz_mobi_");
  const std::string& folder = run.Folder();
  const std::string book = run.WriteInput("book.mobi", data, size);
  if (book.empty()) return 0;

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
