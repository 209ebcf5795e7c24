// HTMLZ books: a ZIP of HTML files, their resources and an OPF package document (no container file).
// Read into the work folder (Convert_Input) and for their metadata and cover (GetMetaData); writing
// HTMLZ and rewriting its metadata are not supported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/MetaData.h"
#include "epub/EpubBase.h"

namespace vexon {

class CParseOpf;

class CEbookHtmlz : public CEbook, public CEpubBase {
 public:
  CEbookHtmlz();
  ~CEbookHtmlz() override;

  int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params) override;
  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  CMetaData* GetBookMeta() override;
  void FilterMetadata(CMetaData* meta) override;

  // Text-file and resource lists from the OPF; the OPF with an NCX item and toc="ncx" added is
  // returned in editedOpf. A package without manifest or spine lists the archive's HTML files as
  // text files and its other files as resources, and keeps its OPF as it is.
  int32_t GetHtmlList(std::string opfText, const std::string& workFolder, std::string& editedOpf);
  // Archive name of the first entry whose extension is ".opf" (ignoring case); "" when none.
  std::string FindOpfEntry() const;
  // Loads the OPF; an element that breaks the parse has its start and end tags escaped, then the
  // text is loaded again.
  int32_t ParseHtmlzOpf(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk);

  std::vector<std::string> m_SpineIdrefs;
  CMetaData m_MetaData;
  std::string m_strOpfName;

 private:
  // Opens the book, repairing a damaged archive into a copy in workFolder; the opening code on failure.
  int32_t OpenBook(const std::string& bookPath, const std::string& workFolder);
  void ListArchiveFiles();
  void ConfineFileLists();
};

}  // namespace vexon
