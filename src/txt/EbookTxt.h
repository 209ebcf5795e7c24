// Plain text books.
//
// Input: a text file of any charset becomes one XHTML file, "content.html", in the work folder, titled
// from the first 600 bytes (the first "<...>" or 《...》 runs) or else from the file name. Output: one
// UTF-8 text file, a header of the book's metadata and the producer line, then the text of every
// XHTML file of the book with images shown as " [image ... file=...] " placeholders.
#pragma once

#include <memory>
#include <string>

#include "Core/Ebook.h"
#include "Core/MetaData.h"
#include "ebook/HtmlParse/HtmlParse.h"

namespace vexon {

class CEbookTxt : public CEbook {
 public:
  CEbookTxt();
  ~CEbookTxt() override;

  // Title from the start of the file into the "title" item (no reset, no file-name fallback).
  int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params) override;
  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params) override;
  CMetaData* GetBookMeta() override;

  int32_t ParseTxt(const std::string& inputPath, const std::string& workFolder);
  // The XHTML document for a UTF-8 text; title and text are escaped here.
  std::string TxtToHtml(const std::string& text, const std::string& title);
  // The tree that parsing TxtToHtml's document (as the writers parse the work folder's pages) gives,
  // built from the text without that parse; null for a text whose parse it does not foresee (such a
  // page is parsed as usual).
  static std::unique_ptr<HtmlDoc> TxtToTree(const std::string& text, const std::string& title);
  // Candidates of "<([^<>]+)>|《([^《》]+)》" over the bytes, each new one followed by "_", the last
  // "_" dropped. A linear scanner (no regular-expression engine over book text).
  static std::string GetTitleFromText(const std::string& text);
  static void WriteTxtHead(const MetaItems& items, std::string& text);
  // Plain text of node's children: p ends with two line ends, br gives one, img a placeholder.
  void ParseHtmlContent(HtmlNode* node, std::string& text);

 protected:
  CMetaData m_MetaData;
  CHtmlParse m_HtmlParse;
};

}  // namespace vexon
