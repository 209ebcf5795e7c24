// One part of a MOBI-family container (a KF7 book, a KF8 book, or one half of a joined file):
// record 0 with its PalmDOC, MOBI and EXTH headers, the text records and the resource records.
// Every field of the file is read through vexon::ByteCursor and checked against the bytes held.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Core/MetaData.h"
#include "Core/ResultCode.h"
#include "mobi/common/IndexChunk.h"
#include "mobi/common/IndexGuide.h"
#include "mobi/common/IndexNcx.h"
#include "mobi/common/IndexSkel.h"
#include "mobi/write/MobiRecord.h"

namespace vexon {

class CFile;
class CLogger;
class CParseService;

// Decodes the PalmDOC LZ77 scheme: tokens are read while input remains and fewer than 4,096 bytes
// were produced. Back-references reaching before the start leave zero bytes. Appends to out and
// returns the number of bytes produced.
size_t PalmDocDecompress(const uint8_t* in, size_t length, std::string& out);

// Resource record kinds that are no resources (end of file, index, HUFF, FONT, ...).
bool IsNonResourceMagic(const std::string& record);

class CMobiHeader {
 public:
  CMobiHeader();
  ~CMobiHeader();
  CMobiHeader(const CMobiHeader&) = delete;
  CMobiHeader& operator=(const CMobiHeader&) = delete;

  // --- container and record 0 ---
  // Loads record 0 of the part that starts at nFirstRecord. The record table holds nRecordCount
  // offsets, checked by the container (inside the file, never decreasing).
  int LoadPart(CFile* pFile, int nFirstRecord, const std::string& strDatabaseName, int nRecordCount,
               const std::vector<uint32_t>* pRecordTable, int64_t nFileSize);
  int ReadRecord0();
  int GetMobiHeader();
  // The EXTH block starting at record-0 offset nOffset; nLimit as computed by GetMobiHeader.
  int ReadExth(uint64_t nOffset, int64_t nLimit);
  // Absolute record number of the KF8 record 0 of a joined file, or -1.
  int FindBoundary();
  bool IsBoundaryRecord(int n);
  // True when the text is encrypted (any encryption type other than 0). A pure query.
  bool HasDrm() const;
  int CheckAzw4();
  // Reads record n (absolute) whole; a number outside the table reads nothing and succeeds.
  int ReadRecord(int n, std::string& out);
  int ReadFdst(std::string& out);

  // Start and size of record n (absolute): it runs to the next record's offset, the file's last
  // record to the end of the file. False for a number outside the table.
  bool RecordSpan(int n, uint64_t& nOffset, uint64_t& nSize) const;

  // MOBI header fields (offsets from the "MOBI" magic). A field that does not lie inside both the
  // declared header length and record 0 reads as nNotSet.
  uint32_t MobiField32(uint32_t nOffset, uint32_t nNotSet = 0xFFFFFFFF) const;
  uint16_t MobiField16(uint32_t nOffset, uint16_t nNotSet = 0) const;
  // The declared MOBI header length (0 when record 0 is too short to hold it).
  uint32_t MobiHeaderLength() const;
  // The MOBI header from its "MOBI" magic, as far as both the declared length and record 0 reach.
  std::string_view MobiHeaderBytes() const;
  // PalmDOC header fields of record 0.
  int Compression() const;
  int TextRecordCount() const;
  int EncryptionType() const;

  // --- text records ---
  int UnpackTextRecord(const std::string& strWorkFolder);
  // The size of a record without its trailing entries.
  int64_t GetRecordDataSize(const std::string& record, int64_t nSize) const;
  bool AppendPlainRecord(const uint8_t* pData, size_t nSize);
  bool AppendPalmDocRecord(const uint8_t* pData, size_t nSize);
  bool AppendHuffRecord(const uint8_t* pData, size_t nSize);
  int LoadHuffCdic();
  // Decodes HUFF/CDIC bytes into m_strHuffOut; false when the data is not sound.
  bool HuffUnpack(const uint8_t* pData, size_t nSize);

  // --- resource records ---
  int UnpackAllRecord(const std::string& strWorkFolder);
  int SaveCover(const char* pszOutPath);
  int DropNonImageCover();
  // 0, kSignalNoContentRecord when the resource number's record is no resource, or a read code.
  int CheckResourceMagic(int nResource);

  // --- index records ---
  // Reads every index of the part (NCX; in a KF8 part also chunk, skeleton and guide) into the index
  // objects and the book model's table of contents and guide. 0 or the first failing code.
  int GetIndexRecord();
  // Reads one index whose header record nRecord is relative to the part; on return nRecord names the
  // last entry record read (absolute).
  int ReadIndex(int& nRecord, CIndex& index, uint32_t& nCncxCount);

  struct HuffCode {
    uint32_t nLength = 0;
    bool bTerminal = false;
    uint64_t nMaxCode = 0;
  };
  struct HuffEntry {
    bool bAvailable = false;
    bool bFinal = false;
    std::string strBytes;
  };

  std::string m_strText;
  CMetaData m_MetaData;
  int m_nVersion = 0;
  bool m_bKF8 = false;
  bool m_bSharedResources = false;
  bool m_bJoined = false;
  CChunkIndex m_ChunkIndex;
  CSkelIndex m_SkelIndex;
  CGuideIndex m_GuideIndex;
  CNcxIndexMobi m_NcxIndex;
  std::map<int, std::string> m_ResourceNames;
  CLogger* m_pLogger = nullptr;
  CParseService* m_pParse = nullptr;  // the job's parse service, not owned
  TextRecords m_TextRecords;
  std::vector<MobiRecord> m_IndexRecords;
  std::vector<MobiRecord> m_TailRecords;
  std::string m_strRecord0;
  int m_nFirstImage = -1;
  int m_nRecordCount = 0;
  const std::vector<uint32_t>* m_pRecordTable = nullptr;
  std::string m_strFullName;
  CFile* m_pFile = nullptr;
  int64_t m_nFileSize = 0;
  int m_nFirstRecord = 0;
  int m_nLastRecord = 0;
  int m_nBoundary = 0;
  bool m_bDrmTested = false;
  std::string m_strDrm;
  int m_nDrmCount = 0;
  int m_nDrmFlags = 0;
  std::vector<int> m_PendingRecords;
  int m_bMultibyte = 0;
  int m_nExtraEntries = 0;
  std::string m_strHuffOut;
  std::vector<HuffCode> m_pHuffCodes;
  std::vector<uint64_t> m_pMaxCodes;
  std::vector<uint64_t> m_pMinCodes;
  std::vector<HuffEntry> m_pDictionary;
  int m_nDictionaryCount = 0;
  std::string m_strWorkFolder;

 private:
  int ReadBytes(uint64_t nOffset, uint64_t nSize, std::string& out);
  bool HuffUnpackInto(const uint8_t* pData, size_t nSize, std::string& out, int nDepth);
  void RemovePending(int n);
  void FreeHuffTables();
  int WriteAzw4Pdf();
};

}  // namespace vexon
