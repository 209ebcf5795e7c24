// The NCX index (table of contents) of KF7 and KF8 parts. CNcxIndexMobi reads it and writes the KF7
// one; CNcxIndex only writes the KF8 one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mobi/common/Index.h"

struct NcxIndexEntry {
  std::string strName;       // the entry's number as text
  int32_t nPos = 0;          // tag 1
  int32_t nLength = 0;       // tag 2
  int32_t nCncxOffset = -1;  // tag 3: CNCX offset of the label
  int32_t nDepth = 0;        // tag 4
  int32_t nParent = -1;      // tag 21
  int32_t nFirstChild = -1;  // tag 22
  int32_t nLastChild = -1;   // tag 23
  int32_t nFid = -1;         // tag 6, first value
  int32_t nOff = -1;         // tag 6, second value
  std::string strLabel;      // filled from the CNCX
  std::string strExtra;
};

class CNcxIndexMobi : public CIndex {
 public:
  void GetItemOne(const uint8_t* entry, size_t length) override;
  void ReserveEntries(size_t count) override { m_Entries.reserve(m_Entries.size() + count); }

  // Writer: the KF7 NCX index of a table (no fid and off), with the CNCX records of the labels;
  // each element gets its label's CNCX offset. 0 or kErrMobiTooLarge; the records are then in
  // Records().
  int32_t MakeNcxRecordsMobi(std::vector<NcxIndexEntry>* table) { return MakeNcxIndex(table, false); }

  std::vector<NcxIndexEntry> m_Entries;

 private:
  // Reads the values of the tags of one list that the control byte marks as present.
  void ReadTags(vexon::ByteCursor& entry, const std::vector<IndexTag>& tags, uint8_t control,
                NcxIndexEntry* out) const;
};

class CNcxIndex : public CIndex {
 public:
  // Writer: the KF8 NCX index of a table, as MakeNcxRecordsMobi plus fid and off (tag 6).
  int32_t MakeNcxRecords(std::vector<NcxIndexEntry>* table) { return MakeNcxIndex(table, true); }
};
