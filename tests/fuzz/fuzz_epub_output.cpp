// Fuzz target: the text-file steps of EPUB output over one hostile page: the strict XHTML repair, the
// cleaned serialisers and the cutter (with a large copy of the page so that it is cut, and a small one that links into it).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "FuzzScratch.h"
#include "ebook/HtmlParse/CutHtml.h"
#include "ebook/HtmlParse/HtmlCleanSerialize.h"
#include "ebook/HtmlParse/HtmlParse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16 * 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  const fuzzsupport::ScratchRun run("vexon-fuzz-epubout-");
  const std::string& dir = run.Folder();
  if (dir.empty() || vexon::EnsureFolder(dir + "Text/").empty()) return 0;
  {
    vexon::CHtmlParse parse;
    if (parse.Init(text, false, true) == 0 && parse.GetTidyDoc()) {
      vexon::RepairForStrictXhtml(parse.GetTidyDoc(), parse.GetTidyDoc()->Root());
      std::string out;
      vexon::SerializeCleaned(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out, dir, "Text/");
      bool added = false;
      out = vexon::SerializeWithCssLink(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), "../V.css", added);
      out.clear();
      vexon::SerializeDropXmlLang(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out);
    }
  }
  // The page repeated past the smallest cut size, inside one body.
  std::string big = "<html><head><title>t</title></head><body><div id=\"top\">";
  while (big.size() < 60 * 1024) big += text.empty() ? std::string("<p>x</p>") : text;
  big += "</div><p id=\"end\">end</p></body></html>";
  vexon::WriteStringToFile(dir + "Text/big.html", big);
  vexon::WriteStringToFile(dir + "Text/page.html", "<html><body><p><a href=\"big.html#end\">e</a>" + text + "</p></body></html>");
  vexon::CMetaData book;
  book.m_HtmlList = {"Text/page.html", "Text/big.html", "../x.html", "Text/big.html"};
  vexon::TocEntry toc;
  toc.m_strHref = "Text/big.html#top";
  book.m_NvPointList.push_back(toc);
  vexon::CCutHtml cut;
  cut.SetCutSize(51200);
  cut.CutHtmlFiles(dir, &book);
  return 0;
}
