// PDF books, read and written through outside programs.
#pragma once

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEbookPdf : public CEbook {
 public:
  CEbookPdf();
  ~CEbookPdf() override;

  CMetaData* GetBookMeta() override;

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
