/*
 * Decodes table-of-contents entries by the tag lists taken from the index header, so
 * ParseIndexHeader must have run before. An entry with a readable head is added even if its values
 * break off, and fields not read keep their defaults.
 */
#include "mobi/common/IndexNcx.h"

using vexon::ByteCursor;

void CNcxIndexMobi::GetItemOne(const uint8_t* entry, size_t length) {
  ByteCursor c(entry, length);
  NcxIndexEntry item;
  uint8_t control1 = 0;
  uint8_t control2 = 0;
  if (!ReadEntryHead(c, &item.strName, &control1, &control2)) return;
  ReadTags(c, m_FirstTags, control1, &item);
  if (m_nControlBytes == 2) ReadTags(c, m_SecondTags, control2, &item);
  m_Entries.push_back(std::move(item));
}

void CNcxIndexMobi::ReadTags(ByteCursor& c, const std::vector<IndexTag>& tags, uint8_t control,
                             NcxIndexEntry* out) const {
  for (const IndexTag& tag : tags) {
    // A row has a value only if its mask shares a bit with the control byte: control 0x05 takes
    // masks 0x01 and 0x04 and passes over 0x02.
    if ((tag.nMask & control) == 0) continue;
    // A value that cannot be read ends the entry's values; what was read before it stays.
    int32_t value = -1;
    if (!ReadIndexValue(c, &value)) return;
    switch (tag.nTag) {
      case 1: out->nPos = value; break;
      case 2: out->nLength = value; break;
      case 3: out->nCncxOffset = value; break;
      case 4: out->nDepth = value; break;
      case 21: out->nParent = value; break;
      case 22: out->nFirstChild = value; break;
      case 23: out->nLastChild = value; break;
      case 6: {
        int32_t off = -1;
        // Fid and off are stored together, so a missing second value leaves both at -1.
        if (!ReadIndexValue(c, &off)) return;
        out->nFid = value;
        out->nOff = off;
        break;
      }
      default: break;
    }
  }
}
