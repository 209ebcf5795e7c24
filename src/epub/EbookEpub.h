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

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
