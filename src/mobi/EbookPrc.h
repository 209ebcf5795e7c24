// The markup converter of MOBI 6 (KF7) parts. Reading: the decompressed text of a part is cut into
// parts at page breaks, "filepos" links become ordinary links to the part files and anchors,
// "recindex" images name the resource files, and the parts are written as "text%05d.html" files
// in the content folder; the book model gets the file list, the guide and the table of contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mobi/EbookMobiBase.h"

namespace vexon {

class CMetaData;

class CEbookPrc : public CEbookMobiBase {
 public:
  // One part of the text: [m_nStart, m_nEnd) and the name of the file it becomes.
  struct PrcPart {
    size_t m_nStart = 0;
    size_t m_nEnd = 0;
    std::string m_strName;
  };

  // Parts longer than this are cut at an earlier page break; a cut is never closer than
  // kMinPartBytes to the start of its part.
  static constexpr size_t kMaxPartBytes = 0x3BFFF;
  static constexpr size_t kMinPartBytes = 10240;
  static constexpr size_t kBodyStartWindow = 102400;
  static constexpr size_t kBodyEndWindow = 5120;

  CEbookPrc(CMobiHeader* pHeader, const std::string& strContentDir);

  // Writes the part files and fills the part's book model. The page breaks of strText are blanked.
  // 0, or 0x05010002 when the text holds no part.
  int32_t MakeFileListToMetaData(std::string& strText);

  // Cuts the text into parts (page breaks blanked in place), records the part starts and anchors in
  // m_AnchorMap and the "filepos" targets without anchor in m_FileposTargets.
  void SplitHtmlFile(std::string& strText, std::vector<PrcPart>* pParts);
  // Position of the first body start tag within kBodyStartWindow bytes from nFrom, or -1.
  static long FindBodyStart(std::string_view text, size_t nFrom);
  // Position just after the last body end tag within the last kBodyEndWindow bytes (not before
  // nFrom), or -1.
  static long FindBodyEnd(std::string_view text, size_t nFrom);
  // Adds the "filepos" values of the part's links that have no anchor yet; keeps the list sorted.
  void CollectPartFilepos(std::string_view part);
  // Inserts the span anchors for the pending "filepos" targets that fall inside the parts.
  void InsertFileposAnchors(const std::vector<PrcPart>& parts, std::vector<std::string>* pTexts);
  // The XHTML file of one part (the text in UTF-8 when bCp1252 is set).
  std::string ConvertPart(std::string_view part, bool bCp1252);
  // Guide entries from the "guide" in the head of the text.
  void GetGuideList(std::string_view text, CMetaData* pMeta);
  // Hrefs of the table-of-contents entries from their text positions.
  void FixNcxListContentSrcName(CMetaData* pMeta, bool bCp1252);

  std::map<std::string, int> m_PosByName;
  std::string m_strCurFile;
  std::vector<int> m_FileposTargets;

 private:
  std::string ResourceName(long nNumber) const;  // resource counted from 1
};

}  // namespace vexon
