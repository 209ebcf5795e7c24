/*
 * Walks from the MOBI header to an index's header record, on to its entry records, and from there
 * to the CNCX records holding the entries' texts. ReadIndex moves its record number from the
 * header to the last entry record it read, and ReadCncxRecords starts right behind that number, so
 * the two must run in this order. The index objects belong to the caller and are filled in place,
 * while the results struct receives copies of the NCX and guide entries. A non-zero code from one
 * index ends the run and leaves the later ones unread.
 */
#include "mobi/read/IndexReader.h"

#include <algorithm>

#include "Core/ByteCursor.h"
#include "Core/ResultCode.h"
#include "mobi/common/IndexCncx.h"

using vexon::ByteCursor;

namespace {

// The most entries an index's list is sized for before they are read.
constexpr size_t kMostReserved = 65536;

// A record shorter than four bytes compares unequal instead of throwing, since position 0 is valid
// even in an empty string.
bool IsIndxRecord(const std::string& record) { return record.compare(0, 4, "INDX") == 0; }

// Resolves the CNCX offset of every element of a list in entry order.
template <typename Entry, typename Offset, typename Text>
std::vector<bool> ResolveTexts(const IndexRecordSource& source, int32_t lastEntryRecord,
                               uint32_t cncxCount, CncxKind kind, std::vector<Entry>* entries,
                               Offset offsetOf, Text textOf) {
  CCncxResolver resolver(ReadCncxRecords(source, lastEntryRecord, cncxCount));
  // Runs parallel to the entries. What a missing text means is up to the caller: the NCX drops the
  // entry, the guide drops its whole list, the chunk index carries on.
  std::vector<bool> found(entries->size(), false);
  for (size_t i = 0; i < entries->size(); ++i) {
    Entry& e = (*entries)[i];
    found[i] = resolver.Resolve(offsetOf(e), kind, &textOf(e));
  }
  return found;
}

// Reads the index whose header record the MOBI header names (relative to the part).
int32_t ReadNamedIndex(const IndexRecordSource& source, int32_t relative, CIndex* index,
                       int32_t* lastEntryRecord, uint32_t* cncxCount) {
  // Added in 64 bits because the relative number comes from the file and could overflow an
  // int32_t; the bound check has to come before the narrowing cast.
  const int64_t absolute = int64_t{source.nFirstRecord} + relative;
  if (absolute > source.nLastRecord) return vexon::kErrMobiNcxRecord;
  *lastEntryRecord = static_cast<int32_t>(absolute);
  return ReadIndex(source, lastEntryRecord, index, cncxCount);
}

}  // namespace

int32_t ReadIndex(const IndexRecordSource& source, int32_t* record, CIndex* index,
                  uint32_t* cncxCount) {
  *cncxCount = 0;
  int32_t current = *record;
  if (current < source.nFirstRecord || current > source.nLastRecord) return vexon::kErrMobiNcxRecord;
  std::string buffer;
  if (!source.read(current, &buffer)) return vexon::kErrMobiNcxRecord;
  uint32_t entryRecords = 0;
  uint32_t cncx = 0;
  const int32_t rc = index->ParseIndexHeader(buffer, &entryRecords, &cncx);
  if (rc != 0) return rc;

  // Entry records follow the header record directly; the counts cannot pass the part's end.
  entryRecords = static_cast<uint32_t>(
      std::min<int64_t>(entryRecords, int64_t{source.nLastRecord} - current));
  // The entry records are counted first, so the entry list is sized once instead of growing; a
  // count beyond kMostReserved (what no real book needs) is left to grow as entries are read.
  size_t entries = 0;
  // This pass leaves current alone, so the second pass starts from the same place. With the header
  // at 18 and the part's last record 20, a stated count of 5 has become 2 here, and just 19 and 20
  // are tried.
  for (uint32_t i = 0; i < entryRecords && entries <= kMostReserved; ++i) {
    if (!source.read(current + 1 + static_cast<int32_t>(i), &buffer) || !IsIndxRecord(buffer)) break;
    entries += CIndex::CountIndexEntries(buffer);
  }
  if (entries <= kMostReserved) index->ReserveEntries(entries);
  for (uint32_t i = 0; i < entryRecords; ++i) {
    // A record that is unreadable or not INDX ends the index early without an error: the entries
    // so far stay, and the CNCX records are then expected right after the last good record.
    if (!source.read(current + 1, &buffer) || !IsIndxRecord(buffer)) break;
    ++current;
    index->ParseIndexEntries(buffer);
  }
  *record = current;
  *cncxCount = static_cast<uint32_t>(std::min<int64_t>(cncx, int64_t{source.nLastRecord} - current));
  return 0;
}

std::vector<std::string> ReadCncxRecords(const IndexRecordSource& source, int32_t lastEntryRecord,
                                         uint32_t cncxCount) {
  std::vector<std::string> records;
  for (uint32_t i = 1; i <= cncxCount; ++i) {
    const int64_t number = int64_t{lastEntryRecord} + i;
    if (number > source.nLastRecord) break;
    std::string buffer;
    // Stopping at a gap, rather than skipping it, keeps list position k equal to record
    // lastEntryRecord + 1 + k.
    if (!source.read(static_cast<int32_t>(number), &buffer)) break;
    records.push_back(std::move(buffer));
  }
  return records;
}

std::vector<NcxIndexEntry> KeepLabelledTocEntries(const std::vector<NcxIndexEntry>& entries,
                                                  const std::vector<bool>& labelled) {
  // Position in the kept list of every element, -1 for those left out.
  std::vector<int32_t> kept(entries.size(), -1);
  std::vector<NcxIndexEntry> toc;
  toc.reserve(entries.size());
  // The whole position map must exist before links are rewritten, because children lie further on.
  // If element 1 of four has no label, the map is 0, -1, 1, 2, and a child range 2..3 becomes
  // 1..2.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i < labelled.size() && labelled[i]) {
      kept[i] = static_cast<int32_t>(toc.size());
      toc.push_back(entries[i]);
    }
  }
  auto position = [&](int32_t element) {
    return (element >= 0 && static_cast<size_t>(element) < kept.size()) ? kept[element] : -1;
  };
  // A parent comes before its entry and children after it, so links never lead in a circle.
  for (size_t t = 0; t < toc.size(); ++t) {
    NcxIndexEntry& e = toc[t];
    const int32_t self = static_cast<int32_t>(t);
    const int32_t parent = position(e.nParent);
    e.nParent = (parent >= 0 && parent < self) ? parent : -1;
    const int32_t first = position(e.nFirstChild);
    const int32_t last = position(e.nLastChild);
    // Being greater than self also rules out -1, so a range whose first or last child was left out
    // loses both ends.
    if (first > self && last >= first) {
      e.nFirstChild = first;
      e.nLastChild = last;
    } else {
      e.nFirstChild = -1;
      e.nLastChild = -1;
    }
  }
  return toc;
}

int32_t ReadPartIndexes(const IndexRecordSource& source, std::string_view mobiHeader, bool kf8,
                        const PartIndexes& indexes, PartIndexResults* results) {
  ByteCursor header(mobiHeader);
  const uint32_t headerLength = header.u32beAt(4);
  if (!header.ok()) return 0;
  // The first record of an index, relative to the part; 0 when the header names none.
  auto indexRecord = [&](uint32_t minLength, uint64_t offset) -> int32_t {
    // Both the length the header states and the bytes really present must cover the field; each
    // minimum passed in is the field's offset plus its 4 bytes, as in 228 and 232.
    if (headerLength < minLength || !header.has(offset, 4)) return 0;
    const int32_t value = static_cast<int32_t>(header.u32beAt(offset));
    // A field of 0xFFFFFFFF turns into -1 in the cast and so counts as no index.
    return value > 0 ? value : 0;
  };

  int32_t last = 0;
  uint32_t cncx = 0;
  if (const int32_t ncx = indexRecord(232, 228); ncx > 0 && indexes.ncx) {
    const int32_t rc = ReadNamedIndex(source, ncx, indexes.ncx, &last, &cncx);
    if (rc != 0) {
      results->toc.clear();
      return rc;
    }
    std::vector<bool> labelled = ResolveTexts(
        source, last, cncx, CncxKind::kLabel, &indexes.ncx->m_Entries,
        [](const NcxIndexEntry& e) { return e.nCncxOffset; },
        [](NcxIndexEntry& e) -> std::string& { return e.strLabel; });
    // Filtering works on a copy: the NCX object keeps its full entry list with the original links.
    results->toc = KeepLabelledTocEntries(indexes.ncx->m_Entries, labelled);
  }
  if (!kf8) return 0;

  if (const int32_t chunk = indexRecord(236, 232); chunk > 0 && indexes.chunk) {
    const int32_t rc = ReadNamedIndex(source, chunk, indexes.chunk, &last, &cncx);
    if (rc != 0) {
      // The table of contents was already filled from the NCX, so a later failure has to empty it
      // again.
      results->toc.clear();
      return rc;
    }
    // The returned flags are dropped on purpose of the flow: a selector that is not found does not
    // fail the part.
    ResolveTexts(source, last, cncx, CncxKind::kText, &indexes.chunk->m_Entries,
                 [](const ChunkIndexEntry& e) { return e.nCncxOffset; },
                 [](ChunkIndexEntry& e) -> std::string& { return e.strSelector; });
  }

  if (const int32_t skel = indexRecord(240, 236); skel > 0 && indexes.skel) {
    const int32_t rc = ReadNamedIndex(source, skel, indexes.skel, &last, &cncx);
    if (rc != 0) {
      results->toc.clear();
      return rc;
    }
  }

  if (const int32_t guide = indexRecord(248, 244); guide > 0 && indexes.guide) {
    const int32_t rc = ReadNamedIndex(source, guide, indexes.guide, &last, &cncx);
    if (rc != 0) {
      results->toc.clear();
      return rc;
    }
    std::vector<bool> titled = ResolveTexts(
        source, last, cncx, CncxKind::kText, &indexes.guide->m_Entries,
        [](const GuideIndexEntry& e) { return e.nCncxOffset; },
        [](GuideIndexEntry& e) -> std::string& { return e.strTitle; });
    results->guide.clear();
    // One missing title leaves the guide empty, yet the call still succeeds.
    if (std::find(titled.begin(), titled.end(), false) == titled.end()) {
      results->guide = indexes.guide->m_Entries;
    }
  }
  return 0;
}
