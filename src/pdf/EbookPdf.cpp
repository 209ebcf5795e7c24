#include "pdf/EbookPdf.h"

namespace vexon {

CEbookPdf::CEbookPdf() = default;
CEbookPdf::~CEbookPdf() = default;

CMetaData* CEbookPdf::GetBookMeta() { return &m_MetaData; }

}  // namespace vexon
