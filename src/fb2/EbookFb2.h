// FictionBook 2 books (input only).
#pragma once

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEbookFb2 : public CEbook {
 public:
  CEbookFb2();
  ~CEbookFb2() override;

  CMetaData* GetBookMeta() override;

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
