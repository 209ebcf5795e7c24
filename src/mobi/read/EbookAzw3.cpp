/*
 * Turns the text of a KF8 book into pages and style files on disk and enters their names in the
 * book's metadata. MakeFileListToMetaData fixes the order: flows are cut off and saved, the
 * skeletons and chunks are assembled into files, anchors are gathered over all files, and then
 * each page is parsed, rewritten into m_strPart and written. ConvertElement swaps Kindle tokens
 * for names from the flow maps and the header's resource table, and AnchorInFile turns text
 * positions into links through m_AnchorMap. Guide and contents links come last and use the same
 * anchors.
 */
#include "mobi/common/EbookAzw3.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <string_view>
#include <vector>

#include "Core/CharsetConv.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseAhead.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlSerializeReadBack.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/ParseService.h"
#include "mobi/common/MOBIHeader.h"

namespace vexon {

namespace {

// Nesting limit of the page walk: an element is entered while fewer than 2999 are open, and the
// children of a deeper one are left out.
constexpr int kMaxDepth = 3000;

// Anchors are keyed by int while positions are size_t; a larger position becomes INT_MAX instead
// of wrapping to a negative key.
int ClampPosition(size_t position) {
  return position > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(position);
}

std::string ToUtf8(const std::string& text) {
  CharsetConv conv;
  std::string out;
  if (conv.Convert("windows-1252", "utf-8", text, out) != 0) return text;
  return out;
}

}  // namespace

CEbookAzw3::CEbookAzw3(CMobiHeader* pHeader, const std::string& strContentDir)
    : CEbookMobiBase(pHeader, strContentDir) {}

// Token numbers count from 1 and the resource table from 0, so number 5 looks up key 4. An empty
// result means there is no such resource.
std::string CEbookAzw3::ResourceName(int32_t nNumber) const {
  if (!m_pHeader) return std::string();
  auto it = m_pHeader->m_ResourceNames.find(nNumber - 1);
  return it == m_pHeader->m_ResourceNames.end() ? std::string() : it->second;
}

// Flow numbers are used as they stand, unlike resource numbers. Flow 0 is the text itself and has
// no entry, so it gives an empty name, as does a flow skipped for a bad range.
std::string CEbookAzw3::FlowName(int32_t nNumber) const {
  auto it = m_FlowMap.find(nNumber);
  return it == m_FlowMap.end() ? std::string() : it->second;
}

size_t CEbookAzw3::PositionOfFid(int32_t nFid, int32_t nOff) const {
  return kf8::PositionOfFid(m_Assembly, nFid, nOff);
}

// Prefers an anchor in the file that holds the position, so a link near a file's edge does not
// land in the neighbour just because an anchor there is closer. With anchors at 100 and 140,
// position 110 gives the one at 100 (10 against 30), while 120 is a tie and gives the one at 140.
std::string CEbookAzw3::AnchorInFile(size_t nPosition) const {
  // The file whose range holds the position; its start is always an anchor of its own.
  const auto& files = m_Assembly.files;
  auto file = std::upper_bound(files.begin(), files.end(), nPosition,
                               [](size_t p, const kf8::FileRange& r) { return p < r.nStart; });
  // Before the first file, or at or past the end of the candidate, no file holds the position and
  // the nearest anchor of the whole book is taken.
  if (file == files.begin() || nPosition >= std::prev(file)->nEnd) return FindNearestAnchor(ClampPosition(nPosition));
  --file;
  const int pos = ClampPosition(nPosition);
  const int start = ClampPosition(file->nStart);
  const int end = ClampPosition(file->nEnd);
  auto above = m_AnchorMap.lower_bound(pos);
  if (above != m_AnchorMap.end() && above->first == pos) return above->second;
  const bool haveAbove = above != m_AnchorMap.end() && above->first < end;
  const bool haveBelow = above != m_AnchorMap.begin() && std::prev(above)->first >= start;
  if (!haveBelow && !haveAbove) return FindNearestAnchor(pos);
  if (!haveAbove) return std::prev(above)->second;
  if (!haveBelow) return above->second;
  const auto below = std::prev(above);
  return pos - below->first < above->first - pos ? below->second : above->second;
}

// Consumes strText, which is empty once the files are assembled. Returns 0 or the error of the
// first file that cannot be written; a page that does not parse is left out without failing the
// book.
int32_t CEbookAzw3::MakeFileListToMetaData(std::string& strText) {
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::MakeFileListToMetaData IN");
  CMetaData& meta = m_pHeader->m_MetaData;
  m_AnchorMap.clear();
  m_FlowMap.clear();
  m_FlowText.clear();
  m_SvgFlows.clear();

  // Flows: every flow after the first is a file of its own; the text is the first flow.
  std::string_view text(strText);
  std::string fdst;
  std::vector<kf8::FlowRange> flows;
  if (m_pHeader->ReadFdst(fdst) == 0 && kf8::ParseFdst(fdst, &flows) && !flows.empty()) {
    for (size_t i = 1; i < flows.size(); ++i) {
      const kf8::FlowRange& flow = flows[i];
      // A skipped flow leaves a gap and the later ones keep their numbers, since tokens name flows
      // by index.
      if (flow.nStart >= flow.nEnd || flow.nEnd > text.size()) {
        VEXON_LOG_WARN(m_pLogger, "flow %zu: range %u-%u outside the text, skipped", i, flow.nStart, flow.nEnd);
        continue;
      }
      std::string content =
          kf8::ReplaceEmbedTokens(text.substr(flow.nStart, flow.nEnd - flow.nStart), m_pHeader->m_ResourceNames);
      char name[32];
      // The name ends in .css even when the flow holds SVG: flow 3 becomes flow0003.css.
      snprintf(name, sizeof name, "flow%04zu.css", i);
      const int32_t written = WriteStringToFile(PathJoin(m_strContentDir, name), content);
      if (written != 0) {
        VEXON_LOG_ERROR(m_pLogger, "cannot write %s", name);
        return written;
      }
      m_FlowMap[static_cast<int>(i)] = name;
      m_FlowText[static_cast<int>(i)] = std::move(content);
    }
    // The text ends where the first flow ends, never beyond the bytes held.
    text = text.substr(0, std::min<size_t>(flows[0].nEnd, text.size()));
  }

  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::MakeFileListToMetaData get tPosFileNameList");
  const std::vector<SkelIndexEntry>& skeletons = m_pHeader->m_SkelIndex.m_Entries;
  if (skeletons.empty()) {
    // No skeleton table: the whole text is one file.
    SkelIndexEntry whole;
    whole.nLength = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    kf8::AssembleText(text, {whole}, {}, m_pLogger, &m_Assembly);
  } else {
    kf8::AssembleText(text, skeletons, m_pHeader->m_ChunkIndex.m_Entries, m_pLogger, &m_Assembly);
  }
  // The files hold all of the text that is still needed.
  text = std::string_view();
  // The view pointed into strText, so it is emptied before the string's memory is given up.
  std::string().swap(strText);
  // All files are scanned before the first page is converted, because a link may lead forward to a
  // later file.
  for (const kf8::FileRange& range : m_Assembly.files) {
    m_AnchorMap[ClampPosition(range.nStart)] = range.strName;
    CollectAnchors(m_Assembly.strText, range.nStart, range.nEnd, range.strName);
  }

  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::MakeFileListToMetaData ParseHtmlContent_Input");
  // The pages are parsed a few ahead of the one being rewritten.
  CHtmlParseAhead ahead(m_pParse, m_Assembly.files.size(), meta.m_bCp1252, true,
                        [this](size_t i, std::string* text, std::string* name) {
                          // Pages are fetched from m_Assembly by index, so the assembly must stay
                          // unchanged while the look-ahead object lives.
                          const kf8::FileRange& range = m_Assembly.files[i];
                          *text = m_Assembly.strText.substr(range.nStart, range.nEnd - range.nStart);
                          *name = range.strName;
                        });
  for (const kf8::FileRange& range : m_Assembly.files) {
    CHtmlParse parse;
    parse.m_pLogger = m_pLogger;
    parse.m_pParse = m_pParse;
    VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::tHtmlParse Init IN");
    // Next is called once in each pass, also for a page that fails, which keeps the parsed pages
    // in step with the ranges.
    if (ahead.Next(&parse) != 0 || !parse.GetTidyDoc()) {
      VEXON_LOG_WARN(m_pLogger, "%s does not parse, left out", range.strName.c_str());
      if (m_pParse) m_pParse->NoteLeftOut(range.strName);
      continue;
    }
    VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::tHtmlParse Init OUT");
    m_strPart.clear();
    m_nPartCounter = 0;
    // Holds until the walk leaves something out or writes it in another form. The text then no
    // longer matches the tree, and the page is not handed on.
    m_bPageAsTree = true;
    ParseHtmlContent_Input(parse.GetTidyDoc(), parse.GetTidyDoc()->Root());
    VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::tHtmlParse ParseHtmlContent_Input END");
    const int32_t written = WriteStringToFile(PathJoin(m_strContentDir, range.strName), m_strPart);
    if (written != 0) {
      VEXON_LOG_ERROR(m_pLogger, "cannot write %s", range.strName.c_str());
      return written;
    }
    // Comes after the write because the page text is moved away here, and before the release
    // because the tree is still needed.
    if (m_bPageAsTree) HandOnPage(range.strName, std::move(m_strPart), parse.GetTidyDoc());
    parse.ReleaseTidyDoc();
    meta.m_HtmlList.push_back(range.strName);
  }
  m_strPart.clear();

  // Has to wait for the pages, since m_SvgFlows fills up during their conversion: a flow whose SVG
  // was copied into a page is not listed as a source.
  for (const auto& flow : m_FlowMap) {
    if (m_SvgFlows.count(flow.first) == 0) meta.m_SourceList.push_back(flow.second);
  }

  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::MakeFileListToMetaData FixNcxListContentSrcName");
  FixNcxListContentSrcName(&meta);
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::MakeFileListToMetaData END");
  return 0;
}

void CEbookAzw3::HandOnPage(const std::string& strName, std::string&& strPage, HtmlDoc* pDoc) {
  // The writers parse the page again: when its text reads back as the tree, they get the tree.
  if (m_pParse && ToReadBackTree(pDoc, ReadBackParse::Cleaned)) m_pParse->HandOn(strName, std::move(strPage), *pDoc);
}

// Rewrites the node in place before its start tag is written. On false the caller writes neither
// the element nor its children: its resource is unknown, or it named a flow whose SVG, if there
// was one, is already in m_strPart.
bool CEbookAzw3::ConvertElement(HtmlDoc* pDoc, HtmlNode* pNode) {
  const TidyTagId id = pNode->TagId();
  if (id != TidyTag_UNKNOWN) SetAttrValue(pDoc, pNode, "aid", nullptr);

  if (id == TidyTag_A) {
    if (auto href = GetAttrValue(pNode, "href")) {
      kf8::KindleToken token;
      std::string target;
      if (kf8::ParseKindleToken(*href, &token)) {
        if (token.eKind == kf8::KindleToken::kPos)
          target = AnchorInFile(PositionOfFid(token.nNumber, token.nOff));
        else if (token.eKind == kf8::KindleToken::kEmbed)
          target = ResourceName(token.nNumber);
      }
      if (!target.empty()) SetAttrValue(pDoc, pNode, "href", target.c_str());
    }
  } else if (id == TidyTag_IMG || id == TidyTag_AUDIO || id == TidyTag_VIDEO) {
    if (auto src = GetAttrValue(pNode, "src")) {
      kf8::KindleToken token;
      const bool parsed = kf8::ParseKindleToken(*src, &token);
      // The prefix is tested apart from the parse result, so a malformed token still counts as a
      // Kindle reference and its element is dropped rather than kept with a dead source.
      if (StartsWithNoCase(*src, "kindle:embed:")) {
        const std::string name = parsed ? ResourceName(token.nNumber) : std::string();
        if (name.empty()) return false;
        SetAttrValue(pDoc, pNode, "src", name.c_str());
      } else if (StartsWithNoCase(*src, "kindle:flow:")) {
        if (parsed) {
          auto it = m_FlowText.find(token.nNumber);
          if (it != m_FlowText.end() && m_FlowMap.count(token.nNumber)) {
            // The copy starts at the svg tag, because an XML declaration or the like before it has
            // no place inside a page.
            const size_t svg = it->second.find("<svg");
            if (svg != std::string::npos) {
              m_strPart.append(it->second, svg, std::string::npos);
              m_SvgFlows.insert(token.nNumber);
            }
          }
        }
        return false;
      }
    }
  } else if (id == TidyTag_LINK) {
    if (auto href = GetAttrValue(pNode, "href")) {
      kf8::KindleToken token;
      if (href->size() > 11 && kf8::ParseKindleToken(*href, &token) && token.eKind == kf8::KindleToken::kFlow) {
        const std::string name = FlowName(token.nNumber);
        if (!name.empty()) SetAttrValue(pDoc, pNode, "href", name.c_str());
      }
    }
  } else if (auto src = GetAttrValue(pNode, "src")) {
    // Other media elements (source, track, embed) name resources the same way.
    kf8::KindleToken token;
    if (kf8::ParseKindleToken(*src, &token) && token.eKind == kf8::KindleToken::kEmbed) {
      const std::string name = ResourceName(token.nNumber);
      if (!name.empty()) SetAttrValue(pDoc, pNode, "src", name.c_str());
    }
  }

  std::string lowerName = pNode->Name();
  for (char& c : lowerName)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (lowerName == "image" || lowerName == "svg:image") {
    if (auto href = GetAttrValue(pNode, "xlink:href")) {
      kf8::KindleToken token;
      std::string name;
      // The cover index counts from 0 and ResourceName from 1: index 4 is passed as 5 and looks up
      // key 4. An index of -1 means no cover, and the link stays as it is.
      if (kf8::ParseKindleToken(*href, &token) && token.eKind == kf8::KindleToken::kEmbed)
        name = ResourceName(token.nNumber);
      else if (EndsWithNoCase(*href, "cover.jpg") && m_pHeader->m_MetaData.m_nCoverIndex != -1)
        name = ResourceName(m_pHeader->m_MetaData.m_nCoverIndex + 1);
      if (!name.empty()) SetAttrValue(pDoc, pNode, "xlink:href", name.c_str());
    }
  }

  if (auto style = GetAttrValue(pNode, "style")) {
    const std::string rewritten = kf8::RewriteStyleUrls(*style, [this](const kf8::KindleToken& t) {
      return t.eKind == kf8::KindleToken::kEmbed ? ResourceName(t.nNumber) : FlowName(t.nNumber);
    });
    if (!rewritten.empty() && rewritten != *style) SetAttrValue(pDoc, pNode, "style", rewritten.c_str());
  }
  return true;
}

// Writes what lies below pNode, not pNode itself, to m_strPart. An element that is entered gets
// its end tag when the walk climbs out of it, and m_nPartCounter follows the depth of the stack.
void CEbookAzw3::ParseHtmlContent_Input(HtmlDoc* pDoc, HtmlNode* pNode) {
  if (!pDoc || !pNode) return;
  // A walk without recursion: the open elements are kept on a stack of their own.
  std::vector<HtmlNode*> open;
  HtmlNode* node = pNode->FirstChild();
  while (node) {
    switch (node->Type()) {
      case HtmlNodeType::DocType:
        WriteDoctype(node, m_strPart);
        break;
      case HtmlNodeType::Text:
      case HtmlNodeType::CData:
        WriteText(pDoc, node, m_strPart);
        break;
      case HtmlNodeType::Element:
        if (ConvertElement(pDoc, node)) {
          const bool selfClosing = IsSelfClosingTag(node->TagId());
          WriteStartTag(node, selfClosing, m_strPart);
          if (!selfClosing && node->FirstChild() && static_cast<int>(open.size()) + 1 < kMaxDepth) {
            open.push_back(node);
            m_nPartCounter = static_cast<int>(open.size());
            node = node->FirstChild();
            // Goes straight on with the child; falling through to the code below would step past
            // it to its sibling.
            continue;
          }
          if (node->FirstChild()) m_bPageAsTree = false;  // children left out
          WriteEndTag(node, selfClosing, m_strPart);
        } else {
          m_bPageAsTree = false;  // left out, or written in another form
        }
        break;
      default:  // comments, processing instructions and the like are dropped
        break;
    }
    while (node && !node->Next()) {
      if (open.empty()) {
        node = nullptr;
        break;
      }
      node = open.back();
      open.pop_back();
      m_nPartCounter = static_cast<int>(open.size());
      WriteEndTag(node, false, m_strPart);
    }
    if (node) node = node->Next();
  }
}

// Needs the finished anchors and assembly. Titles and labels are converted in place, so a second
// run on a windows-1252 book would encode them twice.
void CEbookAzw3::FixNcxListContentSrcName(CMetaData* pMeta) {
  if (!pMeta) return;
  auto hrefOf = [this](int32_t fid, int32_t off, int32_t pos) {
    // An entry without a fragment link falls back to its text position.
    const size_t at = fid >= 0 ? PositionOfFid(fid, off) : static_cast<size_t>(std::max(pos, 0));
    return AnchorInFile(at);
  };
  std::vector<GuideEntry> guide;
  for (GuideEntry& entry : pMeta->m_GuideList) {
    // A guide entry without a fragment link falls back to position 0, the start of the text.
    entry.m_strHref = hrefOf(entry.m_nFid, entry.m_nOff, 0);
    if (entry.m_strHref.empty()) continue;
    if (pMeta->m_bCp1252) entry.m_strTitle = ToUtf8(entry.m_strTitle);
    guide.push_back(std::move(entry));
  }
  pMeta->m_GuideList.swap(guide);
  // These entries stay in the list even when no anchor is found: their parent and child fields are
  // list positions, which a removal would shift.
  for (TocEntry& entry : pMeta->m_NvPointList) {
    entry.m_strHref = hrefOf(entry.m_nFid, entry.m_nOff, entry.m_nPos);
    if (pMeta->m_bCp1252) entry.m_strLabel = ToUtf8(entry.m_strLabel);
  }
}

}  // namespace vexon
