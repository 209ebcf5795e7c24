// Index records of a MOBI part: the common reader of INDX header and entry records (TAGX, ORDT,
// IDXT), the common writer that assembles them (with their CNCX records), and the forward
// variable-width numbers that every index entry is made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Core/ByteCursor.h"

namespace vexon {
class CLogger;
}

// One row of a TAGX tag table.
struct IndexTag {
  int32_t nTag = 0;
  int32_t nValuesPerEntry = 0;
  int32_t nMask = 0;
  int32_t nEndFlag = 0;
};

// A forward variable-width number: 7 bits a byte, most significant first, bit 7 set on the last
// byte. At most five bytes are taken. Returns false when the bytes run out before the last byte,
// when five bytes carry no last byte, or when the value does not fit into 32 bits; *value then holds
// what was gathered. The cursor moves past the bytes used.
bool ReadForwardVarint(vexon::ByteCursor& cursor, uint32_t* value);

// A forward number as the signed 32-bit value the entry tables keep; false as above and for values
// past INT32_MAX (*value is then -1).
bool ReadIndexValue(vexon::ByteCursor& cursor, int32_t* value);

// The decimal number that starts at the first digit of a text (0 when it has no digit); values past
// the 32-bit range stay at INT32_MAX.
int32_t DecimalFromFirstDigit(std::string_view text);

struct NcxIndexEntry;

// The forward number of a non-negative value: its 7-bit groups, most significant first, bit 7 set on
// the last byte (0 is the single byte 0x80).
void AppendForwardVarint(std::string& out, uint32_t value);

// Appends zero bytes until the length is a multiple of n (a power of two).
void PadToMultiple(std::string& bytes, size_t n);

// The longest start of a UTF-8 text that is at most maxBytes long and ends on a character boundary.
std::string CutUtf8Bytes(const std::string& text, size_t maxBytes);
// The first maxChars characters of a UTF-8 text.
std::string CutUtf8Chars(const std::string& text, size_t maxChars);

class CIndex {
 public:
  CIndex() = default;
  virtual ~CIndex() = default;
  CIndex(const CIndex&) = default;
  CIndex& operator=(const CIndex&) = default;

  // Decodes one entry (its first byte and its length) and appends at most one element to the entry
  // list of the subclass. Problems are only logged.
  virtual void GetItemOne(const uint8_t* entry, size_t length);

  // Checks the header record of an index and takes its counts, ORDT map and tag lists.
  int32_t ParseIndexHeader(std::string_view record, uint32_t* entryRecords, uint32_t* cncxRecords);

  // Walks the IDXT of one entry record, calling GetItemOne once per entry in IDXT order.
  int32_t ParseIndexEntries(std::string_view record);
  // The most entries ParseIndexEntries can take from the record: its IDXT count, at most one per
  // three bytes before the IDXT (the smallest entry); 0 for a record it would refuse.
  static size_t CountIndexEntries(std::string_view record);
  // Makes room for count more elements in the subclass's entry list (a hint; by default nothing).
  virtual void ReserveEntries(size_t /*count*/) {}

  // The entry's name; with an ORDT map each byte inside the map is replaced by the map's byte.
  std::string DecodeEntryName(const uint8_t* name, size_t length) const;

  void SetLogger(vexon::CLogger* logger) { m_pLogger = logger; }
  vexon::CLogger* GetLogger() const { return m_pLogger; }
  int32_t ControlByteCount() const { return m_nControlBytes; }

  // Writer: the records the last Make...Records call finished, in file order: the header record,
  // the entry records, then the CNCX records. Every length is a multiple of 4.
  const std::vector<std::string>& Records() const { return m_IndxRecords; }
  const std::vector<std::string>& CncxRecords() const { return m_CncxRecords; }

  // Writer limits: an entry record's data and IDXT stay within kBlockLimit bytes; a CNCX record is
  // finished before it would reach kCncxLimit bytes; names and CNCX strings are cut to these sizes.
  static constexpr size_t kBlockLimit = 64296;
  static constexpr size_t kCncxLimit = 64513;
  static constexpr size_t kMaxNameBytes = 255;
  static constexpr size_t kMaxCncxChars = 500;
  const std::vector<IndexTag>& FirstTags() const { return m_FirstTags; }
  const std::vector<IndexTag>& SecondTags() const { return m_SecondTags; }
  const std::string& OrdtMap() const { return m_strOrdt; }

 protected:
  // The parts every entry reader shares: name length byte, name and control bytes. Returns false
  // for an entry that is to be skipped. The cursor is left at the first value.
  bool ReadEntryHead(vexon::ByteCursor& entry, std::string* name, uint8_t* control1,
                     uint8_t* control2) const;

  // Error-level log line for an entry with the wrong control byte.
  void LogControlByteError(const char* file, int line, const char* function,
                           const char* text) const;

  int32_t m_nControlBytes = 1;
  std::vector<IndexTag> m_FirstTags;
  std::vector<IndexTag> m_SecondTags;
  std::string m_strOrdt;
  vexon::CLogger* m_pLogger = nullptr;

  // Writer side.
  // One row of a writer's tag table: tag, values per entry, mask, and the values written for it.
  struct TagRow {
    uint8_t nTag;
    uint8_t nValuesPerEntry;
    uint8_t nMask;
    int32_t nWritten;
  };
  // One entry record under construction.
  struct IndexBlock {
    int32_t nCount = 0;
    std::string strIdxt;      // 16-bit big-endian entry offsets
    std::string strData;      // the entries
    std::string strLastName;  // name of the last entry added
  };

  // The control byte of a tag table: per row (written / values per entry) shifted to the mask.
  static uint8_t ControlByte(const std::vector<TagRow>& rows);
  // Starts a new index: no TAGX, no records, no CNCX, one empty block.
  void StartWriting();
  // The CNCX offset (record << 16 | position) of a text, added to the CNCX records unless an equal
  // string is there already. The text is cut to kMaxCncxChars characters. -1 when the CNCX records
  // would pass what an offset can name.
  int32_t AddCncxString(const std::string& text);
  // Appends a value as a forward number; a negative value is written as 0 and logged.
  void AppendValue(std::string& entry, int32_t value) const;
  // An entry: name length, name (cut to kMaxNameBytes), control byte, the values.
  static std::string EntryHead(const std::string& name, uint8_t control);
  // Adds one entry to the blocks, finishing the current block first when it would pass kBlockLimit.
  void AddEntry(const std::string& name, std::string entry);
  // Appends "TAGX", its length, the control byte count 1 and the rows with the end row.
  void MakeTagx(const std::vector<TagRow>& rows);
  // Header record and entry records from the finished blocks; 0 or kErrMobiTooLarge.
  int32_t AssembleIndxRecords();
  // The last steps of every writer: TAGX, records, then the CNCX records.
  int32_t FinishIndex(const std::vector<TagRow>& rows);
  // The KF8 NCX index (bKf8, with fid and off) or the KF7 one, CNCX labels included; the label
  // offsets are stored back into the elements. 0 or kErrMobiTooLarge.
  int32_t MakeNcxIndex(std::vector<NcxIndexEntry>* table, bool bKf8);

  std::vector<IndexBlock> m_Blocks;
  std::string m_strCncxFilling;  // the CNCX record being filled
  std::map<std::string, int32_t> m_CncxOffsets;
  bool m_bCncxOverflow = false;

  // The TAGX block being built, the finished INDX records and the CNCX records.
  std::string m_strTagx;
  std::vector<std::string> m_IndxRecords;
  std::vector<std::string> m_CncxRecords;
};
