// Reading every index of one MOBI part: finds each index through the MOBI header, reads its header,
// entry and CNCX records and resolves the texts the entries refer to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mobi/common/IndexChunk.h"
#include "mobi/common/IndexGuide.h"
#include "mobi/common/IndexNcx.h"
#include "mobi/common/IndexSkel.h"

// Access to the records of the file a part lives in, by absolute record number.
struct IndexRecordSource {
  // Fills *out with the record's bytes; false when it cannot be read.
  std::function<bool(int32_t record, std::string* out)> read;
  int32_t nFirstRecord = 0;  // absolute number of the part's record 0
  int32_t nLastRecord = -1;  // absolute number of the part's last record
};

// Reads one index whose header record is *record (absolute). On return *record names the last entry
// record read; *cncxCount is the header's CNCX count, bounded by the part's last record.
int32_t ReadIndex(const IndexRecordSource& source, int32_t* record, CIndex* index,
                  uint32_t* cncxCount);

// The CNCX records that follow an index's last entry record (as many as can be read).
std::vector<std::string> ReadCncxRecords(const IndexRecordSource& source, int32_t lastEntryRecord,
                                         uint32_t cncxCount);

// The index objects of one part.
struct PartIndexes {
  CNcxIndexMobi* ncx = nullptr;
  CChunkIndex* chunk = nullptr;
  CSkelIndex* skel = nullptr;
  CGuideIndex* guide = nullptr;
};

// What the book model of the part receives.
struct PartIndexResults {
  // Table-of-contents entries whose label was found, in entry order; parent and child fields name
  // positions in this list and are -1 where the index gave no consistent value.
  std::vector<NcxIndexEntry> toc;
  // Guide entries with their titles; empty when any title could not be found.
  std::vector<GuideIndexEntry> guide;
};

// Reads the indexes of a part in order: NCX, then (KF8 parts only) chunk, skeleton and guide.
// mobiHeader starts at the "MOBI" magic. Returns 0 or the first failing code; on failure the
// table of contents is left empty.
int32_t ReadPartIndexes(const IndexRecordSource& source, std::string_view mobiHeader, bool kf8,
                        const PartIndexes& indexes, PartIndexResults* results);

// Keeps the table-of-contents entries whose label was found and makes their links consistent.
std::vector<NcxIndexEntry> KeepLabelledTocEntries(const std::vector<NcxIndexEntry>& entries,
                                                  const std::vector<bool>& labelled);
