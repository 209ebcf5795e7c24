// HTML books: one HTML file and the files it links.
#pragma once

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEbookHtml : public CEbook {
 public:
  CEbookHtml();
  ~CEbookHtml() override;

  CMetaData* GetBookMeta() override;

 protected:
  CMetaData m_MetaData;
};

}  // namespace vexon
