/*
 * Turns the file references met in book markup into records and gives back the text the markup
 * carries instead. A path is unquoted, decoded and resolved, then looked up among the records
 * already made; on a miss the file is read and filed either as a flow or as a resource. The
 * record's place in its list supplies its number and link, so the order of calls shapes the output
 * and AddCover has to run while the resource list is still empty if the cover is to come first.
 * The rest keeps the page list that ParseText implementations can walk with NextFile, and the
 * reader's anchor map.
 */
#include "mobi/common/EbookMobiBase.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "mobi/read/Kf8Text.h"

namespace vexon {

namespace {

// Fonts of at least this many bytes are packed by AddResource; shorter ones are stored as they
// are.
constexpr size_t kFontCompressFrom = 1040;

// Positions count from 0 but links count from 1, so position 0 is written as 1. The buffer holds
// four digits and the closing zero.
std::string Link(const char* pszPrefix, size_t nPosition) {
  char digits[5] = {0};
  CMetaData::ToBase32Width4(static_cast<int32_t>(nPosition + 1), digits);
  return std::string(pszPrefix) + digits;
}

// Touches the bytes A to Z alone, so the bytes of UTF-8 letters pass through unchanged and the
// result does not depend on the locale.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// Record number 0 becomes "00001". Five digits is a minimum width, and the buffer has room for the
// longest int.
std::string NumberText(int nNumber) {
  char text[16];
  snprintf(text, sizeof text, "%05d", nNumber + 1);
  return text;
}

// A dot before the last slash belongs to a folder: "a.b/c" has no extension, while "a.b/c.CSS"
// gives "css".
std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = path.substr(dot + 1);
  StrToLower(ext);
  return ext;
}

// Most significant byte first: 12 is appended as 00 00 00 0C.
void Append32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// The logger and parse service are copied here once, so the header must have them before the
// converter is built. A null header is accepted and leaves both null.
CEbookMobiBase::CEbookMobiBase(CMobiHeader* pHeader, const std::string& strContentDir)
    : m_pHeader(pHeader), m_strContentDir(strContentDir) {
  if (pHeader) {
    m_pLogger = pHeader->m_pLogger;
    m_pParse = pHeader->m_pParse;
  }
}

int32_t CEbookMobiBase::ParseText() { return kErrNotSupport; }

// In a KF7 part a flow has no number to refer to, so the answer is empty although its record stays
// in m_FlowRecords. Without a header the KF7 answers apply.
std::string CEbookMobiBase::AnswerFor(const MobiRecord& record, bool bFlow) const {
  const bool bKf8 = m_pHeader && m_pHeader->m_bKF8;
  if (bKf8) return record.m_strLink;
  return bFlow ? std::string() : NumberText(record.m_nNumber);
}

std::string CEbookMobiBase::FindResource(const std::string& strNormalized) const {
  for (const MobiRecord& record : m_ResourceRecords)
    if (record.m_strName == strNormalized) return AnswerFor(record, false);
  return std::string();
}

// Empty text is the answer to each failure: a bad path, an unreadable or empty file, an unknown
// type. The caller cannot tell these from a flow in a KF7 part.
std::string CEbookMobiBase::AddResource(const std::string& strPath) {
  // Quotes dropped, then the URL escapes decoded, then the path resolved against the folder of the
  // current file. A path that climbs out of the content folder is no resource.
  std::string strText = strPath;
  if (!strText.empty() && (strText[0] == '"' || strText[0] == '\'')) {
    strText = strText.size() >= 2 ? strText.substr(1, strText.size() - 2) : std::string();
  }
  strText = UrlDecode(strText);
  if (strText.empty()) return std::string();
  std::string strJoined;
  // With the folders "OEBPS" and "text", the reference "../img/a.png" is joined to
  // "OEBPS/text/../img/a.png" and resolves to "OEBPS/img/a.png".
  for (const std::string& part : m_FolderParts) strJoined += part + "/";
  strJoined += strText;
  std::string strName;
  if (!ConfineRelative(strJoined, &strName)) return std::string();

  // The resolved name is the key, so different spellings of one path share a record and the file
  // is not read again. A flow that is found ends the search even when its answer is empty.
  for (const MobiRecord& flow : m_FlowRecords)
    if (flow.m_strName == strName) return AnswerFor(flow, true);
  std::string strFound = FindResource(strName);
  if (!strFound.empty()) return strFound;

  std::string strFile;
  if (!ConfinedJoin(m_strContentDir, strName, &strFile)) return std::string();
  const std::string data = ReadWholeFile(strFile);
  if (data.empty()) return std::string();

  std::string strKind;
  std::string strContent;
  bool bFlow = false;
  bool bCompressedFont = false;
  // The bytes are asked before the extension, so an image with a misleading name is still filed as
  // an image. Its record gets the path and size instead of the content, so the file must stay on
  // disk until the record is written.
  const std::string strImage = GetImageType(data.data(), data.size());
  bool bWholeFile = false;
  if (!strImage.empty()) {
    strKind = "image/" + strImage;
    bWholeFile = true;
  } else {
    const std::string ext = LowerExtension(strName);
    if (ext == "css") {
      strKind = "text/css";
      bFlow = true;
      strContent = data;
    } else if (ext == "svg") {
      strKind = "image/svg+xml";
      bFlow = true;
      strContent = data;
    } else if (ext == "mp3" || ext == "wav" || ext == "mp4") {
      const bool bVideo = ext == "mp4";
      strKind = bVideo ? "video/mp4" : "audio/mpeg";
      strContent = bVideo ? "VIDE" : "AUDI";
      // The tag and two big-endian numbers make a block of twelve bytes in front of the media
      // data.
      Append32(strContent, 12);
      Append32(strContent, bVideo ? 41 : 40);
      strContent += data;
    } else if (ext == "ttf" || ext == "ttc") {
      if (data.size() >= kFontCompressFrom) {
        strKind = "FONT";
        // compress2 takes the buffer's capacity in nPacked and puts the packed length there, hence
        // the worst-case size first and the resize afterwards.
        uLongf nPacked = compressBound(static_cast<uLong>(data.size()));
        std::string packed(nPacked, '\0');
        if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &nPacked, reinterpret_cast<const Bytef*>(data.data()),
                      static_cast<uLong>(data.size()), 9) == Z_OK) {
          packed.resize(nPacked);
          // The tag and five numbers take 24 bytes, and zero bytes then fill the record up to a
          // multiple of four: 1001 packed bytes make 1025, padded to 1028. The unpacked size goes
          // in front because the padded length does not reveal it.
          strContent = "FONT";
          Append32(strContent, static_cast<uint32_t>(data.size()));
          Append32(strContent, 1);
          Append32(strContent, 24);
          Append32(strContent, 0);
          Append32(strContent, 0);
          strContent += packed;
          while (strContent.size() % 4) strContent.push_back('\0');
          // The member flag speaks for the whole part, while the local one decides the form of
          // this record's link.
          m_bFontCompressed = true;
          bCompressedFont = true;
        } else {
          strContent = data;
        }
      } else {
        strKind = ext;
        strContent = data;
      }
    } else {
      return std::string();
    }
  }

  MobiRecord record;
  record.m_strName = strName;
  // A flow's type is kept in its link alone.
  record.m_strKind = bFlow ? std::string() : strKind;
  record.m_strContent.swap(strContent);
  if (bWholeFile) {
    record.m_strDiskPath = strFile;
    record.m_nDiskSize = data.size();
  }
  if (bFlow) {
    // Number and link are both taken from the list's size before the record is appended, which is
    // the place it is about to get. Appending first would shift them by one.
    record.m_nNumber = static_cast<int>(m_FlowRecords.size());
    record.m_strLink = Link("kindle:flow:", m_FlowRecords.size()) + "?mime=" + strKind;
    m_FlowRecords.push_back(std::move(record));
    return AnswerFor(m_FlowRecords.back(), true);
  }
  record.m_nNumber = static_cast<int>(m_ResourceRecords.size());
  record.m_strLink = Link("kindle:embed:", m_ResourceRecords.size());
  // A packed font's link ends after its digits; other resources also name their type.
  if (!bCompressedFont) record.m_strLink += "?mime=" + strKind;
  m_ResourceRecords.push_back(std::move(record));
  return AnswerFor(m_ResourceRecords.back(), false);
}

// Relies on the cover being the first resource, as it is when this runs before other references
// are added, or when the list was taken over from a part that began with the same cover.
int CEbookMobiBase::AddCover(CMetaData* pMeta) {
  if (!pMeta) return -1;
  std::string strCover;
  if (pMeta->GetItem("coverimage", strCover) != 0 || strCover.empty()) return -1;
  if (strCover[0] == '"' || strCover[0] == '\'') {
    strCover = strCover.size() >= 2 ? strCover.substr(1, strCover.size() - 2) : std::string();
  }
  std::string strName;
  if (!ConfineRelative(strCover, &strName)) return -1;
  std::string strFile;
  if (!ConfinedJoin(m_strContentDir, strName, &strFile)) return -1;
  const std::string data = ReadWholeFile(strFile);
  // The image test comes before AddResource because a style sheet, for example, would be filed as
  // a flow and the first resource would then be some other file.
  if (data.empty() || GetImageType(data.data(), data.size()).empty()) return -1;
  // The cover's name already starts at the content folder, so the current folder is set aside
  // during the call and put back afterwards.
  const std::vector<std::string> saved = m_FolderParts;
  m_FolderParts.clear();
  const std::string strAnswer = AddResource(strName);
  m_FolderParts = saved;
  if (strAnswer.empty() || m_ResourceRecords.empty()) return -1;

  // The thumbnail is a copy of the cover's record and so points to the same image file.
  MobiRecord thumb = m_ResourceRecords.front();
  if (thumb.m_strLink.size() <= 16) return -1;
  thumb.m_nNumber = 1;
  // The altered name keeps lookups of the cover's own name from matching the thumbnail.
  thumb.m_strName += ".thumb";
  // "kindle:embed:" has 13 characters, so the four digits stand at 13 to 16 and index 16 is the
  // last one. Raising it turns the link of resource 1 into that of resource 2.
  thumb.m_strLink[16] = static_cast<char>(thumb.m_strLink[16] + 1);
  m_ResourceRecords.push_back(std::move(thumb));
  return 0;
}

// Duplicates are found by exact spelling, while the index ignores case: "a.html", "A.html",
// "a.html" give entries 0 and 1, and "a.html" is indexed as 0. Starting again also makes each
// entry pending.
int32_t CEbookMobiBase::MakeUniqueFileList(const std::vector<std::string>& files) {
  m_FileList.clear();
  m_FileIndex.clear();
  m_nFirstPending = 0;
  std::unordered_set<std::string> listed;
  for (const std::string& name : files) {
    if (!listed.insert(name).second) continue;
    UniqueFile entry;
    entry.m_nIndex = static_cast<int>(m_FileList.size());
    entry.m_nPending = 1;
    entry.m_strName = name;
    std::string normalized;
    // emplace keeps an existing key, so the first of several matching names wins. A name that
    // leaves the content folder stays in the list but cannot be found through the index.
    if (ConfineRelative(name, &normalized)) m_FileIndex.emplace(LowerAscii(normalized), entry.m_nIndex);
    m_FileList.push_back(entry);
  }
  return m_FileList.empty() ? kErrHtmlListEmpty : 0;
}

int CEbookMobiBase::ListedFileIndex(const std::string& strNormalized) const {
  const auto it = m_FileIndex.find(LowerAscii(strNormalized));
  return it == m_FileIndex.end() ? -1 : it->second;
}

uint64_t CEbookMobiBase::PageFileBytes() const {
  uint64_t total = 0;
  for (const UniqueFile& file : m_FileList) {
    std::string path;
    CFile f;
    int64_t size = 0;
    // The test for a positive size also keeps a negative one from becoming a huge unsigned number.
    if (ConfinedJoin(m_strContentDir, file.m_strName, &path) && f.Open(path, false, false, &size) == kResultOk && size > 0)
      total += static_cast<uint64_t>(size);
  }
  return total;
}

void CEbookMobiBase::ReserveTextRoom(uint64_t nPageBytes) {
  constexpr uint64_t kLimit = uint64_t(1) << 30;
  // Pages of 10 MiB reserve 21 MiB; pages of 600 MiB would ask for 1201 MiB and get 1024. The
  // limit is applied before the cast, so the value also fits a 32-bit size_t.
  m_strOut.reserve(static_cast<size_t>(std::min<uint64_t>(2 * nPageBytes + (1u << 20), kLimit)));
}

// Start with an index outside the list, such as -1, so that nothing is marked done. The caller may
// set *pIndex to a later entry to mark that one out of turn; the scan then passes over it when it
// gets there.
bool CEbookMobiBase::NextFile(int* pIndex, std::string* pName) {
  // Entries are numbered by their place in the list.
  if (*pIndex >= 0 && static_cast<size_t>(*pIndex) < m_FileList.size() &&
      m_FileList[static_cast<size_t>(*pIndex)].m_nIndex == *pIndex)
    m_FileList[static_cast<size_t>(*pIndex)].m_nPending = 0;
  while (m_nFirstPending < m_FileList.size() && !m_FileList[m_nFirstPending].m_nPending) ++m_nFirstPending;
  // *pIndex and *pName keep their old values here.
  if (m_nFirstPending >= m_FileList.size()) return false;
  *pIndex = m_FileList[m_nFirstPending].m_nIndex;
  *pName = m_FileList[m_nFirstPending].m_strName;
  return true;
}

void CEbookMobiBase::CollectAnchors(const std::string& text, size_t start, size_t end,
                                    const std::string& strFile) {
  kf8::CollectAnchors(text, start, end, strFile, &m_AnchorMap);
}

std::string CEbookMobiBase::FindNearestAnchor(int position) const {
  return kf8::FindNearestAnchor(m_AnchorMap, position);
}

}  // namespace vexon
