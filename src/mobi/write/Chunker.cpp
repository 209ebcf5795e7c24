/*
 * Cuts the body of one parsed XHTML file into a skeleton text and chunks, and derives index rows
 * from both. Init runs the steps in a fixed order: GetChunks walks the tree, MergeChunks joins
 * small neighbours, and CreateTables then numbers what is left, so merging later would invalidate
 * the rows. Two positions advance together: the insert point counts skeleton bytes alone, the text
 * position counts skeleton and chunk bytes. The selector prefix and aid are member state that
 * GetChunks sets and AddChunk reads.
 */
#include "mobi/write/Chunker.h"

#include <cstdio>

#include "Core/Logger.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/HtmlParse/Utf8Cut.h"

namespace vexon {

namespace {

// Clamps into the range 0 to INT32_MAX for the 32-bit index fields: -5 gives 0 and 3000000000
// gives 2147483647.
int32_t ToInt32(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < 0) return 0;
  return static_cast<int32_t>(value);
}

// A cut point at or before n that splits neither a UTF-8 character nor a character reference.
size_t SafeTextCut(const std::string& text, size_t from, size_t n) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(text.data() + from);
  size_t cut = static_cast<size_t>(Utf8SafeCut(data, static_cast<int>(n)));
  // A cut of 0 would keep the loop in AddTextChunks from advancing, so the full n bytes are taken
  // instead.
  if (cut == 0) cut = n;
  // References are short ("&amp;", "&#x10FFFF;"): an '&' among the last bytes without its ';' is
  // moved behind the cut.
  const size_t look = cut > 12 ? cut - 12 : 0;
  for (size_t i = cut; i > look; --i) {
    const char c = static_cast<char>(data[i - 1]);
    if (c == ';') break;
    if (c == '&') {
      // With cut 8192 and the last bytes "&am", the '&' is at index 8189 and becomes the new cut,
      // so the reference opens the next piece. An '&' at index 0 leaves the cut alone, since
      // moving it would give an empty piece.
      if (i - 1 > 0) cut = i - 1;
      break;
    }
  }
  return cut;
}

}  // namespace

// The sequence counter moves only in CreateTables, so a file that cannot be cut uses up no
// fragment numbers.
bool CChunker::Init(CHtmlParse* pParse, const std::string& strHead, int32_t nSkelNumber, int32_t* pSequence,
                    int64_t nStartOffset) {
  m_Chunks.clear();
  m_Skeletons.clear();
  m_SkelTable.clear();
  m_ChunkTable.clear();
  m_strPrefix.clear();
  m_strAid.clear();
  // The insert point lies between the head and "</html>", so the body's shell lands in front of
  // the closing tag.
  m_strSkeleton = strHead + "</html>";
  size_t nInsertPoint = strHead.size();
  size_t nTextPos = strHead.size();

  HtmlDoc* pDoc = pParse ? pParse->GetTidyDoc() : nullptr;
  HtmlNode* pBody = pDoc ? pDoc->FindSection(TidyTag_BODY) : nullptr;
  VEXON_LOG_INFO(m_pLogger, "CChunker IN GetChunks IN");
  if (!pBody || !GetChunks(pDoc, pBody, &m_strSkeleton, &nInsertPoint, &nTextPos)) {
    VEXON_LOG_INFO(m_pLogger, "CChunker IN GetChunks OUT Failed");
    m_Chunks.clear();
    return false;
  }
  VEXON_LOG_INFO(m_pLogger, "CChunker IN GetChunks OUT & MergeChunks IN");
  MergeChunks();
  VEXON_LOG_INFO(m_pLogger, "CChunker IN MergeChunks OUT");
  SkeletonRecord skeleton;
  skeleton.nSkelNumber = nSkelNumber;
  skeleton.nStartOffset = nStartOffset;
  skeleton.chunks = m_Chunks;
  skeleton.strText = m_strSkeleton;
  m_Skeletons.push_back(std::move(skeleton));
  VEXON_LOG_INFO(m_pLogger, "CChunker IN CreateTables IN");
  CreateTables(pSequence, nStartOffset);
  VEXON_LOG_INFO(m_pLogger, "CChunker IN CreateTables OUT");
  return true;
}

void CChunker::AddChunk(std::string strText, size_t* pTextPos) {
  ChunkRecord chunk;
  // The position is read before it is advanced: from 500, chunks of 100 and 50 bytes get the
  // insert positions 500 and 600.
  chunk.nInsertPos = static_cast<int64_t>(*pTextPos);
  chunk.strSelector = m_strPrefix + "-//*[@aid='" + m_strAid + "']";
  *pTextPos += strText.size();
  chunk.strText = std::move(strText);
  m_Chunks.push_back(std::move(chunk));
}

// The limit counts bytes before wrapping. Plain text of 20000 bytes gives pieces of 8192, 8192 and
// 3616, the last two inside a span.
void CChunker::AddTextChunks(const std::string& strText, size_t* pTextPos) {
  if (strText.size() <= kMaxChunk) {
    if (!strText.empty()) AddChunk(strText, pTextPos);
    return;
  }
  size_t at = 0;
  bool bFirst = true;
  while (strText.size() - at > kMaxChunk) {
    const size_t cut = SafeTextCut(strText, at, kMaxChunk);
    std::string piece = strText.substr(at, cut);
    at += cut;
    AddChunk(bFirst ? std::move(piece) : "<span>" + piece + "</span>", pTextPos);
    bFirst = false;
  }
  if (at < strText.size()) AddChunk("<span>" + strText.substr(at) + "</span>", pTextPos);
}

bool CChunker::GetChunks(HtmlDoc* pDoc, HtmlNode* pElement, std::string* pSkeleton, size_t* pInsertPoint,
                         size_t* pTextPos, int nDepth) {
  if (!pElement || !pElement->IsElement()) return false;
  const std::optional<std::string> aid = GetAttrValue(pElement, "aid");
  if (!aid) return false;
  m_strPrefix = "P";
  m_strAid = *aid;

  // The element's empty shell goes into the skeleton; both positions move just inside it.
  std::string shell;
  int nStartTag = 0;
  // nStartTag receives the length of the start tag. For a shell of <body aid="0"></body> both
  // positions move 14 bytes in, and the 7 bytes of the end tag are added once the content is done.
  WriteSkeletonTag(pElement, shell, nStartTag);
  pSkeleton->insert(*pInsertPoint, shell);
  *pInsertPoint += static_cast<size_t>(nStartTag);
  *pTextPos += static_cast<size_t>(nStartTag);
  const size_t nClosing = shell.size() - static_cast<size_t>(nStartTag);

  const size_t nFirst = m_Chunks.size();
  for (HtmlNode* child = pElement->FirstChild(); child; child = child->Next()) {
    switch (child->Type()) {
      case HtmlNodeType::Element: {
        std::string text;
        SerializeNode(pDoc, child, text);
        // An element that fits, has no aid or lies too deep becomes one whole chunk, whatever its
        // size.
        if (text.size() > kMaxChunk && GetAttrValue(child, "aid") && nDepth + 1 < kMaxSplitDepth) {
          if (!GetChunks(pDoc, child, pSkeleton, pInsertPoint, pTextPos, nDepth + 1)) return false;
        } else {
          AddChunk(std::move(text), pTextPos);
        }
        break;
      }
      case HtmlNodeType::Text:
      case HtmlNodeType::CData: {
        std::string text;
        WriteText(pDoc, child, text);
        AddTextChunks(text, pTextPos);
        break;
      }
      case HtmlNodeType::DocType: {
        std::string text;
        SerializeNode(pDoc, child, text);
        AddChunk(std::move(text), pTextPos);
        break;
      }
      default:  // comments and the like are not written
        break;
    }
  }
  // Content that gives no text (no children, or only comments) still gets one fragment: a skeleton
  // without any cannot be read back.
  if (m_Chunks.size() == nFirst) AddChunk("\r\n", pTextPos);
  // When the first child was itself split, this chunk already holds the child's mark, and the
  // parent's is added behind it.
  m_Chunks[nFirst].startMarks.push_back(*aid);
  m_Chunks[nFirst].nStartFlag = 1;
  m_Chunks.back().endMarks.push_back(*aid);
  *pInsertPoint += nClosing;
  *pTextPos += nClosing;
  // Chunks the parent adds after this return are selected by the element just closed, with prefix
  // "S" instead of "P".
  m_strPrefix = "S";
  m_strAid = *aid;
  return true;
}

void CChunker::MergeChunks() {
  if (m_Chunks.size() < 2) return;
  std::vector<ChunkRecord> merged;
  ChunkRecord group = std::move(m_Chunks.front());
  for (size_t i = 1; i < m_Chunks.size(); ++i) {
    ChunkRecord& chunk = m_Chunks[i];
    // Only chunks that follow each other in the text join (nothing of the skeleton lies between).
    const bool bAdjacent = chunk.nInsertPos == group.nInsertPos + static_cast<int64_t>(group.strText.size());
    // Chunks of 3000, 4000 and 2000 bytes give one of 7000 and one of 2000, as 9000 would pass the
    // limit. The group keeps the insert position and selector of its first chunk.
    if (chunk.startMarks.empty() && group.endMarks.empty() && bAdjacent &&
        group.strText.size() + chunk.strText.size() <= kMaxChunk) {
      group.strText += chunk.strText;
      group.endMarks.insert(group.endMarks.end(), chunk.endMarks.begin(), chunk.endMarks.end());
      continue;
    }
    merged.push_back(std::move(group));
    group = std::move(chunk);
  }
  merged.push_back(std::move(group));
  m_Chunks.swap(merged);
}

void CChunker::CreateTables(int32_t* pSequence, int64_t nStartOffset) {
  int64_t nNextStart = nStartOffset;
  for (SkeletonRecord& skeleton : m_Skeletons) {
    skeleton.nStartOffset = nNextStart;
    SkelIndexEntry entry;
    entry.nSkelNumber = skeleton.nSkelNumber;
    char name[32];
    std::snprintf(name, sizeof name, "SKEL%010d", skeleton.nSkelNumber);
    entry.strName = name;
    entry.nChunkCount = static_cast<int32_t>(skeleton.chunks.size());
    entry.nStartOffset = ToInt32(skeleton.nStartOffset);
    entry.nLength = ToInt32(static_cast<int64_t>(skeleton.strText.size()));
    m_SkelTable.push_back(entry);

    int64_t nChunkStart = 0;
    for (const ChunkRecord& chunk : skeleton.chunks) {
      ChunkIndexEntry row;
      // Insert positions count from the file's start, so the skeleton's offset turns them into
      // book positions: 120 in a file at 10000 becomes 10120. The row's own start offset counts
      // only this skeleton's chunk bytes, from 0.
      row.nInsertPos = ToInt32(chunk.nInsertPos + skeleton.nStartOffset);
      row.strSelector = chunk.strSelector;
      row.nFileNumber = skeleton.nSkelNumber;
      row.nSequence = (*pSequence)++;
      row.nStartOffset = ToInt32(nChunkStart);
      row.nLength = ToInt32(static_cast<int64_t>(chunk.strText.size()));
      m_ChunkTable.push_back(row);
      nChunkStart += static_cast<int64_t>(chunk.strText.size());
    }
    nNextStart += static_cast<int64_t>(skeleton.strText.size()) + nChunkStart;
  }
}

// CreateTables relies on this layout, skeleton first and its chunks behind it, when it computes
// offsets.
void CChunker::GetHtmlContent(std::string* pOut) const {
  pOut->append(m_strSkeleton);
  for (const ChunkRecord& chunk : m_Chunks) pOut->append(chunk.strText);
}

}  // namespace vexon
