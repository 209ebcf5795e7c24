/*
 * The base class answers every book operation with kErrNotSupport and has no book model, so a
 * format class overrides just the operations it can carry out.
 */
#include "Core/Ebook.h"

#include "Core/ResultCode.h"

namespace vexon {

CEbook::~CEbook() = default;

int32_t CEbook::GetMetaData(const std::string&, const GetMetaParams&) { return kErrNotSupport; }
int32_t CEbook::SetMetaData(const std::string&, const SetMetaParams&) { return kErrNotSupport; }
int32_t CEbook::Convert_Input(const std::string&, const ConvertInputParams&) { return kErrNotSupport; }
int32_t CEbook::Convert_Output(const std::string&, const ConvertOutputParams&) { return kErrNotSupport; }
CMetaData* CEbook::GetBookMeta() { return nullptr; }

}  // namespace vexon
