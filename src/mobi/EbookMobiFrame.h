// MOBI-family containers: MOBI, PRC, AZW, AZW3 and AZW4.
#pragma once

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEbookMobiFrame : public CEbook {
 public:
  CEbookMobiFrame();
  ~CEbookMobiFrame() override;

  CMetaData* GetBookMeta() override;

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
