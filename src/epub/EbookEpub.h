// EPUB books (and paths without extension).
#pragma once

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

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
