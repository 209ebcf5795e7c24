#include "fb2/EbookFb2.h"

namespace vexon {

CEbookFb2::CEbookFb2() = default;
CEbookFb2::~CEbookFb2() = default;

CMetaData* CEbookFb2::GetBookMeta() { return &m_MetaData; }

}  // namespace vexon
