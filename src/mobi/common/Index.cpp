/*
 * Reads the INDX records of an index and leaves the decoding of single entries to subclasses.
 * ParseIndexHeader has to run first, because the control byte count, tag lists and ORDT map it
 * stores decide how later entries are read. ParseIndexEntries then cuts a record into entries by
 * its IDXT offsets and passes each usable one to the virtual GetItemOne, whose overrides use
 * ReadEntryHead and ReadIndexValue on it.
 */
#include "mobi/common/Index.h"

#include <algorithm>
#include <limits>

#include "Core/Logger.h"
#include "Core/ResultCode.h"

using vexon::ByteCursor;

namespace {

// Offsets inside an INDX record.
constexpr uint64_t kIdxtOffsetField = 20;
constexpr uint64_t kCountField = 24;
constexpr uint64_t kEncodingField = 28;
constexpr uint64_t kCncxCountField = 52;
constexpr uint64_t kOrdtCountField = 168;
constexpr uint64_t kOrdt2OffsetField = 176;
constexpr uint64_t kTagxOffsetField = 180;
constexpr uint32_t kOrdtEncoding = 65002;
// Five groups of 7 bits give 35 bits, the fewest whole groups that cover a 32-bit value.
constexpr int kMaxVarintBytes = 5;

bool HasMagic(ByteCursor& c, uint64_t offset, std::string_view magic) {
  return c.has(offset, magic.size()) && c.bytesAt(offset, magic.size()) == magic;
}

}  // namespace

bool ReadForwardVarint(ByteCursor& cursor, uint32_t* value) {
  uint64_t v = 0;
  *value = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    if (cursor.atEnd() || !cursor.ok()) return false;
    const uint8_t b = cursor.u8();
    // Bytes 0x02 0x85 give 2, then 2 << 7 | 5 = 261, and bit 7 of the second byte ends the number.
    v = (v << 7) | (b & 0x7F);
    // The sum is kept in 64 bits so that a fifth group cannot wrap before this test sees it.
    if (v > std::numeric_limits<uint32_t>::max()) {
      *value = std::numeric_limits<uint32_t>::max();
      return false;
    }
    *value = static_cast<uint32_t>(v);
    if (b & 0x80) return true;
  }
  return false;
}

bool ReadIndexValue(ByteCursor& cursor, int32_t* value) {
  uint32_t v = 0;
  if (!ReadForwardVarint(cursor, &v) || v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    *value = -1;
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

// "ab0012x7" gives 12: leading zeros add nothing and the first non-digit after the number ends it.
// The cap is tested after each digit, so the 64-bit sum cannot overflow.
int32_t DecimalFromFirstDigit(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] < '0' || text[i] > '9')) ++i;
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(v);
}

void CIndex::GetItemOne(const uint8_t*, size_t) {}

// Both counts stay 0 unless the whole header is accepted. The ORDT map and control byte count are
// stored along the way, so a refused header may already have replaced them.
int32_t CIndex::ParseIndexHeader(std::string_view record, uint32_t* entryRecords,
                                 uint32_t* cncxRecords) {
  *entryRecords = 0;
  *cncxRecords = 0;
  ByteCursor c(record);
  if (!HasMagic(c, 0, "INDX")) return vexon::kErrMobiNcxRecord;
  const uint32_t tagxOffset = c.u32beAt(kTagxOffsetField);
  if (!c.ok() || tagxOffset > record.size()) return vexon::kErrMobiNcxRecord;

  const uint32_t entries = c.u32beAt(kCountField);
  const uint32_t cncx = c.u32beAt(kCncxCountField);
  const uint32_t encoding = c.u32beAt(kEncodingField);
  const uint32_t ordtCount = c.u32beAt(kOrdtCountField);
  const uint32_t ordtOffset = c.u32beAt(kOrdt2OffsetField);
  if (!c.ok()) return vexon::kErrMobiNcxRecord;

  m_strOrdt.clear();
  if (ordtOffset > 0 && encoding == kOrdtEncoding && HasMagic(c, ordtOffset, "ORDT")) {
    // Only the entries that lie inside the record are taken.
    const uint64_t first = uint64_t{ordtOffset} + 4;
    // The magic test has shown that the record reaches at least to first, so the subtraction
    // cannot wrap.
    const uint64_t fit = (record.size() - first) / 2;
    const uint64_t count = ordtCount < fit ? ordtCount : fit;
    m_strOrdt.reserve(static_cast<size_t>(count));
    // Each map entry takes two bytes and only the second is kept: with the ORDT at 200, first is
    // 204 and bytes 205, 207, 209 are taken.
    for (uint64_t i = 0; i < count; ++i) m_strOrdt.push_back(static_cast<char>(c.u8At(first + 1 + 2 * i)));
  }

  if (!HasMagic(c, tagxOffset, "TAGX")) return vexon::kErrMobiNcxRecord;
  const uint32_t blockLength = c.u32beAt(uint64_t{tagxOffset} + 4);
  const uint32_t controlBytes = c.u32beAt(uint64_t{tagxOffset} + 8);
  if (!c.ok()) return vexon::kErrMobiNcxRecord;
  if (controlBytes != 1 && controlBytes != 2) return vexon::kErrControlBytesCount;
  m_nControlBytes = static_cast<int32_t>(controlBytes);

  // The block length includes the 12 bytes before the rows, so 32 means (32 - 12) / 4 = 5 rows; a
  // length below 12 counts as no rows instead of wrapping.
  const uint64_t rows = blockLength >= 12 ? (uint64_t{blockLength} - 12) / 4 : 0;
  ByteCursor table = c.sub(uint64_t{tagxOffset} + 12, rows * 4);
  if (!table.ok()) return vexon::kErrMobiNcxRecord;

  m_FirstTags.clear();
  m_SecondTags.clear();
  std::vector<IndexTag>* list = &m_FirstTags;
  for (uint64_t i = 0; i < rows && list; ++i) {
    IndexTag tag;
    tag.nTag = table.u8();
    tag.nValuesPerEntry = table.u8();
    tag.nMask = table.u8();
    tag.nEndFlag = table.u8();
    if (tag.nEndFlag == 1) {
      // An end row closes the current list. With two control bytes the first end row switches to
      // the second list; otherwise the null pointer stops the loop and later rows are ignored.
      list = (list == &m_FirstTags && controlBytes == 2) ? &m_SecondTags : nullptr;
      continue;
    }
    list->push_back(tag);
  }
  *entryRecords = entries;
  *cncxRecords = cncx;
  return 0;
}

int32_t CIndex::ParseIndexEntries(std::string_view record) {
  ByteCursor c(record);
  if (!HasMagic(c, 0, "INDX")) return vexon::kErrMobiNcxRecord;
  const uint32_t idxtOffset = c.u32beAt(kIdxtOffsetField);
  const uint32_t count = c.u32beAt(kCountField);
  if (!c.ok() || !HasMagic(c, idxtOffset, "IDXT")) return vexon::kErrMobiNcxRecord;
  if (count == 0) return 0;

  // The IDXT must hold one offset per entry inside the record.
  ByteCursor idxt = c.sub(uint64_t{idxtOffset} + 4, uint64_t{count} * 2);
  if (!idxt.ok()) return vexon::kErrMobiNcxRecord;

  int32_t result = 0;
  uint32_t start = idxt.u16be();
  for (uint32_t i = 0; i < count; ++i) {
    // The last entry has no following offset, so it ends where the IDXT begins.
    const uint32_t end = (i + 1 < count) ? idxt.u16be() : idxtOffset;
    // Entries lie between their offset and the next one, before the IDXT block.
    if (start < end && end <= idxtOffset) {
      GetItemOne(reinterpret_cast<const uint8_t*>(record.data()) + start, end - start);
    } else {
      // A bad range skips only this entry. The walk goes on, so the caller can get an error code
      // although other entries were delivered.
      result = vexon::kErrMobiNcxRecord;
    }
    start = end;
  }
  return result;
}

size_t CIndex::CountIndexEntries(std::string_view record) {
  ByteCursor c(record);
  if (!HasMagic(c, 0, "INDX")) return 0;
  const uint32_t idxtOffset = c.u32beAt(kIdxtOffsetField);
  const uint32_t count = c.u32beAt(kCountField);
  if (!c.ok() || !HasMagic(c, idxtOffset, "IDXT") || !c.has(uint64_t{idxtOffset} + 4, uint64_t{count} * 2))
    return 0;
  // A count of 1000 with the IDXT at 300 gives 100, which keeps an inflated count from causing a
  // huge reservation.
  return std::min<size_t>(count, idxtOffset / 3);
}

std::string CIndex::DecodeEntryName(const uint8_t* name, size_t length) const {
  std::string out(reinterpret_cast<const char*>(name), length);
  if (!m_strOrdt.empty()) {
    for (char& ch : out) {
      const size_t index = static_cast<uint8_t>(ch);
      if (index < m_strOrdt.size()) ch = m_strOrdt[index];
    }
  }
  return out;
}

bool CIndex::ReadEntryHead(ByteCursor& entry, std::string* name, uint8_t* control1,
                           uint8_t* control2) const {
  const uint8_t n = entry.u8();
  // The length byte and the name must both fit, hence >= and not >.
  if (!entry.ok() || n == 0 || n >= entry.size()) return false;
  std::string_view bytes = entry.bytes(n);
  *control1 = entry.u8();
  *control2 = m_nControlBytes == 2 ? entry.u8() : 0;
  // With n = 3 in a 4-byte entry the name fits but no control byte is left, which shows only here.
  if (!entry.ok()) return false;
  *name = DecodeEntryName(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

void CIndex::LogControlByteError(const char* file, int line, const char* function,
                                 const char* text) const {
  if (!m_pLogger) return;
  m_pLogger->Write(vexon::CLogger::kLevelError, "[%s:%d][%s] %s\r\n please send the book to %s, thanks!\r\n",
                   vexon::LogSourceName(file).c_str(), line, function, text, vexon::kSupportAddress);
}
