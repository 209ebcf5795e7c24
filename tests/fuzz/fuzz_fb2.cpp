// Fuzzes the FictionBook 2 reader: encoding declaration, XML parse, tree walk, Base64 binaries and
// the metadata read; the walk in pieces of a large book.
#include <cstdint>
#include <string>

#include "Core/FileUtil.h"
#include "FuzzParseHere.h"
#include "FuzzScratch.h"
#include "fb2/EbookFb2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzsupport::ScratchRun run("fuzz_fb2_");
  const std::string& folder = run.Folder();
  const std::string book = run.WriteInput("book.fb2", data, size);
  if (book.empty()) return 0;
  {
    vexon::CEbookFb2 reader;
    reader.m_pParse = &fuzzsupport::ParseHere();
    vexon::GetMetaParams params;
    params.m_strTempDir = folder;
    const std::string cover = folder + "cover.bin";
    params.m_pszCoverImage = cover.c_str();
    reader.GetMetaData(book, params);
    reader.GetBookMeta()->ToJson();
  }
  {
    vexon::CEbookFb2 reader;
    reader.m_pParse = &fuzzsupport::ParseHere();
    vexon::ConvertInputParams params;
    params.m_strTempDir = vexon::EnsureFolder(folder + "work/");
    reader.Convert_Input(book, params);
  }
  {
    // Small books are parsed whole: the walk in pieces is also made with pieces of a few bytes.
    vexon::CEbookFb2 reader;
    reader.m_pParse = &fuzzsupport::ParseHere();
    std::string text(reinterpret_cast<const char*>(data), size);
    reader.WalkInPieces(vexon::EnsureFolder(folder + "pieces/"), book, text, 1 + size % 61);
  }
  return 0;
}
