// Fuzz target: collecting an HTML book (links, resources, heading ids and contents) into a work
// folder. The input is the start document of a small book folder; nothing may appear beside the book
// and work folders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "FuzzScratch.h"
#include "ebook/HtmlParse/HtmlBookCollector.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  const fuzzsupport::ScratchRun run("fuzz_html_book.");
  const std::string& top = run.Folder();
  if (top.empty() || vexon::EnsureFolder(top + "book/sub/").empty()) return 0;
  vexon::WriteStringToFile(top + "book/sub/next.html",
                           "<html><body><h2>Next</h2><a href='../start.html'>s</a>"
                           "<img src='../pic.png'></body></html>");
  vexon::WriteStringToFile(top + "book/pic.png", "png");
  vexon::WriteStringToFile(top + "secret.png", "secret");
  vexon::WriteStringToFile(top + "book/start.html", std::string(reinterpret_cast<const char*>(data), size));
  std::error_code ec;
  vexon::CMetaData book;
  vexon::CHtmlBookCollector collector;
  collector.GetHtmlList(book, top + "book/start.html", top + "work/");
  for (const auto& e : fs::directory_iterator(top, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "book" && name != "work" && name != "secret.png") std::abort();
  }
  if (fs::exists(top + "work/secret.png")) std::abort();
  return 0;
}
