// Common base of the MOBI 6 and KF8 markup converters: the state they share while a part is read or
// written, and the resource records the writers make from the files the XHTML refers to.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "mobi/common/MOBIHeader.h"
#include "mobi/write/MobiRecord.h"
#include "mobi/write/RecordLayout.h"

namespace vexon {

class CLogger;
class CParseService;
class CMetaData;

struct UniqueFile {
  int m_nIndex = 0;
  int m_nPending = 1;
  std::string m_strName;
};

class CEbookMobiBase {
 public:
  CEbookMobiBase(CMobiHeader* pHeader, const std::string& strContentDir);
  // Builds one book text and its index records from the XHTML files of m_FileList; each markup
  // converter has its own (CEbookAzw3 for KF8, CEbookPrc for MOBI 6). This base answers kErrNotSupport.
  virtual int32_t ParseText();
  // Frees what ParseText kept beside the text, the records and m_Layout (lookup tables, flow copies)
  // once the part no longer needs it. This base keeps nothing of that kind.
  virtual void ReleaseWriterState() {}

  // The text the markup carries in place of a reference to a file: the "kindle:embed:" or
  // "kindle:flow:" link for a KF8 part, the five-digit resource number for a KF7 part; empty when the
  // file is not a resource the writer knows (or lies outside the content folder).
  std::string AddResource(const std::string& strPath);
  // The same text for a resource record already made from the normalised path, else empty.
  std::string FindResource(const std::string& strNormalized) const;
  // Makes the cover and its thumbnail the first two resources: 0, or -1 when there is no usable cover.
  int AddCover(CMetaData* pMeta);

  // One entry per distinct file name: 0, or kErrHtmlListEmpty for an empty list. Also indexes the
  // entries by their normalised names (ListedFileIndex).
  int32_t MakeUniqueFileList(const std::vector<std::string>& files);
  // Marks the entry with *pIndex done and moves to the next pending one; false when none is left.
  bool NextFile(int* pIndex, std::string* pName);
  // The m_nIndex of the first entry whose name, normalised inside the content folder, equals name
  // (normalised the same way) ignoring ASCII case; -1 when none does.
  int ListedFileIndex(const std::string& strNormalized) const;
  // Writer: the bytes of m_FileList's files in the content folder (files that cannot be opened count 0).
  uint64_t PageFileBytes() const;
  // Writer: room in m_strOut for a whole part's text written from pages of that many bytes, reserved
  // at once (twice their size, at most 1 GiB): growing the text by doubling would hold the old and the
  // new copy together, while room never written to costs address space only.
  void ReserveTextRoom(uint64_t nPageBytes);

  // Reader: enters every anchor of text[start, end) into m_AnchorMap under the file's name.
  void CollectAnchors(const std::string& text, size_t start, size_t end, const std::string& strFile);
  // Reader: the m_AnchorMap value at a position, else the nearest one around it; empty when none.
  std::string FindNearestAnchor(int position) const;

  std::string m_strPart;
  std::string m_strOut;
  std::vector<std::string> m_FolderParts;
  bool m_bFontCompressed = false;
  std::vector<MobiRecord> m_FlowRecords;
  std::map<int, std::string> m_AnchorMap;
  int m_nPartCounter = 0;
  CMobiHeader* m_pHeader = nullptr;
  bool m_bVertical = false;
  std::vector<UniqueFile> m_FileList;
  std::vector<MobiRecord> m_ResourceRecords;
  std::string m_strContentDir;
  CLogger* m_pLogger = nullptr;
  CParseService* m_pParse = nullptr;  // the job's parse service, not owned
  // Writer: what ParseText made, for the record-0 writer.
  RecordLayout m_Layout;

 protected:
  ~CEbookMobiBase() = default;

 private:
  std::string AnswerFor(const MobiRecord& record, bool bFlow) const;

  // Built by MakeUniqueFileList: lower-cased normalised file name -> m_nIndex of its first entry.
  std::unordered_map<std::string, int> m_FileIndex;
  // Entries before this one are known to be done (NextFile never looks back past it).
  size_t m_nFirstPending = 0;
};

}  // namespace vexon
