/*
 * Tells a book's format from its first three bytes alone; a file that cannot be opened or read
 * that far gets the same code as a foreign one.
 */
#include "mobi/read/EbookTpz.h"

#include "Core/File.h"
#include "Core/ResultCode.h"

namespace vexon {

CEbookTpz::CEbookTpz() = default;
CEbookTpz::~CEbookTpz() = default;

int32_t CEbookTpz::GetMetaData(const std::string& bookPath, const GetMetaParams&) {
  CFile file;
  char magic[3];
  if (file.Open(bookPath, false, false) == kResultOk && file.ReadExact(magic, 3) == kResultOk &&
      magic[0] == 'T' && magic[1] == 'P' && magic[2] == 'Z')
    return kDrmKindleTpz;
  return kErrNotSupport;
}

}  // namespace vexon
