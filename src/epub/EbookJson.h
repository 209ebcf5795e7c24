// The JSON listing: an OPF folder beside the output file, and the file itself listing the book's
// metadata and the paths of its text files (output only).
#pragma once

#include "epub/EbookOpf.h"

namespace vexon {

class CEbookJson : public CEbookOpf {
 public:
  CEbookJson();
  ~CEbookJson() override;
};

}  // namespace vexon
