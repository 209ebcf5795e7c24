// The markup converter of KF8 parts. Reading: the decompressed text of a part, its FDST record and
// its skeleton, fragment, table-of-contents and guide tables become "text%05d.html" files and
// "flow%04d.css" files in the work folder, with every "kindle:" reference turned back into a file
// name, and the part's book model lists them. Writing (ParseText): the XHTML files of the book model
// become the part's KF8 text: every file cleaned and given "aid" attributes, cut into a skeleton and
// fragments, its links turned into "kindle:pos" links, its style elements, style sheets and SVG
// drawings into flows; then the chunk, skeleton, guide and NCX indexes and the FDST record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/File.h"
#include "mobi/common/IndexChunk.h"
#include "mobi/common/IndexGuide.h"
#include "mobi/common/IndexNcx.h"
#include "mobi/common/IndexSkel.h"
#include "mobi/write/Chunker.h"

#include "mobi/common/EbookMobiBase.h"
#include "mobi/read/Kf8Text.h"

namespace vexon {

class CMetaData;
class HtmlDoc;
class HtmlNode;

class CEbookAzw3 : public CEbookMobiBase {
 public:
  CEbookAzw3(CMobiHeader* pHeader, const std::string& strContentDir);

  // The writer: the files of m_FileList to one KF8 text (m_strOut), its index records and FDST
  // record in the part, and m_Layout. 0, or the parser's code for a file that cannot be parsed.
  int32_t ParseText() override;
  // After ParseText: frees the link, id, aid and anchor tables, the chunk and skeleton tables and the
  // flow records (their bytes are in m_strOut by then). The calls that read those give nothing after.
  void ReleaseWriterState() override;

  // Writer: appends the converted children of a node to m_strPart. nCounter is negative outside the
  // body; bAid tells whether elements get "aid" attributes.
  void ParseHtmlContent_Output(HtmlDoc* pDoc, HtmlNode* pNode, int nCounter, bool bAid);
  // A new flow of that kind ("css", "svg"); returns its "kindle:flow:" link.
  std::string AddFlow(const std::string& strName, const std::string& strContent, const std::string& strKind);
  // Appends a link to a new flow holding the vertical writing style sheet to m_strPart.
  void AddVerticalCss();
  // The m_FileList number of the file an href (without anchor) names from the current file, or -1.
  int FileIndexByName(const std::string& strHref) const;
  // The child elements of an svg element with their subtrees (text escaped, comments left out);
  // image references become resources.
  std::string SerializeSvg(HtmlDoc* pDoc, HtmlNode* pSvg);
  // Guide and table of contents of the book model as index tables (entries that cannot be placed
  // are left out).
  void GetGuideList(std::vector<GuideIndexEntry>* pGuide);
  void GetNcxList(std::vector<NcxIndexEntry>* pNcx);
  // Puts the "kindle:pos" link (or the unresolved form) in place of every link placeholder.
  void HandleALink();
  // The url() references of every flow become resource links.
  void HandleFlowEmbedRES();

  // Writer: each file's tree is handed on to the next writer of the same files (the KF7 part of a
  // joined book), which then does not parse it: the files in order while their texts stay within an
  // eighth of all the files' bytes or 4 MB, whichever is more. A small book is parsed once; in a
  // large one the trees held for the other writer (each with its text, until it is taken) grow with
  // the book in a small measure.
  bool m_bHandOnFiles = false;
  static constexpr uint64_t kHandOnShare = 8;
  static constexpr uint64_t kHandOnFloor = uint64_t(4) << 20;

  // Writer results for the tests: the book's chunk and skeleton tables.
  const std::vector<ChunkIndexEntry>& ChunkTable() const { return m_ChunkTable; }
  const std::vector<SkelIndexEntry>& SkelTable() const { return m_SkelTable; }

  // Rebuilds the XHTML and flow files of the part from its decompressed text, which is used up (left
  // empty) once its files are assembled. Always 0: damaged parts of the text are skipped and logged.
  int32_t MakeFileListToMetaData(std::string& strText);

  // Writes the document below node into m_strPart, turning kindle: references into file names.
  void ParseHtmlContent_Input(HtmlDoc* pDoc, HtmlNode* pNode);

  // Hrefs of the guide and table-of-contents entries from their fragment positions; titles and
  // labels of a windows-1252 book in UTF-8.
  void FixNcxListContentSrcName(CMetaData* pMeta);

  // Position in the assembled text of a "kindle:pos" target; 0 when no fragment has that number.
  size_t PositionOfFid(int32_t nFid, int32_t nOff) const;
  // The anchor for a position: the nearest one inside the file that holds the position (a target
  // never moves into a neighbouring file), else the nearest of all.
  std::string AnchorInFile(size_t nPosition) const;

 private:
  // Hands the tree of a page written node for node from it (strPage) on to the writers' parse of the
  // page, when the page reads back as that tree. Changes the tree.
  void HandOnPage(const std::string& strName, std::string&& strPage, HtmlDoc* pDoc);
  // Writer: hands the tree of a file's parse on to the next parse of the file's text (m_bHandOnFiles).
  void HandOnFile(const std::string& strName, const std::string& strContent, const HtmlDoc& doc);
  uint64_t m_nHandOnBudget = 0;  // bytes of file text that may still be handed on
  // Handles one element: false when it is dropped or replaced (its start tag is not written).
  bool ConvertElement(HtmlDoc* pDoc, HtmlNode* pNode);
  std::string ResourceName(int32_t nNumber) const;  // resource counted from 1
  std::string FlowName(int32_t nNumber) const;

  // Writer state.
  struct LinkTarget {
    std::string strKey;    // target key: "fid:" + four digits + ":" + anchor
    size_t nPosition = 0;  // output position where the link was written
  };
  static std::string MakeTargetKey(int nFile, const std::string& strAnchor);
  // The link that replaces a target's placeholder: a position, or the unresolved form.
  std::string ResolvedLink(const LinkTarget& target) const;
  // Text position of a target key's anchor: the element that carries the id, else the element whose
  // aid the id map names. False when neither is known.
  bool TargetPosition(const std::string& strKey, size_t* pPosition) const;
  // Position rule: the fragment (sequence number) and offset of a text position.
  void PositionToFidOff(size_t nPosition, int32_t* pFid, int32_t* pOff) const;
  // The first fragment of a file: its index in m_ChunkTable, or -1.
  int FirstChunkOfFile(int nFile) const;
  // Indexes the finished chunk table for the two lookups above (until the table changes again).
  void IndexChunkTable();
  // Records where the aids and anchors of the file just added to m_strOut lie in its assembled text.
  void MeasureFile(size_t nFileStart, const std::string& strSkeleton, const std::vector<ChunkRecord>& chunks);
  bool WriteElement(HtmlDoc* pDoc, HtmlNode* pNode, int nCounter, bool bAid);
  int32_t MakeIndexRecords(std::vector<GuideIndexEntry>* pGuide, std::vector<NcxIndexEntry>* pNcx);
  void MakeFdst();

  int32_t m_nNextAid = 0;
  int m_nFileNumber = 0;
  int32_t m_nChunkSequence = 0;
  std::vector<LinkTarget> m_Links;  // the links written with placeholders, numbered from 1 in them
  std::map<std::string, int32_t> m_IdMap;            // target key -> aid number
  // Aid number (the aid value read in base 32) -> text position of its element, kNoPosition for a
  // number no element carries. The numbers run up from 0 with short gaps between files. Positions
  // take 4 bytes: a part's text cannot pass 4 GiB (its records could not be written); a position
  // past that is kept as unknown.
  static constexpr uint32_t kNoPosition = UINT32_MAX;
  std::vector<uint32_t> m_AidPos;
  void SetAidPosition(int32_t nAid, size_t nPosition);
  std::map<std::string, size_t> m_AnchorPos;         // target key -> position of the element
  std::map<size_t, std::vector<std::string>> m_FlowFolders;  // flow index -> folder of its urls
  CFile m_NodeFile;
  bool m_bFileVertical = false;
  std::vector<ChunkIndexEntry> m_ChunkTable;
  std::vector<SkelIndexEntry> m_SkelTable;
  // IndexChunkTable: file number -> its first fragment, whether the fragments lie in text order
  // without overlapping, and the table size they were made for.
  std::unordered_map<int, int> m_FirstChunk;
  bool m_bChunksInOrder = false;
  size_t m_nIndexedChunks = SIZE_MAX;

  std::map<int, std::string> m_FlowMap;  // flow number -> file name
  std::map<int, std::string> m_FlowText;  // flow number -> its bytes as written
  std::set<int> m_SvgFlows;               // flows taken into an XHTML file as SVG
  kf8::Assembly m_Assembly;
  bool m_bPageAsTree = false;  // the page being written is its tree as it stands, node for node
};

}  // namespace vexon
