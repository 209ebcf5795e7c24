// The markup converter of MOBI 6 (KF7) parts. Reading: the decompressed text of a part is cut into
// parts at page breaks, "filepos" links become ordinary links to the part files and anchors,
// "recindex" images name the resource files, and each part is parsed and written by the HTML layer
// as a "text%05d.html" file in the content folder (a part that does not parse is left out); the book model gets the file list, the guide and the table of contents.
// Writing: the book's XHTML files become one MOBI 6 text (a guide in the head, page breaks between
// the files, "filepos" links, "recindex" images) and the table of contents its NCX index records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mobi/common/EbookMobiBase.h"
#include "mobi/common/IndexNcx.h"

namespace vexon {

class CHtmlParse;
class CMetaData;
class HtmlDoc;
class HtmlNode;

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

  // Writer: joins the files of m_FileList into m_strOut and adds the NCX index records to the part.
  // 0, or the HTML parser's code for a file that cannot be parsed.
  int32_t ParseText() override;
  // The head with the guide entries of the book model, their "filepos" values still to be filled.
  void WriteGuide();
  // Appends the children of top (a body) to m_strPart in MOBI 6 markup.
  void ParseHtmlContent_Output(HtmlDoc* pDoc, HtmlNode* pTop);
  // Makes the file named by "src" a resource and puts its number into the attribute; false when the
  // file is no resource (the element then keeps its "src").
  bool ReplaceSrcByResource(HtmlDoc* pDoc, HtmlNode* pNode, const char* pszAttribute);
  // The NCX entries of the table-of-contents entries whose target was written, level by level, with
  // their links into this list and their lengths; each is named by its number from 0 in hexadecimal.
  void GetNcxList(std::vector<NcxIndexEntry>* pEntries);
  // Fills the "filepos" values of the links and guide entries whose target was written.
  void HandleALink();
  // The key under which a target is found: the confined name relative to the content folder, and "#"
  // and the id when there is one; empty for a name that leaves the folder. bEscaped: the name is a
  // link written in a page, whose "%xx" escapes stand for bytes (file lists and the book model's
  // hrefs hold plain names).
  static std::string TargetKey(const std::string& strHref, const std::vector<std::string>& folder,
                               bool bEscaped = false);

  // Writes the part files and fills the part's book model. The page breaks of strText are blanked.
  // 0, or kErrHtmlListEmpty when the text holds no part.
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
  // The XHTML file of one part into m_strPart, parsed and written by the HTML layer (a windows-1252
  // part becomes UTF-8); false when the part does not parse.
  // pParse keeps the part's tree as the page was written from it.
  bool ConvertPart(const std::string& part, bool bCp1252, CHtmlParse* pParse);
  // Hands the tree of a page written node for node from it (strPage) on to the writers' parse of the
  // page, when the page reads back as that tree. Changes the tree.
  void HandOnPage(const std::string& strName, std::string&& strPage, HtmlDoc* pDoc);
  // Reader conversion of the tree below pTop into m_strPart.
  void ParseHtmlContent_Input(HtmlDoc* pDoc, HtmlNode* pTop);
  // The resource file of the number in attribute pszFrom goes into pszTo; pszFrom is removed.
  void MapRecindex(HtmlDoc* pDoc, HtmlNode* pNode, const char* pszFrom, const char* pszTo);
  // Guide entries from the "guide" in the head of the text.
  void GetGuideList(std::string_view text, CMetaData* pMeta);
  // Hrefs of the table-of-contents entries from their text positions.
  void FixNcxListContentSrcName(CMetaData* pMeta, bool bCp1252);
  // The contents page that the guide names ("toc"): from its position to the next page break (or
  // the end of the text, -1) into m_nContentsStart and m_nContentsEnd; -1 and -1 without one.
  void FindContentsPage(std::string_view text);
  // A book without an NCX index: the table of contents from the links of the contents page, nested
  // as the page nests them (blockquotes and lists). Nothing otherwise.
  void TocFromContentsPage(CMetaData* pMeta);

  std::map<std::string, int> m_PosByName;
  std::string m_strCurFile;
  std::vector<int> m_FileposTargets;
  int m_nContentsStart = -1;
  int m_nContentsEnd = -1;
  bool m_bPageAsTree = false;  // the page being written is its tree as it stands, node for node

 private:
  // Reader: links, images and the cover image of one element.
  void ConvertInputElement(HtmlDoc* pDoc, HtmlNode* pNode);
  // Writer: the changes one element gets before it is written.
  void PrepareOutputElement(HtmlDoc* pDoc, HtmlNode* pNode);

  std::string ResourceName(long nNumber) const;  // resource counted from 1
};

}  // namespace vexon
