#include "epub/EbookOpf.h"

namespace vexon {

CEbookOpf::CEbookOpf() = default;
CEbookOpf::~CEbookOpf() = default;

CMetaData* CEbookOpf::GetBookMeta() { return &m_MetaData; }

}  // namespace vexon
