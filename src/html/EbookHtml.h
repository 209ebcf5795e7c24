// HTML books: one HTML file and the documents, style sheets and resources it links, read into the
// work folder; written as an HTML folder whose first document takes the output file's name.
#pragma once

#include <cstdint>
#include <string>

#include "Core/Ebook.h"
#include "Core/MetaData.h"
#include "ebook/HtmlParse/HtmlBookCollector.h"

namespace vexon {

class CEbookHtml : public CEbook {
 public:
  CEbookHtml();
  ~CEbookHtml() override;

  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  // Convert_Input of the document relPath below bookFolder: the book's paths are relative to bookFolder
  // (so "../" references from relPath's own folder stay in the book while they stay in bookFolder).
  int32_t Convert_InputIn(const std::string& bookFolder, const std::string& relPath,
                          const ConvertInputParams& params);
  int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params) override;
  CMetaData* GetBookMeta() override;

  // Running table-of-contents number, carried from one Convert_Input to the next by callers that read
  // several HTML files into one book.
  int GetTocCount() const { return m_HtmlParse.GetTocCount(); }
  void SetTocCount(int count) { m_HtmlParse.SetTocCount(count); }

  // Writes data to base/relPath, creating the folders on the way. relPath must stay inside base.
  int32_t WriteToFolder(const std::string& base, const std::string& relPath, const std::string& data);

  // Copies the book's documents and resources from the work folder to outFolder (ending with '/' or
  // empty); the first document is written under outName.
  int32_t MoveFileToOutputPath(const std::string& workDir, const std::string& outFolder, CMetaData* book,
                               const std::string& outName);

  CMetaData m_MetaData;
  CHtmlBookCollector m_HtmlParse;

 private:
  void FillSourceList();
  void FillHtmlList();
};

// The text of the document at docPath (a book path) with every href and src that leads to the book path
// renamedPath pointing at newName in the same folder instead; anchors and queries stay.
std::string RewriteLinksToRenamedFile(const std::string& text, const std::string& docPath,
                                      const std::string& renamedPath, const std::string& newName);

}  // namespace vexon
