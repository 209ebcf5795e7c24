// Record 0 of a MOBI part: PalmDOC header, MOBI header and EXTH metadata.
#include "mobi/common/MOBIHeader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Core/ByteCursor.h"
#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "mobi/common/ExthCodes.h"

namespace vexon {

namespace {

// MobiField32 returns this value by default for a field it cannot read, so an absent field and a
// field that stores this value take the same path.
constexpr uint32_t kNotSet = 0xFFFFFFFF;
constexpr uint64_t kMobiStart = 16;  // the MOBI header follows the 16-byte PalmDOC header

}  // namespace

CMobiHeader::CMobiHeader() = default;
CMobiHeader::~CMobiHeader() = default;

// Both outputs are 0 whenever the result is false. With offsets 100 and 250 in a 400-byte file,
// record 0 is 150 bytes at 100 and record 1 is 150 bytes at 250. Two equal offsets give an empty
// record and true, so callers that need content must test the size as well.
bool CMobiHeader::RecordSpan(int n, uint64_t& nOffset, uint64_t& nSize) const {
  nOffset = 0;
  nSize = 0;
  if (!m_pRecordTable || n < 0 || static_cast<size_t>(n) >= m_pRecordTable->size()) return false;
  const uint64_t nStart = (*m_pRecordTable)[n];
  const uint64_t nEnd = static_cast<size_t>(n) + 1 < m_pRecordTable->size()
                            ? static_cast<uint64_t>((*m_pRecordTable)[n + 1])
                            : static_cast<uint64_t>(m_nFileSize);
  if (nEnd < nStart || nEnd > static_cast<uint64_t>(m_nFileSize)) return false;
  nOffset = nStart;
  nSize = nEnd - nStart;
  return true;
}

// The size is compared with what is left after nOffset, so the check cannot wrap. The end must
// also fit a signed 32-bit int because ReadAtExact is given ints. An empty read succeeds without a
// file, and out is empty after a failure.
int CMobiHeader::ReadBytes(uint64_t nOffset, uint64_t nSize, std::string& out) {
  out.clear();
  if (nSize == 0) return 0;
  if (!m_pFile || nOffset > static_cast<uint64_t>(m_nFileSize) ||
      nSize > static_cast<uint64_t>(m_nFileSize) - nOffset || nOffset + nSize > 0x7FFFFFFF)
    return kErrFileRead;
  out.resize(static_cast<size_t>(nSize));
  int nRet = m_pFile->ReadAtExact(&out[0], static_cast<int>(nOffset), static_cast<int>(nSize));
  if (nRet != 0) out.clear();
  return nRet;
}

int CMobiHeader::ReadRecord(int n, std::string& out) {
  uint64_t nOffset = 0, nSize = 0;
  out.clear();
  // A missing record and an empty one look the same to the caller: 0 with an empty out.
  if (!RecordSpan(n, nOffset, nSize)) return 0;
  return ReadBytes(nOffset, nSize, out);
}

// The length follows the four-byte magic, at byte 20 of record 0. The field readers below ask for
// it on each call, so m_strRecord0 must be loaded first.
uint32_t CMobiHeader::MobiHeaderLength() const {
  vexon::ByteCursor cur(m_strRecord0);
  if (!cur.has(kMobiStart + 4, 4)) return 0;
  return cur.u32beAt(kMobiStart + 4);
}

std::string_view CMobiHeader::MobiHeaderBytes() const {
  if (m_strRecord0.size() <= kMobiStart) return std::string_view();
  // A header that declares 264 bytes in a 200-byte record is cut to the 184 bytes behind the
  // PalmDOC header.
  const uint64_t nLength = std::min<uint64_t>(MobiHeaderLength(), m_strRecord0.size() - kMobiStart);
  return std::string_view(m_strRecord0).substr(kMobiStart, static_cast<size_t>(nLength));
}

// The sum is made in 64 bits so that a large offset cannot wrap. The field at 92, for example,
// needs a declared length of at least 96 and a record 0 of at least 112 bytes; a shorter header
// gives nNotSet, which lets callers name a default per field.
uint32_t CMobiHeader::MobiField32(uint32_t nOffset, uint32_t nNotSet) const {
  const uint64_t nLength = MobiHeaderLength();
  if (static_cast<uint64_t>(nOffset) + 4 > nLength) return nNotSet;
  vexon::ByteCursor cur(m_strRecord0);
  if (!cur.has(kMobiStart + nOffset, 4)) return nNotSet;
  return cur.u32beAt(kMobiStart + nOffset);
}

uint16_t CMobiHeader::MobiField16(uint32_t nOffset, uint16_t nNotSet) const {
  const uint64_t nLength = MobiHeaderLength();
  if (static_cast<uint64_t>(nOffset) + 2 > nLength) return nNotSet;
  vexon::ByteCursor cur(m_strRecord0);
  if (!cur.has(kMobiStart + nOffset, 2)) return nNotSet;
  return cur.u16beAt(kMobiStart + nOffset);
}

// A record too short for the field gives 0, a value that ReadRecord0 refuses.
int CMobiHeader::Compression() const {
  vexon::ByteCursor cur(m_strRecord0);
  return cur.has(0, 2) ? cur.u16beAt(0) : 0;
}

// The text records are the ones numbered from m_nFirstRecord + 1 up to m_nFirstRecord plus this
// count, and the resources start behind them.
int CMobiHeader::TextRecordCount() const {
  vexon::ByteCursor cur(m_strRecord0);
  return cur.has(8, 2) ? cur.u16beAt(8) : 0;
}

int CMobiHeader::EncryptionType() const {
  vexon::ByteCursor cur(m_strRecord0);
  return cur.has(12, 2) ? cur.u16beAt(12) : 0;
}

// Clears what an earlier part left behind before anything is read, so one object can load several
// parts in turn. The file and the record table are kept as pointers and must outlive the object's
// use. m_pLogger has to be set before the call, because it is handed on to the metadata here.
int CMobiHeader::LoadPart(CFile* pFile, int nFirstRecord, const std::string& strDatabaseName,
                          int nRecordCount, const std::vector<uint32_t>* pRecordTable,
                          int64_t nFileSize) {
  m_pFile = pFile;
  m_pRecordTable = pRecordTable;
  m_nRecordCount = nRecordCount;
  m_nFileSize = nFileSize;
  // This takes the part to run to the end of the container; FindBoundary lowers it when a KF8 half
  // follows.
  m_nLastRecord = nRecordCount - 1;
  m_nFirstRecord = nFirstRecord;
  m_MetaData.Reset();
  m_MetaData.m_pLogger = m_pLogger;
  // The database name is NUL-padded; the padding is not part of the name.
  m_strFullName = strDatabaseName.substr(0, strDatabaseName.find('\0'));
  m_bKF8 = false;
  m_bSharedResources = false;
  m_nBoundary = 0;
  m_strDrm.clear();
  m_bDrmTested = false;
  m_nFirstImage = -1;
  m_strRecord0.clear();

  uint64_t nOffset = 0, nSize = 0;
  if (!RecordSpan(nFirstRecord, nOffset, nSize) || nSize == 0) return kErrMobiHeaderMagic;
  if (ReadBytes(nOffset, nSize, m_strRecord0) != 0) return kErrMobiHeaderMagic;

  int nRet = ReadRecord0();
  // Cover and thumbnail numbers count from the first image record, so without such a record they
  // point at nothing.
  if (nRet == 0 && m_nFirstImage < 0) {
    m_MetaData.m_nCoverIndex = -1;
    m_MetaData.m_nThumbIndex = -1;
  }
  return nRet;
}

int CMobiHeader::ReadRecord0() {
  const int nCompression = Compression();
  // These are the schemes UnpackTextRecord can dispatch: 1 is plain text, 2 is PalmDOC and 17480
  // is HUFF/CDIC.
  if (nCompression != 1 && nCompression != 2 && nCompression != 17480) return kErrCompressionType;
  return GetMobiHeader();
}

// Fills the version, name, code page, language, first image and DRM fields in turn, then the EXTH
// metadata. A failing step returns at once and leaves the earlier fields set. LoadPart must have
// set m_nFirstRecord and m_nRecordCount, which turn the image number into an absolute one.
int CMobiHeader::GetMobiHeader() {
  vexon::ByteCursor rec(m_strRecord0);
  if (!rec.has(kMobiStart, 8) || rec.bytesAt(kMobiStart, 4) != "MOBI") return kErrMobiHeaderMagic;

  m_nVersion = static_cast<int>(MobiField32(20, 0));
  m_bKF8 = (m_nVersion == 8);

  const uint32_t nNameOffset = MobiField32(68);
  const uint32_t nNameLength = MobiField32(72, 0);
  // The name offset counts from the start of record 0, not from the "MOBI" magic, so it is used
  // without kMobiStart. A missing or empty name leaves the database name that LoadPart stored.
  if (nNameOffset != kNotSet && rec.has(nNameOffset, nNameLength)) {
    std::string strName(rec.bytesAt(nNameOffset, nNameLength));
    strName = strName.substr(0, strName.find('\0'));
    if (!strName.empty()) m_strFullName = strName;
  }

  const uint32_t nLength = MobiHeaderLength();
  if (nLength == 0 || nLength > 0x7FFFFFFF) return kErrMobiHeaderMagic;

  const uint32_t nCodePage = MobiField32(12, 0);
  if (nCodePage == 1252) {
    m_MetaData.m_bCp1252 = true;
  } else if (nCodePage == 65001) {
    m_MetaData.m_bCp1252 = false;
  } else {
    VEXON_LOG_INFO(m_pLogger, "CodePage Error::%X\r\n", nCodePage);
    return kErrMobiCodePage;
  }

  char szLocale[32];
  // The number is padded to eight digits, so 1033 is stored as 00001033.
  snprintf(szLocale, sizeof szLocale, "%08d", static_cast<int>(MobiField32(76, 0)));
  m_MetaData.SetItem("languageid", szLocale);

  const uint32_t nFirstImage = MobiField32(92);
  m_nFirstImage = -1;
  if (nFirstImage != kNotSet) {
    // The header counts records from the part's own record 0. A value of 40 in a part that starts
    // at record 300 means record 340; a number outside the table leaves -1, which switches the
    // cover methods off.
    const int64_t nAbsolute = static_cast<int64_t>(nFirstImage) + m_nFirstRecord;
    if (nAbsolute >= 0 && nAbsolute < m_nRecordCount) m_nFirstImage = static_cast<int>(nAbsolute);
  }

  m_bDrmTested = true;
  // Encryption is not an error here: the part still loads with its metadata, and the caller asks
  // HasDrm. The block's offset counts from the start of record 0, and its size is cut to the bytes
  // that follow.
  if (HasDrm()) {
    const uint32_t nDrmOffset = MobiField32(152);
    const uint32_t nDrmSize = MobiField32(160, 0);
    if (nDrmOffset != kNotSet && nDrmOffset < m_strRecord0.size()) {
      const uint64_t nTake = std::min<uint64_t>(nDrmSize, m_strRecord0.size() - nDrmOffset);
      m_strDrm = m_strRecord0.substr(nDrmOffset, static_cast<size_t>(nTake));
    }
    m_nDrmCount = static_cast<int>(MobiField32(156, 0));
    m_nDrmFlags = static_cast<int>(MobiField32(164, 0));
  }

  int nRet = 0;
  if (MobiField32(112, 0) & 0x40) {
    // This is the space behind both headers, rounded up to a multiple of four; the 13 is the
    // 16-byte PalmDOC header less 3 for the rounding. A 1001-byte record with a header length of
    // 232 has 753 bytes left, and the limit becomes 756.
    const int64_t nLimit = (static_cast<int64_t>(m_strRecord0.size()) - nLength - 13) / 4 * 4;
    nRet = ReadExth(kMobiStart + nLength, nLimit);
  }
  if (nRet == 0) {
    // Without a title the full name stands in, also for books without an EXTH block.
    std::string strTitle;
    if ((m_MetaData.GetItem("title", strTitle) != 0 || strTitle.empty()) && !m_strFullName.empty())
      m_MetaData.AddItem("title", m_strFullName);
  }
  return nRet;
}

// Walks items made of an id, a size that includes these eight bytes, and a value. A wrong magic or
// block length is an error, but a malformed item just ends the walk, and the items before it are
// kept.
int CMobiHeader::ReadExth(uint64_t nOffset, int64_t nLimit) {
  vexon::ByteCursor rec(m_strRecord0);
  if (!rec.has(nOffset, 4) || rec.bytesAt(nOffset, 4) != "EXTH") return kErrExthMagic;
  if (!rec.has(nOffset, 12)) return kErrExthLength;
  const uint64_t nExthLength = rec.u32beAt(nOffset + 4);
  const uint64_t nCount = rec.u32beAt(nOffset + 8);
  if (nLimit < 0 || nExthLength > static_cast<uint64_t>(nLimit)) return kErrExthLength;

  // The walk is bounded by the declared length and by the bytes record 0 really holds.
  const uint64_t nAvailable = std::min<uint64_t>(nExthLength, m_strRecord0.size() - nOffset);
  vexon::ByteCursor exth = rec.sub(nOffset, nAvailable);
  uint64_t nPos = 12;
  for (uint64_t i = 0; i < nCount && nPos < nAvailable; ++i) {
    if (!exth.has(nPos, 8)) break;
    const uint32_t nId = exth.u32beAt(nPos);
    const uint64_t nSize = exth.u32beAt(nPos + 4);
    // A size of 0 would leave nPos in place and read the same item again up to nCount times.
    if (nSize <= 8 || !exth.has(nPos, nSize)) break;
    const std::string_view value = exth.bytesAt(nPos + 8, nSize - 8);
    // The position moves on before the item is looked at, so the continue statements below cannot
    // stall the walk.
    nPos += nSize;

    if (nId == kExthCover || nId == kExthThumb) {
      // Both numbers must be exactly four bytes. A value with its top bit set, such as 0xFFFFFFFF,
      // is dropped whole and leaves the index as it was.
      if (value.size() != 4) continue;
      vexon::ByteCursor v(value);
      const int32_t nNumber = static_cast<int32_t>(v.u32be());
      if (nNumber < 0) continue;
      if (nId == kExthCover)
        m_MetaData.m_nCoverIndex = nNumber;
      else
        m_MetaData.m_nThumbIndex = nNumber;
    }
    m_MetaData.AddItemByCodeRaw(static_cast<int>(nId), value.data(), static_cast<int>(value.size()));
  }
  m_MetaData.KeepFirstValues();
  return 0;
}

// The size is tested before the read, so nothing is loaded for records of another length. A failed
// read counts as no marker.
bool CMobiHeader::IsBoundaryRecord(int n) {
  std::string rec;
  if (n <= 0 || n >= m_nRecordCount) return false;
  uint64_t nOffset = 0, nSize = 0;
  if (!RecordSpan(n, nOffset, nSize) || nSize != 8) return false;
  if (ReadBytes(nOffset, nSize, rec) != 0) return false;
  return rec == "BOUNDARY";
}

// Needs the EXTH metadata, so it runs after LoadPart. For a part that starts at 0 and names record
// 300 as the KF8 record 0, record 299 must be the marker, and m_nLastRecord becomes 298. When -1
// is returned, m_nLastRecord and m_nBoundary are unchanged.
int CMobiHeader::FindBoundary() {
  if (m_bKF8) return -1;
  const int nKf8 = m_MetaData.GetItemInt(kExthKf8Record0);
  // The last test keeps the marker behind this part's own record 0.
  if (nKf8 <= 0 || nKf8 >= m_nRecordCount || nKf8 <= m_nFirstRecord + 1) return -1;
  if (!IsBoundaryRecord(nKf8 - 1)) return -1;
  m_nBoundary = nKf8;
  m_nLastRecord = nKf8 - 2;
  return nKf8;
}

bool CMobiHeader::HasDrm() const {
  // Any encryption type other than 0 means the text cannot be decoded, whatever the DRM block holds.
  return EncryptionType() != 0;
}

// Looks at no more than 32 bytes of record 1, an absolute number. 0 means an ordinary book or no
// such record; a "%MOP" record gives the notice for a count of 1 and the error for another count.
int CMobiHeader::CheckAzw4() {
  std::string rec;
  uint64_t nOffset = 0, nSize = 0;
  if (!RecordSpan(1, nOffset, nSize)) return 0;
  int nRet = ReadBytes(nOffset, std::min<uint64_t>(nSize, 32), rec);
  if (nRet != 0) return nRet;
  vexon::ByteCursor cur(rec);
  if (!cur.has(0, 8) || cur.bytesAt(0, 4) != "%MOP") return 0;
  return cur.u32beAt(4) == 1 ? kNoticeAzw4Pdf : kErrAzw4MultiplePdf;
}

int CMobiHeader::ReadFdst(std::string& out) {
  out.clear();
  const uint32_t nFdst = MobiField32(176);
  // The field at 176 ends at byte 180 of the header. Its number is relative to the part, and
  // failures, including read errors, come back as -1 with an empty out.
  if (MobiHeaderLength() < 180 || nFdst == kNotSet) return -1;
  const int64_t nRecord = static_cast<int64_t>(nFdst) + m_nFirstRecord;
  if (nRecord < 0 || nRecord >= m_nRecordCount) return -1;
  if (ReadRecord(static_cast<int>(nRecord), out) != 0) return -1;
  vexon::ByteCursor cur(out);
  if (!cur.has(0, 8) || cur.bytesAt(0, 4) != "FDST" || cur.u32beAt(4) != 12) {
    out.clear();
    return -1;
  }
  return 0;
}

}  // namespace vexon
