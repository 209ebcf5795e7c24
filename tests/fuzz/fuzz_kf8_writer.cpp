// Fuzzes the KF8 writer: one hostile XHTML page (and a large page made of copies of it, so that
// elements are split into fragments) written as an AZW3 book, which our own reader must read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "FuzzScratch.h"
#include "mobi/common/EbookMobiFrame.h"

// Debian's HTML Tidy keeps a few nodes of some damaged documents after its document is released;
// that leak lies inside the library, not in the writer fuzzed here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtidy.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  const fuzzsupport::ScratchRun run("fuzz_kf8w_");
  const std::string& folder = run.Folder();
  if (folder.empty()) return 0;
  const std::string page(reinterpret_cast<const char*>(data), size);
  const std::string content = vexon::EnsureFolder(folder + "in/");
  vexon::EnsureFolder(content + "Text/");
  vexon::WriteStringToFile(content + "Text/page.xhtml", page);
  std::string big = "<html><head><title>big</title><style>p{color:red}</style></head><body><div id=\"top\">";
  while (big.size() < 20 * 1024) big += page.empty() ? std::string("<p>x</p>") : page;
  big += "</div><p id=\"end\"><a href=\"page.xhtml#a\">a</a></p></body></html>";
  vexon::WriteStringToFile(content + "Text/big.xhtml", big);
  vexon::WriteStringToFile(content + "Text/style.css", "p { background: url(../pic.png) } b { x: url(#g) }");

  vexon::CMetaData book;
  book.m_HtmlList = {"Text/page.xhtml", "Text/big.xhtml", "Text/page.xhtml"};
  for (const char* href : {"Text/big.xhtml#top", "Text/page.xhtml#a", "Text/missing.xhtml", "Text/big.xhtml#end"}) {
    vexon::TocEntry entry;
    entry.m_strHref = href;
    entry.m_strLabel = href;
    book.m_NvPointList.push_back(entry);
  }
  book.m_NvPointList[1].m_nParent = 0;
  book.m_NvPointList[0].m_nFirstChild = book.m_NvPointList[0].m_nLastChild = 1;
  vexon::GuideEntry guide;
  guide.m_strType = "text";
  guide.m_strHref = "Text/page.xhtml";
  book.m_GuideList.push_back(guide);
  book.SetItem("title", "fuzz");

  const std::string azw3 = folder + "out.azw3";
  int32_t written = 0;
  {
    vexon::CEbookMobiFrame out;
    out.m_nFormat = vexon::kFormatAzw3;
    vexon::ConvertOutputParams params;
    params.m_pBookMeta = &book;
    params.m_strTempDir = content;
    params.m_strOutParam = size % 2 ? "{\"outparam_bookverticalmode\":\"1\"}" : "";
    written = out.Convert_Output(azw3, params);
  }
  if (written != 0) return 0;
  vexon::CEbookMobiFrame in;
  vexon::ConvertInputParams params;
  params.m_strTempDir = vexon::EnsureFolder(folder + "back/");
  params.m_nOutFormat = vexon::kFormatTxt;
  // A book the writer finished is one the reader takes.
  if (in.Convert_Input(azw3, params) != 0) std::abort();
  if (in.GetBookMeta()->m_HtmlList.empty()) std::abort();
  return 0;
}
