#include "Core/Zip.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <unordered_set>

#include "Core/ByteCursor.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/OutputFile.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"

namespace vexon {

namespace {

constexpr uint32_t kSigLocal = 0x04034B50;
constexpr uint32_t kSigCentral = 0x02014B50;
constexpr uint32_t kSigEnd = 0x06054B50;
constexpr uint32_t kSigDescriptor = 0x08074B50;
constexpr int64_t kLocalHeaderSize = 30;
constexpr int64_t kCentralHeaderSize = 46;
constexpr int64_t kEndRecordSize = 22;
// The end record with the longest comment it can carry.
constexpr int64_t kEndSearchSize = kEndRecordSize + 0xFFFF;
constexpr size_t kScanBlockSize = 32768;
constexpr uint64_t kMaxArchiveSize = 0xFFFFFFFFull;
constexpr size_t kMaxEntries = 0xFFFF;
// Deflate never shrinks data by more than about 1:1032; larger claims are not believed when reserving.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Content that inflates beyond this size at more than kBombRatio times the compressed bytes read so
// far is a deflate bomb (real book files stay far below that ratio): it fails early and cheaply.
constexpr uint64_t kBombFloor = 16u << 20;
constexpr uint64_t kBombRatio = 512;

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Pieces in which entries are read from the archive and inflated.
constexpr size_t kReadPieceSize = 65536;

// Whether the file system can hold the path at all: its length and every name in it within the limits.
bool IsStorablePath(const std::string& path) {
  if (path.size() >= PATH_MAX) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end - start > NAME_MAX) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Errors that say the name itself cannot be stored there (not that the disk or the folder failed).
bool IsUnstorableError(int error) {
  return error == ENAMETOOLONG || error == ENOTDIR || error == EEXIST || error == EISDIR || error == ELOOP;
}

void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes a buffer of any length through CFile's 32-bit counts.
int32_t WriteAll(CFile& file, const char* data, size_t length) {
  while (length > 0) {
    const size_t piece = std::min<size_t>(length, 1u << 30);
    int32_t rc = file.Write(data, static_cast<int32_t>(piece));
    if (rc != 0) return rc;
    data += piece;
    length -= piece;
  }
  return 0;
}

// Creates a new empty file named prefix followed by six random characters; "" on failure. It gets
// the permissions of modeOf when that file exists (it is to replace it), else 0644.
std::string MakeUniqueFile(const std::string& prefix, const std::string& modeOf = std::string()) {
  std::string pattern = prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  if (fd < 0) return std::string();
  struct stat st {};
  mode_t mode = 0644;
  if (!modeOf.empty() && ::stat(modeOf.c_str(), &st) == 0) mode = st.st_mode & 07777;
  ::fchmod(fd, mode);
  ::close(fd);
  return std::string(buffer.data());
}

// Finds the next "PK" signature of a local header, a central record or a data descriptor, reading
// the file in blocks that overlap by three bytes, so a signature across two blocks is found too.
class SignatureScanner {
 public:
  SignatureScanner(CFile& file, int64_t fileSize) : m_File(file), m_nFileSize(fileSize) {}

  // The earliest such signature at or after from; false at the end of the file or on a read error.
  bool Next(int64_t from, int64_t* at, uint32_t* signature) {
    while (from + 4 <= m_nFileSize) {
      if (from < m_nStart || from + 4 > m_nStart + static_cast<int64_t>(m_strBlock.size())) {
        const int64_t length = std::min<int64_t>(kScanBlockSize + 3, m_nFileSize - from);
        m_strBlock.resize(static_cast<size_t>(length));
        if (m_File.ReadAtExact(&m_strBlock[0], static_cast<int32_t>(from), static_cast<int32_t>(length)) != 0) {
          m_strBlock.clear();
          return false;
        }
        m_nStart = from;
      }
      const char* b = m_strBlock.data();
      for (size_t i = static_cast<size_t>(from - m_nStart); i + 4 <= m_strBlock.size(); ++i) {
        if (b[i] != 'P' || b[i + 1] != 'K') continue;
        const char c = b[i + 2], d = b[i + 3];
        if ((c == 3 && d == 4) || (c == 1 && d == 2) || (c == 7 && d == 8)) {
          *at = m_nStart + static_cast<int64_t>(i);
          *signature = ByteCursor(b + i, 4).u32le();
          return true;
        }
      }
      from = m_nStart + static_cast<int64_t>(m_strBlock.size()) - 3;
    }
    return false;
  }

 private:
  CFile& m_File;
  int64_t m_nFileSize;
  int64_t m_nStart = -1;
  std::string m_strBlock;
};

}  // namespace

CZip::~CZip() { CloseArchive(); }

void CZip::CloseArchive() {
  Close();
  m_nInflatedTotal = 0;
  m_Entries.clear();
  m_nFileSize = 0;
  m_nScanPos = 0;
  m_bListComplete = false;
  m_bIntact = false;
  if (!m_strRepairedPath.empty()) {
    RemoveFile(m_strRepairedPath);
    m_strRepairedPath.clear();
  }
}

bool CZip::ReadRange(int64_t offset, int64_t length, std::string* out) {
  out->clear();
  if (offset < 0 || length < 0 || offset > m_nFileSize || length > m_nFileSize - offset) return false;
  if (length == 0) return true;
  out->resize(static_cast<size_t>(length));
  if (ReadAtExact(&(*out)[0], static_cast<int32_t>(offset), static_cast<int32_t>(length)) != 0) {
    out->clear();
    return false;
  }
  return true;
}

int32_t CZip::OpenArchive(const std::string& path) {
  CloseArchive();
  if (Open(path, false, false) != 0) return kErrFileOpen;
  int32_t size = 0;
  if (GetSize(&size) != 0) return kErrFileOpen;
  m_nFileSize = size;

  std::string head, tail;
  if (size < kEndRecordSize || !ReadRange(0, 2, &head) || head != "PK") return kErrZipMagic;

  // The end record lies within the last 22 + 65,535 bytes. It is searched from the back, so that
  // bytes inside the entries' data cannot pose as it; a candidate whose directory does not lie before
  // it (junk appended after the archive) gives way to an earlier one.
  const int64_t tailSize = std::min<int64_t>(size, kEndSearchSize);
  const int64_t tailStart = size - tailSize;
  if (!ReadRange(tailStart, tailSize, &tail)) return kErrZipMagic;
  int64_t chosen = -1, last = -1;
  for (int64_t p = tailSize - kEndRecordSize; p >= 0; --p) {
    if (std::memcmp(tail.data() + p, "PK\x05\x06", 4) != 0) continue;
    if (last < 0) last = p;
    ByteCursor rec(tail.data() + p, kEndRecordSize);
    const uint32_t dirSize = rec.u32leAt(12), dirOffset = rec.u32leAt(16);
    if (static_cast<int64_t>(dirOffset) + dirSize <= tailStart + p) {
      chosen = p;
      break;
    }
  }
  if (chosen < 0) chosen = last;
  if (chosen < 0) return ScanLocalHeaders();
  return ReadCentralDirectory(tail.substr(static_cast<size_t>(chosen), kEndRecordSize));
}

int32_t CZip::ReadCentralDirectory(const std::string& endRecord) {
  ByteCursor end(endRecord);
  const uint32_t dirSize = end.u32leAt(12);
  const uint32_t dirOffset = end.u32leAt(16);
  if (!end.ok()) return kErrZipEndDirRecord;
  if (dirSize == 0) return kErrZipMagic;
  if (static_cast<int64_t>(dirOffset) + dirSize > m_nFileSize) return kErrZipEndDirRecord;
  std::string dir;
  if (!ReadRange(dirOffset, dirSize, &dir)) return kErrFileRead;

  ByteCursor cd(dir);
  std::vector<uint32_t> headerOffsets;
  size_t at = 0;
  while (at < dir.size()) {
    if (!cd.has(at, kCentralHeaderSize) || cd.u32leAt(at) != kSigCentral) return kErrZipDirRecord;
    const uint32_t compSize = cd.u32leAt(at + 20);
    const uint32_t size = cd.u32leAt(at + 24);
    const uint64_t tailLength =
        uint64_t{cd.u16leAt(at + 28)} + cd.u16leAt(at + 30) + cd.u16leAt(at + 32);
    const uint32_t headerOffset = cd.u32leAt(at + 42);
    if (!cd.ok() || !cd.has(at + kCentralHeaderSize, tailLength)) return kErrZipDirRecord;

    std::string local, name;
    if (!ReadRange(headerOffset, kLocalHeaderSize, &local)) return kErrZipMagic;
    ByteCursor lh(local);
    if (lh.u32leAt(0) != kSigLocal) return kErrZipMagic;
    const uint16_t nameLength = lh.u16leAt(26), extraLength = lh.u16leAt(28);
    const int64_t dataOffset = int64_t{headerOffset} + kLocalHeaderSize + nameLength + extraLength;
    if (!ReadRange(int64_t{headerOffset} + kLocalHeaderSize, nameLength, &name) || dataOffset > m_nFileSize)
      return kErrZipMagic;
    SanitizeEntryName(name);

    ZipEntry e;
    e.m_nMethod = lh.u16leAt(8);
    e.m_strName = name;
    e.m_nDate = lh.u16leAt(12);
    e.m_nTime = lh.u16leAt(10);
    e.m_nDataOffset = static_cast<uint32_t>(dataOffset);
    e.m_nCompSize = compSize;
    e.m_nSize = size;
    e.m_nHeaderOffset = headerOffset;
    m_Entries.push_back(std::move(e));
    headerOffsets.push_back(headerOffset);
    at += static_cast<size_t>(kCentralHeaderSize + tailLength);
  }

  // Folders need no entry of their own. A compressed size that is missing or runs into the next
  // record is taken from the distance to it.
  m_Entries.erase(std::remove_if(m_Entries.begin(), m_Entries.end(),
                                 [](const ZipEntry& e) { return e.m_strName.empty() || IsFolderName(e.m_strName); }),
                  m_Entries.end());
  std::sort(headerOffsets.begin(), headerOffsets.end());
  bool intact = true;
  for (ZipEntry& e : m_Entries) {
    int64_t bound = m_nFileSize;
    auto next = std::lower_bound(headerOffsets.begin(), headerOffsets.end(), e.m_nDataOffset);
    if (next != headerOffsets.end()) bound = std::min<int64_t>(bound, *next);
    if (dirOffset >= e.m_nDataOffset) bound = std::min<int64_t>(bound, dirOffset);
    const int64_t room = bound - e.m_nDataOffset;
    if ((e.m_nCompSize < 1 && e.m_nSize > 0) || e.m_nCompSize > room) intact = false;
    if (e.m_nCompSize < 1 || e.m_nCompSize > room) e.m_nCompSize = static_cast<uint32_t>(room);
  }
  // Entries that share bytes of the file (several records pointing at one stream, so that one small
  // stream would be inflated again and again) are no archive any writer makes: the directory is refused.
  std::vector<std::pair<int64_t, int64_t>> spans;
  spans.reserve(m_Entries.size());
  for (const ZipEntry& e : m_Entries)
    spans.emplace_back(int64_t{e.m_nHeaderOffset}, int64_t{e.m_nDataOffset} + e.m_nCompSize);
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) {
      m_Entries.clear();
      return kErrZipDirRecord;
    }
  }
  m_bListComplete = true;
  m_bIntact = intact;
  return 0;
}

int32_t CZip::ScanLocalHeaders() {
  m_Entries.clear();
  m_nScanPos = 0;
  m_bListComplete = false;
  m_bLocalsComplete = false;
  int32_t rc = 0;
  for (;;) {
    // The end of the file right behind a record: an archive cut after its last entry.
    if (m_nScanPos == m_nFileSize) {
      m_bLocalsComplete = true;
      break;
    }
    std::string sig;
    if (!ReadRange(m_nScanPos, 4, &sig)) {
      rc = kErrFileRead;
      break;
    }
    m_nScanPos += 4;
    const uint32_t signature = ByteCursor(sig).u32le();
    // Every entry is listed once the directory (damaged or not) or the end record is reached.
    if (signature == kSigCentral || signature == kSigEnd) m_bLocalsComplete = true;
    if (signature == kSigCentral) {
      rc = SkipCentralRecord();
    } else if (signature == kSigLocal) {
      rc = ReadLocalEntry();
    } else if (signature == kSigEnd) {
      break;
    } else if (signature == kSigDescriptor) {
      std::string descriptor;
      if (ReadRange(m_nScanPos, 12, &descriptor))
        m_nScanPos += 12;
      else
        rc = kErrZipDescriptionRecord;
    } else {
      rc = kErrZipMagic;
    }
    if (rc != 0) break;
  }
  m_bListComplete = (rc == 0);
  return rc;
}

int32_t CZip::SkipCentralRecord() {
  std::string fixed;
  if (!ReadRange(m_nScanPos, kCentralHeaderSize - 4, &fixed)) return kErrZipDirRecord;
  ByteCursor c(fixed);
  const int64_t next = int64_t{m_nScanPos} + (kCentralHeaderSize - 4) + c.u16leAt(24) + c.u16leAt(26) + c.u16leAt(28);
  if (next > m_nFileSize) return kErrZipDirRecord;
  m_nScanPos = static_cast<int32_t>(next);
  return 0;
}

int32_t CZip::ReadLocalEntry() {
  const int64_t headerOffset = int64_t{m_nScanPos} - 4;
  std::string header, name;
  if (!ReadRange(m_nScanPos, kLocalHeaderSize - 4, &header)) return kErrZipMagic;
  ByteCursor h(header);
  const uint16_t method = h.u16leAt(4);
  const uint16_t time = h.u16leAt(6);
  const uint16_t date = h.u16leAt(8);
  uint32_t compSize = h.u32leAt(14);
  uint32_t size = h.u32leAt(18);
  const uint16_t nameLength = h.u16leAt(22), extraLength = h.u16leAt(24);
  if (!ReadRange(int64_t{m_nScanPos} + kLocalHeaderSize - 4, nameLength, &name)) return kErrZipMagic;
  const int64_t dataOffset = int64_t{m_nScanPos} + (kLocalHeaderSize - 4) + nameLength + extraLength;
  if (dataOffset > m_nFileSize) return kErrZipMagic;
  SanitizeEntryName(name);

  const bool sizesUnknown = compSize == 0xFFFFFFFF && size == 0xFFFFFFFF;
  if (!sizesUnknown && compSize != 0) {
    // Sizes in the header. An entry whose content size is not known is skipped.
    if (compSize > m_nFileSize - dataOffset) return kErrZipMagic;
    m_nScanPos = static_cast<int32_t>(dataOffset + compSize);
    if (size == 0 || size == 0xFFFFFFFF) return 0;
  } else {
    // Streamed output: the sizes follow the data, or are not recorded at all.
    int32_t rc = FindDataEnd(dataOffset, sizesUnknown, &compSize, &size);
    if (rc != 0) return rc;
    if (compSize > m_nFileSize - dataOffset) return kErrZipMagic;
  }
  if (name.empty() || IsFolderName(name)) return 0;
  ZipEntry e;
  e.m_nMethod = method;
  e.m_strName = name;
  e.m_nDate = date;
  e.m_nTime = time;
  e.m_nDataOffset = static_cast<uint32_t>(dataOffset);
  e.m_nCompSize = compSize;
  e.m_nSize = size;
  e.m_nHeaderOffset = static_cast<uint32_t>(headerOffset);
  m_Entries.push_back(std::move(e));
  return 0;
}

// The data of a streamed entry ends at the next signature that fits: a data descriptor (signature,
// CRC, sizes) whose compressed size is the distance to it, or a header right behind the data
// (nothing in between: an empty entry) or behind a descriptor without its signature. Without any
// recorded sizes the data ends at the next header. A signature that does not fit belongs to the data.
int32_t CZip::FindDataEnd(int64_t dataOffset, bool sizesUnknown, uint32_t* compSize, uint32_t* size) {
  SignatureScanner scanner(*this, m_nFileSize);
  int64_t at = 0;
  uint32_t signature = 0;
  for (int64_t from = dataOffset; scanner.Next(from, &at, &signature); from = at + 1) {
    const int64_t length = at - dataOffset;
    if (sizesUnknown) {
      if (signature == kSigDescriptor) return kErrZipContent;
      *compSize = static_cast<uint32_t>(length);
      *size = 0;
      m_nScanPos = static_cast<int32_t>(at);
      return 0;
    }
    std::string descriptor;
    if (signature == kSigDescriptor) {
      if (ReadRange(at + 4, 12, &descriptor)) {
        ByteCursor d(descriptor);
        if (d.u32leAt(4) == length) {
          *compSize = d.u32leAt(4);
          *size = d.u32leAt(8);
          m_nScanPos = static_cast<int32_t>(at + 16);
          return 0;
        }
      }
    } else if (length == 0) {
      *compSize = 0;
      *size = 0;
      m_nScanPos = static_cast<int32_t>(at);
      return 0;
    } else if (length >= 12 && ReadRange(at - 12, 12, &descriptor)) {
      ByteCursor d(descriptor);
      if (d.u32leAt(4) == length - 12) {
        *compSize = d.u32leAt(4);
        *size = d.u32leAt(8);
        m_nScanPos = static_cast<int32_t>(at);
        return 0;
      }
    }
  }
  return kErrZipContent;
}

int32_t CZip::ReadEntry(const ZipEntry& entry, const std::function<int32_t(const char*, size_t)>& sink,
                        bool* overLimit) {
  *overLimit = false;
  if (!IsOpen()) return kErrZipGetFileContent;
  const int64_t start = entry.m_nDataOffset, length = entry.m_nCompSize;
  if (start < 0 || length < 0 || start > m_nFileSize || length > m_nFileSize - start) return kErrZipGetFileContent;
  const bool sizeKnown = entry.m_nSize != 0 && entry.m_nSize != 0xFFFFFFFF;
  // Content beyond the declared size is damage; beyond the entry limit or the budget, hostile.
  const uint64_t declared = sizeKnown ? entry.m_nSize : UINT64_MAX;
  const uint64_t budgetLeft = m_nInflatedTotal < m_nMaxTotalSize ? m_nMaxTotalSize - m_nInflatedTotal : 0;
  const uint64_t allowed = std::min<uint64_t>(m_nMaxEntrySize, budgetLeft);
  std::string in;
  int64_t read = 0;
  // The next piece of the stored or compressed bytes; false on a read error.
  auto readPiece = [&]() {
    const int64_t piece = std::min<int64_t>(kReadPieceSize, length - read);
    in.resize(static_cast<size_t>(piece));
    if (piece > 0 && ReadAtExact(&in[0], static_cast<int32_t>(start + read), static_cast<int32_t>(piece)) != 0)
      return false;
    read += piece;
    return true;
  };

  if (entry.m_nMethod == 0) {
    const uint64_t size = std::min<uint64_t>(static_cast<uint64_t>(length), declared);
    if (size > allowed) {
      *overLimit = true;
      return kErrZipGetFileContent;
    }
    uint64_t given = 0;
    while (given < size) {
      if (!readPiece()) return kErrZipGetFileContent;
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(in.size(), size - given));
      m_nInflatedTotal += piece;
      const int32_t rc = sink(in.data(), piece);
      if (rc != 0) return rc;
      given += piece;
    }
    return 0;
  }
  if (entry.m_nMethod != Z_DEFLATED) return kErrZipGetFileContent;

  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw std::bad_alloc();
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  std::vector<char> out(kReadPieceSize);
  uint64_t produced = 0;
  for (;;) {
    if (zs.avail_in == 0 && read < length) {
      if (!readPiece()) return kErrZipGetFileContent;
      zs.next_in = reinterpret_cast<Bytef*>(&in[0]);
      zs.avail_in = static_cast<uInt>(in.size());
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    const size_t piece = out.size() - zs.avail_out;
    if (piece > declared - produced) return kErrZipGetFileContent;
    if (piece > allowed - std::min(allowed, produced) ||
        (produced + piece > kBombFloor && (produced + piece) / kBombRatio > zs.total_in)) {
      *overLimit = true;
      return kErrZipGetFileContent;
    }
    produced += piece;
    m_nInflatedTotal += piece;
    if (piece > 0) {
      const int32_t written = sink(out.data(), piece);
      if (written != 0) return written;
    }
    if (rc == Z_STREAM_END) return 0;
    if (rc == Z_OK && (piece > 0 || zs.avail_in > 0 || read < length)) continue;
    // No progress (the stream is cut short), a dictionary request or damaged data.
    return kErrZipGetFileContent;
  }
}

int32_t CZip::GetFileContent(ZipEntry& entry) {
  if (!entry.m_strData.empty() || IsFolderName(entry.m_strName)) return 0;
  if (entry.m_nCompSize == 0) return 0;
  std::string content;
  // The declared size is believed for the first buffer only as far as the compressed bytes allow.
  const bool sizeKnown = entry.m_nSize != 0 && entry.m_nSize != 0xFFFFFFFF;
  if (sizeKnown)
    content.reserve(static_cast<size_t>(std::min({uint64_t{entry.m_nSize}, uint64_t{m_nMaxEntrySize},
                                                  uint64_t{entry.m_nCompSize} * kMaxDeflateRatio + 1024, kBombFloor})));
  bool overLimit = false;
  const int32_t rc = ReadEntry(entry, [&content](const char* bytes, size_t n) {
    content.append(bytes, n);
    return 0;
  }, &overLimit);
  if (rc != 0) return kErrZipGetFileContent;
  entry.m_strData.swap(content);
  return 0;
}

int32_t CZip::GetFileBuffer(const std::string& name, std::string& content) {
  for (ZipEntry& e : m_Entries) {
    if (!EqualsNoCase(e.m_strName, name)) continue;
    if (GetFileContent(e) != 0) return kErrZipGetFileContent;
    content = e.m_strData;
    return 0;
  }
  return kErrZipGetFileContent;
}

void CZip::SetFileBuffer(const std::string& name, const std::string& content) {
  for (ZipEntry& e : m_Entries) {
    if (EqualsNoCase(e.m_strName, name)) {
      e.m_strData = content;
      return;
    }
  }
  ZipEntry e;
  e.m_nMethod = Z_DEFLATED;
  e.m_strName = name;
  e.m_strData = content;
  m_Entries.push_back(std::move(e));
}

int32_t CZip::UnCompress() {
  // Without a working folder the names would land in the current folder.
  if (m_strWorkDir.empty()) return kErrGetDirectory;
  // Entries written, and those skipped for their names, stay listed (without content); empty and
  // damaged ones are dropped.
  std::vector<ZipEntry> listed;
  auto keep = [&listed](ZipEntry& e) {
    std::string().swap(e.m_strData);
    listed.push_back(std::move(e));
  };
  for (ZipEntry& e : m_Entries) {
    if (IsFolderName(e.m_strName) || (e.m_strData.empty() && e.m_nCompSize == 0)) continue;
    std::string path;
    if (!ConfinedJoin(m_strWorkDir, e.m_strName, &path)) {
      VEXON_LOG_WARN(m_pLogger, "skipped entry \"%s\": its name leaves the work folder", e.m_strName.c_str());
      keep(e);
      continue;
    }
    if (!IsStorablePath(path)) {
      VEXON_LOG_WARN(m_pLogger, "skipped entry \"%s\": its name is too long to be stored", e.m_strName.c_str());
      keep(e);
      continue;
    }
    if (MakeDirectoryFromFileName(path, static_cast<int>(m_strWorkDir.size())) != 0) {
      if (!IsUnstorableError(errno)) return kErrMakeDirectory;
      VEXON_LOG_WARN(m_pLogger, "skipped entry \"%s\": its folder cannot be made", e.m_strName.c_str());
      keep(e);
      continue;
    }
    CFile file;
    if (file.Open(path, true, true) != 0) {
      if (!IsUnstorableError(errno)) return kErrFileOpen;
      VEXON_LOG_WARN(m_pLogger, "skipped entry \"%s\": it cannot be stored", e.m_strName.c_str());
      keep(e);
      continue;
    }
    int32_t rc = 0;
    bool overLimit = false;
    uint64_t size = 0;
    if (!e.m_strData.empty()) {
      rc = WriteAll(file, e.m_strData.data(), e.m_strData.size());
      size = e.m_strData.size();
    } else {
      rc = ReadEntry(e, [&file, &size](const char* bytes, size_t n) {
        size += n;
        return WriteAll(file, bytes, n);
      }, &overLimit);
    }
    file.Close();
    if (rc == kErrFileWrite) {
      RemoveFile(path);
      VEXON_LOG_ERROR(m_pLogger, "entry \"%s\" could not be written", e.m_strName.c_str());
      return kErrFileWrite;
    }
    if (rc != 0 || size == 0) {
      // A damaged entry is left out as if it were not there; one past a limit fails the book.
      RemoveFile(path);
      if (overLimit) {
        VEXON_LOG_ERROR(m_pLogger, "entry \"%s\" passes the archive's size limits", e.m_strName.c_str());
        return kErrZipGetFileContent;
      }
      continue;
    }
    keep(e);
  }
  m_Entries.swap(listed);
  return 0;
}

void CZip::AddDirectoryEntries(std::vector<ZipEntry>& entries) {
  std::vector<ZipEntry> result;
  result.reserve(entries.size());
  std::unordered_set<std::string> folders;
  for (ZipEntry& e : entries) {
    const std::string& name = e.m_strName;
    for (size_t i = 1; i < name.size(); ++i) {
      if (!IsPathSeparator(name[i])) continue;
      std::string folder = name.substr(0, i) + "/";
      if (!folders.insert(folder).second) continue;
      ZipEntry dir;
      dir.m_strName = folder;
      result.push_back(std::move(dir));
    }
    // A folder entry of the caller's own is kept once.
    if (IsFolderName(name) && !folders.insert(name).second) continue;
    result.push_back(std::move(e));
  }
  entries.swap(result);
}

void CZip::SanitizeEntryName(std::string& name) {
  std::replace(name.begin(), name.end(), '?', '_');
  if (name.empty() || name[0] != '.') return;
  for (;;) {
    if (name.compare(0, 2, "./") == 0)
      name.erase(0, 2);
    else if (name.compare(0, 3, "../") == 0)
      name.erase(0, 3);
    else
      break;
  }
}

int32_t CZip::Compress(const std::string& outPath, std::vector<ZipEntry> entries, bool finishOnLoadError,
                       bool viaTemporary) {
  AddDirectoryEntries(entries);
  if (entries.size() > kMaxEntries) return kErrZipTooLarge;

  // Via a temporary file beside the target, renamed over it once complete (COutputFile); or straight
  // into a file of the caller's, removed again on failure.
  COutputFile temporary;
  CFile direct;
  CFile& out = viaTemporary ? static_cast<CFile&>(temporary) : direct;
  int32_t rc = viaTemporary ? temporary.Create(outPath) : direct.Open(outPath, true, true);
  if (rc != 0) return rc;
  auto fail = [&](int32_t code) {
    if (viaTemporary) {
      temporary.Discard();
    } else {
      direct.Close();
      RemoveFile(outPath);
    }
    return code;
  };

  std::string directory;
  uint64_t offset = 0;
  size_t count = 0;
  for (ZipEntry& e : entries) {
    rc = GetFileContent(e);
    if (rc == 0 && e.m_strData.empty() && !e.m_strDiskPath.empty()) {
      e.m_strData = ReadWholeFile(e.m_strDiskPath);
      if (e.m_strData.empty()) rc = kErrFileRead;
    }
    if (rc != 0) {
      if (finishOnLoadError) break;
      return fail(rc);
    }
    const std::string& data = e.m_strData;
    const bool deflate = e.m_nMethod != 0 && !data.empty();
    const uint16_t version = deflate ? 20 : 10;
    uint16_t method = 0;
    std::string packed;
    if (deflate && DeflateRaw(data, &packed) == Z_OK) method = Z_DEFLATED;
    const std::string& body = method == Z_DEFLATED ? packed : data;
    const uint32_t crc = data.empty() ? 0 : Crc32(data.data(), data.size());
    if (e.m_strName.size() > 0xFFFF || data.size() > kMaxArchiveSize) return fail(kErrZipTooLarge);
    const uint64_t recordSize = kLocalHeaderSize + e.m_strName.size() + body.size();
    if (offset + recordSize > kMaxArchiveSize) return fail(kErrZipTooLarge);

    std::string header;
    PutU32(header, kSigLocal);
    PutU16(header, version);
    PutU16(header, 0);
    PutU16(header, method);
    PutU16(header, e.m_nTime);
    PutU16(header, e.m_nDate);
    PutU32(header, crc);
    PutU32(header, static_cast<uint32_t>(body.size()));
    PutU32(header, static_cast<uint32_t>(data.size()));
    PutU16(header, static_cast<uint16_t>(e.m_strName.size()));
    PutU16(header, 0);
    header += e.m_strName;
    if (WriteAll(out, header.data(), header.size()) != 0 || WriteAll(out, body.data(), body.size()) != 0)
      return fail(kErrFileWrite);

    PutU32(directory, kSigCentral);
    PutU16(directory, 20);
    PutU16(directory, version);
    PutU16(directory, 0);
    PutU16(directory, method);
    PutU16(directory, e.m_nTime);
    PutU16(directory, e.m_nDate);
    PutU32(directory, crc);
    PutU32(directory, static_cast<uint32_t>(body.size()));
    PutU32(directory, static_cast<uint32_t>(data.size()));
    PutU16(directory, static_cast<uint16_t>(e.m_strName.size()));
    PutU16(directory, 0);  // extra field
    PutU16(directory, 0);  // comment
    PutU16(directory, 0);  // disk number start
    PutU16(directory, 0);  // internal attributes
    PutU32(directory, 0);  // external attributes
    PutU32(directory, static_cast<uint32_t>(offset));
    directory += e.m_strName;

    offset += recordSize;
    ++count;
    std::string().swap(e.m_strData);  // the list is a copy: free each content once written
  }
  if (offset + directory.size() + kEndRecordSize > kMaxArchiveSize) return fail(kErrZipTooLarge);

  std::string end;
  PutU32(end, kSigEnd);
  PutU16(end, 0);
  PutU16(end, 0);
  PutU16(end, static_cast<uint16_t>(count));
  PutU16(end, static_cast<uint16_t>(count));
  PutU32(end, static_cast<uint32_t>(directory.size()));
  PutU32(end, static_cast<uint32_t>(offset));
  PutU16(end, 0);
  if (WriteAll(out, directory.data(), directory.size()) != 0 || WriteAll(out, end.data(), end.size()) != 0)
    return fail(kErrFileWrite);
  rc = viaTemporary ? temporary.Commit() : direct.CloseChecked();
  return rc != 0 ? fail(rc) : 0;
}

int32_t CZip::FixEpubFile(const std::string& path, bool replaceInPlace) {
  if (!IsOpen() && OpenArchive(path) == kErrFileOpen) return kErrFixEpub;
  // The central directory is missing, points to the wrong place or holds a bad record: the entries
  // are taken from the local headers.
  if (!m_bListComplete) ScanLocalHeaders();
  if (m_Entries.size() < 3) return kErrFixEpub;

  std::vector<ZipEntry> entries = m_Entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (EqualsNoCase(it->m_strName, "mimetype")) {
      entries.erase(it);
      break;
    }
  }
  ZipEntry mimetype;
  mimetype.m_strName = "mimetype";
  mimetype.m_strData = "application/epub+zip";
  entries.insert(entries.begin(), std::move(mimetype));

  if (replaceInPlace) {
    // The book is replaced only by a complete copy of everything it held.
    if (!m_bListComplete && !m_bLocalsComplete) return kErrFixEpub;
    if (Compress(path, std::move(entries), false, true) != 0) return kErrFixEpub;
    return OpenArchive(path);
  }

  std::string folder = m_strWorkDir;
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec).string();
    if (ec || folder.empty()) return kErrFixEpub;
  }
  const std::string copy = MakeUniqueFile(AddTrailingSlash(folder) + "repaired-");
  if (copy.empty()) return kErrFixEpub;
  if (Compress(copy, std::move(entries), true, false) != 0) {
    RemoveFile(copy);
    return kErrFixEpub;
  }
  const int32_t rc = OpenArchive(copy);
  m_strRepairedPath = copy;
  return rc;
}

int CZip::DeflateRaw(const std::string& in, std::string* out) {
  z_stream zs{};
  int rc = deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return rc;
  std::string result;
  result.reserve(deflateBound(&zs, static_cast<uLong>(in.size())));
  char buffer[65536];
  size_t pos = 0;
  for (;;) {
    const size_t piece = std::min<size_t>(16384, in.size() - pos);
    const bool last = pos + piece == in.size();
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
    zs.avail_in = static_cast<uInt>(piece);
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer);
      zs.avail_out = sizeof buffer;
      rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        deflateEnd(&zs);
        return rc;
      }
      result.append(buffer, sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0);
    pos += piece;
    if (last) break;
  }
  if (rc != Z_STREAM_END) {
    deflateEnd(&zs);
    return rc == Z_OK ? Z_BUF_ERROR : rc;
  }
  rc = deflateEnd(&zs);
  if (rc == Z_OK) out->swap(result);
  return rc;
}

int CZip::InflateRaw(const char* in, size_t length, uint64_t limit, std::string* out) {
  if (length > UINT_MAX) return Z_BUF_ERROR;
  z_stream zs{};
  int rc = inflateInit2(&zs, -15);
  if (rc != Z_OK) return rc;
  out->clear();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  zs.avail_in = static_cast<uInt>(length);
  char buffer[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof buffer - zs.avail_out;
    if (produced > limit - out->size()) {
      rc = Z_BUF_ERROR;
      break;
    }
    out->append(buffer, produced);
    if (out->size() > kBombFloor && out->size() / kBombRatio > zs.total_in) {
      rc = Z_BUF_ERROR;
      break;
    }
    if (rc == Z_STREAM_END) {
      rc = Z_OK;
      break;
    }
    if (rc == Z_OK && (produced > 0 || zs.avail_in > 0)) continue;
    // No progress (the stream is cut short), a dictionary request or damaged data.
    if (rc == Z_OK || rc == Z_BUF_ERROR || rc == Z_NEED_DICT) rc = Z_DATA_ERROR;
    break;
  }
  inflateEnd(&zs);
  if (rc != Z_OK) out->clear();
  return rc;
}

uint32_t CZip::Crc32(const void* bytes, size_t length) {
  const Bytef* p = static_cast<const Bytef*>(bytes);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    const uInt piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = crc32(crc, p, piece);
    p += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace vexon
