// Fuzz target: reading an OPF folder. The input is split at "\x00\x01" into a package document, an
// NCX and a page, written into a book folder beside a file that is no part of the book; then the
// folder is read into a work folder and its metadata and cover are read. Nothing may be written
// outside the work folder, and the outside file must never reach it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "FuzzScratch.h"
#include "epub/EbookOpf.h"

namespace fs = std::filesystem;

namespace {

const char* const kSecret = "SECRET-OUTSIDE-THE-BOOK";

std::string Part(const std::string& text, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    const size_t cut = text.find(std::string("\x00\x01", 2), start);
    if (cut == std::string::npos) return std::string();
    start = cut + 2;
  }
  const size_t end = text.find(std::string("\x00\x01", 2), start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    names.insert(it->path().string());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const fuzzsupport::ScratchRun run("fuzz_opf_folder.");
  const std::string& top = run.Folder();
  if (top.empty()) return 0;
  const std::string book = top + "book/";
  static std::set<std::string> bookFiles;
  static bool ready = false;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string ncx = Part(text, 1), page = Part(text, 2);
  if (ncx.empty())
    ncx = "<ncx><navMap><navPoint><navLabel><text>One</text></navLabel><content src='page.xhtml#a'/>"
          "</navPoint></navMap></ncx>";
  if (page.empty()) page = "<html><body><h1 id='a'>One</h1><img src='i.png'/><img src='../secret.png'/></body></html>";
  vexon::EnsureFolder(book + "Text");
  vexon::WriteStringToFile(top + "secret.png", kSecret);
  vexon::WriteStringToFile(book + "content.opf", Part(text, 0));
  vexon::WriteStringToFile(book + "toc.ncx", ncx);
  vexon::WriteStringToFile(book + "page.xhtml", page);
  vexon::WriteStringToFile(book + "Text/ch01.xhtml", page);
  vexon::WriteStringToFile(book + "i.png", "\x89PNG\r\n\x1a\n");
  vexon::WriteStringToFile(book + "f.ttf", "font");
  if (!ready) {
    bookFiles = Listing(book);
    ready = true;
  }

  {
    vexon::CEbookOpf reader;
    vexon::ConvertInputParams params;
    params.m_strTempDir = top + "work/";
    reader.Convert_Input(book + "content.opf", params);
  }
  {
    vexon::CEbookOpf reader;
    vexon::GetMetaParams params;
    params.m_strTempDir = top + "work/";
    const std::string cover = top + "cover.out";
    params.m_pszCoverImage = cover.c_str();
    reader.GetMetaData(book + "content.opf", params);
    if (fs::exists(cover) && vexon::ReadWholeFile(cover) == kSecret) std::abort();
  }

  std::error_code ec;
  for (const auto& e : fs::directory_iterator(top, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "book" && name != "work" && name != "secret.png" && name != "cover.out") std::abort();
  }
  if (Listing(book) != bookFiles) std::abort();
  for (const std::string& path : Listing(top + "work"))
    if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == std::string(kSecret).size() &&
        vexon::ReadWholeFile(path) == kSecret)
      std::abort();
  return 0;
}
