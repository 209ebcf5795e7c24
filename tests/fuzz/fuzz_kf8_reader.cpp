// Fuzzes the whole reading of a MOBI-family book into the work folder: container, text, resources,
// index records and the KF8 markup reader (skeletons, fragments, flows, links, table of contents).
// Every page the reader kept its tree for must parse back to exactly that tree: a difference aborts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "FuzzScratch.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/ParseService.h"
#include "mobi/common/EbookMobiFrame.h"

// Debian's HTML Tidy keeps a few nodes of some damaged documents after its document is released;
// that leak lies inside the library, not in the reader fuzzed here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtidy.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzsupport::ScratchRun run("fuzz_kf8_");
  const std::string& folder = run.Folder();
  const std::string book = run.WriteInput("book.azw3", data, size);
  if (book.empty()) return 0;
  bool mismatch = false;
  vexon::ParseServiceOptions options;
  options.onHandOnTaken = [&](const std::string&, bool same) { mismatch = mismatch || !same; };
  vexon::CParseService service(options);
  vexon::CEbookMobiFrame frame;
  frame.m_pParse = &service;
  vexon::ConvertInputParams params;
  params.m_strTempDir = vexon::EnsureFolder(folder + "work/");
  params.m_nOutFormat = vexon::kFormatTxt;
  if (frame.Convert_Input(book, params) == 0) {
    if (const vexon::CMetaData* meta = frame.GetBookMeta()) {
      const std::string content = meta->GetContentDirectory(params.m_strTempDir);
      for (const std::string& page : meta->m_HtmlList) {
        const std::string text = vexon::ReadWholeFile(content + page);
        service.TakeHandedOn(page, text.c_str(), false, true);
      }
    }
  }
  if (mismatch) abort();
  return 0;
}
