#include "epub/EbookHtmlz.h"

namespace vexon {

CEbookHtmlz::CEbookHtmlz() = default;
CEbookHtmlz::~CEbookHtmlz() = default;

CMetaData* CEbookHtmlz::GetBookMeta() { return &m_MetaData; }

}  // namespace vexon
