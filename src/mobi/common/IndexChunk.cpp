/*
 * Decodes chunk index entries into m_Entries, adding an entry only when its control byte is 0x0F
 * and all five values could be read.
 */
#include "mobi/common/IndexChunk.h"

using vexon::ByteCursor;

void CChunkIndex::GetItemOne(const uint8_t* entry, size_t length) {
  ByteCursor c(entry, length);
  std::string name;
  uint8_t control = 0;
  uint8_t control2 = 0;
  if (!ReadEntryHead(c, &name, &control, &control2)) return;
  if (control != 0x0F) {
    LogControlByteError(__FILE__, __LINE__, "CChunkIndex::GetItemOne", "Skel ControlByte != 0x0f");
    return;
  }
  ChunkIndexEntry item;
  if (!ReadIndexValue(c, &item.nCncxOffset) || !ReadIndexValue(c, &item.nFileNumber) ||
      !ReadIndexValue(c, &item.nSequence) || !ReadIndexValue(c, &item.nStartOffset) ||
      !ReadIndexValue(c, &item.nLength)) {
    return;
  }
  // The insert position is not among the values; a name of "0000001500" gives 1500.
  item.nInsertPos = DecimalFromFirstDigit(name);
  m_Entries.push_back(std::move(item));
}
