// An EPUB archive: the package writer with the filter of internal metadata items, and the archive
// the EPUB reader and the metadata writer open.
#pragma once

#include <set>
#include <string>

#include "epub/EpubBase.h"

namespace vexon {

class CParseService;

class CEpub : public CEpubBase {
 public:
  CEpub();
  ~CEpub() override;

  // Erases every item whose key is one of m_FilterKeys (exact match).
  void FilterMetadata(CMetaData* meta) override;

  // Opens the book (a damaged archive is repaired on a copy in the working folder; the book itself is
  // never changed) and returns the text of the OPF that container.xml names, and its path.
  int32_t GetOpfXml(const std::string& path, std::string& opfText, std::string& opfPath);

  CParseService* m_pParse = nullptr;   // the job's parse service, not owned
  std::string m_strOpfEntry;            // OPF path inside the archive (set by the reader)
  std::set<std::string> m_FilterKeys;  // items that never reach an OPF written here
};

}  // namespace vexon
