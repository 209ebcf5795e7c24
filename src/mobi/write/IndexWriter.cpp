// The writer side of CIndex: entries into blocks, blocks into INDX records, texts into CNCX records.
#include <cstdio>
#include <limits>

#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "mobi/common/Index.h"
#include "mobi/common/IndexChunk.h"
#include "mobi/common/IndexGuide.h"
#include "mobi/common/IndexNcx.h"
#include "mobi/common/IndexSkel.h"

namespace {

// Each INDX record starts with a zero-filled header of this size. Entry offsets in the IDXT lists
// are counted from the start of the record, so they include it.
constexpr size_t kHeaderLength = 192;
constexpr uint32_t kUtf8Encoding = 65001;
constexpr int32_t kMaxCncxRecords = 0x8000;  // record << 16 must stay a positive int32

// Overwrites four bytes in place: the string must already reach at + 4, unlike the Append
// functions, which grow it.
void PutBe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

void AppendBe16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
  s.push_back(static_cast<char>(v & 0xFF));
}

void AppendBe32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The shift that brings a count to the lowest bit of its mask: 12 (binary 1100) gives 2. A zero
// mask returns early because the loop would not end.
int TrailingZeros(uint8_t mask) {
  if (mask == 0) return 0;
  int n = 0;
  while (!(mask & 1)) {
    mask = static_cast<uint8_t>(mask >> 1);
    ++n;
  }
  return n;
}

bool IsContinuation(char c) { return (static_cast<uint8_t>(c) & 0xC0) == 0x80; }

// Zero padding to ten digits makes the text order of non-negative numbers equal to their numeric
// order: 123 becomes "0000000123".
std::string InsertPosName(int32_t value) {
  char name[24];
  snprintf(name, sizeof name, "%010d", value);
  return name;
}

}  // namespace

// Splits the value into 7-bit groups and writes the highest group first. The last byte carries
// 0x80 as the end mark: 300 gives groups 0x2C and 0x02, written as 02 AC. Five groups hold 35
// bits, enough for a uint32_t, and zero still gives one byte, 80.
void AppendForwardVarint(std::string& out, uint32_t value) {
  char groups[5];
  int n = 0;
  do {
    groups[n++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  groups[0] = static_cast<char>(groups[0] | 0x80);
  while (n > 0) out.push_back(groups[--n]);
}

// The bit test works as a remainder only when n is a power of two.
void PadToMultiple(std::string& bytes, size_t n) {
  while (bytes.size() & (n - 1)) bytes.push_back('\0');
}

// text[cut] is the first byte to be dropped. While it is a continuation byte the cut would split a
// character, so it moves back: "aé" is three bytes, and a limit of 2 leaves "a".
std::string CutUtf8Bytes(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t cut = maxBytes;
  while (cut > 0 && IsContinuation(text[cut])) --cut;
  return text.substr(0, cut);
}

// Counts the bytes that start a character and cuts where character number maxChars + 1 begins, so
// the bytes of the last kept character stay together.
std::string CutUtf8Chars(const std::string& text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuation(text[i])) continue;
    if (chars == maxChars) return text.substr(0, i);
    ++chars;
  }
  return text;
}

// For each row, the number of value groups in an entry goes into the bits of that row's mask. The
// skeleton rows have two groups each under masks 3 and 12, giving 2 + 8 = 10. A row without values
// per entry is skipped to avoid a division by zero.
uint8_t CIndex::ControlByte(const std::vector<TagRow>& rows) {
  unsigned control = 0;
  for (const TagRow& row : rows) {
    if (row.nValuesPerEntry == 0) continue;
    const unsigned count = static_cast<unsigned>(row.nWritten / row.nValuesPerEntry);
    control |= (count << TrailingZeros(row.nMask)) & row.nMask;
  }
  return static_cast<uint8_t>(control);
}

// Must run before the first AddCncxString or AddEntry of an index, as it drops the texts, blocks
// and overflow mark of the previous one. The single empty block gives even an index without
// entries one entry record.
void CIndex::StartWriting() {
  m_strTagx.clear();
  m_IndxRecords.clear();
  m_CncxRecords.clear();
  m_strCncxFilling.clear();
  m_CncxOffsets.clear();
  m_bCncxOverflow = false;
  m_Blocks.assign(1, IndexBlock());
}

// Returns where the text lies in the CNCX records: record number in the high 16 bits, position
// within the record in the low 16, so position 10 of record 1 is 65546. The text is capped before
// the lookup, so equal texts, and texts that differ only past the cap, share one offset.
int32_t CIndex::AddCncxString(const std::string& text) {
  const std::string capped = CutUtf8Chars(text, kMaxCncxChars);
  const auto found = m_CncxOffsets.find(capped);
  if (found != m_CncxOffsets.end()) return found->second;

  std::string item;
  AppendForwardVarint(item, static_cast<uint32_t>(capped.size()));
  item += capped;
  // A text does not span records. When it would reach the limit the current record is closed
  // first, but an empty record takes the text whatever its size, so no empty record is stored.
  if (m_strCncxFilling.size() + item.size() >= kCncxLimit && !m_strCncxFilling.empty()) {
    m_CncxRecords.push_back(std::move(m_strCncxFilling));
    m_strCncxFilling.clear();
  }
  const size_t record = m_CncxRecords.size();
  // Callers don't check for -1. The mark set here makes FinishIndex refuse the whole index.
  if (record >= static_cast<size_t>(kMaxCncxRecords)) {
    m_bCncxOverflow = true;
    return -1;
  }
  const int32_t offset = static_cast<int32_t>((record << 16) | m_strCncxFilling.size());
  m_strCncxFilling += item;
  m_CncxOffsets.emplace(capped, offset);
  return offset;
}

// A negative value is logged and written as 0 rather than left out: the control byte has already
// announced how many values follow, and a missing one would shift the rest.
void CIndex::AppendValue(std::string& entry, int32_t value) const {
  if (value < 0) {
    if (m_pLogger) m_pLogger->Write(vexon::CLogger::kLevelError, "Error::Value: %d\r\n", value);
    value = 0;
  }
  AppendForwardVarint(entry, static_cast<uint32_t>(value));
}

// An entry starts with a length byte, the name and the control byte, and its values follow. The
// name is cut first so that the length byte matches the bytes written.
std::string CIndex::EntryHead(const std::string& name, uint8_t control) {
  const std::string cut = CutUtf8Bytes(name, kMaxNameBytes);
  std::string entry(1, static_cast<char>(cut.size()));
  entry += cut;
  entry.push_back(static_cast<char>(control));
  return entry;
}

// Entries stay in the order they are added; nothing is sorted here. The size test counts the
// entry's own two-byte IDXT offset, and a block without entries accepts an entry of any size, so
// an oversized one doesn't open block after block.
void CIndex::AddEntry(const std::string& name, std::string entry) {
  if (m_Blocks.empty()) m_Blocks.emplace_back();
  IndexBlock* block = &m_Blocks.back();
  if (block->strData.size() + entry.size() + block->strIdxt.size() + 2 > kBlockLimit && block->nCount > 0) {
    m_Blocks.emplace_back();
    block = &m_Blocks.back();
  }
  ++block->nCount;
  // Taken before the entry is appended, so the offset names its first byte: the first entry of a
  // block gets 192.
  AppendBe16(block->strIdxt, static_cast<uint32_t>(kHeaderLength + block->strData.size()));
  block->strData += entry;
  // Cut to the same limit as in EntryHead, so the name in the header record equals the one in the
  // entry.
  block->strLastName = CutUtf8Bytes(name, kMaxNameBytes);
}

// The length covers the table plus 12 bytes for the magic, the length itself and the control byte
// count: two rows and the end row make 12 + 12 = 24. The end row is recognised by the 1 in its
// fourth byte, which is 0 in the other rows.
void CIndex::MakeTagx(const std::vector<TagRow>& rows) {
  std::string table;
  for (const TagRow& row : rows) {
    table.push_back(static_cast<char>(row.nTag));
    table.push_back(static_cast<char>(row.nValuesPerEntry));
    table.push_back(static_cast<char>(row.nMask));
    table.push_back('\0');
  }
  table += std::string("\0\0\0\x01", 4);
  m_strTagx += "TAGX";
  AppendBe32(m_strTagx, static_cast<uint32_t>(table.size() + 12));
  AppendBe32(m_strTagx, 1);
  m_strTagx += table;
}

// Makes one INDX record per block and, in the same pass, the header record's entries with each
// block's last name and count. The header needs the totals, so it is built last but stored first.
// m_IndxRecords changes only after both size checks have passed.
int32_t CIndex::AssembleIndxRecords() {
  std::vector<std::string> entryRecords;
  std::string headerEntries;
  std::string headerIdxt;
  uint64_t totalEntries = 0;
  for (const IndexBlock& block : m_Blocks) {
    // Offsets and counts are 16-bit fields; the block limit keeps them inside, this keeps it so.
    const uint64_t idxtOffset = kHeaderLength + block.strData.size() + 3;
    if (idxtOffset + 4 + block.strIdxt.size() > 0xFFFF || block.nCount < 0 || block.nCount > 0xFFFF)
      return vexon::kErrMobiTooLarge;
    std::string record(kHeaderLength, '\0');
    record.replace(0, 4, "INDX");
    PutBe32(record, 4, kHeaderLength);
    PutBe32(record, 12, 1);
    record += block.strData;
    PadToMultiple(record, 4);
    // The size after padding is where the IDXT mark is about to be appended, so this must come
    // between the two steps.
    PutBe32(record, 20, static_cast<uint32_t>(record.size()));
    PutBe32(record, 24, static_cast<uint32_t>(block.nCount));
    for (size_t i = 28; i < 36; ++i) record[i] = '\xFF';
    record += "IDXT";
    record += block.strIdxt;
    PadToMultiple(record, 4);
    entryRecords.push_back(std::move(record));

    // The header record has the TAGX table between its header and its entries, so its offsets
    // include both: with a 24-byte table the first entry lies at 216.
    AppendBe16(headerIdxt, static_cast<uint32_t>(kHeaderLength + m_strTagx.size() + headerEntries.size()));
    headerEntries.push_back(static_cast<char>(block.strLastName.size()));
    headerEntries += block.strLastName;
    AppendBe16(headerEntries, static_cast<uint32_t>(block.nCount));
    totalEntries += static_cast<uint64_t>(block.nCount);
  }
  if (kHeaderLength + m_strTagx.size() + headerEntries.size() + 4 + headerIdxt.size() + 3 > 0xFFFF ||
      totalEntries > std::numeric_limits<uint32_t>::max())
    return vexon::kErrMobiTooLarge;

  std::string header(kHeaderLength, '\0');
  header.replace(0, 4, "INDX");
  PutBe32(header, 4, kHeaderLength);
  PutBe32(header, 16, 2);
  // Field 24 counts entry records here, while in an entry record it counts entries.
  // LastIndexRecord adds this field and field 52 to the header's record number to find where an
  // index ends.
  PutBe32(header, 24, static_cast<uint32_t>(entryRecords.size()));
  PutBe32(header, 28, kUtf8Encoding);
  PutBe32(header, 32, 0xFFFFFFFF);
  PutBe32(header, 36, static_cast<uint32_t>(totalEntries));
  PutBe32(header, 52, static_cast<uint32_t>(m_CncxRecords.size()));
  PutBe32(header, 180, kHeaderLength);
  header += m_strTagx;
  header += headerEntries;
  PadToMultiple(header, 4);
  PutBe32(header, 20, static_cast<uint32_t>(header.size()));
  header += "IDXT";
  header += headerIdxt;
  PadToMultiple(header, 4);

  m_IndxRecords.clear();
  m_IndxRecords.push_back(std::move(header));
  for (std::string& record : entryRecords) m_IndxRecords.push_back(std::move(record));
  return 0;
}

// The record being filled must be closed before AssembleIndxRecords, which writes the number of
// CNCX records into the header. Padding only adds bytes at the end of a record, so offsets already
// handed out stay valid. The final order is header record, entry records, CNCX records.
int32_t CIndex::FinishIndex(const std::vector<TagRow>& rows) {
  if (m_bCncxOverflow) return vexon::kErrMobiTooLarge;
  if (!m_strCncxFilling.empty()) {
    m_CncxRecords.push_back(std::move(m_strCncxFilling));
    m_strCncxFilling.clear();
  }
  for (std::string& record : m_CncxRecords) PadToMultiple(record, 4);
  MakeTagx(rows);
  const int32_t rc = AssembleIndxRecords();
  if (rc != 0) {
    m_IndxRecords.clear();
    return rc;
  }
  for (const std::string& record : m_CncxRecords) m_IndxRecords.push_back(record);
  return 0;
}

// The texts are stored first, so each entry can carry its offset. Entries here have the same set
// of values, so one control byte, 1 + 2 + 4 + 8 = 15, serves them all. The values must be appended
// in the order of the rows.
int32_t CChunkIndex::MakeChunkRecords(const std::vector<ChunkIndexEntry>& table) {
  StartWriting();
  std::vector<int32_t> offsets;
  offsets.reserve(table.size());
  for (const ChunkIndexEntry& e : table) offsets.push_back(AddCncxString(e.strSelector));
  const std::vector<TagRow> rows = {{2, 1, 1, 1}, {3, 1, 2, 1}, {4, 1, 4, 1}, {6, 2, 8, 2}};
  const uint8_t control = ControlByte(rows);
  for (size_t i = 0; i < table.size(); ++i) {
    const ChunkIndexEntry& e = table[i];
    const std::string name = InsertPosName(e.nInsertPos);
    std::string entry = EntryHead(name, control);
    AppendValue(entry, offsets[i]);
    AppendValue(entry, e.nFileNumber);
    AppendValue(entry, e.nSequence);
    AppendValue(entry, e.nStartOffset);
    AppendValue(entry, e.nLength);
    AddEntry(name, std::move(entry));
  }
  return FinishIndex(rows);
}

// The rows announce one value twice and one pair twice, so the chunk count and the start and
// length pair are each appended two times. Dropping a repeat would contradict the control byte,
// which is 10.
int32_t CSkelIndex::MakeSkelRecords(const std::vector<SkelIndexEntry>& table) {
  StartWriting();
  const std::vector<TagRow> rows = {{1, 1, 3, 2}, {6, 2, 12, 4}};
  const uint8_t control = ControlByte(rows);
  for (const SkelIndexEntry& e : table) {
    std::string name = e.strName;
    if (name.empty()) name = "SKEL" + InsertPosName(e.nSkelNumber);
    std::string entry = EntryHead(name, control);
    AppendValue(entry, e.nChunkCount);
    AppendValue(entry, e.nChunkCount);
    AppendValue(entry, e.nStartOffset);
    AppendValue(entry, e.nLength);
    AppendValue(entry, e.nStartOffset);
    AppendValue(entry, e.nLength);
    AddEntry(name, std::move(entry));
  }
  return FinishIndex(rows);
}

// Also writes each title's CNCX offset back into the caller's table.
int32_t CGuideIndex::MakeGuideRecords(std::vector<GuideIndexEntry>* table) {
  StartWriting();
  for (GuideIndexEntry& e : *table) e.nCncxOffset = AddCncxString(e.strTitle);
  const std::vector<TagRow> rows = {{1, 1, 1, 1}, {6, 2, 2, 2}};
  const uint8_t control = ControlByte(rows);
  for (const GuideIndexEntry& e : *table) {
    std::string entry = EntryHead(e.strType, control);
    AppendValue(entry, e.nCncxOffset);
    AppendValue(entry, e.nFid);
    AppendValue(entry, e.nOff);
    AddEntry(e.strType, std::move(entry));
  }
  return FinishIndex(rows);
}

// The control byte is made anew for each entry, because parent and child links are optional. A KF8
// entry with a parent but no children gets 15 + 16 + 128 = 159. The label offsets are written back
// into the caller's table.
int32_t CIndex::MakeNcxIndex(std::vector<NcxIndexEntry>* table, bool bKf8) {
  StartWriting();
  for (NcxIndexEntry& e : *table) e.nCncxOffset = AddCncxString(e.strLabel);
  std::vector<TagRow> rows = {{1, 1, 1, 1},   {2, 1, 2, 1},   {3, 1, 4, 1},   {4, 1, 8, 1},
                              {21, 1, 16, 0}, {22, 1, 32, 0}, {23, 1, 64, 0}};
  if (bKf8) rows.push_back({6, 2, 128, 2});
  for (const NcxIndexEntry& e : *table) {
    // Positions 4 to 6 are the rows of tags 21 to 23, so the order of the list above matters.
    // These conditions must match the ones that append the values below, or the control byte would
    // announce the wrong values.
    rows[4].nWritten = e.nParent != -1 ? 1 : 0;
    rows[5].nWritten = e.nFirstChild != -1 ? 1 : 0;
    rows[6].nWritten = e.nLastChild != -1 ? 1 : 0;
    std::string entry = EntryHead(e.strName, ControlByte(rows));
    AppendValue(entry, e.nPos);
    AppendValue(entry, e.nLength);
    AppendValue(entry, e.nCncxOffset);
    AppendValue(entry, e.nDepth);
    if (e.nParent != -1) AppendValue(entry, e.nParent);
    if (e.nFirstChild != -1) AppendValue(entry, e.nFirstChild);
    if (e.nLastChild != -1) AppendValue(entry, e.nLastChild);
    if (bKf8) {
      AppendValue(entry, e.nFid);
      AppendValue(entry, e.nOff);
    }
    AddEntry(e.strName, std::move(entry));
  }
  return FinishIndex(rows);
}
