#include "html/EbookHtml.h"

namespace vexon {

CEbookHtml::CEbookHtml() = default;
CEbookHtml::~CEbookHtml() = default;

CMetaData* CEbookHtml::GetBookMeta() { return &m_MetaData; }

}  // namespace vexon
