// Index records of a MOBI part: the common reader of INDX header and entry records (TAGX, ORDT,
// IDXT) and the forward variable-width numbers that every index entry is made of.
#pragma once

#include <cstddef>
#include <cstdint>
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

  // The entry's name; with an ORDT map each byte inside the map is replaced by the map's byte.
  std::string DecodeEntryName(const uint8_t* name, size_t length) const;

  void SetLogger(vexon::CLogger* logger) { m_pLogger = logger; }
  vexon::CLogger* GetLogger() const { return m_pLogger; }
  int32_t ControlByteCount() const { return m_nControlBytes; }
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

  // Writer side: the TAGX block being built, the finished INDX records and the CNCX records.
  std::string m_strTagx;
  std::vector<std::string> m_IndxRecords;
  std::vector<std::string> m_CncxRecords;
};
