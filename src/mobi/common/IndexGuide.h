// The KF8 guide index: reference type, title and target of each guide entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mobi/common/Index.h"

struct GuideIndexEntry {
  std::string strType;       // the entry's name, such as a reference type
  int32_t nCncxOffset = -1;  // CNCX offset of the title
  int32_t nFid = 0;          // chunk that holds the target
  int32_t nOff = 0;          // offset of the target within that chunk
  std::string strTitle;      // filled from the CNCX
  std::string strExtra;
};

class CGuideIndex : public CIndex {
 public:
  void GetItemOne(const uint8_t* entry, size_t length) override;

  // Writer: the guide index of a table, with the CNCX records of the titles; each element gets its
  // title's CNCX offset. 0 or kErrMobiTooLarge; the records are then in Records().
  int32_t MakeGuideRecords(std::vector<GuideIndexEntry>* table);

  std::vector<GuideIndexEntry> m_Entries;
};
