// Index records of a part: the table of contents, the guide and the KF8 skeleton and chunk tables.
#include "Core/Logger.h"
#include "mobi/common/MOBIHeader.h"
#include "mobi/read/IndexReader.h"

namespace vexon {

namespace {

// The callback holds a reference to the part, so the source must not outlive it. Since ReadRecord
// succeeds for a number outside the table, the callback then gives true with an empty string. For
// a joined file FindBoundary must run first, or nLastRecord still spans both halves.
IndexRecordSource PartSource(CMobiHeader& part) {
  IndexRecordSource source;
  source.read = [&part](int32_t n, std::string* out) { return part.ReadRecord(n, *out) == 0; };
  source.nFirstRecord = part.m_nFirstRecord;
  source.nLastRecord = part.m_nLastRecord;
  return source;
}

}  // namespace

// The leading :: is needed because this method hides the free function of the same name. nRecord
// goes in relative to the part and comes back absolute, so it cannot be passed in again unchanged
// unless the part starts at 0. It is written back on failure too.
int CMobiHeader::ReadIndex(int& nRecord, CIndex& index, uint32_t& nCncxCount) {
  int32_t record = nRecord + m_nFirstRecord;
  const int32_t rc = ::ReadIndex(PartSource(*this), &record, &index, &nCncxCount);
  nRecord = record;
  return rc;
}

int CMobiHeader::GetIndexRecord() {
  for (CIndex* index : {static_cast<CIndex*>(&m_NcxIndex), static_cast<CIndex*>(&m_ChunkIndex),
                        static_cast<CIndex*>(&m_SkelIndex), static_cast<CIndex*>(&m_GuideIndex)}) {
    index->SetLogger(m_pLogger);
  }
  PartIndexResults results;
  const int32_t rc = ReadPartIndexes(PartSource(*this), MobiHeaderBytes(), m_bKF8,
                                     {&m_NcxIndex, &m_ChunkIndex, &m_SkelIndex, &m_GuideIndex},
                                     &results);
  if (rc != 0) {
    // A failure leaves no table of contents at all, including entries that were in the list before
    // the call.
    m_MetaData.m_NvPointList.clear();
    VEXON_LOG_ERROR(m_pLogger, "index records cannot be read: %08X", static_cast<unsigned>(rc));
    return rc;
  }

  // Parent and child fields name positions in the list, as the entries were made.
  const size_t base = m_MetaData.m_NvPointList.size();
  m_MetaData.m_NvPointList.reserve(base + results.toc.size());
  for (const NcxIndexEntry& e : results.toc) {
    TocEntry toc;
    toc.m_strPlayOrder = e.strName;
    toc.m_nNumber = static_cast<int32_t>(m_MetaData.m_NvPointList.size());
    toc.m_strLabel = e.strLabel;
    toc.m_nLevel = e.nDepth;
    // Links count from the first entry of this index, so they are shifted by the entries already
    // in the list. With 10 entries present, child 3 becomes 13, while a negative link stays -1.
    toc.m_nFirstChild = e.nFirstChild < 0 ? -1 : e.nFirstChild + static_cast<int32_t>(base);
    toc.m_nLastChild = e.nLastChild < 0 ? -1 : e.nLastChild + static_cast<int32_t>(base);
    toc.m_nParent = e.nParent < 0 ? -1 : e.nParent + static_cast<int32_t>(base);
    toc.m_nPosition = toc.m_nNumber;
    toc.m_nPos = e.nPos;
    toc.m_nFid = e.nFid;
    toc.m_nOff = e.nOff;
    m_MetaData.m_NvPointList.push_back(std::move(toc));
  }
  for (const GuideIndexEntry& g : results.guide) {
    GuideEntry guide;
    guide.m_strType = g.strType;
    guide.m_strTitle = g.strTitle;
    guide.m_nFid = g.nFid;
    guide.m_nOff = g.nOff;
    m_MetaData.m_GuideList.push_back(std::move(guide));
  }
  // A guide whose titles cannot all be found is left out as a whole.
  if (results.guide.empty() && !m_GuideIndex.m_Entries.empty()) m_MetaData.m_GuideList.clear();
  VEXON_LOG_INFO(m_pLogger, "table of contents %zu entries, guide %zu entries", results.toc.size(),
                 results.guide.size());
  return 0;
}

}  // namespace vexon
