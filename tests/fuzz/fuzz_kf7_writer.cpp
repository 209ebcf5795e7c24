// Fuzz target: the MOBI 6 writer over hostile pages. The input becomes two XHTML files (cut at the
// first form feed) beside a picture; a table of contents and a guide point into them. The files are
// written as a KF7 file, whose text, NCX index and pictures our reader then reads back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "FuzzScratch.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/common/EbookPrc.h"
#include "mobi/write/MobiWriter.h"

namespace {

vexon::TocEntry Toc(const char* label, const char* href, int32_t parent) {
  vexon::TocEntry e;
  e.m_strLabel = label;
  e.m_strHref = href;
  e.m_nParent = parent;
  e.m_nLevel = parent < 0 ? 0 : 1;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8 * 1024) return 0;  // deeper nesting only makes the parser slower
  const std::string input(reinterpret_cast<const char*>(data), size);
  const fuzzsupport::ScratchRun run("vexon-fuzz-kf7w-");
  const std::string& dir = run.Folder();
  if (dir.empty()) return 0;
  const std::string content = dir + "content/";
  vexon::EnsureFolder(content + "text/");
  vexon::EnsureFolder(content + "images/");
  const size_t cut = input.find('\f');
  vexon::WriteStringToFile(content + "text/a.html", input.substr(0, cut));
  vexon::WriteStringToFile(content + "text/b.html", cut == std::string::npos ? std::string() : input.substr(cut + 1));
  vexon::WriteStringToFile(content + "images/p.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'p') + "IEND");

  vexon::CMetaData book;
  book.SetItem("title", "Fuzz");
  book.SetItem("coverimage", "images/p.png");
  book.m_HtmlList = {"text/a.html", "text/b.html", "../outside.html", "text/a.html"};
  book.m_NvPointList = {Toc("One", "text/a.html", -1), Toc("Inner", "text/a.html#x", 0), Toc("Two", "text/b.html#y", -1),
                        Toc("Gone", "../outside.html", 2)};
  book.m_NvPointList[0].m_nFirstChild = book.m_NvPointList[0].m_nLastChild = 1;
  vexon::GuideEntry guide;
  guide.m_strType = "text";
  guide.m_strTitle = "Start";
  guide.m_strHref = "text/b.html#x";
  book.m_GuideList.push_back(guide);

  vexon::CEbookMobiFrame writer;
  writer.m_nFormat = vexon::kFormatPrc;
  vexon::ConvertOutputParams out;
  out.m_pBookMeta = &book;
  out.m_strTempDir = content;
  const std::string file = dir + "book.prc";
  if (writer.Convert_Output(file, out) != 0) return 0;

  vexon::CEbookMobiFrame reader;
  vexon::ConvertInputParams in;
  in.m_strTempDir = dir + "back/";
  vexon::EnsureFolder(in.m_strTempDir);
  in.m_nOutFormat = vexon::kFormatEpub;
  reader.Convert_Input(file, in);
  reader.GetBookMeta();
  return 0;
}
