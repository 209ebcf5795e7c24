// The JSON listing: an OPF folder beside the output file, and the file itself listing the book's
// metadata and the paths of its text files (output only).
#pragma once

#include "epub/EbookOpf.h"

namespace vexon {

class CEbookJson : public CEbookOpf {
 public:
  CEbookJson();
  ~CEbookJson() override;

  // Reading and the metadata operations are those of CEbook ("Not Support!").
  int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params) override;
  int32_t SetMetaData(const std::string& bookPath, const SetMetaParams& params) override;
  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  // The book's files, "content.opf" and "toc.ncx" into the output file's folder, then the listing
  // {"MetaData":"<metadata JSON text>","HtmlList":["<folder>/<text file>",...]}.
  int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params) override;
};

}  // namespace vexon
