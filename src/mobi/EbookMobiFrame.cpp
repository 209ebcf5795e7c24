/*
 * Hands out a pointer to a book model the object owns.
 */
#include "mobi/EbookMobiFrame.h"

namespace vexon {

CEbookMobiFrame::CEbookMobiFrame() = default;
CEbookMobiFrame::~CEbookMobiFrame() = default;

CMetaData* CEbookMobiFrame::GetBookMeta() { return &m_MetaData; }

}  // namespace vexon
