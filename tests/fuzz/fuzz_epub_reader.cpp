// The EPUB reader over a small archive made from the input: container.xml, the OPF, an NCX and one
// page (the input's pieces, separated by two NUL bytes). The archive lives in a scratch folder in
// memory; the reader finds the rootfile, loads the OPF, lists manifest and spine, checks for DRM,
// unpacks and reads the NCX (Convert_Input), then reads the metadata and cover (GetMetaData).
// Aborts when anything is written outside the work folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/FileUtil.h"
#include "Core/Zip.h"
#include "FuzzScratch.h"
#include "epub/EbookEpub.h"

using namespace vexon;

namespace {

std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() < 3) {
    const size_t sep = text.find(std::string("\0\0", 2), start);
    if (sep == std::string::npos) break;
    out.push_back(text.substr(start, sep - start));
    start = sep + 2;
  }
  out.push_back(text.substr(start));
  out.resize(4);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const fuzzsupport::ScratchRun run("vexon-fuzz-epubin-");
  const std::string& root = run.Folder();
  const std::string jail = root + "jail/";
  const std::string work = jail + "a/work/";
  if (root.empty() || EnsureFolder(work).empty()) return 0;

  const std::vector<std::string> p = Pieces(std::string(reinterpret_cast<const char*>(data), size));
  const char* names[] = {"META-INF/container.xml", "OEBPS/content.opf", "OEBPS/toc.ncx", "OEBPS/c1.xhtml"};
  std::vector<ZipEntry> entries;
  ZipEntry mimetype;
  mimetype.m_strName = "mimetype";
  mimetype.m_strData = "application/epub+zip";
  entries.push_back(mimetype);
  for (size_t i = 0; i < 4; ++i) {
    ZipEntry e;
    e.m_nMethod = 8;
    e.m_strName = names[i];
    e.m_strData = p[i];
    entries.push_back(e);
  }
  const std::string book = root + "book.epub";
  CZip writer;
  if (writer.Compress(book, entries, false, false) != 0) return 0;

  {
    CEbookEpub epub;
    ConvertInputParams params;
    params.m_strTempDir = work;
    epub.Convert_Input(book, params);
  }
  {
    CEbookEpub epub;
    GetMetaParams params;
    params.m_strTempDir = work;
    const std::string cover = jail + "a/cover.img";
    params.m_pszCoverImage = cover.c_str();
    epub.GetMetaData(book, params);
  }
  // Only the work folder and the cover file may have been written.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(jail, ec)) {
    const std::string path = entry.path().string();
    if (path.rfind(work, 0) == 0 || path + "/" == work || path == jail + "a" || path == jail + "a/cover.img")
      continue;
    std::abort();
  }
  return 0;
}
