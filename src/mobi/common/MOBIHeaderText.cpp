// Text records of a MOBI part: trailing entries, PalmDOC and HUFF/CDIC decompression, and the PDF of
// print-replica books.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Core/ByteCursor.h"
#include "Core/File.h"
#include "Core/FileUtil.h"
#include "mobi/common/MOBIHeader.h"

namespace vexon {

namespace {

// Output bound of one decompressed record: a record holds the text record size (4,096 bytes) of text;
// twice that, and at least 8,192 bytes, leaves room for writers that overrun it a little.
constexpr size_t kMinRecordOutput = 8192;
// Nesting bound of HUFF dictionary entries that refer to other entries.
constexpr int kMaxHuffDepth = 32;
// This is both the stop mark of the PalmDOC loop and the base of the space reserved in
// UnpackTextRecord.
constexpr size_t kPalmDocRecordText = 4096;

}  // namespace

size_t PalmDocDecompress(const uint8_t* in, size_t length, std::string& out) {
  // One record's text is built here and appended whole. A step starts only below the record's size
  // and adds at most ten bytes.
  char text[kPalmDocRecordText + 16];
  size_t n = 0;
  size_t i = 0;
  while (i < length && n < kPalmDocRecordText) {
    const uint8_t c = in[i++];
    // Bytes 1 to 8 announce that many literal bytes: 03 41 42 43 yields "ABC". The count is cut to
    // the input that is left.
    if (c >= 1 && c <= 8) {
      const size_t k = std::min<size_t>(c, length - i);
      std::memcpy(text + n, in + i, k);
      n += k;
      i += k;
    } else if (c < 0x80) {
      // 0 and the values from 9 to 0x7F stand for themselves.
      text[n++] = static_cast<char>(c);
    } else if (c >= 0xC0) {
      // One byte stands for a space and a character: 0xC1 becomes a space and "A", as 0xC1 ^ 0x80
      // is 0x41.
      text[n++] = ' ';
      text[n++] = static_cast<char>(c ^ 0x80);
    } else {
      if (i >= length) break;
      // Two bytes hold an 11-bit distance and a 3-bit length: 80 2B means distance 5 and length 3
      // + 3 = 6.
      const unsigned v = (static_cast<unsigned>(c) << 8) | in[i++];
      const size_t nDistance = (v >> 3) & 0x7FF;
      const size_t nLength = (v & 7) + 3;
      // The copy goes byte by byte because source and target may overlap. After "abcde", distance
      // 5 and length 6 read the freshly written "a" again and add "abcdea"; a block copy would not
      // repeat it.
      for (size_t k = 0; k < nLength; ++k, ++n)
        text[n] = (nDistance == 0 || n < nDistance) ? '\0' : text[n - nDistance];
    }
  }
  out.append(text, n);
  return n;
}

// Strips the entries from the back. Each entry's size stands in its last bytes in groups of seven
// bits, and a set high bit marks the first group. The bytes 00 00 81 05 give 1 * 128 + 5 = 133,
// and that many bytes are cut, the size bytes among them.
int64_t CMobiHeader::GetRecordDataSize(const std::string& record, int64_t nSize) const {
  const int64_t nRecord = std::min<int64_t>(nSize, static_cast<int64_t>(record.size()));
  int64_t n = nRecord;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(record.data());
  for (int e = 0; e < m_nExtraEntries; ++e) {
    if (n < 4) continue;
    int64_t nValue = 0;
    for (int64_t k = n - 4; k < n; ++k) {
      if (p[k] & 0x80) nValue = 0;
      nValue = nValue * 128 + (p[k] & 0x7F);
    }
    // A size that would use up all that is left counts as 0, so a damaged entry cuts nothing.
    if (nValue < 0 || nValue >= n) nValue = 0;
    n -= nValue;
  }
  // This byte lies in front of the other entries, so it can be found only after they are gone. Its
  // low two bits count extra bytes: 0x02 removes three, itself included. The result may reach 0 or
  // less, which UnpackTextRecord reports as kErrExtraData.
  if (m_bMultibyte && n > 0 && n <= nRecord) n -= (p[n - 1] & 3) + 1;
  return n;
}

bool CMobiHeader::AppendPlainRecord(const uint8_t* pData, size_t nSize) {
  m_strText.append(reinterpret_cast<const char*>(pData), nSize);
  return true;
}

bool CMobiHeader::AppendPalmDocRecord(const uint8_t* pData, size_t nSize) {
  return PalmDocDecompress(pData, nSize, m_strText) > 0;
}

// Decodes into m_strHuffOut first, so a record that fails adds nothing to m_strText. Exceptions
// count as unsound data, and so does a record that yields no text.
bool CMobiHeader::AppendHuffRecord(const uint8_t* pData, size_t nSize) {
  m_strHuffOut.clear();
  try {
    if (!HuffUnpack(pData, nSize)) m_strHuffOut.clear();
  } catch (const std::exception&) {
    m_strHuffOut.clear();
  }
  if (m_strHuffOut.empty()) return false;
  m_strText += m_strHuffOut;
  return true;
}

bool CMobiHeader::HuffUnpack(const uint8_t* pData, size_t nSize) {
  m_strHuffOut.clear();
  return HuffUnpackInto(pData, nSize, m_strHuffOut, 0);
}

// Reads variable-length codes through a 64-bit window and turns each into a dictionary entry. n is
// the number of window bits below the current 32-bit view. Entries that are themselves packed are
// decoded by a nested call, with nDepth counting the levels.
bool CMobiHeader::HuffUnpackInto(const uint8_t* pData, size_t nSize, std::string& out, int nDepth) {
  // The loop indexes the tables by a byte and by lengths up to 32, so they must have the sizes
  // that LoadHuffCdic gives them.
  if (nDepth > kMaxHuffDepth || m_pHuffCodes.size() != 256 || m_pMinCodes.size() != 33 ||
      m_pMaxCodes.size() != 33)
    return false;
  vexon::ByteCursor record0(m_strRecord0);
  // Bytes 10 and 11 of record 0 give the text record size: 4096 allows 8192 bytes, 6000 allows
  // 12000. A nested call gets the same bound for its own output.
  const size_t nMaxOutput = std::max<size_t>(kMinRecordOutput, record0.has(10, 2) ? 2u * record0.u16beAt(10) : 0u);
  std::string data(reinterpret_cast<const char*>(pData), nSize);
  // The zeros let the window read past the last code. nBitsLeft is taken from the real size, so
  // they never count as input.
  data.append(8, '\0');
  vexon::ByteCursor cur(data);
  int64_t nBitsLeft = static_cast<int64_t>(nSize) * 8;
  uint64_t nPos = 0;
  uint64_t x = cur.u64be();
  int n = 32;
  for (;;) {
    // The window moves on by four bytes once the view has run off its low end. With n at 3, a code
    // of 11 bits leaves -8, and the move makes that 24.
    if (n <= 0) {
      nPos += 4;
      x = cur.seek(nPos).u64be();
      if (!cur.ok()) return false;
      n += 32;
    }
    const uint64_t nCode = (x >> n) & 0xFFFFFFFFu;
    const HuffCode& entry = m_pHuffCodes[nCode >> 24];
    uint32_t nLength = entry.nLength;
    uint64_t nMaxCode = entry.nMaxCode;
    // For a longer code the first byte gives just a lowest possible length. The length grows until
    // the view is no smaller than the least code of that length.
    if (!entry.bTerminal) {
      while (nLength <= 32 && nCode < m_pMinCodes[nLength]) ++nLength;
      if (nLength > 32) return false;
      nMaxCode = m_pMaxCodes[nLength];
    }
    if (nLength == 0) return false;
    nBitsLeft -= nLength;
    // Fewer bits are left than the code needs, so the rest is padding. This is the normal end of a
    // record.
    if (nBitsLeft < 0) break;
    if (nMaxCode < nCode) break;
    // Entries are numbered downwards from the largest code of a length. With two-bit codes and a
    // maximum of 0xFFFFFFFF, a view starting with bits 11 gives entry 0 and one starting with 10
    // gives entry 1.
    const uint64_t r = (nMaxCode - nCode) >> (32 - nLength);
    if (r >= static_cast<uint64_t>(m_nDictionaryCount)) break;
    HuffEntry& dict = m_pDictionary[static_cast<size_t>(r)];
    // A packed entry is decoded on first use and kept in plain form for later ones. It is marked
    // unavailable meanwhile, so a reference back to it does not start decoding it again.
    if (dict.bAvailable && !dict.bFinal) {
      dict.bAvailable = false;
      std::string expanded;
      const std::string packed = dict.strBytes;
      if (!HuffUnpackInto(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), expanded,
                          nDepth + 1))
        return false;
      dict.strBytes.swap(expanded);
      dict.bAvailable = true;
      dict.bFinal = true;
    }
    if (out.size() + dict.strBytes.size() > nMaxOutput) return false;
    out += dict.strBytes;
    n -= static_cast<int>(nLength);
  }
  return true;
}

// Takes a table record off the list, so that UnpackAllRecord does not meet it among the resources.
void CMobiHeader::RemovePending(int n) {
  m_PendingRecords.erase(std::remove(m_PendingRecords.begin(), m_PendingRecords.end(), n),
                         m_PendingRecords.end());
}

// Swapping with empty objects gives the memory back, which clear() would not promise.
void CMobiHeader::FreeHuffTables() {
  std::vector<HuffCode>().swap(m_pHuffCodes);
  std::vector<uint64_t>().swap(m_pMaxCodes);
  std::vector<uint64_t>().swap(m_pMinCodes);
  std::vector<HuffEntry>().swap(m_pDictionary);
  m_nDictionaryCount = 0;
  std::string().swap(m_strHuffOut);
}

// Builds the code tables from the HUFF record and the dictionary from the CDIC records behind it.
// m_PendingRecords must be filled before the call, because the records used are removed from it.
// After an error the tables may be half filled, and the caller frees them.
int CMobiHeader::LoadHuffCdic() {
  const uint32_t nFirstHuff = MobiField32(96);
  const uint32_t nHuffCount = MobiField32(100, 0);
  const int64_t nHuff = static_cast<int64_t>(nFirstHuff) + m_nFirstRecord;
  if (nFirstHuff == 0xFFFFFFFF || nHuff + 2 > m_nLastRecord || nHuff <= m_nFirstRecord)
    return kErrHuffIndex;

  std::string rec;
  int nRet = ReadRecord(static_cast<int>(nHuff), rec);
  if (nRet != 0) return nRet;
  vexon::ByteCursor huff(rec);
  if (!huff.has(0, 24) || huff.bytesAt(0, 4) != "HUFF" || huff.u32beAt(4) != 24)
    return kErrHuffMagic;
  RemovePending(static_cast<int>(nHuff));

  const uint64_t nCodeTable = huff.u32beAt(8);
  const uint64_t nBaseTable = huff.u32beAt(12);
  const uint64_t nBaseEnd = huff.u32beAt(16);
  // The two tables must adjoin: 256 codes of four bytes make 1024, and 32 pairs of four-byte
  // limits make 256.
  if (nBaseTable != nCodeTable + 1024 || nBaseEnd != nBaseTable + 256 || !huff.has(nCodeTable, 1024) ||
      !huff.has(nBaseTable, 256))
    return kErrHuffItem;

  m_pHuffCodes.assign(256, HuffCode());
  for (int i = 0; i < 256; ++i) {
    const uint32_t v = huff.u32beAt(nCodeTable + 4 * i);
    HuffCode& code = m_pHuffCodes[i];
    // The low five bits are the length, bit 7 marks a final length, and the upper 24 bits are the
    // largest code. 0x182 means length 2, final, largest code 1, which gives a limit of (2 << 30)
    // - 1 = 0x7FFFFFFF.
    code.nLength = v & 0x1F;
    code.bTerminal = (v & 0x80) != 0;
    // A length of 0 would consume no bits. The index is eight bits wide, so a code shorter than
    // nine bits must already be settled by it.
    if (code.nLength == 0 || (code.nLength < 9 && !code.bTerminal)) return kErrHuffItem;
    code.nMaxCode = ((((static_cast<uint64_t>(v) >> 8) + 1) << (32 - code.nLength)) - 1) & 0xFFFFFFFFu;
  }
  m_pMinCodes.assign(33, 0);
  m_pMaxCodes.assign(33, 0);
  m_pMaxCodes[0] = 0xFFFFFFFFu;
  for (int k = 1; k <= 32; ++k) {
    const uint64_t nMin = huff.u32beAt(nBaseTable + 8 * (k - 1));
    const uint64_t nMax = huff.u32beAt(nBaseTable + 8 * (k - 1) + 4);
    // Limits are shifted to the top of 32 bits, so the decoder can compare them with its view
    // directly. A least code of 3 at length 9 becomes 3 << 23.
    m_pMinCodes[k] = nMin << (32 - k);
    m_pMaxCodes[k] = ((nMax + 1) << (32 - k)) - 1;
  }
  if (!huff.ok()) return kErrHuffItem;

  // The CDIC records follow the HUFF record.
  uint64_t nTotal = 0;
  m_pDictionary.clear();
  m_nDictionaryCount = 0;
  // The count includes the HUFF record itself, so the dictionary records start at 1.
  for (uint64_t c = 1; c < nHuffCount; ++c) {
    const int64_t nCdic = nHuff + static_cast<int64_t>(c);
    if (nCdic > m_nLastRecord) return kErrCdicMagic;
    nRet = ReadRecord(static_cast<int>(nCdic), rec);
    if (nRet != 0) return nRet;
    vexon::ByteCursor cdic(rec);
    if (!cdic.has(0, 16) || cdic.bytesAt(0, 4) != "CDIC" || cdic.u32beAt(4) != 16)
      return kErrCdicMagic;
    RemovePending(static_cast<int>(nCdic));
    // The total is taken from the first CDIC record alone. Each record then holds up to 2^nBits
    // entries: 2500 entries at 10 bits come as 1024, 1024 and 452.
    if (c == 1) nTotal = cdic.u32beAt(8);
    const uint32_t nBits = cdic.u32beAt(12);
    if (nBits > 32) return kErrCdicItem;
    const uint64_t nLoaded = m_pDictionary.size();
    const uint64_t nEntries = std::min<uint64_t>(nTotal > nLoaded ? nTotal - nLoaded : 0, 1ull << nBits);
    if (!cdic.has(16, nEntries * 2)) return kErrCdicItem;
    for (uint64_t e = 0; e < nEntries; ++e) {
      // The entry offsets count from byte 16, where the offset table itself begins.
      const uint64_t nEntry = 16 + static_cast<uint64_t>(cdic.u16beAt(16 + 2 * e));
      if (!cdic.has(nEntry, 2)) return kErrCdicItem;
      // The top bit marks plain text and the other 15 are the length, so 0x8003 is three bytes
      // that need no further decoding.
      const uint16_t nWord = cdic.u16beAt(nEntry);
      const uint64_t nLength = nWord & 0x7FFF;
      if (!cdic.has(nEntry + 2, nLength)) return kErrCdicItem;
      HuffEntry entry;
      entry.bAvailable = true;
      entry.bFinal = (nWord & 0x8000) != 0;
      entry.strBytes.assign(cdic.bytesAt(nEntry + 2, nLength));
      m_pDictionary.push_back(std::move(entry));
    }
    m_nDictionaryCount = static_cast<int>(m_pDictionary.size());
  }
  return 0;
}

// The joined text is itself the container here: a count at 4, the PDF's offset at 12 and its
// length at 16. An offset outside the text is an error, while a length that is too large is cut to
// what is there.
int CMobiHeader::WriteAzw4Pdf() {
  vexon::ByteCursor text(m_strText);
  if (!text.has(0, 20)) return kErrAzw4MultiplePdf;
  if (text.u32beAt(4) != 1) return kErrAzw4MultiplePdf;
  const uint64_t nOffset = text.u32beAt(12);
  const uint64_t nLength = text.u32beAt(16);
  if (nOffset >= m_strText.size()) return kErrAzw4MultiplePdf;
  const uint64_t nTake = std::min<uint64_t>(nLength, m_strText.size() - nOffset);
  return WriteWholeFile((m_strWorkFolder + "content.pdf").c_str(), m_strText.data() + nOffset,
                        static_cast<int>(nTake));
}

// Fills m_PendingRecords first, because loading the HUFF tables removes records from it, then
// reads the trailing-entry flags and decodes the text records in order. It returns 0 with the text
// in m_strText, kNoticeAzw4Pdf once a PDF has been written, or an error. As in UnpackAllRecord,
// the folder needs its closing separator.
int CMobiHeader::UnpackTextRecord(const std::string& strWorkFolder) {
  m_strWorkFolder = strWorkFolder;
  FreeHuffTables();
  m_strText.clear();

  const int nTextRecords = TextRecordCount();
  // Resource records follow the text.
  m_PendingRecords.clear();
  // The bound is one past the last record, so a part without resources leaves the list empty.
  const int nFirstResource = std::min(m_nFirstRecord + nTextRecords + 1, m_nLastRecord + 1);
  for (int n = nFirstResource; n <= m_nLastRecord; ++n) m_PendingRecords.push_back(n);

  if (MobiField32(88, 0) >= 5 && MobiHeaderLength() >= 228) {
    // Bit 0 announces the multibyte byte and each higher bit one trailing entry, so flags of 7
    // mean the byte and two entries. The 228 above is where this two-byte field at 226 ends.
    const uint16_t nFlags = MobiField16(226, 0);
    m_bMultibyte = nFlags & 1;
    m_nExtraEntries = 0;
    for (int b = 1; b < 16; ++b)
      if (nFlags & (1u << b)) ++m_nExtraEntries;
  } else {
    m_bMultibyte = 0;
    m_nExtraEntries = 0;
  }

  const int nCompression = Compression();
  int nRet = 0;
  if (nCompression == 17480) {
    nRet = LoadHuffCdic();
    if (nRet != 0) {
      FreeHuffTables();
      return nRet;
    }
  }

  // The walk stops at the part's last record whatever the header claims.
  const int nLastText = std::min(m_nFirstRecord + nTextRecords, m_nLastRecord);
  if (nCompression == 2 && nLastText > m_nFirstRecord) {
    // The text length of the PalmDOC header, when the records the file holds can give that much,
    // is room for the whole text at once.
    vexon::ByteCursor record0(m_strRecord0);
    const uint64_t nDeclared = record0.has(4, 4) ? record0.u32beAt(4) : 0;
    // A declared length beyond what the records can yield is ignored, so a wrong header cannot
    // force a huge allocation.
    const uint64_t nMost = uint64_t(nLastText - m_nFirstRecord) * (kPalmDocRecordText + 16);
    if (nDeclared <= nMost) m_strText.reserve(static_cast<size_t>(nDeclared));
  }
  std::string rec;
  for (int n = m_nFirstRecord + 1; n <= nLastText && nRet == 0; ++n) {
    nRet = ReadRecord(n, rec);
    if (nRet != 0) break;
    // An empty record, or one of at most four zero bytes, ends the text without an error, and what
    // was read so far is used.
    if (rec.empty()) break;
    if (rec.size() <= 4 && rec.find_first_not_of('\0') == std::string::npos) break;
    int64_t nSize = static_cast<int64_t>(rec.size());
    if (m_bMultibyte || m_nExtraEntries > 0) {
      nSize = GetRecordDataSize(rec, nSize);
      if (nSize <= 0) {
        nRet = kErrExtraData;
        break;
      }
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(rec.data());
    bool bOk = false;
    if (nCompression == 1)
      bOk = AppendPlainRecord(p, static_cast<size_t>(nSize));
    else if (nCompression == 2)
      bOk = AppendPalmDocRecord(p, static_cast<size_t>(nSize));
    else if (nCompression == 17480)
      bOk = AppendHuffRecord(p, static_cast<size_t>(nSize));
    if (!bOk) nRet = kErrTextUncompress;
  }
  FreeHuffTables();
  if (nRet != 0) return nRet;

  if (m_strText.empty()) return kErrHtmlListEmpty;
  // This is tested before zeros are removed, because a PDF is binary and its offsets would no
  // longer fit.
  if (m_strText.compare(0, 4, "%MOP") == 0) {
    nRet = WriteAzw4Pdf();
    return nRet != 0 ? nRet : kNoticeAzw4Pdf;
  }
  // Zeros can come from the source or from back-references that reach before the start of a
  // record.
  m_strText.erase(std::remove(m_strText.begin(), m_strText.end(), '\0'), m_strText.end());
  return 0;
}

}  // namespace vexon
