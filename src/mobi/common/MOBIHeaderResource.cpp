// Resource records of a MOBI part: images, fonts, audio and video written into the work folder, and
// the cover saved for the metadata reader.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Core/ByteCursor.h"
#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"
#include "mobi/common/MOBIHeader.h"

namespace vexon {

namespace {

// The unpacked size comes from the font's header and is allocated before inflating, so it is
// bounded first.
constexpr uint64_t kMaxFontSize = 64ull * 1024 * 1024;

bool StartsWith(const std::string& s, const char* magic, size_t n) {
  return s.size() >= n && memcmp(s.data(), magic, n) == 0;
}

// Drops up to three trailing zero bytes of a media record; a record ending in four zeros is kept.
size_t TrimmedLength(const std::string& data, size_t nStart) {
  size_t n = data.size();
  // The four zeros must lie wholly behind nStart, so bytes of the record's head never count as
  // padding.
  if (n >= nStart + 4 && data.compare(n - 4, 4, std::string(4, '\0')) == 0) return n - nStart;
  for (int i = 0; i < 3 && n > nStart && data[n - 1] == '\0'; ++i) --n;
  return n - nStart;
}

// Searches the EXTH block of a CONT record for item 539 starting with "application/image".
bool CheckExthImageType(const std::string& rec) {
  // The block is expected at byte 48 of the record, and the walk is held to the smaller of its
  // declared length and the bytes present.
  vexon::ByteCursor cur(rec);
  if (!cur.has(48, 12) || cur.bytesAt(48, 4) != "EXTH") return false;
  const uint64_t nLength = std::min<uint64_t>(cur.u32beAt(52), rec.size() - 48);
  const uint64_t nCount = cur.u32beAt(56);
  vexon::ByteCursor exth = cur.sub(48, nLength);
  uint64_t nPos = 12;
  for (uint64_t i = 0; i < nCount && exth.has(nPos, 8); ++i) {
    const uint32_t nId = exth.u32beAt(nPos);
    const uint64_t nSize = exth.u32beAt(nPos + 4);
    // An item must be longer than its eight-byte head, or nPos would not move past it properly.
    if (nSize <= 8 || !exth.has(nPos, nSize)) break;
    if (nId == 539) {
      const std::string_view value = exth.bytesAt(nPos + 8, nSize - 8);
      if (value.substr(0, 17) == "application/image") return true;
    }
    nPos += nSize;
  }
  return false;
}

// Decodes an embedded font: the header names zlib compression (flag 1) and an XOR key (flag 2) that
// obfuscates the first 1,040 bytes of the data. False when the record cannot be decoded.
bool DecodeFontRecord(const std::string& rec, std::string& font) {
  vexon::ByteCursor cur(rec);
  if (!cur.has(0, 24)) return false;
  const uint64_t nSize = cur.u32beAt(4);
  const uint32_t nFlags = cur.u32beAt(8);
  const uint64_t nData = cur.u32beAt(12);
  const uint64_t nKeyLength = cur.u32beAt(16);
  const uint64_t nKeyOffset = cur.u32beAt(20);
  // The data may not begin inside the 24-byte header. An offset equal to the record's size gives
  // empty data, which ends in false below.
  if (nData < 24 || nData > rec.size()) return false;
  std::string data = rec.substr(static_cast<size_t>(nData));
  // The XOR lies over the stored bytes, so it is undone before inflating. The key repeats: with a
  // 16-byte key, data byte 17 is combined with key byte 1.
  if (nFlags & 2) {
    if (nKeyLength == 0 || !cur.has(nKeyOffset, nKeyLength)) return false;
    const std::string_view key = cur.bytesAt(nKeyOffset, nKeyLength);
    const size_t nExtent = std::min<size_t>(data.size(), 1040);
    for (size_t i = 0; i < nExtent; ++i) data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
  }
  if (nFlags & 1) {
    if (nSize == 0 || nSize > kMaxFontSize) return false;
    std::string out(static_cast<size_t>(nSize), '\0');
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(&data[0]);
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    // One call is enough because the buffer has the full declared size. A stream that does not
    // end, or ends at another size than declared, is refused.
    const int nRet = inflate(&zs, Z_FINISH);
    const uint64_t nProduced = zs.total_out;
    inflateEnd(&zs);
    if (nRet != Z_STREAM_END || nProduced != nSize) return false;
    font.swap(out);
  } else {
    font.swap(data);
  }
  return !font.empty();
}

}  // namespace

// Compares raw bytes, since some of the marks hold zeros or bytes outside ASCII. A record shorter
// than four bytes counts as a resource. UnpackAllRecord does not use this list, because it writes
// some of these kinds, such as FONT and VIDE, to files.
bool IsNonResourceMagic(const std::string& record) {
  static const char* const kMagics[] = {"CDIC", "RESC", "VIDE", "PAGE", "HUFF", "AUDI", "BOUN", "%MOP",
                                        "DATP", "SRCS", "CRES", "FCIS", "FLIS", "CMET", "CONT", "FONT",
                                        "FDST", "GESW", "INDX", "kind"};
  if (record.size() < 4) return false;
  static const char kZero[4] = {0, 0, 0, 0};
  static const char kEof[4] = {'\xE9', '\x8E', '\x0D', '\x0A'};
  static const char kA0[4] = {'\xA0', '\xA0', '\xA0', '\xA0'};
  if (memcmp(record.data(), kZero, 4) == 0 || memcmp(record.data(), kEof, 4) == 0 ||
      memcmp(record.data(), kA0, 4) == 0)
    return true;
  for (const char* magic : kMagics)
    if (memcmp(record.data(), magic, 4) == 0) return true;
  return false;
}

// Works through the records UnpackTextRecord left pending, from which the HUFF and CDIC tables
// have been removed. Each record is sorted by its first bytes and then skipped or written to a
// file. File names are appended directly to strWorkFolder, so it must end with a separator.
int CMobiHeader::UnpackAllRecord(const std::string& strWorkFolder) {
  m_strWorkFolder = strWorkFolder;
  if (m_PendingRecords.empty()) {
    const int nFirst = std::min(m_nFirstRecord + TextRecordCount() + 1, m_nLastRecord);
    for (int n = nFirst; n <= m_nLastRecord; ++n) m_PendingRecords.push_back(n);
  }

  int nBoundary = -1;
  bool bImageCont = false;
  std::string rec;
  // The list is taken over and emptied, so a second call without UnpackTextRecord in between
  // builds the range from the header again.
  const std::vector<int> pending = m_PendingRecords;
  m_PendingRecords.clear();
  for (int n : pending) {
    uint64_t nOffset = 0, nSize = 0;
    if (!RecordSpan(n, nOffset, nSize)) continue;
    // Of the file's last record just the first four bytes count, enough to recognise its magic.
    if (n == m_nRecordCount - 1) nSize = std::min<uint64_t>(nSize, 4);
    if (nSize < 4) continue;
    int nRet = ReadRecord(n, rec);
    if (nRet != 0) return nRet;
    if (rec.size() > nSize) rec.resize(static_cast<size_t>(nSize));

    // Resources are numbered from the first image record, the same count the cover numbers use:
    // with the first image at 120, record 123 becomes number 3 and, as a picture, Image00003.
    // Without a first image the first pending record is number 0.
    const int nResource = m_nFirstImage >= 0 ? n - m_nFirstImage : n - pending.front();
    char szName[64] = {0};
    size_t nStart = 0;
    bool bTrim = false;
    std::string font;
    const std::string* pContent = &rec;

    if (StartsWith(rec, "CMET", 4) || StartsWith(rec, "GESW", 4) || StartsWith(rec, "DATP", 4) ||
        StartsWith(rec, "SRCS", 4) || StartsWith(rec, "RESC", 4) || StartsWith(rec, "FDST", 4) ||
        StartsWith(rec, "INDX", 4) || StartsWith(rec, "FLIS", 4) || StartsWith(rec, "FCIS", 4) ||
        StartsWith(rec, "\xE9\x8E\x0D\x0A", 4) || StartsWith(rec, "\xA0\xA0\xA0\xA0", 4)) {
      continue;
    } else if (StartsWith(rec, "BOUNDARY", 8)) {
      nBoundary = n;
      continue;
    } else if (StartsWith(rec, "CONT", 4)) {
      // A CONT record is expected after a BOUNDARY record. One that reads "CONTBOUNDARY" closes
      // that section, and one whose EXTH block names an image type lets the CRES records through.
      // Closing the section does not reset bImageCont.
      if (nBoundary < 0) {
        VEXON_LOG_ERROR(m_pLogger, "Error:: CONT Index: %d", n);
      } else if (rec.size() >= 12 && rec.compare(4, 8, "BOUNDARY") == 0) {
        nBoundary = -1;
      } else if (CheckExthImageType(rec)) {
        bImageCont = true;
      }
      continue;
    } else if (StartsWith(rec, "CRES", 4)) {
      if (!bImageCont) {
        VEXON_LOG_ERROR(m_pLogger, "Error:: CRES Index: %d", n);
        continue;
      }
      if (rec.size() < 12) continue;
      // The picture starts behind a 12-byte head, so the type is taken from there and nStart skips
      // the same bytes when writing.
      const std::string strType = GetImageType(rec.data() + 12, static_cast<int>(rec.size() - 12));
      if (strType.empty()) continue;
      snprintf(szName, sizeof szName, "CRES_Image%d.%s", nResource, strType.c_str());
      nStart = 12;
      bTrim = true;
    } else if (StartsWith(rec, "FONT", 4)) {
      if (rec.size() < 24) continue;
      snprintf(szName, sizeof szName, "FONT%05d.ttf", nResource);
      // A font that cannot be decoded is written as the raw record, so its number still has a file
      // and an entry in m_ResourceNames.
      if (DecodeFontRecord(rec, font)) pContent = &font;
    } else if (StartsWith(rec, "kind", 4)) {
      if (nBoundary < 0) continue;
      snprintf(szName, sizeof szName, "embed%d.bin", nResource);
    } else if (StartsWith(rec, "VIDE", 4) || StartsWith(rec, "AUDI", 4)) {
      vexon::ByteCursor cur(rec);
      // The second word gives the start of the media data, and only 12 is accepted, which matches
      // nStart below.
      if (!cur.has(0, 12) || cur.u32beAt(4) != 12) continue;
      snprintf(szName, sizeof szName, StartsWith(rec, "VIDE", 4) ? "VIDE%05d.mp4" : "AUDI%05d.mp3", nResource);
      nStart = 12;
      bTrim = true;
    } else {
      const std::string strType = GetImageType(rec.data(), static_cast<int>(rec.size()));
      if (strType.empty()) continue;
      snprintf(szName, sizeof szName, "Image%05d.%s", nResource, strType.c_str());
      bTrim = true;
    }

    // Fonts and "kind" records are written at full length; trimming is for pictures and media.
    const size_t nLength = bTrim ? TrimmedLength(*pContent, nStart) : pContent->size() - nStart;
    const std::string strName = szName;
    // A resource that cannot be written fails the reading: the book would lose it.
    const int32_t nWritten =
        WriteWholeFile((m_strWorkFolder + strName).c_str(), pContent->data() + nStart, static_cast<int>(nLength));
    if (nWritten != 0) return nWritten;
    m_MetaData.m_SourceList.push_back(strName);
    m_ResourceNames[nResource] = strName;
  }
  return 0;
}

// Prefers the cover number and falls back to the thumbnail. 0 also means that there was nothing to
// save, so it does not prove that a file was written.
int CMobiHeader::SaveCover(const char* pszOutPath) {
  if (m_nFirstImage < 0) return 0;
  int nNumber = m_MetaData.m_nCoverIndex;
  if (nNumber < 0) nNumber = m_MetaData.m_nThumbIndex;
  if (nNumber < 0) return 0;
  const int64_t nRecord = static_cast<int64_t>(m_nFirstImage) + nNumber;
  if (nRecord >= m_nLastRecord) return 0;
  std::string rec;
  int nRet = ReadRecord(static_cast<int>(nRecord), rec);
  if (nRet != 0) return nRet;
  if (IsNonResourceMagic(rec)) return kSignalNoContentRecord;
  // This comes after the magic test, so a call without a path still reports a cover that is no
  // resource.
  if (!pszOutPath || !*pszOutPath) return 0;
  const std::string strType = GetImageType(rec.data(), static_cast<int>(rec.size()));
  // An unknown type just leaves the extension out; the bytes are written all the same.
  if (!strType.empty()) m_MetaData.AddItem("coverimageext", strType);
  // The caller's file is replaced only by the whole picture; any failure there is a write failure.
  return ReplaceFileContent(pszOutPath, rec) == 0 ? 0 : kErrFileWrite;
}

int CMobiHeader::CheckResourceMagic(int nResource) {
  if (m_nFirstImage < 0 || nResource == -1) return 0;
  const int64_t nRecord = static_cast<int64_t>(m_nFirstImage) + nResource;
  // A number outside the part passes as 0, as does a missing first image, so 0 does not mean that
  // the picture exists.
  if (nResource < 0 || nRecord > m_nLastRecord) return 0;
  uint64_t nOffset = 0, nSize = 0;
  if (!RecordSpan(static_cast<int>(nRecord), nOffset, nSize)) return 0;
  std::string rec;
  int nRet = ReadBytes(nOffset, std::min<uint64_t>(nSize, 4), rec);
  if (nRet != 0) return nRet;
  return IsNonResourceMagic(rec) ? kSignalNoContentRecord : 0;
}

// Once the numbers are cleared, SaveCover finds nothing to save and returns 0 instead of
// kSignalNoContentRecord. A bad cover takes the thumbnail with it untested, whereas a bad
// thumbnail leaves the cover. A read error changes neither number.
int CMobiHeader::DropNonImageCover() {
  int nRet = CheckResourceMagic(m_MetaData.m_nCoverIndex);
  if (nRet == kSignalNoContentRecord) {
    m_MetaData.m_nCoverIndex = -1;
    m_MetaData.m_nThumbIndex = -1;
    return 0;
  }
  if (nRet != 0) return nRet;
  nRet = CheckResourceMagic(m_MetaData.m_nThumbIndex);
  if (nRet == kSignalNoContentRecord) {
    m_MetaData.m_nThumbIndex = -1;
    return 0;
  }
  return nRet;
}

}  // namespace vexon
