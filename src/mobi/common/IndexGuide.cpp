/*
 * Decodes guide entries into m_Entries; the entry's name is the reference type, and an entry with
 * another control byte or an unreadable value is dropped.
 */
#include "mobi/common/IndexGuide.h"

using vexon::ByteCursor;

void CGuideIndex::GetItemOne(const uint8_t* entry, size_t length) {
  ByteCursor c(entry, length);
  GuideIndexEntry item;
  uint8_t control = 0;
  uint8_t control2 = 0;
  if (!ReadEntryHead(c, &item.strType, &control, &control2)) return;
  if (control != 3) {
    LogControlByteError(__FILE__, __LINE__, "CGuideIndex::GetItemOne", "Guide ControlByte != 3");
    return;
  }
  if (!ReadIndexValue(c, &item.nCncxOffset) || !ReadIndexValue(c, &item.nFid) ||
      !ReadIndexValue(c, &item.nOff)) {
    return;
  }
  m_Entries.push_back(std::move(item));
}
