/*
 * Assembles the records of one or two book parts and writes them as a MOBI file. For each part the
 * index records must be in place before MakeRecord0, which cuts the text, builds record 0 from the
 * record counts and appends FLIS and FCIS. A finished second part can then be moved to an unnamed
 * file by CStoredPart to free its memory. MakeFile adds the end-of-file record, computes the
 * header from the record sizes and writes everything in the same order, so sizes and bytes must
 * not change in between.
 */
#include "mobi/write/MobiWriter.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/OutputFile.h"
#include "Core/ResultCode.h"
#include "mobi/common/ExthCodes.h"
#include "mobi/common/MOBIHeader.h"
#include "mobi/write/MobiExth.h"
#include "mobi/write/MobiRecordBuilder.h"
#include "platform/Platform.h"

using namespace mobiwrite;

namespace vexon {

namespace {

// Collects views, not copies, so the part must stay alive and unchanged while the list is used.
// The tail is added separately because the first part's resources go between its index and tail
// records.
void AppendPart(const CMobiHeader& part, std::vector<std::string_view>* records) {
  records->push_back(part.m_strText);
  size_t at = 0;
  for (const uint32_t size : part.m_TextRecords.sizes) {
    records->push_back(std::string_view(part.m_TextRecords.bytes).substr(at, size));
    at += size;
  }
  for (const MobiRecord& r : part.m_IndexRecords) records->push_back(r.m_strContent);
}

void AppendTail(const CMobiHeader& part, std::vector<std::string_view>* records) {
  for (const MobiRecord& r : part.m_TailRecords) records->push_back(r.m_strContent);
}

// Writes in pieces of 1 MiB, because the file layer takes a 32-bit length. An empty record writes
// nothing and succeeds.
int32_t WriteAll(CFile& file, std::string_view bytes) {
  constexpr size_t kChunk = 1 << 20;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - at);
    const int32_t rc = file.Write(bytes.data() + at, static_cast<int32_t>(n));
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// Writes record 0, text, index and tail records back to back and keeps their sizes for the PalmDB
// header. The part is emptied only after the last write, so on false it still holds its records
// and MakeFile can take them from memory.
bool CStoredPart::Store(CMobiHeader& part, const std::string& folder) {
  m_File.Close();
  m_Sizes.clear();
  m_nBytes = 0;
  std::vector<std::string_view> records;
  AppendPart(part, &records);
  AppendTail(part, &records);
  int64_t total = 0;
  for (const std::string_view r : records) total += static_cast<int64_t>(r.size());
  if (total > INT32_MAX) return false;  // beyond the file layer's offsets
  const int fd = platform::CreateUnnamedFile(folder);
  if (fd < 0 || m_File.Adopt(fd) != 0) {
    // The descriptor is closed here only if m_File did not take it over; otherwise it would be
    // closed twice.
    if (fd >= 0 && !m_File.IsOpen()) platform::CloseFile(fd);
    return false;
  }
  for (const std::string_view r : records) {
    if (WriteAll(m_File, r) != 0) {
      m_File.Close();
      return false;
    }
    m_Sizes.push_back(r.size());
  }
  m_nBytes = total;
  // Swapping with an empty string releases the memory, which clear() need not do.
  std::string().swap(part.m_strText);
  part.m_TextRecords = TextRecords();
  std::vector<MobiRecord>().swap(part.m_IndexRecords);
  std::vector<MobiRecord>().swap(part.m_TailRecords);
  return true;
}

int32_t CStoredPart::CopyTo(CFile& out) {
  std::string buffer(1 << 20, '\0');
  for (int64_t at = 0; at < m_nBytes;) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(buffer.size()), m_nBytes - at));
    int32_t rc = m_File.ReadAtExact(&buffer[0], static_cast<int32_t>(at), n);
    // The cast of the offset above cannot overflow, since Store refuses more than INT32_MAX bytes.
    if (rc == 0) rc = out.Write(buffer.data(), n);
    if (rc != 0) return rc;
    at += n;
  }
  return 0;
}

void MakeTextRecord(CMobiHeader& part, std::string&& text) {
  VEXON_LOG_INFO(part.m_pLogger, "html size=%d", static_cast<int>(text.size()));
  part.m_TextRecords = CutTextRecords(std::move(text));
}

// The resource right after the cover is taken as the thumbnail: cover 4 gives thumbnail 5. The
// link text made in MakeRecord0 counts from 1 and so names 0005 for the same cover.
void SetCoverExth(CMobiHeader& part, int cover) {
  SetExthNumber(part.m_MetaData, kExthCover, static_cast<uint32_t>(cover));
  SetExthNumber(part.m_MetaData, kExthFakeCover, 0);
  SetExthNumber(part.m_MetaData, kExthThumb, static_cast<uint32_t>(cover + 1));
}

void MakeRecord0(CMobiHeader& part, std::string&& text, int cover, const RecordLayout& layout) {
  // Read before the text is moved away; record 0 and FCIS both need the length without trailing
  // bytes.
  const uint32_t textLength = static_cast<uint32_t>(text.size());
  MakeTextRecord(part, std::move(text));
  const uint32_t c = static_cast<uint32_t>(part.m_TextRecords.size());
  const uint32_t n = static_cast<uint32_t>(part.m_IndexRecords.size());
  const uint32_t r = static_cast<uint32_t>(layout.nResourceCount);

  CMetaData& meta = part.m_MetaData;
  std::string coverLink;
  if (cover >= 0) {
    part.m_nFirstImage = -1;
    SetCoverExth(part, cover);
    char link[32];
    std::snprintf(link, sizeof link, "kindle:embed:%04d", cover + 1);
    coverLink = link;
  }
  // The 4 stands for record 0, FLIS, FCIS and BOUNDARY. With 10 text, 3 index and 5 resource
  // records and an empty tail, FLIS is 19, FCIS 20, BOUNDARY 21 and the KF8 record 0 is 22. The
  // tail must be counted before AddFlisFcis runs, or those two would count twice.
  if (part.m_bJoined) {
    // The KF8 record 0 follows record 0, the text, index and resource records, FLIS, FCIS and the
    // BOUNDARY record of this part.
    SetExthNumber(meta, kExthKf8Record0,
                  c + n + r + 4 + static_cast<uint32_t>(part.m_TailRecords.size()));
    SetExthNumber(meta, kExthResourceCount, r);
    SetExthNumber(meta, kExthResourceCount131, r);
    if (!coverLink.empty()) meta.SetItemByCode(kExthCoverLink, coverLink);
  } else if (part.m_bKF8 && !coverLink.empty()) {
    meta.SetItemByCode(kExthCoverLink, coverLink);
  }

  Record0Fields fields;
  fields.nTextLength = textLength;
  fields.nTextRecords = c;
  fields.nIndexRecords = n;
  fields.nResources = r;
  fields.bKF8 = part.m_bKF8;
  fields.bJoinedKF7 = part.m_bJoined;
  fields.bSharedResources = part.m_bSharedResources;
  fields.layout = layout;
  std::string title;
  // Without a title, record 0 gets a title length of zero.
  if (meta.GetItemByCode(kExthTitle, title) != 0) title.clear();
  part.m_strText = BuildRecord0(fields, BuildExthBlock(ExthRecords(meta)), title);
  AddFlisFcis(part, textLength);
}

// Numbers run from 0 in the order of the calls, the same base that the layout's index entries use
// in record 0.
void AddIndexRecord(CMobiHeader& part, const std::string& name, const std::string& content) {
  MobiRecord record;
  record.m_nNumber = static_cast<int>(part.m_IndexRecords.size());
  record.m_strName = name;
  record.m_strContent = content;
  part.m_IndexRecords.push_back(std::move(record));
}

void AddFlisFcis(CMobiHeader& part, uint32_t textLength) {
  MobiRecord flis;
  flis.m_nNumber = static_cast<int>(part.m_TailRecords.size());
  flis.m_strName = "FLIS";
  flis.m_strContent = BuildFlisRecord();
  part.m_TailRecords.push_back(std::move(flis));
  MobiRecord fcis;
  fcis.m_nNumber = static_cast<int>(part.m_TailRecords.size());
  fcis.m_strName = "FCIS";
  fcis.m_strContent = BuildFcisRecord(textLength);
  part.m_TailRecords.push_back(std::move(fcis));
}

void AddEofRecord(CMobiHeader& part) {
  MobiRecord eof;
  eof.m_nNumber = static_cast<int>(part.m_TailRecords.size());
  eof.m_strName = "EOF_RECORD";
  eof.m_strContent = EofRecord();
  part.m_TailRecords.push_back(std::move(eof));
}

int32_t MakeFile(const std::string& outputPath, CMobiHeader& first,
                 const std::vector<MobiRecord>& resources, CMobiHeader* second, CStoredPart* stored) {
  // Only the last part gets the end-of-file record; in the first part of a joined file it would
  // shift the KF8 record 0 by one.
  AddEofRecord(second ? *second : first);
  // From here on a non-null stored means that the second part's records come from its file.
  if (!second || (stored && !stored->IsStored())) stored = nullptr;

  // Static, so that the view of it in the list stays valid.
  static const std::string kBoundary = BoundaryRecord();
  std::vector<std::string_view> records;
  size_t storedAt = SIZE_MAX;  // where the stored records go
  AppendPart(first, &records);
  // Resources whose bytes are still in their files are read as they are written.
  const size_t resourcesAt = records.size();
  for (const MobiRecord& r : resources) records.push_back(r.m_strContent);
  AppendTail(first, &records);
  auto resourceOf = [&](size_t i) -> const MobiRecord* {
    return i >= resourcesAt && i - resourcesAt < resources.size() ? &resources[i - resourcesAt] : nullptr;
  };
  if (second) {
    records.push_back(kBoundary);
    // One empty entry holds the place of all stored records. Store also took the tail it found, so
    // the second part's tail now adds only what came later, such as the end-of-file record.
    if (stored) {
      storedAt = records.size();
      records.emplace_back();
    } else {
      AppendPart(*second, &records);
    }
    AppendTail(*second, &records);
  }

  std::vector<uint64_t> sizes;
  sizes.reserve(records.size() + (stored ? stored->Sizes().size() : 0));
  // The placeholder expands to one size per stored record, and a resource on disk counts with its
  // measured size, as its view is empty.
  for (size_t i = 0; i < records.size(); ++i) {
    if (const MobiRecord* r = resourceOf(i)) sizes.push_back(r->Size());
    else if (i != storedAt) sizes.push_back(records[i].size());
    else sizes.insert(sizes.end(), stored->Sizes().begin(), stored->Sizes().end());
  }
  std::string header;
  if (!BuildPalmDbHeader(DatabaseName(), sizes, &header)) {
    VEXON_LOG_ERROR(first.m_pLogger, "%zu records do not fit a MOBI file", sizes.size());
    return kErrMobiTooLarge;
  }

  // Created only after the header is built, so a book that is too large fails before the output is
  // touched.
  COutputFile file;
  int32_t rc = file.Create(outputPath);
  if (rc != 0) return rc;
  rc = WriteAll(file, header);
  for (size_t i = 0; i < records.size() && rc == 0; ++i) {
    const MobiRecord* r = resourceOf(i);
    if (r && !r->m_strDiskPath.empty()) {
      // The file must still hold what was measured, or the header's offsets would be wrong.
      const std::string bytes = ReadWholeFile(r->m_strDiskPath);
      rc = bytes.size() == r->m_nDiskSize ? WriteAll(file, bytes) : kErrFileRead;
    } else {
      rc = i != storedAt ? WriteAll(file, records[i]) : stored->CopyTo(file);
    }
  }
  // Reached with 0 only when each record was written in full.
  if (rc == 0) rc = file.Commit();
  return rc;
}

}  // namespace vexon
