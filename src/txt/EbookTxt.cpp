#include "txt/EbookTxt.h"

namespace vexon {

CEbookTxt::CEbookTxt() = default;
CEbookTxt::~CEbookTxt() = default;

CMetaData* CEbookTxt::GetBookMeta() { return &m_MetaData; }

}  // namespace vexon
