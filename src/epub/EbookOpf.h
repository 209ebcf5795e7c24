// An OPF folder: the package file with its text and resource files.
#pragma once

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEbookOpf : public CEbook {
 public:
  CEbookOpf();
  ~CEbookOpf() override;

  CMetaData* GetBookMeta() override;

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
