// Kindle Topaz books: recognised only, so that they are reported as protected.
#pragma once

#include "Core/Ebook.h"

namespace vexon {

class CEbookTpz : public CEbook {
 public:
  CEbookTpz();
  ~CEbookTpz() override;

  // kDrmKindleTpz when the file starts with "TPZ", else kErrNotSupport.
  int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params) override;
};

}  // namespace vexon
