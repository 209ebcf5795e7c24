// PDF books, read and written through two outside programs in the program folder: "pdftohtml" turns
// the PDF into one HTML file in the work folder, which the HTML format then reads; "cov" turns the
// book's pages, with the style sheet "fix.css" beside it, into the output PDF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class HtmlNode;

class CEbookPdf : public CEbook {
 public:
  // How long one outside program may run before it is stopped.
  static constexpr int kDefaultToolSeconds = 900;
  // A parameter text longer than this passes the later pages joined into one file.
  static constexpr size_t kMaxParamText = 10240;
  // The end of the outside program's messages kept for the log.
  static constexpr size_t kMaxToolMessage = 4096;

  CEbookPdf();
  ~CEbookPdf() override;

  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  // 0 when a PDF was written; kErrPdfOutput when the output is missing, empty or not a PDF;
  // kErrPdfToolTimeout when "cov" was stopped.
  int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params) override;
  CMetaData* GetBookMeta() override;

  int32_t ParsePdf(const std::string& bookPath, const ConvertInputParams& params);
  // Erases every occurrence of the work folder's text from the HTML file and writes it back.
  int32_t FixPdfHtml(const std::string& htmlPath, const std::string& workFolder);
  int32_t ConvertToPdf(const std::string& outPath, const ConvertOutputParams& params);
  // The arguments after the extra options: the style-sheet option, the pages (renamed to .html and
  // with their SVG pictures as img elements) and, last, the output path. A page that could not be
  // written leaves its code in m_nWriteFailure.
  std::vector<std::string> GetCmdParam(const std::string& outPath, const ConvertOutputParams& params);
  // A cover page for the book's cover image in front of its pages (none when the cover is a page).
  void AddCoverPage(const std::string& workFolder, CMetaData* book);
  // Rewrites an XHTML file with SerializeSvgAsImg; a file that does not parse stays as it is.
  void SvgToImg(const std::string& path);
  static std::string SerializeSvgAsImg(HtmlNode* node);

  // The option text split into words at blanks, tabs and line ends.
  static std::vector<std::string> SplitOptions(const std::string& text);
  // Length of the arguments written as one command line: each in double quotes, a blank between.
  static size_t ParamTextLength(const std::vector<std::string>& args);

  int m_nToolSeconds = kDefaultToolSeconds;
  int32_t m_nWriteFailure = 0;  // the first page of GetCmdParam that could not be written

 protected:
  std::string m_strHtmlName;  // "pdfTohtml_N" and, once the program has run, ".html"
  CMetaData m_MetaData;
};

}  // namespace vexon
