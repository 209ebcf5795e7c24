// Fuzzes the MOBI metadata rewrite: record 0 and the EXTH block of each part rebuilt, a cover and
// thumbnail replaced or inserted, and the book replaced. A failed rewrite must leave the book byte
// for byte; a successful one must open again with the new title and the same parts.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "FuzzScratch.h"
#include "mobi/common/EbookMobiFrame.h"

namespace {

// A small PNG-looking image for the cover and thumbnail.
std::string ImageBytes(size_t size) {
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
  png.resize(size, '\x42');
  return png;
}

bool HasTitle(vexon::CMobiHeader& part, const std::string& title) {
  std::string value;
  return part.m_MetaData.GetItem("title", value) == 0 && value == title;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzsupport::ScratchRun run("fuzz_mobi_meta_");
  const std::string& folder = run.Folder();
  const std::string book = run.WriteInput("book.mobi", data, size);
  if (book.empty()) return 0;
  const std::string original(reinterpret_cast<const char*>(data), size);

  // The first byte lies in the database name, which the reader ignores: it picks what changes.
  const uint8_t mode = size > 0 ? data[0] : 0;
  vexon::CMetaData meta;
  const std::string title = (mode & 1) ? "T" : "A Somewhat Longer Title For The Rewritten Book";
  meta.SetItem("title", title);
  meta.SetItem("creator", "Ann Lee & Bo Sun");
  if (mode & 2) meta.SetItem("description", std::string(1500, 'd'));
  if (mode & 4) {
    vexon::WriteStringToFile(folder + "cover.png", ImageBytes(300));
    meta.SetItem("coverimage", folder + "cover.png");
  }
  if (mode & 8) {
    vexon::WriteStringToFile(folder + "thumb.png", ImageBytes(100));
    meta.SetItem("thumbimage", folder + "thumb.png");
  }

  bool joined = false;
  {
    vexon::CEbookMobiFrame probe;
    if (probe.OpenContainer(book) == 0) joined = probe.HasKf8Part();
  }
  vexon::SetMetaParams params;
  params.m_strTempDir = vexon::EnsureFolder(folder + "work/");
  params.m_pNewMeta = &meta;
  int32_t result;
  {
    vexon::CEbookMobiFrame frame;
    result = frame.SetMetaData(book, params);
  }
  if (result != 0) {
    if (vexon::ReadWholeFile(book) != original) std::abort();  // a failure changed the book
    return 0;
  }
  vexon::CEbookMobiFrame check;
  if (check.OpenContainer(book) != 0) std::abort();  // the rewritten book does not open
  if (check.HasKf8Part() != joined) std::abort();     // a part was lost or appeared
  if (!HasTitle(check.m_MobiHeader, title)) std::abort();
  if (joined && !HasTitle(check.m_MobiHeaderKF8, title)) std::abort();
  return 0;
}
