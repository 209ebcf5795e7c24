/*
 * Looks up CNCX strings, first by the record and position packed into the offset, then by a
 * running base that persists between calls. That state only moves forward, which is why lookups
 * have to follow entry order.
 */
#include "mobi/common/IndexCncx.h"

#include "Core/ByteCursor.h"
#include "mobi/common/Index.h"

using vexon::ByteCursor;

CCncxResolver::Read CCncxResolver::ReadStringAt(const std::string& record, uint64_t position,
                                                CncxKind kind, std::string* out) {
  ByteCursor c(record);
  c.seek(position);
  uint32_t length = 0;
  if (!ReadForwardVarint(c, &length) || length == 0) return Read::kBadLength;
  if (kind == CncxKind::kLabel && length >= record.size()) return Read::kBadLength;
  if (length > c.remaining()) return Read::kNotFound;
  *out = c.str(length);
  return Read::kFound;
}

bool CCncxResolver::Resolve(int32_t offset, CncxKind kind, std::string* out) {
  out->clear();
  if (offset < 0) return false;

  // Offset 0x00010020 names record 1, position 32.
  const uint32_t recordIndex = static_cast<uint32_t>(offset) >> 16;
  const uint32_t position = static_cast<uint32_t>(offset) & 0xFFFF;
  if (recordIndex < m_Records.size() && position < m_Records[recordIndex].size()) {
    return ReadStringAt(m_Records[recordIndex], position, kind, out) == Read::kFound;
  }

  // Running base: each record continues where the previous one ended.
  while (m_nCurrent < m_Records.size()) {
    const std::string& record = m_Records[m_nCurrent];
    const int64_t at = int64_t{offset} - m_nBase;
    if (at < 0 || at >= static_cast<int64_t>(record.size())) {
      // Making this offset the new base puts it at position 0 of the next record.
      m_nBase = offset;
      ++m_nCurrent;
      continue;
    }
    const Read read = ReadStringAt(record, static_cast<uint64_t>(at), kind, out);
    // Only a zero or unreadable length moves a text on; one that runs past the record's end fails
    // without moving the base.
    if (read == Read::kBadLength && kind == CncxKind::kText) {
      m_nBase = offset;
      ++m_nCurrent;
      continue;
    }
    return read == Read::kFound;
  }
  return false;
}
