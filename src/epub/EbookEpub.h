// EPUB books (and paths without extension).
#pragma once

#include <string>

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEbookEpub : public CEbook {
 public:
  CEbookEpub();
  ~CEbookEpub() override;

  CMetaData* GetBookMeta() override;

  // Writes the EPUB archive of the book model and the files in the work folder to outPath: stored
  // "mimetype" first, then container.xml, the package document, the NCX, the text files and the
  // resources. vertical makes the spine read right to left.
  int32_t Compress(const std::string& outPath, const std::string& workFolder, CMetaData* meta,
                   bool vertical);

  // EPUB output (EbookEpubWrite.cpp): the producer items, the options of params.m_strOutParam
  // (language, vertical writing, cutting of large text files), every text file re-tidied, then the
  // archive.
  int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params) override;
  // Every value of "outparam_epubsetlanguage" becomes a "language" value, and the text files lose the
  // xml:lang attribute of their html element. 0, or 0x09000004.
  int32_t FixEpubLanguage(const std::string& optionJson, CMetaData* book, const std::string& workFolder);
  int32_t DropFileXmlLang(CMetaData* book, const std::string& listPath, const std::string& workFolder);
  // With "outparam_bookverticalmode": "VerticalMode.css" in the content folder, listed as a resource
  // and linked from every text file; *vertical becomes true.
  int32_t SetVerticalMode(const std::string& optionJson, CMetaData* book, const std::string& workFolder,
                          bool* vertical);
  int32_t WriteVerticalCss(const std::string& contentFolder, std::string* fileName);
  static std::string MakeRelativeHref(const std::string& listPath, const std::string& opfFolder,
                                      const std::string& fileName);
  int32_t AddCssLinkToFile(CMetaData* book, const std::string& listPath, const std::string& workFolder,
                           const std::string& cssHref);
  // Every text file parsed and written back through the cleaned serialiser.
  int32_t SetOutXhtmlForIbooks(CMetaData* book, const std::string& workFolder);

  // The vertical writing style sheet, exactly as written.
  static const char* const kVerticalModeCss;

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
