// Fuzz target: collecting an HTML book (links, resources, heading ids and contents) into a work
// folder. The input is the start document of a small book folder; nothing may appear beside the book
// and work folders.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "ebook/HtmlParse/HtmlBookCollector.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  static const std::string top = "/tmp/fuzz_html_book." + std::to_string(getpid()) + "/";
  static bool ready = false;
  if (!ready) {
    fs::create_directories(top + "book/sub");
    vexon::WriteStringToFile(top + "book/sub/next.html",
                             "<html><body><h2>Next</h2><a href='../start.html'>s</a>"
                             "<img src='../pic.png'></body></html>");
    vexon::WriteStringToFile(top + "book/pic.png", "png");
    vexon::WriteStringToFile(top + "secret.png", "secret");
    ready = true;
  }
  std::error_code ec;
  fs::remove_all(top + "work", ec);
  vexon::WriteStringToFile(top + "book/start.html", std::string(reinterpret_cast<const char*>(data), size));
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
