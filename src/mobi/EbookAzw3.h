// The markup converter of KF8 parts. Reading: the decompressed text of a part, its FDST record and
// its skeleton, fragment, table-of-contents and guide tables become "text%05d.html" files and
// "flow%04d.css" files in the work folder, with every "kindle:" reference turned back into a file
// name, and the part's book model lists them.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "mobi/EbookMobiBase.h"
#include "mobi/Kf8Text.h"

namespace vexon {

class CMetaData;
class HtmlDoc;
class HtmlNode;

class CEbookAzw3 : public CEbookMobiBase {
 public:
  CEbookAzw3(CMobiHeader* pHeader, const std::string& strContentDir);

  // The writer: XHTML files to one KF8 text and its index records.
  int32_t ParseText() override;

  // Rebuilds the XHTML and flow files of the part from its decompressed text. Always 0: damaged
  // parts of the text are skipped and logged.
  int32_t MakeFileListToMetaData(const std::string& strText);

  // Writes the document below node into m_strPart, turning kindle: references into file names.
  void ParseHtmlContent_Input(HtmlDoc* pDoc, HtmlNode* pNode);

  // Hrefs of the guide and table-of-contents entries from their fragment positions; titles and
  // labels of a windows-1252 book in UTF-8.
  void FixNcxListContentSrcName(CMetaData* pMeta);

  // Position in the assembled text of a "kindle:pos" target; 0 when no fragment has that number.
  size_t PositionOfFid(int32_t nFid, int32_t nOff) const;

 private:
  // Handles one element: false when it is dropped or replaced (its start tag is not written).
  bool ConvertElement(HtmlDoc* pDoc, HtmlNode* pNode);
  std::string ResourceName(int32_t nNumber) const;  // resource counted from 1
  std::string FlowName(int32_t nNumber) const;

  std::map<int, std::string> m_FlowMap;  // flow number -> file name
  std::map<int, std::string> m_FlowText;  // flow number -> its bytes as written
  std::set<int> m_SvgFlows;               // flows taken into an XHTML file as SVG
  kf8::Assembly m_Assembly;
};

}  // namespace vexon
