// KF8 text of one XHTML file as a skeleton and fragments ("chunks"): the file's markup with the
// content of large elements taken out, and the pieces of content, each with the position at which
// it goes back into the skeleton. Putting every chunk back at its insert position, in order, gives
// the file's text as the serialiser writes it (text nodes longer than kMaxChunk come back wrapped in
// span elements from their second piece on). One CChunker serves a whole book; each Init starts a
// file from empty lists, and the caller appends the tables and GetHtmlContent to the book's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mobi/common/IndexChunk.h"
#include "mobi/common/IndexSkel.h"

namespace vexon {

class CHtmlParse;
class CLogger;
class HtmlDoc;
class HtmlNode;

struct ChunkRecord {
  std::string strText;
  std::vector<std::string> startMarks;  // aids of the elements whose content begins here
  std::vector<std::string> endMarks;    // aids of the elements whose content ends here
  int64_t nInsertPos = 0;               // offset in the file's assembled text
  int32_t nStartFlag = 0;               // 1 on the first chunk of a split element's content
  std::string strSelector;              // "P-//*[@aid='12']" or "S-//*[@aid='12']"
};

struct SkeletonRecord {
  int32_t nSkelNumber = 0;
  int64_t nStartOffset = 0;  // offset of the skeleton in the book's KF8 text
  std::vector<ChunkRecord> chunks;
  std::string strText;
};

class CChunker {
 public:
  // Largest chunk that cutting or merging makes; larger elements are split only when they carry an
  // "aid" attribute.
  static constexpr size_t kMaxChunk = 8192;
  // Split elements deeper than this stay whole.
  static constexpr int kMaxSplitDepth = 3000;

  explicit CChunker(CLogger* pLogger = nullptr) : m_pLogger(pLogger) {}

  // Cuts the body of the parsed file. strHead is the file's text before its first "<body". The
  // sequence counter runs on across the files of a book. False (and nothing to take) when the body,
  // or an element the size rule reaches, has no "aid" attribute.
  bool Init(CHtmlParse* pParse, const std::string& strHead, int32_t nSkelNumber, int32_t* pSequence,
            int64_t nStartOffset);

  // Chunks of one element's content, its shell into the skeleton text at *pInsertPoint; both
  // positions end up behind the element. False when the element (or a split child) has no aid.
  bool GetChunks(HtmlDoc* pDoc, HtmlNode* pElement, std::string* pSkeleton, size_t* pInsertPoint,
                 size_t* pTextPos, int nDepth = 0);
  // Joins neighbouring chunks up to kMaxChunk bytes; a split element's first chunk never joins the
  // one before it and its last chunk never takes in the one after it.
  void MergeChunks();
  void CreateTables(int32_t* pSequence, int64_t nStartOffset);
  // Appends the skeleton text and then every chunk's text.
  void GetHtmlContent(std::string* pOut) const;

  const std::vector<SkelIndexEntry>& SkelTable() const { return m_SkelTable; }
  const std::vector<ChunkIndexEntry>& ChunkTable() const { return m_ChunkTable; }
  const std::vector<ChunkRecord>& Chunks() const { return m_Chunks; }
  const std::string& SkeletonText() const { return m_strSkeleton; }

 private:
  void AddChunk(std::string strText, size_t* pTextPos);
  void AddTextChunks(const std::string& strText, size_t* pTextPos);

  CLogger* m_pLogger = nullptr;
  std::vector<ChunkRecord> m_Chunks;
  std::vector<SkeletonRecord> m_Skeletons;
  std::vector<SkelIndexEntry> m_SkelTable;
  std::vector<ChunkIndexEntry> m_ChunkTable;
  std::string m_strSkeleton;
  std::string m_strPrefix;
  std::string m_strAid;
};

}  // namespace vexon
