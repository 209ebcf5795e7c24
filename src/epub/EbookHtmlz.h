// HTMLZ books: a ZIP of one HTML file, its resources and an OPF.
#pragma once

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEbookHtmlz : public CEbook {
 public:
  CEbookHtmlz();
  ~CEbookHtmlz() override;

  CMetaData* GetBookMeta() override;

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
