// The NCX index (table of contents) of KF7 and KF8 parts. CNcxIndexMobi reads it; CNcxIndex only
// writes one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mobi/Index.h"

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

  std::vector<NcxIndexEntry> m_Entries;

 private:
  // Reads the values of the tags of one list that the control byte marks as present.
  void ReadTags(vexon::ByteCursor& entry, const std::vector<IndexTag>& tags, uint8_t control,
                NcxIndexEntry* out) const;
};

class CNcxIndex : public CIndex {};
