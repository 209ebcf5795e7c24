#include "epub/EbookEpub.h"

namespace vexon {

CEbookEpub::CEbookEpub() = default;
CEbookEpub::~CEbookEpub() = default;

CMetaData* CEbookEpub::GetBookMeta() { return &m_MetaData; }

}  // namespace vexon
