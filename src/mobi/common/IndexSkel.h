// The KF8 skeleton index: one entry per XHTML file, naming its bytes and its number of fragments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mobi/common/Index.h"

struct SkelIndexEntry {
  int32_t nSkelNumber = 0;  // the decimal number starting at the first digit of the name
  std::string strName;      // empty on reading
  int32_t nChunkCount = 0;
  int32_t nStartOffset = 0;
  int32_t nLength = 0;
};

class CSkelIndex : public CIndex {
 public:
  void GetItemOne(const uint8_t* entry, size_t length) override;

  // Writer: the skeleton index of a table (no CNCX). An element without a name is written as
  // "SKEL" and its number in ten digits. 0 or kErrMobiTooLarge; the records are then in Records().
  int32_t MakeSkelRecords(const std::vector<SkelIndexEntry>& table);

  std::vector<SkelIndexEntry> m_Entries;
};
