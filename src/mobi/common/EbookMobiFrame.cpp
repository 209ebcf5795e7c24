/*
 * Reads and writes whole MOBI-family files by driving one or two part headers. For reading,
 * OpenContainer checks the file's signature and record table, then loads the first part and, after
 * a boundary, the second; GetMetaData stops near that point, while Convert_Input goes on to unpack
 * the records and lets a markup converter list the resulting files. For writing, MakeRecord takes
 * each part from book model to records, and MakeFile puts the parts into the output file. The two
 * headers are shared by all these paths, so their flags are set before a converter is built on
 * them.
 */
#include "mobi/common/EbookMobiFrame.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "Core/ByteCursor.h"
#include "Core/CharsetConv.h"
#include "Core/JsonText.h"
#include "Core/Logger.h"
#include "Core/Producer.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "mobi/common/EbookAzw3.h"
#include "mobi/common/EbookPrc.h"
#include "mobi/common/ExthCodes.h"
#include "mobi/write/MobiWriter.h"
#include "platform/Platform.h"

namespace vexon {

namespace {

// The first read covers the table of a book with up to 1526 records, since 78 + 8 * 1526 = 12286;
// a longer table needs a second read.
constexpr int32_t kHeadBytes = 12288;
// The 78 bytes before the record list and one entry of 8 bytes.
constexpr int32_t kMinHeader = 86;
constexpr uint64_t kRecordList = 78;

// The book's own dates (an EPUB or OPF book's dc:date, with or without an event) fold into the one
// publication date that `g` reads from such a book; the other date items, which have no EXTH record,
// go. A book without any dated item is left without a publication date.
void FoldPublicationDate(CMetaData& meta) {
  if (meta.m_Items.empty()) return;
  meta.MergeDateTime();
  // Taken as a copy because the next call drops the date items. Of several dates the first is put
  // back.
  std::vector<std::string> dates = meta.m_Items["date_publication"];
  meta.RemoveDateKeys();
  if (!dates.empty() && !dates.front().empty()) meta.m_Items["date_publication"] = {dates.front()};
}

}  // namespace

CEbookMobiFrame::CEbookMobiFrame() = default;
CEbookMobiFrame::~CEbookMobiFrame() = default;

// OpenContainer leaves m_File open whether it succeeds or not, so GetMetaData and Convert_Input
// call this on each way out.
void CEbookMobiFrame::CloseFiles() {
  m_File.Close();
  m_OutFile.Close();
}

// The three describe one table and are cleared together, so a refused file leaves no offsets of an
// earlier book behind.
void CEbookMobiFrame::ForgetRecordTable() {
  m_strPdbHeader.clear();
  m_pRecords.clear();
  m_nRecords = 0;
}

// The checks go from cheap to costly: signatures in the first bytes, then the record table, then
// the parts. The order also decides the answer, because a recognised foreign or protected format
// gets its own code before the general kErrPalmDbMagic.
int32_t CEbookMobiFrame::OpenContainer(const std::string& path) {
  ForgetRecordTable();
  m_File.Close();
  int32_t nRet = m_File.Open(path, false, false);
  if (nRet != 0) return nRet;
  int32_t nFileSize = 0;
  nRet = m_File.GetSize(&nFileSize);
  if (nRet != 0) return nRet;

  // A file shorter than kHeadBytes is read whole.
  std::string head(static_cast<size_t>(std::min(nFileSize, kHeadBytes)), '\0');
  nRet = m_File.ReadAtExact(head.empty() ? nullptr : &head[0], 0, static_cast<int32_t>(head.size()));
  if (nRet != 0) return nRet;
  // From here on the fixed positions 60 to 67 and 76 to 77 are known to lie inside head; compare
  // would throw for a start beyond its end.
  if (head.size() < static_cast<size_t>(kMinHeader)) return kErrPalmDbMagic;

  ByteCursor cur(head);
  // The literal is split because D is a hex digit and would otherwise be read as part of the
  // escape before it.
  if (head.compare(0, 8, "\xEA" "DRMION\xEE") == 0) return kDrmKindleKfx;
  // The type and creator say what the file is; a book's name ("CONT...") never does.
  const bool palmBook = head.compare(60, 8, "BOOKMOBI") == 0 || head.compare(60, 8, "TEXtREAd") == 0;
  if (!palmBook && head.compare(0, 4, "CONT") == 0) {
    // The position comes from the file and may point anywhere. Four bytes inside head are used
    // directly, four bytes elsewhere in the file are read, and otherwise the marker stays empty
    // and matches nothing. The 64-bit sum cannot wrap, and the bound makes the later cast to
    // int32_t fit.
    const uint64_t nPos = cur.u32leAt(10);
    std::string marker;
    if (cur.has(nPos, 4)) {
      marker.assign(cur.bytesAt(nPos, 4));
    } else if (nPos + 4 <= static_cast<uint64_t>(nFileSize)) {
      marker.assign(4, '\0');
      if (m_File.ReadAtExact(&marker[0], static_cast<int32_t>(nPos), 4) != 0) marker.clear();
    }
    // The length is given because the marker contains a zero byte, at which a plain C string would
    // end.
    if (marker == std::string("\xE0\x01\x00\xEA", 4)) return kNoticeKfxDecrypted;
  }
  // A "TEXtREAd" file skipped the "CONT" test above but is not read either; it is refused here.
  if (head.compare(60, 8, "BOOKMOBI") != 0) {
    if (head.compare(0, 3, "TPZ") == 0) return kDrmKindleTpz;
    return kErrPalmDbMagic;
  }

  // The record count is bounded by the file size before anything is allocated.
  const uint64_t nCount = cur.u16beAt(76);
  // 100 records need a file of at least 878 bytes. An empty table is refused too, since record 0
  // is needed below.
  if (nCount < 1 || kRecordList + 8 * nCount > static_cast<uint64_t>(nFileSize))
    return kErrPalmDbMagic;
  const uint64_t nTableEnd = kRecordList + 8 * nCount;
  m_strPdbHeader = head.substr(0, std::min<size_t>(head.size(), nTableEnd));
  // With 2000 records the table ends at 16078: 12288 bytes come from head and the other 3790 are
  // read behind them.
  if (m_strPdbHeader.size() < nTableEnd) {
    const size_t nHave = m_strPdbHeader.size();
    m_strPdbHeader.resize(nTableEnd);
    nRet = m_File.ReadAtExact(&m_strPdbHeader[nHave], static_cast<int32_t>(nHave),
                              static_cast<int32_t>(nTableEnd - nHave));
    if (nRet != 0) return nRet;
  }
  ByteCursor table(m_strPdbHeader);
  m_pRecords.resize(nCount);
  for (uint64_t i = 0; i < nCount; ++i) {
    // An entry has 8 bytes, and the offset is the first four. Two equal offsets are accepted and
    // describe a record without bytes.
    const uint32_t nOffset = table.u32beAt(kRecordList + 8 * i);
    // Offsets lie inside the file and never decrease; record 0 starts after the table.
    if (nOffset > static_cast<uint64_t>(nFileSize) || (i == 0 && nOffset < nTableEnd) ||
        (i > 0 && nOffset < m_pRecords[i - 1])) {
      ForgetRecordTable();
      return kErrPalmDbMagic;
    }
    m_pRecords[i] = nOffset;
  }
  // Set after the whole table has passed, so a count above zero stands for checked offsets.
  m_nRecords = static_cast<int>(nCount);

  const std::string strName = head.substr(0, 32);
  m_MobiHeader.m_pLogger = m_pLogger;
  m_MobiHeaderKF8.m_pLogger = m_pLogger;
  m_MobiHeader.m_pParse = m_pParse;
  m_MobiHeaderKF8.m_pParse = m_pParse;
  nRet = m_MobiHeader.LoadPart(&m_File, 0, strName, m_nRecords, &m_pRecords, nFileSize);
  if (nRet != 0) return nRet;

  if (m_nRecords > 1) {
    nRet = m_MobiHeader.CheckAzw4();
    // A nonzero answer, kNoticeAzw4Pdf included, leaves before the boundary search, so such a file
    // is handled as a single part.
    if (nRet != 0) return nRet;
  }

  // A positive value is the record number at which the second part starts, and it is what
  // HasKf8Part goes by later.
  const int nBoundary = m_MobiHeader.FindBoundary();
  if (nBoundary > 0) {
    nRet = m_MobiHeaderKF8.LoadPart(&m_File, nBoundary, strName, m_nRecords, &m_pRecords, nFileSize);
    if (nRet != 0) return nRet;
    // Convert_Input relies on this sharing when it gives the KF8 part the resource names unpacked
    // from the first part.
    m_MobiHeaderKF8.m_bSharedResources = true;
  }
  return 0;
}

// The metadata stays in the part headers, where GetBookMeta picks it up. A protected book is
// reported at the end, after its metadata and cover have been read.
int32_t CEbookMobiFrame::GetMetaData(const std::string& bookPath, const GetMetaParams& params) {
  m_MobiHeader.m_pLogger = m_pLogger;
  m_MobiHeaderKF8.m_pLogger = m_pLogger;
  m_MobiHeader.m_pParse = m_pParse;
  m_MobiHeaderKF8.m_pParse = m_pParse;
  ForgetRecordTable();
  int32_t nRet = OpenContainer(bookPath);
  if (nRet != 0) {
    CloseFiles();
    return nRet;
  }

  if (params.m_pszCoverImage && *params.m_pszCoverImage) {
    int32_t nCover = m_MobiHeader.SaveCover(params.m_pszCoverImage);
    // The second part is tried when the first yields no cover, but not after a failed write, which
    // another source would not cure. Finding no cover in either part is not an error.
    if (nCover != 0 && nCover != kErrFileWrite && HasKf8Part()) {
      nCover = m_MobiHeaderKF8.SaveCover(params.m_pszCoverImage);
    } else if (nCover == 0 && HasKf8Part()) {
      // GetBookMeta hands out the KF8 part's metadata for a joined file, so the extension found
      // through the first part has to be copied there.
      auto it = m_MobiHeader.m_MetaData.m_Items.find("coverimageext");
      if (it != m_MobiHeader.m_MetaData.m_Items.end() && !it->second.empty())
        m_MobiHeaderKF8.m_MetaData.AddItem("coverimageext", it->second.front());
    }
    // A cover that was found but could not be written fails the reading.
    if (nCover == kErrFileWrite) nRet = kErrFileWrite;
  }

  // An earlier failure to write the cover keeps its code.
  if (m_MobiHeader.HasDrm() && nRet == 0) nRet = kDrmKindle;
  CloseFiles();
  return nRet;
}

// Two results stop the work before anything is unpacked: kDrmKindle for a protected book and
// kSignalSameContainer when the wanted format is the one the book already has.
int32_t CEbookMobiFrame::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  PrintLine("Converting Input To MobiFrame");
  VEXON_LOG_INFO(m_pLogger, "CEbookMobiBase::Convert_Input test...");
  m_MobiHeader.m_pLogger = m_pLogger;
  m_MobiHeaderKF8.m_pLogger = m_pLogger;
  m_MobiHeader.m_pParse = m_pParse;
  m_MobiHeaderKF8.m_pParse = m_pParse;
  ForgetRecordTable();
  PrintLine("Get MetaData");
  int32_t nRet = OpenContainer(bookPath);
  // kNoticeAzw4Pdf is let through, and the result of the unpacking then takes its place.
  if (nRet != 0 && nRet != kNoticeAzw4Pdf) {
    CloseFiles();
    return nRet;
  }
  if (m_MobiHeader.HasDrm()) {
    CloseFiles();
    return kDrmKindle;
  }

  PrintLine("Unpack All Record");
  const std::string& strWork = params.m_strTempDir;
  if (HasKf8Part()) {
    if (params.m_nOutFormat == kFormatMobi) {
      CloseFiles();
      return kSignalSameContainer;
    }
    VEXON_LOG_INFO(m_pLogger, "CombineKF8 UnpackTextRecord IN");
    // In a joined file the text comes from the KF8 part and the other records from the first part,
    // so the first part's own text is not unpacked. Each step runs after success alone, and the
    // first failure is what the caller gets.
    nRet = m_MobiHeaderKF8.UnpackTextRecord(strWork);
    VEXON_LOG_INFO(m_pLogger, "CombineKF8 UnpackTextRecord OUT");
    if (nRet == 0) {
      nRet = m_MobiHeader.UnpackAllRecord(strWork);
      VEXON_LOG_INFO(m_pLogger, "UnpackAllRecord OUT");
    }
    if (nRet == 0) {
      nRet = m_MobiHeaderKF8.GetIndexRecord();
      VEXON_LOG_INFO(m_pLogger, "m_MobiHeaderKF8 GetIndexRecord OUT");
    }
    if (nRet == 0) {
      // The names must be in place before the converter lists the files, because they were
      // collected in the other part's header.
      m_MobiHeaderKF8.m_ResourceNames = m_MobiHeader.m_ResourceNames;
      CEbookAzw3 azw3(&m_MobiHeaderKF8, strWork);
      nRet = azw3.MakeFileListToMetaData(m_MobiHeaderKF8.m_strText);
      if (nRet == 0) {
        std::vector<std::string>& sources = m_MobiHeaderKF8.m_MetaData.m_SourceList;
        // The first part's sources follow those the converter listed.
        for (const std::string& name : m_MobiHeader.m_MetaData.m_SourceList) sources.push_back(name);
      }
    }
  } else {
    const bool bKf8Book = m_MobiHeader.m_bKF8;
    // A KF7 book asked for as prc, or a KF8 book asked for as azw3, would only be rebuilt into its
    // own kind. A single-part book asked for as mobi is converted.
    if ((!bKf8Book && params.m_nOutFormat == kFormatPrc) || (bKf8Book && params.m_nOutFormat == kFormatAzw3)) {
      CloseFiles();
      return kSignalSameContainer;
    }
    VEXON_LOG_INFO(m_pLogger, "UnpackTextRecord IN");
    nRet = m_MobiHeader.UnpackTextRecord(strWork);
    VEXON_LOG_INFO(m_pLogger, "UnpackTextRecord OUT");
    if (nRet == 0) {
      VEXON_LOG_INFO(m_pLogger, "UnpackAllRecord IN");
      nRet = m_MobiHeader.UnpackAllRecord(strWork);
      VEXON_LOG_INFO(m_pLogger, "UnpackAllRecord OUT");
    }
    if (nRet == 0) {
      VEXON_LOG_INFO(m_pLogger, "m_MobiHeader GetIndexRecord IN");
      nRet = m_MobiHeader.GetIndexRecord();
      VEXON_LOG_INFO(m_pLogger, "m_MobiHeader GetIndexRecord OUT");
    }
    if (nRet == 0) {
      // The converter is temporary; what it makes is left in the part header it was given.
      if (bKf8Book) {
        CEbookAzw3 azw3(&m_MobiHeader, strWork);
        nRet = azw3.MakeFileListToMetaData(m_MobiHeader.m_strText);
      } else {
        CEbookPrc prc(&m_MobiHeader, strWork);
        nRet = prc.MakeFileListToMetaData(m_MobiHeader.m_strText);
      }
    }
  }
  CloseFiles();
  VEXON_LOG_INFO(m_pLogger, "CEbookMobiBase::Convert_Input test OUT ...");
  return nRet;
}

// m_nFormat selects the form: kFormatMobi makes two parts, kFormatAzw3 a single KF8 part, and any
// other value a single KF7 part.
int32_t CEbookMobiFrame::Convert_Output(const std::string& outPath, const ConvertOutputParams& params) {
  PrintLine("Converting Output To MobiFrame");
  VEXON_LOG_INFO(m_pLogger, "CEbookMobiFrame::Convert_Output test...");
  m_MobiHeader.m_pLogger = m_pLogger;
  m_MobiHeaderKF8.m_pLogger = m_pLogger;
  m_MobiHeader.m_pParse = m_pParse;
  m_MobiHeaderKF8.m_pParse = m_pParse;
  if (!params.m_pBookMeta) return kErrHtmlListEmpty;
  const std::string strContent = params.m_pBookMeta->GetContentDirectory(params.m_strTempDir);

  // The header may still carry the flags of a book read before, so they are reset and then raised
  // by the branches that need them.
  m_MobiHeader.m_bKF8 = false;
  m_MobiHeader.m_bJoined = false;
  int32_t nRet = 0;
  if (m_nFormat == kFormatMobi) {
    m_MobiHeader.m_bJoined = true;
    // Set before the converter runs, because MakeRecord and the choice between links and numbers
    // both read this flag from the header.
    m_MobiHeaderKF8.m_bKF8 = true;
    m_MobiHeaderKF8.m_bSharedResources = true;
    m_MobiHeaderKF8.m_bJoined = false;
    PrintLine("Make Record");
    VEXON_LOG_INFO(m_pLogger, "MakeRecord KF8 IN");
    CEbookAzw3 kf8(&m_MobiHeaderKF8, strContent);
    kf8.m_bHandOnFiles = true;
    nRet = MakeRecord(&kf8, params);
    VEXON_LOG_INFO(m_pLogger, "MakeRecord KF8 OUT");
    // The KF8 part's records wait in a scratch file while the KF7 part is made, where one can be made.
    CStoredPart storedKf8;
    // A failed Store does not fail the conversion. The object lives outside the block below
    // because MakeFile still needs it after the KF7 part is done.
    if (nRet == 0 && !storedKf8.Store(m_MobiHeaderKF8, params.m_strTempDir))
      VEXON_LOG_INFO(m_pLogger, "KF8 records kept in memory");
    // What the KF8 part's writing freed goes back before the KF7 part is made.
    platform::ReturnFreeMemory();
    if (nRet == 0) {
      // The KF7 part carries the resources of both parts; its cover thumbnail follows them.
      CEbookPrc kf7(&m_MobiHeader, strContent);
      // The KF7 converter finds these records by name and answers with their number: the image
      // linked as the first "kindle:embed:" resource in KF8 becomes "00001" here. kf8's list must
      // not be used after the move; MakeRecord has already counted it.
      kf7.m_ResourceRecords = std::move(kf8.m_ResourceRecords);
      PrintLine("Make Record KF7");
      VEXON_LOG_INFO(m_pLogger, "MakeRecord KF7 IN");
      nRet = MakeRecord(&kf7, params);
      VEXON_LOG_INFO(m_pLogger, "MakeRecord KF7 OUT");
      if (nRet == 0) {
        PrintLine("Processed 95%");
        PrintLine("Creating MobiFrame Output");
        VEXON_LOG_INFO(m_pLogger, "MakeFile MOBI IN");
        nRet = MakeFile(outPath, m_MobiHeader, kf7.m_ResourceRecords, &m_MobiHeaderKF8, &storedKf8);
        VEXON_LOG_INFO(m_pLogger, "MakeFile MOBI OUT");
      }
    }
  } else if (m_nFormat == kFormatAzw3) {
    // A single part goes into m_MobiHeader whatever its kind; m_MobiHeaderKF8 is for the second
    // part of a joined file.
    m_MobiHeader.m_bKF8 = true;
    PrintLine("Make Record");
    VEXON_LOG_INFO(m_pLogger, "MakeRecord IN");
    CEbookAzw3 kf8(&m_MobiHeader, strContent);
    nRet = MakeRecord(&kf8, params);
    VEXON_LOG_INFO(m_pLogger, "MakeRecord OUT");
    if (nRet == 0) {
      PrintLine("Processed 95%");
      PrintLine("Creating MobiFrame Output");
      VEXON_LOG_INFO(m_pLogger, "MakeFile IN");
      nRet = MakeFile(outPath, m_MobiHeader, kf8.m_ResourceRecords, nullptr);
      VEXON_LOG_INFO(m_pLogger, "MakeFile OUT");
    }
  } else {
    PrintLine("Make Record");
    VEXON_LOG_INFO(m_pLogger, "MakeRecord IN");
    // m_bKF8 is still false from the reset above, so the markup gets resource numbers instead of
    // links.
    CEbookPrc kf7(&m_MobiHeader, strContent);
    nRet = MakeRecord(&kf7, params);
    VEXON_LOG_INFO(m_pLogger, "MakeRecord OUT");
    if (nRet == 0) {
      PrintLine("Processed 95%");
      PrintLine("Creating MobiFrame Output");
      VEXON_LOG_INFO(m_pLogger, "MakeFile IN");
      nRet = MakeFile(outPath, m_MobiHeader, kf7.m_ResourceRecords, nullptr);
      VEXON_LOG_INFO(m_pLogger, "MakeFile OUT");
    }
  }
  return nRet;
}

// The order matters: the file list first, the cover before the text so that it can be the first
// resource, the metadata before record 0, and the resource count after ParseText, which may add
// resources.
int32_t CEbookMobiFrame::MakeRecord(CEbookMobiBase* pConverter, const ConvertOutputParams& params) {
  CMetaData* pBook = params.m_pBookMeta;
  if (!pConverter || !pConverter->m_pHeader || !pBook) return kErrHtmlListEmpty;
  // Success means at least one page, which the title fallback below needs when it takes the first
  // name.
  int32_t nRet = pConverter->MakeUniqueFileList(pBook->m_HtmlList);
  if (nRet != 0) return nRet;
  CMobiHeader& part = *pConverter->m_pHeader;
  // The part works on its own copy, so the defaults filled in below do not reach the book model or
  // the other part of a joined file.
  part.m_MetaData = *pBook;
  CMetaData& meta = part.m_MetaData;
  // 0 is the cover's place among the resources, and -1 stands for no cover.
  const int nCover = pConverter->AddCover(&meta) == 0 ? 0 : -1;

  std::string strValue;
  // A book without a title is named after its first page, extension included: "text/ch1.xhtml"
  // gives "ch1.xhtml".
  if (meta.GetItemByCode(kExthTitle, strValue) != 0 || strValue.empty()) {
    const std::string& first = pBook->m_HtmlList.front();
    const size_t slash = first.find_last_of("/\\");
    meta.SetItemByCode(kExthTitle, slash == std::string::npos ? first : first.substr(slash + 1));
  }
  FoldPublicationDate(meta);
  // Today's date is a last resort and comes after the folding, which may still find a date under
  // another item.
  if (meta.GetItemByCode(kExthDatePublication, strValue) != 0 || strValue.empty())
    meta.SetItemByCode(kExthDatePublication, GetTodayDate());
  if (meta.GetItemByCode(kExthCdeType, strValue) != 0 || strValue.empty()) meta.SetItemByCode(kExthCdeType, "EBOK");
  // Unlike the defaults above, this replaces a value the book brought along.
  meta.SetItemByCode(kExthProducer, GetProducerValues().producerName);

  pConverter->m_Layout = RecordLayout();
  pConverter->m_bVertical = false;
  // Applies to KF8 parts alone. The presence of the key decides and its value is not looked at;
  // text that is not a JSON object leaves the mode off.
  if (part.m_bKF8 && !params.m_strOutParam.empty()) {
    Json::Value root;
    if (ParseJsonText(params.m_strOutParam, &root) && root.isObject() &&
        root.isMember("outparam_bookverticalmode"))
      pConverter->m_bVertical = true;
  }
  nRet = pConverter->ParseText();
  if (nRet != 0) return nRet;
  // Lookup tables go before the records are built, so both are not held in memory together.
  pConverter->ReleaseWriterState();
  pConverter->m_Layout.nResourceCount = static_cast<int>(pConverter->m_ResourceRecords.size());
  // The text records are made in the text's own room.
  MakeRecord0(part, std::move(pConverter->m_strOut), nCover, pConverter->m_Layout);
  // Swapping with an empty string also gives up the buffer, which clear would be allowed to keep.
  std::string().swap(pConverter->m_strOut);
  return 0;
}

// The pointer leads into this object, so it is of use only while the frame lives and its headers
// are not loaded anew.
CMetaData* CEbookMobiFrame::GetBookMeta() {
  CMetaData& meta = HasKf8Part() ? m_MobiHeaderKF8.m_MetaData : m_MobiHeader.m_MetaData;
  if (meta.m_bCp1252 && !meta.m_Items.empty()) {
    CharsetConv conv;
    for (auto it = meta.m_Items.begin(); it != meta.m_Items.end();) {
      // These items are dropped instead of converted. erase returns the next item, so the loop
      // must not advance again.
      if (it->first.compare(0, 8, "MOBI_ID_") == 0) {
        it = meta.m_Items.erase(it);
        continue;
      }
      for (std::string& value : it->second) {
        std::string out;
        // For example, the byte E9 becomes C3 A9. A value that cannot be converted keeps its old
        // bytes.
        if (conv.Convert("windows-1252", "utf-8", value, out) == 0) value.swap(out);
      }
      ++it;
    }
    // The values are UTF-8 from now on; a second call must not convert them again.
    meta.m_bCp1252 = false;
  }
  return &meta;
}

}  // namespace vexon
