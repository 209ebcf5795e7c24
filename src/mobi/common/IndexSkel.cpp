#include "mobi/common/IndexSkel.h"

using vexon::ByteCursor;

void CSkelIndex::GetItemOne(const uint8_t* entry, size_t length) {
  ByteCursor c(entry, length);
  std::string name;
  uint8_t control = 0;
  uint8_t control2 = 0;
  if (!ReadEntryHead(c, &name, &control, &control2)) return;
  if (control != 10) {
    LogControlByteError(__FILE__, __LINE__, "CSkelIndex::GetItemOne", "Skel ControlByte != 10");
    return;
  }
  // Values: chunk count twice, then start offset and length (twice; the copy is not read).
  SkelIndexEntry item;
  int32_t copy = 0;
  if (!ReadIndexValue(c, &item.nChunkCount) || !ReadIndexValue(c, &copy) ||
      !ReadIndexValue(c, &item.nStartOffset) || !ReadIndexValue(c, &item.nLength)) {
    return;
  }
  item.nSkelNumber = DecimalFromFirstDigit(name);
  m_Entries.push_back(std::move(item));
}
