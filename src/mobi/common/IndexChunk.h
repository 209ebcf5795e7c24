// The KF8 chunk (fragment) index: where each fragment of text goes inside its skeleton.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mobi/common/Index.h"

struct ChunkIndexEntry {
  int32_t nInsertPos = 0;    // the entry's name read as a decimal number
  std::string strSelector;   // filled from the CNCX
  int32_t nFileNumber = 0;
  int32_t nSequence = 0;
  int32_t nStartOffset = 0;
  int32_t nLength = 0;
  int32_t nCncxOffset = -1;  // CNCX offset of the selector
  int32_t nReserved = 0;
};

class CChunkIndex : public CIndex {
 public:
  void GetItemOne(const uint8_t* entry, size_t length) override;

  // Writer: the chunk index of a table, with the CNCX records of the selectors. 0 or
  // kErrMobiTooLarge; the records are then in Records().
  int32_t MakeChunkRecords(const std::vector<ChunkIndexEntry>& table);

  std::vector<ChunkIndexEntry> m_Entries;
};
