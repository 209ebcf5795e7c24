/*
 * Rewrites the metadata, cover and thumbnail of an existing MOBI book. SetMetaData opens the
 * container, discards cover numbers that name no image and merges the new values into each part.
 * RewriteBook then has record 0 of each part rebuilt into m_strText and describes the new book as
 * a list of pieces: new bytes, ranges of the input and image files. The input must stay open until
 * the pieces are written. When no image is supplied and each rebuilt record 0 fits its old space,
 * the record table is kept; otherwise a new one is laid out.
 */
#include "mobi/write/MobiMetaWriter.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "Core/ByteCursor.h"
#include "Core/CharsetConv.h"
#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/MetaData.h"
#include "Core/OutputFile.h"
#include "Core/Producer.h"
#include "Core/ResultCode.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/common/ExthCodes.h"
#include "mobi/common/MOBIHeader.h"
#include "mobi/write/MobiExth.h"
#include "mobi/write/MobiRecordBuilder.h"
#include "mobi/write/MobiWriter.h"
#include "platform/Platform.h"

namespace vexon {

namespace {

// Marks a header field that names no record. It must be tested before any arithmetic on a record
// number.
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint64_t kMobiStart = 16;  // the MOBI header follows the 16-byte PalmDOC header
// The record table starts here in the PDB header, right after the 16-bit record count at 76.
constexpr uint64_t kRecordList = 78;
constexpr int32_t kCopyBlock = 32768;
constexpr size_t kMaxRecords = 0xFFFF;

// MOBI header fields (offsets from the "MOBI" magic).
constexpr uint32_t kFieldFullNameOffset = 68;
constexpr uint32_t kFieldFullNameLength = 72;
constexpr uint32_t kFieldFirstImage = 92;
constexpr uint32_t kFieldExthFlags = 112;
constexpr uint32_t kFieldDrmOffset = 152;
constexpr uint32_t kFieldDrmCount = 156;
constexpr uint32_t kFieldDrmSize = 160;
constexpr uint32_t kFieldDrmFlags = 164;
constexpr uint32_t kFieldContent = 176;  // KF8: FDST record; KF7: first and last content record
constexpr uint32_t kFieldFcis = 184;
constexpr uint32_t kFieldFlis = 192;
constexpr uint32_t kExthFlag = 0x40;

// Index fields: orthographic, inflection, names, keys and six extra indexes, then NCX, fragment,
// skeleton and guide.
constexpr uint32_t kIndexFields[] = {24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 228, 232, 236, 244};
// Every field that holds a record number relative to the part.
constexpr uint32_t kRecordFields[] = {24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 92, 96,
                                      184, 192, 228, 232, 236, 240, 244};

uint32_t Get32(const std::string& s, uint64_t at) {
  ByteCursor cur(s);
  return cur.u32beAt(at);
}

// Writes a MOBI header field only where it lies inside the declared header length.
void PutField(std::string& record0, uint32_t nHeaderLength, uint32_t nOffset, uint32_t nValue) {
  if (static_cast<uint64_t>(nOffset) + 4 > nHeaderLength) return;
  if (kMobiStart + nOffset + 4 > record0.size()) return;
  mobiwrite::PutBe32(record0, kMobiStart + nOffset, nValue);
}

// One record of the new book: bytes held, a range of the input, or a whole file.
struct Piece {
  // The kind decides which fields count: bytes for kBytes, offset for kRange, path for kFile. The
  // size is set for each kind, because the new record table is computed from it.
  enum Kind { kBytes, kRange, kFile } kind = kBytes;
  std::string bytes;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::string path;

  static Piece Bytes(std::string b) {
    Piece p;
    p.kind = kBytes;
    // Read before the string is moved from, since its size can't be relied on afterwards.
    p.size = b.size();
    p.bytes = std::move(b);
    return p;
  }
  static Piece Range(uint64_t offset, uint64_t size) {
    Piece p;
    p.kind = kRange;
    p.offset = offset;
    p.size = size;
    return p;
  }
  static Piece File(const std::string& path, uint64_t size) {
    Piece p;
    p.kind = kFile;
    p.path = path;
    p.size = size;
    return p;
  }
};

// The size of a file to insert; 0 counts as none. kErrFileOpen when it cannot be opened.
int32_t ImageFileSize(const std::string& path, int32_t* size) {
  *size = 0;
  // No path means no image, which is a success with size 0.
  if (path.empty()) return 0;
  CFile file;
  int32_t rc = file.Open(path, false, false);
  if (rc != 0) return rc;
  return file.GetSize(size);
}

// Copies length bytes from offset of the open input.
int32_t CopyRange(CFile& in, CFile& out, uint64_t offset, uint64_t length, std::vector<char>& buffer) {
  // Works in blocks that fit the shared buffer: 70,000 bytes go as 32,768, 32,768 and 4,464.
  while (length > 0) {
    const int32_t n = static_cast<int32_t>(std::min<uint64_t>(length, kCopyBlock));
    // The offset is cast to int32_t for the read, so one past that range is refused. The test is
    // made for each block, as a range can start below the limit and run beyond it.
    if (offset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return kErrFileSeek;
    int32_t rc = in.ReadAtExact(buffer.data(), static_cast<int32_t>(offset), n);
    if (rc != 0) return rc;
    rc = out.Write(buffer.data(), n);
    if (rc != 0) return rc;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return 0;
}

// Appends exactly size bytes of the file; a file that changed its size in between is a read error.
int32_t AppendFile(const std::string& path, uint64_t size, CFile& out, std::vector<char>& buffer) {
  CFile in;
  int32_t rc = in.Open(path, false, false);
  if (rc != 0) return rc;
  while (size > 0) {
    const int32_t n = static_cast<int32_t>(std::min<uint64_t>(size, kCopyBlock));
    rc = in.ReadExact(buffer.data(), n);
    if (rc != 0) return rc;
    rc = out.Write(buffer.data(), n);
    if (rc != 0) return rc;
    size -= static_cast<uint64_t>(n);
  }
  return 0;
}

// Writes the pieces in list order through one shared buffer and stops at the first error. Range
// pieces are read from the input, which therefore has to be open still.
int32_t WritePieces(CFile& in, CFile& out, const std::vector<Piece>& pieces) {
  std::vector<char> buffer(kCopyBlock);
  for (const Piece& p : pieces) {
    int32_t rc = 0;
    switch (p.kind) {
      case Piece::kBytes:
        rc = out.Write(p.bytes.data(), static_cast<int32_t>(p.bytes.size()));
        break;
      case Piece::kRange:
        rc = CopyRange(in, out, p.offset, p.size, buffer);
        break;
      case Piece::kFile:
        rc = AppendFile(p.path, p.size, out, buffer);
        break;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

// The first four bytes of record n (fewer for a shorter record); false when it cannot be read.
bool RecordMagic(CMobiHeader& part, int64_t n, std::string& magic) {
  magic.clear();
  uint64_t nOffset = 0, nSize = 0;
  if (n < 0 || n > std::numeric_limits<int>::max() || !part.RecordSpan(static_cast<int>(n), nOffset, nSize))
    return false;
  if (!part.m_pFile || nOffset > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  magic.resize(static_cast<size_t>(std::min<uint64_t>(nSize, 4)));
  // An empty record is readable and has an empty magic. Callers test the length: IsOwnResource
  // rejects such a record, while InsertionPoint lets it pass.
  if (magic.empty()) return true;
  return part.m_pFile->ReadAtExact(&magic[0], static_cast<int32_t>(nOffset), static_cast<int32_t>(magic.size())) == 0;
}

}  // namespace

namespace mobimeta {

// Finds the highest record used by the part's indexes, or 0 when there is none. An index takes its
// header record, the entry records counted in field 24 and the CNCX records counted in field 52: a
// header at record 40 with 3 and 1 ends at 44.
int LastIndexRecord(CMobiHeader& part) {
  int64_t last = 0;
  for (uint32_t field : kIndexFields) {
    const uint32_t value = part.MobiField32(field);
    // Record 0 of a part is its own header, so 0 can't name an index either.
    if (value == kNone || value == 0) continue;
    const int64_t first = static_cast<int64_t>(value) + part.m_nFirstRecord;
    if (first > part.m_nLastRecord) continue;  // not a record of this part
    int64_t end = first;
    std::string header;
    if (part.ReadRecord(static_cast<int>(first), header) == 0) {
      ByteCursor cur(header);
      // The 56 bytes cover both counts read below, the second of which ends at byte 56. A record
      // that can't be read or isn't an INDX record counts as a single record.
      if (cur.has(0, 56) && cur.bytesAt(0, 4) == "INDX")
        end = first + static_cast<int64_t>(cur.u32beAt(24)) + static_cast<int64_t>(cur.u32beAt(52));
    }
    last = std::max(last, end);
  }
  // The counts are 32-bit values from the book, so the sum is kept in 64 bits and capped before it
  // is narrowed.
  return static_cast<int>(std::min<int64_t>(last, std::numeric_limits<int>::max()));
}

// Resource numbers count from the first image record. A number is accepted only when its record
// lies after the text and the indexes, within the part, and starts with four bytes that are not
// the magic of a non-resource record.
bool IsOwnResource(CMobiHeader& part, int nResource) {
  if (part.m_bSharedResources || part.m_nFirstImage < 0 || nResource < 0) return false;
  const int64_t record = static_cast<int64_t>(part.m_nFirstImage) + nResource;
  // Record 0 and the text records come first: with 20 text records, the part's records 0 to 20 are
  // ruled out.
  if (record <= static_cast<int64_t>(part.m_nFirstRecord) + part.TextRecordCount()) return false;
  if (record > part.m_nLastRecord || record <= LastIndexRecord(part)) return false;
  std::string magic;
  if (!RecordMagic(part, record, magic) || magic.size() < 4) return false;
  return !IsNonResourceMagic(magic);
}

// Picks the earlier of the FCIS and FLIS records as the place for two new records and returns it
// relative to the part. It refuses when that place is inside the text or the indexes, or when a
// resource follows it. On failure nRelative stays -1, which callers read as no insertion.
int32_t InsertionPoint(CMobiHeader& part, int& nRelative) {
  nRelative = -1;
  const uint32_t fcis = part.MobiField32(kFieldFcis);
  const uint32_t flis = part.MobiField32(kFieldFlis);
  const uint32_t at = std::min(fcis, flis);  // kNone is the largest value
  if (at == kNone) return kErrMobiRecordLayout;
  const int64_t record = static_cast<int64_t>(at) + part.m_nFirstRecord;
  if (record <= static_cast<int64_t>(part.m_nFirstRecord) + part.TextRecordCount()) return kErrMobiRecordLayout;
  if (record > part.m_nLastRecord || record <= LastIndexRecord(part)) return kErrMobiRecordLayout;
  // The new cover's number is its distance from the first image, so a first image past this point
  // would make it negative. Equality is allowed: the new cover then becomes resource 0.
  if (part.m_nFirstImage > record) return kErrMobiRecordLayout;
  // Resources after the new cover would change their numbers.
  for (int64_t n = record; n <= part.m_nLastRecord; ++n) {
    std::string magic;
    if (!RecordMagic(part, n, magic)) return kErrMobiRecordLayout;
    if (magic.size() >= 4 && !IsNonResourceMagic(magic)) return kErrMobiRecordLayout;
  }
  nRelative = static_cast<int>(at);
  return 0;
}

// Moves record numbers at or past the insertion point on by two, for the inserted cover and
// thumbnail. With an insertion at 50, a field holding 50 becomes 52 and one holding 49 stays.
void ShiftRecordFields(std::string& record0, uint32_t nHeaderLength, bool bKF8, uint32_t nRelative) {
  // Older headers are shorter, so a field counts only when it lies inside the declared header
  // length as well as inside the bytes held.
  auto readable = [&](uint32_t offset) {
    return static_cast<uint64_t>(offset) + 4 <= nHeaderLength && kMobiStart + offset + 4 <= record0.size();
  };
  auto shift32 = [&](uint32_t offset) {
    if (!readable(offset)) return;
    const uint32_t value = Get32(record0, kMobiStart + offset);
    if (value != kNone && value >= nRelative) mobiwrite::PutBe32(record0, kMobiStart + offset, value + 2);
  };
  for (uint32_t offset : kRecordFields) shift32(offset);
  if (!readable(kFieldContent)) return;
  // KF8 has one 32-bit record number here. The return keeps the loop below from treating it as two
  // 16-bit ones.
  if (bKF8) {
    shift32(kFieldContent);
    return;
  }
  // A KF7 part holds its first and last content record there, 16 bits each.
  for (uint32_t at = kFieldContent; at < kFieldContent + 4; at += 2) {
    ByteCursor cur(record0);
    const uint16_t value = cur.u16beAt(kMobiStart + at);
    // The upper bound keeps the sum from reaching 0xFFFF, the mark for no record, or wrapping
    // round.
    if (value != 0xFFFF && value >= nRelative && value < 0xFFFD)
      mobiwrite::PutBe16(record0, kMobiStart + at, static_cast<uint16_t>(value + 2));
  }
}

}  // namespace mobimeta

// Merges rather than replaces: a key that is absent or empty in the new metadata leaves the book's
// own value as it is. The producer items are set last, so they win over any value the loop stored
// under the same codes.
void CMobiMetaWriter::ApplyMetadata(CMobiHeader& part, const CMetaData& newMeta) {
  CMetaData& meta = part.m_MetaData;
  meta.m_pLogger = part.m_pLogger;
  CharsetConv conv;
  auto inPartCharset = [&](const std::string& value) {
    if (!meta.m_bCp1252) return value;
    std::string out;
    // If the conversion fails, the UTF-8 value is kept rather than lost.
    return conv.Convert("utf-8", "windows-1252", value, out) == 0 ? out : value;
  };
  // The keys s applies are those of the book model's EXTH code table.
  for (const auto& [code, key] : meta.m_ExthKeys) {
    std::string value;
    if (newMeta.GetItem(key, value) != 0 || value.empty()) continue;
    meta.SetItemByCode(code, inPartCharset(value));
  }
  const ProducerValues& producer = GetProducerValues();
  meta.SetItemByCode(kExthProducer, inPartCharset(producer.producerName));
  meta.SetItemByCode(kExthProducerMaker, inPartCharset(producer.companyName));
  meta.SetItemByCode(kExthProducerSite, inPartCharset(producer.siteUrl));
}

// Lays record 0 out as header, EXTH block, DRM data if there is any, title and two zero bytes. The
// result goes into m_strText and m_strRecord0 stays as read. The metadata must be final by now,
// apart from the two record numbers corrected here. A negative nInsertAt means that no records are
// inserted.
int32_t CMobiMetaWriter::RebuildRecord0(CMobiHeader& part, int nInsertAt) {
  CMetaData& meta = part.m_MetaData;
  const std::string& old = part.m_strRecord0;
  const uint32_t nLength = part.MobiHeaderLength();
  // The EXTH block follows the header, whose flags field must be able to announce it.
  if (nLength < kFieldExthFlags + 4 || kMobiStart + nLength > old.size()) return kErrMobiRecordLayout;

  if (nInsertAt >= 0) {
    // The KF8 record 0 (and any record number there) at or past the new records moves on by two.
    const int32_t nKf8 = meta.GetItemInt(kExthKf8Record0);
    // The EXTH value is compared with an absolute record number, so the part's first record is
    // added to nInsertAt. With an insertion at 100, a KF8 record 0 at 120 becomes 122.
    if (nKf8 >= part.m_nFirstRecord + nInsertAt) SetExthNumber(meta, kExthKf8Record0, static_cast<uint32_t>(nKf8) + 2);
    const int32_t nResources = meta.GetItemInt(kExthResourceCount);
    if (nResources >= 0) SetExthNumber(meta, kExthResourceCount, static_cast<uint32_t>(nResources) + 2);
  }

  // Only the two headers are kept. What followed them in the old record is built again, so each
  // offset into that area has to be set anew below.
  std::string r = old.substr(0, kMobiStart + nLength);
  r += mobiwrite::BuildExthBlock(ExthRecords(meta));
  // The other flag bits are carried over from the old header.
  PutField(r, nLength, kFieldExthFlags, part.MobiField32(kFieldExthFlags, 0) | kExthFlag);

  if (!part.m_strDrm.empty()) {
    // The current size is where the DRM data is about to start, so the offset must be taken before
    // the append. The full name below works the same way.
    PutField(r, nLength, kFieldDrmOffset, static_cast<uint32_t>(r.size()));
    PutField(r, nLength, kFieldDrmCount, static_cast<uint32_t>(part.m_nDrmCount));
    PutField(r, nLength, kFieldDrmSize, static_cast<uint32_t>(part.m_strDrm.size()));
    PutField(r, nLength, kFieldDrmFlags, static_cast<uint32_t>(part.m_nDrmFlags));
    r += part.m_strDrm;
  } else {
    PutField(r, nLength, kFieldDrmOffset, kNone);
  }

  // The full name follows; without a title it is empty but its offset still lies in record 0.
  std::string title;
  if (meta.GetItemByCode(kExthTitle, title) != 0) title.clear();
  PutField(r, nLength, kFieldFullNameOffset, static_cast<uint32_t>(r.size()));
  PutField(r, nLength, kFieldFullNameLength, static_cast<uint32_t>(title.size()));
  r += title;
  r.append(2, '\0');

  if (nInsertAt >= 0) {
    // The shift must come before the first image is set. It moves a first image at or past the
    // insertion point on by two, whereas that field has to name the new cover itself.
    mobimeta::ShiftRecordFields(r, nLength, part.m_bKF8, static_cast<uint32_t>(nInsertAt));
    // A part without images gets the new cover as its first image.
    if (part.m_nFirstImage < 0 || part.m_nFirstImage >= part.m_nFirstRecord + nInsertAt)
      PutField(r, nLength, kFieldFirstImage, static_cast<uint32_t>(nInsertAt));
  }
  // newRecord0 in RewriteBook takes the rebuilt record from here.
  part.m_strText = std::move(r);
  return 0;
}

// Decides between replacing and inserting. A part with a cover number and images gets its cover
// record replaced; otherwise a cover and thumbnail pair is inserted. nCoverRecord and nThumbRecord
// are absolute record numbers, while nInsertAt is relative to the part, and -1 in any of them
// means nothing to do.
int32_t CMobiMetaWriter::PrepareRecord0Rewrite(CMobiHeader& part, bool bCoverFile, bool bThumbFile,
                                               int& nCoverRecord, int& nThumbRecord, int& nInsertAt) {
  nCoverRecord = -1;
  nThumbRecord = -1;
  nInsertAt = -1;
  CMetaData& meta = part.m_MetaData;
  // The KF8 part of a joined file has no records of its own to replace or insert.
  if (!part.m_bSharedResources) {
    if (bCoverFile) {
      // SetMetaData has already reset a KF7 cover number that names no image, so such a book takes
      // the insertion path.
      if (meta.m_nCoverIndex >= 0 && part.m_nFirstImage >= 0) {
        nCoverRecord = part.m_nFirstImage + meta.m_nCoverIndex;
      } else {
        const int32_t rc = mobimeta::InsertionPoint(part, nInsertAt);
        if (rc != 0) {
          VEXON_LOG_ERROR(part.m_pLogger, "no place for a new cover in the record layout");
          return rc;
        }
        nCoverRecord = part.m_nFirstRecord + nInsertAt;
        // With the first image at record 30 and the insertion at 50, the cover becomes resource 20
        // and the thumbnail 21. A part without images starts at 0 and 1.
        const int nResource = part.m_nFirstImage >= 0 ? nCoverRecord - part.m_nFirstImage : 0;
        SetCoverExth(part, nResource);
        meta.m_nCoverIndex = nResource;
        meta.m_nThumbIndex = nResource + 1;
      }
    }
    // After an insertion the new thumbnail is the inserted one.
    if (bThumbFile && nInsertAt < 0 && meta.m_nThumbIndex >= 0 && part.m_nFirstImage >= 0)
      nThumbRecord = part.m_nFirstImage + meta.m_nThumbIndex;
  }
  // Runs last because the EXTH block is built from the cover items set above.
  return RebuildRecord0(part, nInsertAt);
}

int32_t CMobiMetaWriter::RewriteBook(const std::string& bookPath, const std::string& coverPath,
                                     const std::string& thumbPath) {
  int32_t nCoverSize = 0, nThumbSize = 0;
  // The sizes are read before anything is built. They go into the record table, and AppendFile
  // later copies exactly that many bytes. An image that can't be opened ends the rewrite here.
  int32_t rc = ImageFileSize(coverPath, &nCoverSize);
  if (rc == 0) rc = ImageFileSize(thumbPath, &nThumbSize);
  if (rc != 0) return rc;
  const bool bCover = nCoverSize > 0;
  const bool bThumb = nThumbSize > 0;

  CMobiHeader& kf7 = m_Frame.m_MobiHeader;
  CMobiHeader& kf8 = m_Frame.m_MobiHeaderKF8;
  const bool bJoined = m_Frame.HasKf8Part();
  int nCoverRecord = -1, nThumbRecord = -1, nInsertAt = -1;
  rc = PrepareRecord0Rewrite(kf7, bCover, bThumb, nCoverRecord, nThumbRecord, nInsertAt);
  if (rc != 0) return rc;
  const int nInsertRecord = nInsertAt >= 0 ? kf7.m_nFirstRecord + nInsertAt : -1;
  // The KF7 part has to be prepared first: its new cover and thumbnail items are copied into the
  // KF8 metadata before the KF8 record 0 is built from it.
  if (bJoined) {
    if (nInsertAt >= 0) {
      // The KF8 part names the KF7 part's new cover.
      kf8.m_MetaData.m_nCoverIndex = kf7.m_MetaData.m_nCoverIndex;
      kf8.m_MetaData.m_nThumbIndex = kf7.m_MetaData.m_nThumbIndex;
      for (int32_t code : {kExthCover, kExthFakeCover, kExthThumb}) {
        std::string value;
        if (kf7.m_MetaData.GetItemByCode(code, value) == 0)
          kf8.m_MetaData.SetItemByCodeRaw(code, value.data(), static_cast<int32_t>(value.size()));
      }
    }
    int nUnused1 = -1, nUnused2 = -1, nUnused3 = -1;
    rc = PrepareRecord0Rewrite(kf8, bCover, bThumb, nUnused1, nUnused2, nUnused3);
    if (rc != 0) return rc;
  }

  const std::vector<uint32_t>& table = m_Frame.m_pRecords;
  const int nRecords = m_Frame.m_nRecords;
  const uint64_t nFileSize = static_cast<uint64_t>(kf7.m_nFileSize);
  // The code below reads table[0] and indexes the table by record number, so both must hold.
  if (nRecords < 1 || table.size() != static_cast<size_t>(nRecords)) return kErrPalmDbMagic;
  // The table holds only start offsets. A record ends where the next one starts, and the last one
  // ends with the file.
  auto recordSize = [&](int n) -> uint64_t {
    const uint64_t end = n + 1 < nRecords ? table[n + 1] : nFileSize;
    return end - table[n];
  };
  const int nKf8Record0 = bJoined ? kf8.m_nFirstRecord : -1;
  // Must be computed while both m_strText strings are still filled, as newRecord0 moves them away.
  // An image rules patching out whatever its size.
  const bool bPatch = !bCover && !bThumb && kf7.m_strText.size() <= recordSize(0) &&
                      (!bJoined || kf8.m_strText.size() <= recordSize(nKf8Record0));

  // Record 0 of a part: in place, the old record's length; otherwise a multiple of 1,024 bytes.
  auto newRecord0 = [&](CMobiHeader& part, int n) {
    std::string r = std::move(part.m_strText);
    // 1,500 bytes grow to 2,048. The zero padding leaves room for a later rewrite to be done in
    // place.
    const size_t nSize = bPatch ? static_cast<size_t>(recordSize(n)) : (r.size() + 1023) / 1024 * 1024;
    r.resize(nSize, '\0');
    return Piece::Bytes(std::move(r));
  };
  std::vector<Piece> records;
  records.push_back(newRecord0(kf7, 0));
  // Here n is the old record number. At the insertion point two records go in ahead of the old
  // one, which matches the shift by two in record 0.
  for (int n = 1; n < nRecords; ++n) {
    // Tested first because after an insertion nCoverRecord equals nInsertRecord, and the old
    // record there must be kept, not replaced. Without a thumbnail the cover goes in twice, since
    // two records have been counted.
    if (n == nInsertRecord) {
      records.push_back(Piece::File(coverPath, static_cast<uint64_t>(nCoverSize)));
      if (bThumb)
        records.push_back(Piece::File(thumbPath, static_cast<uint64_t>(nThumbSize)));
      else
        records.push_back(Piece::File(coverPath, static_cast<uint64_t>(nCoverSize)));
      records.push_back(Piece::Range(table[n], recordSize(n)));
    } else if (n == nCoverRecord && nInsertRecord < 0) {
      records.push_back(Piece::File(coverPath, static_cast<uint64_t>(nCoverSize)));
    } else if (n == nThumbRecord) {
      records.push_back(Piece::File(thumbPath, static_cast<uint64_t>(nThumbSize)));
    } else if (n == nKf8Record0) {
      records.push_back(newRecord0(kf8, n));
    } else {
      records.push_back(Piece::Range(table[n], recordSize(n)));
    }
  }

  std::vector<Piece> pieces;
  if (bPatch) {
    // Same record sizes: the header and record table stay as they are.
    pieces.push_back(Piece::Range(0, table[0]));
  } else {
    if (records.size() > kMaxRecords || m_Frame.m_strPdbHeader.size() < kRecordList) return kErrMobiTooLarge;
    // The first 78 bytes are kept apart from the record count, which is written over at 76. The
    // table is then built behind them.
    std::string header = m_Frame.m_strPdbHeader.substr(0, kRecordList);
    mobiwrite::PutBe16(header, 76, static_cast<uint16_t>(records.size()));
    // The data starts after the 78-byte header, eight bytes per record and the two zero bytes
    // appended below: with 100 records at 78 + 800 + 2 = 880. The gap counted here and the bytes
    // appended must agree, or each record offset would be wrong.
    uint64_t offset = kRecordList + 8 * records.size() + 2;
    for (size_t i = 0; i < records.size(); ++i) {
      if (offset > std::numeric_limits<uint32_t>::max()) return kErrMobiTooLarge;
      mobiwrite::PutBe32(header, kRecordList + 8 * i, static_cast<uint32_t>(offset));
      // The low three bytes are the record's unique id and the top byte its attributes. With at
      // most 65,535 records the id stays below 2^24, so the attributes are 0.
      mobiwrite::PutBe32(header, kRecordList + 8 * i + 4, static_cast<uint32_t>(2 * i));
      offset += records[i].size;
    }
    // The test in the loop covers where records start; this one covers where the last record ends.
    if (offset > std::numeric_limits<uint32_t>::max()) return kErrMobiTooLarge;
    header.append(2, '\0');
    pieces.push_back(Piece::Bytes(std::move(header)));
  }
  for (Piece& p : records) pieces.push_back(std::move(p));

  // The new book goes beside the input and replaces it only once it is complete on the disk.
  {
    COutputFile out;
    rc = out.Create(bookPath);
    if (rc == 0) rc = WritePieces(m_Frame.m_File, out, pieces);
    // The input is closed before the commit, which replaces the very file it was opened from. It
    // is closed after a failure too.
    m_Frame.m_File.Close();
    if (rc == 0) rc = out.Commit();
  }
  if (rc != 0) {
    VEXON_LOG_ERROR(kf7.m_pLogger, "the book was left unchanged: %08X", static_cast<unsigned>(rc));
    return rc;
  }
  VEXON_LOG_INFO(kf7.m_pLogger, "metadata rewritten %s", bPatch ? "in place" : "with a new record table");
  return 0;
}

// Opens the book, settles the cover numbers, merges the metadata and only then rewrites, since the
// choice between replacing and inserting a cover depends on those numbers. Each return goes
// through done, so both files are closed on errors as well.
int32_t CMobiMetaWriter::SetMetaData(const std::string& bookPath, const SetMetaParams& params) {
  CMobiHeader& kf7 = m_Frame.m_MobiHeader;
  CMobiHeader& kf8 = m_Frame.m_MobiHeaderKF8;
  kf7.m_pLogger = m_Frame.m_pLogger;
  kf8.m_pLogger = m_Frame.m_pLogger;
  kf7.m_pParse = m_Frame.m_pParse;
  kf8.m_pParse = m_Frame.m_pParse;
  auto done = [&](int32_t rc) {
    m_Frame.m_File.Close();
    m_Frame.m_OutFile.Close();
    return rc;
  };
  if (!params.m_pNewMeta) return done(kErrMetaGetItem);
  int32_t rc = m_Frame.OpenContainer(bookPath);
  if (rc != 0) return done(rc);

  rc = kf7.DropNonImageCover();
  if (rc != 0) return done(rc);
  // Cover and thumbnail numbers that do not name an image of the part count as none.
  CMetaData& meta = kf7.m_MetaData;
  // The thumbnail number goes with the cover number: if the cover is inserted, both numbers are
  // assigned anew.
  if (meta.m_nCoverIndex >= 0 && !mobimeta::IsOwnResource(kf7, meta.m_nCoverIndex)) {
    meta.m_nCoverIndex = -1;
    meta.m_nThumbIndex = -1;
  }
  if (meta.m_nThumbIndex >= 0 && !mobimeta::IsOwnResource(kf7, meta.m_nThumbIndex)) meta.m_nThumbIndex = -1;

  const CMetaData& newMeta = *params.m_pNewMeta;
  ApplyMetadata(kf7, newMeta);
  if (m_Frame.HasKf8Part()) ApplyMetadata(kf8, newMeta);

  std::string coverPath, thumbPath;
  if (newMeta.GetItem("coverimage", coverPath) != 0) coverPath.clear();
  // Without a thumbnail of its own the cover file serves for both. If neither is given, both paths
  // are empty and the images stay as they are.
  if (newMeta.GetItem("thumbimage", thumbPath) != 0 || thumbPath.empty()) thumbPath = coverPath;
  return done(RewriteBook(bookPath, coverPath, thumbPath));
}

int32_t CEbookMobiFrame::SetMetaData(const std::string& bookPath, const SetMetaParams& params) {
  CMobiMetaWriter writer(*this);
  return writer.SetMetaData(bookPath, params);
}

}  // namespace vexon
