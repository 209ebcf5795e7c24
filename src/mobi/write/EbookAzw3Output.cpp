// The writing side of the KF8 markup converter: XHTML files to the text, index records and FDST
// record of a KF8 part.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlSerializeReadBack.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/ParseService.h"
#include "mobi/common/EbookAzw3.h"
#include "mobi/common/MOBIHeader.h"
#include "mobi/read/Kf8Text.h"
#include "mobi/write/Chunker.h"
#include "mobi/write/MobiRecordBuilder.h"
#include "mobi/write/MobiWriter.h"

namespace vexon {

namespace {

// Bounds the explicit stacks of the page walk and the SVG walk together; content below it is left
// out.
constexpr int kMaxDepth = 3000;
// The prefix below has 24 characters and ten digits follow, which makes 34. PositionLink gives the
// same length (15 + 4 + 5 + 10), so links can be replaced in place.
constexpr size_t kLinkLength = 34;
const char kPlaceholderPrefix[] = "kindle:pos:fid:0000:off:";
const std::string kUnresolvedLink(kLinkLength, 'X');
// What a file that gives no page of its own is written as.
const char kEmptyPage[] = "<html><head><title></title></head><body></body></html>";

const char* const kVerticalCss[] = {
    "html {",
    "    writing-mode:vertical-rl;",
    "    -webkit-writing-mode:vertical-rl;",
    "    -epub-writing-mode:vertical-rl;",
    "    -epub-line-break:strict;",
    "    line-break:strict;",
    "    -epub-word-break:normal;",
    "    word-break:normal;",
    "}",
    "",
    "body {",
    "    margin:0;",
    "    margin-left:0%;",
    "    margin-right:0%;",
    "    margin-top:1.5%;",
    "    margin-bottom:1em;",
    "    text-align:left;",
    "}",
};

// The buffer has room for four digits and a terminator, and is zeroed beforehand so that the
// returned text ends behind the digits.
std::string Width4(int32_t value) {
  char digits[5] = {0};
  CMetaData::ToBase32Width4(value, digits);
  return digits;
}

std::string PositionLink(int32_t fid, int32_t off) {
  return "kindle:pos:fid:" + Width4(fid) + ":off:" + CMetaData::ToBase32Width10(off);
}

int32_t ClampInt(size_t value) {
  return value > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

// Attribute values as the serialiser escapes them, back to their characters.
std::string UnescapeAttr(const std::string& value) {
  // Most of the work is skipped when there is no '&' to decode.
  if (value.find('&') == std::string::npos) return value;
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '&') {
      static const std::pair<const char*, char> kRefs[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
      bool done = false;
      for (const auto& [ref, c] : kRefs) {
        const size_t n = std::char_traits<char>::length(ref);
        if (value.compare(i, n, ref) == 0) {
          out += c;
          // Jumping over the whole reference means each one is decoded once: "&amp;lt;" becomes
          // "&lt;" and not "<". The loop's own step adds the last byte. A reference outside the
          // table, such as "&nbsp;", is copied unchanged.
          i += n - 1;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    out += value[i];
  }
  return out;
}

// Text of an SVG drawing. The parser leaves character references inside SVG as they were written, so
// an '&' that starts a reference stays; any other '&', '<' and '>' are escaped.
void AppendSvgText(std::string& out, const std::string& text) {
  std::string escaped;
  AppendXmlChars(escaped, text, XmlCharMode::Raw);
  for (size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      // Looks ahead for an optional '#' and up to 11 characters in total before a ';'. In "&lt; &
      // x" the first '&' stays and the second becomes "&amp;"; "&#;" has no digits and is escaped
      // as well.
      size_t j = i + 1;
      if (j < escaped.size() && escaped[j] == '#') ++j;
      while (j < escaped.size() && j - i < 12 && std::isalnum(static_cast<unsigned char>(escaped[j]))) ++j;
      const bool reference = j < escaped.size() && escaped[j] == ';' && j > i + 1 && escaped[j - 1] != '#';
      out += reference ? "&" : "&amp;";
    } else {
      out += c;
    }
  }
}

}  // namespace

// The budget is shared by the files of a book. With 100 bytes left, a file of 120 is passed over,
// while a later one of 60 is still handed on and leaves 40.
void CEbookAzw3::HandOnFile(const std::string& strName, const std::string& strContent, const HtmlDoc& doc) {
  // The tree is what a parse of the file's text gives: the KF7 writer, which parses the same file
  // next, gets it instead of a parse.
  if (!m_pParse || strContent.size() > m_nHandOnBudget) return;
  m_nHandOnBudget -= strContent.size();
  m_pParse->HandOn(strName, std::string(strContent), doc);
}

// Builds the key shared by links, ids and measured anchors, for example "fid:0003:ch1". An empty
// anchor leaves a trailing ':', by which ResolvedLink recognises a link to the file as a whole.
std::string CEbookAzw3::MakeTargetKey(int nFile, const std::string& strAnchor) {
  return "fid:" + Width4(nFile) + ":" + strAnchor;
}

std::string CEbookAzw3::AddFlow(const std::string& strName, const std::string& strContent, const std::string& strKind) {
  MobiRecord flow;
  flow.m_nNumber = static_cast<int>(m_FlowRecords.size());
  flow.m_strName = strName;
  flow.m_strContent = strContent;
  std::string mime = strKind;
  if (strKind == "css") mime = "text/css";
  else if (strKind == "svg") mime = "image/svg+xml";
  // The link number is one above the list index because flow 0 is the book's text, as MakeFdst
  // writes it. The first style sheet is therefore "kindle:flow:0001?mime=text/css".
  flow.m_strLink = "kindle:flow:" + Width4(flow.m_nNumber + 1) + "?mime=" + mime;
  // Must come before the push, while the list's size is still the new flow's index.
  // HandleFlowEmbedRES later resolves the flow's relative urls from this folder.
  m_FlowFolders[m_FlowRecords.size()] = m_FolderParts;
  m_FlowRecords.push_back(std::move(flow));
  return m_FlowRecords.back().m_strLink;
}

// Adds the vertical style sheet as a flow and its link at the current end of m_strPart, so the
// caller has to be inside the head. The flag set at the end keeps a page from getting it twice.
void CEbookAzw3::AddVerticalCss() {
  std::string css;
  for (size_t i = 0; i < sizeof kVerticalCss / sizeof kVerticalCss[0]; ++i) {
    if (i) css += "\r\n";
    css += kVerticalCss[i];
  }
  const int32_t number = static_cast<int32_t>(m_FlowRecords.size()) + 1;
  const std::string name = "zantor_css_inner_" + CMetaData::ToBase32Width10(number) + ".css";
  m_strPart += "<link type=\"text/css\" href=\"" + AddFlow(name, css, "css") + "\" rel=\"Stylesheet\"/>";
  m_bFileVertical = true;
}

// Resolves an href against the folder in m_FolderParts, so callers set or clear that folder first.
// The name is decoded before ConfineRelative sees it, so the check and the list lookup work on the
// same characters. An empty name or a refused path gives -1.
int CEbookAzw3::FileIndexByName(const std::string& strHref) const {
  const std::string decoded = UrlDecode(strHref);
  if (decoded.empty()) return -1;
  std::string joined;
  for (const std::string& part : m_FolderParts) joined += part + "/";
  joined += decoded;
  std::string name;
  if (!ConfineRelative(joined, &name)) return -1;
  return ListedFileIndex(name);
}

// Writes only what is inside the svg element; the caller adds the element's own tags. Image links
// are changed in the tree itself before their tags are written.
std::string CEbookAzw3::SerializeSvg(HtmlDoc* pDoc, HtmlNode* pSvg) {
  std::string out;
  if (!pSvg) return out;
  // A walk with its own stack: the open elements whose end tags are still to come.
  std::vector<HtmlNode*> open;
  HtmlNode* node = pSvg->FirstChild();
  while (node) {
    bool descended = false;
    if (node->IsElement()) {
      if (NameEqualsNoCase(node->Name(), "image") || NameEqualsNoCase(node->Name(), "svg:image")) {
        bool bWritten = false;
        for (const char* attr : {"src", "xlink:href"}) {
          const auto value = GetAttrValue(node, attr);
          if (!value) continue;
          const std::string link = AddResource(*value);
          if (!link.empty()) {
            SetAttrValue(pDoc, node, attr, link.c_str());
            bWritten = true;
          }
          // The first attribute present decides, "src" before "xlink:href", even when its resource
          // is not found. An image without a resolved link is left out, and its children are not
          // walked in either case.
          break;
        }
        if (bWritten) WriteStartTag(node, true, out, true);
      } else {
        WriteStartTag(node, false, out, true);
        // The depth already reached in the page counts too. An element at the limit is written
        // with its start and end tag but without its content.
        if (node->FirstChild() && static_cast<int>(open.size()) + m_nPartCounter + 1 < kMaxDepth) {
          open.push_back(node);
          node = node->FirstChild();
          descended = true;
        } else {
          WriteEndTag(node, false, out, true);
        }
      }
    } else if (node->Type() == HtmlNodeType::Text || node->Type() == HtmlNodeType::CData) {
      AppendSvgText(out, node->Text());
    }
    if (descended) continue;
    // After a last sibling, the open parents are closed one by one until one of them has a next
    // sibling. An empty stack means the walk is back at the svg element and ends.
    while (node && !node->Next()) {
      if (open.empty()) {
        node = nullptr;
        break;
      }
      node = open.back();
      open.pop_back();
      WriteEndTag(node, false, out, true);
    }
    if (node) node = node->Next();
  }
  return out;
}

// Converts one element; true when its children are to be walked (the element's start tag, when it
// is written, is then in m_strPart already).
bool CEbookAzw3::WriteElement(HtmlDoc* pDoc, HtmlNode* pNode, int nCounter, bool bAid) {
  // Attributes are changed in the tree first and the start tag is written last, so the new links
  // and the aid appear in the output.
  const TidyTagId id = pNode->TagId();
  // "aid" values come from this writer only.
  SetAttrValue(pDoc, pNode, "aid", nullptr);

  if (id == TidyTag_A) {
    // For an "a" element with a name, the name serves as the anchor and the id is removed, so both
    // the map below and MeasureFile find the name.
    if (GetAttrValue(pNode, "name")) SetAttrValue(pDoc, pNode, "id", nullptr);
    if (const auto href = GetAttrValue(pNode, "href")) {
      const std::string& h = *href;
      if (!(h == "#" || StartsWithNoCase(h, "http") || StartsWithNoCase(h, "mailto:"))) {
        const size_t hash = h.find('#');
        const std::string file = h.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? std::string() : h.substr(hash + 1);
        // A link without a file part points into the current file: "#n1" in file 2 gives the key
        // "fid:0002:n1". An href whose file is not in the list stays as written.
        const int nFile = file.empty() ? m_nFileNumber : FileIndexByName(file);
        if (nFile >= 0) {
          char placeholder[48];
          // The target may lie in a file not converted yet, so a numbered placeholder stands in
          // until HandleALink runs. The first link gets the digits 0000000001 and is m_Links[0],
          // so the number must be taken before the push.
          std::snprintf(placeholder, sizeof placeholder, "%s%010d", kPlaceholderPrefix,
                        static_cast<int>(m_Links.size()) + 1);
          LinkTarget target;
          target.strKey = MakeTargetKey(nFile, anchor);
          target.nPosition = m_strOut.size() + m_strPart.size();
          m_Links.push_back(std::move(target));
          SetAttrValue(pDoc, pNode, "href", placeholder);
        }
      }
    }
  } else if (id == TidyTag_IMG || id == TidyTag_AUDIO || id == TidyTag_VIDEO) {
    if (const auto src = GetAttrValue(pNode, "src")) {
      const std::string link = AddResource(*src);
      // A source for which AddResource gives no link keeps its original value.
      if (!link.empty()) SetAttrValue(pDoc, pNode, "src", link.c_str());
    }
  } else if (id == TidyTag_LINK) {
    if (const auto href = GetAttrValue(pNode, "href")) {
      const std::string link = AddResource(*href);
      if (!link.empty()) SetAttrValue(pDoc, pNode, "href", link.c_str());
    }
  }

  // The counter is -1 until the walk reaches the body, which sets it to 0 for itself and its
  // content. Elements of the head thus get neither an aid nor an entry in the id map.
  if (nCounter >= 0) {
    for (const char* attr : {"onclick", "onerror", "onchange"}) SetAttrValue(pDoc, pNode, attr, nullptr);
    auto anchor = GetAttrValue(pNode, "id");
    if (!anchor && id == TidyTag_A) anchor = GetAttrValue(pNode, "name");
    // Stored before the counter advances, so the anchor maps to this element's own aid or, when
    // the element takes none, to the next one handed out. A repeated id overwrites the earlier
    // entry.
    if (anchor) m_IdMap[MakeTargetKey(m_nFileNumber, *anchor)] = m_nNextAid;
    if (bAid && IsAidTag(id)) {
      // Seven base 32 digits cover any non-negative 32-bit number, which leaves one byte for the
      // terminator.
      char aid[8];
      CMetaData::ToBase32(m_nNextAid, aid);
      SetAttrValue(pDoc, pNode, "aid", aid);
      // A provisional position in the page as written. MeasureFile replaces it once the file is
      // cut and its assembled order is known.
      SetAidPosition(m_nNextAid, m_strOut.size() + m_strPart.size());
      ++m_nNextAid;
    } else if (!IsAidTag(id) && !IsNoAidTag(id) && m_NodeFile.IsOpen()) {
      // The tag list is a trace beside the book, never part of it: one that cannot be written stops.
      const std::string line = pNode->Name() + "\r\n";
      if (m_NodeFile.Write(line.data(), static_cast<int32_t>(line.size())) != 0) m_NodeFile.Close();
    }
  }

  const bool selfClosing = IsSelfClosingTag(id);
  WriteStartTag(pNode, selfClosing, m_strPart);
  return !selfClosing;
}

// Walks the tree depth first with a stack of its own and appends the converted markup to
// m_strPart. A frame holds the next child to visit and whether an end tag is due. Any step that
// makes the output differ from the tree clears m_bPageAsTree, and cutPart then parses the text
// again.
void CEbookAzw3::ParseHtmlContent_Output(HtmlDoc* pDoc, HtmlNode* pNode, int nCounter, bool bAid) {
  if (!pDoc || !pNode) return;
  struct Frame {
    HtmlNode* pElement;  // null for the node the walk started at
    HtmlNode* pNext;
    int nCounter;
    bool bAid;
    bool bEndTag;       // the element's start tag was written
    bool bHead;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{nullptr, pNode->FirstChild(), nCounter, bAid, false, false});
  m_nPartCounter = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (!top.pNext) {
      // The head has run out of children but its end tag is still to come, so the style sheet link
      // lands as its last child.
      if (top.bHead && m_bVertical && !m_bFileVertical) {
        m_bPageAsTree = false;
        AddVerticalCss();
      }
      if (top.bEndTag) WriteEndTag(top.pElement, false, m_strPart);
      stack.pop_back();
      // The starting frame is not counted. SerializeSvg adds this depth to its own when it checks
      // the limit.
      m_nPartCounter = static_cast<int>(stack.size()) - 1;
      continue;
    }
    HtmlNode* node = top.pNext;
    // The frame moves on before the node is handled, so each continue below goes to the next
    // sibling.
    top.pNext = node->Next();
    // The counter and the aid flag are copied because a push_back below can move the frames and
    // leave the reference top dangling.
    int counter = top.nCounter;
    const bool aids = top.bAid;

    switch (node->Type()) {
      case HtmlNodeType::DocType:
        WriteDoctype(node, m_strPart);
        continue;
      case HtmlNodeType::Text:
      case HtmlNodeType::CData:
        WriteText(pDoc, node, m_strPart);
        continue;
      case HtmlNodeType::Element:
        break;
      default:  // comments and the like
        continue;
    }
    // From here on, whatever is not written as its element stands leaves the page unlike its tree.
    if (static_cast<int>(stack.size()) >= kMaxDepth) {  // deeper content is not written
      m_bPageAsTree = false;
      continue;
    }
    const TidyTagId id = node->TagId();
    // Scripts are dropped wherever they stand, "_xml" elements only in front of the body.
    if ((counter < 0 && NameEqualsNoCase(node->Name(), "_xml")) || id == TidyTag_SCRIPT) {
      m_bPageAsTree = false;
      continue;
    }
    if (IsUnwrappedTag(id) || id == TidyTag_STYLE || id == TidyTag_SVG) m_bPageAsTree = false;
    if (IsUnwrappedTag(id)) {
      // The element's own tags are left out and its children written in its place, hence a frame
      // without an end tag.
      stack.push_back(Frame{node, node->FirstChild(), counter, aids, false, false});
      m_nPartCounter = static_cast<int>(stack.size()) - 1;
      continue;
    }
    if (id == TidyTag_STYLE) {
      // The style sheet text becomes a flow; a style element without text is dropped.
      const HtmlNode* text = node->FirstChild();
      if (!text || (text->Type() != HtmlNodeType::Text && text->Type() != HtmlNodeType::CData) ||
          text->Text().empty())
        continue;
      const int32_t number = static_cast<int32_t>(m_FlowRecords.size()) + 1;
      const std::string name = "zantor_css_inner_" + CMetaData::ToBase32Width10(number) + ".css";
      m_strPart += "<link type=\"text/css\" href=\"" + AddFlow(name, text->Text(), "css") + "\" rel=\"Stylesheet\"/>";
      continue;
    }
    if (id == TidyTag_SVG) {
      std::string svg;
      WriteStartTag(node, false, svg, true);
      svg += SerializeSvg(pDoc, node);
      WriteEndTag(node, false, svg, true);
      // Read after SerializeSvg, because AddResource can add flows on the way. The number in the
      // name then agrees with the one in the flow's link.
      const int32_t number = static_cast<int32_t>(m_FlowRecords.size()) + 1;
      const std::string name = "zantor_svg_inner_" + CMetaData::ToBase32Width10(number) + ".svg";
      m_strPart += "<img src=\"" + AddFlow(name, svg, "svg") + "\" />";
      continue;
    }
    if (id == TidyTag_BODY) {
      // Switches on aids and anchors for the body element itself and, through the frame pushed
      // below, for its content.
      counter = 0;
      // No head has taken the vertical style sheet, so one is written here. It has to stand before
      // the body's start tag, since cutPart takes the text before "<body" as the skeleton's head.
      if (m_bVertical && !m_bFileVertical) {
        m_bPageAsTree = false;
        m_strPart += "<head>\r\n";
        AddVerticalCss();
        m_strPart += "</head>\r\n";
      }
    }
    const bool bChildren = WriteElement(pDoc, node, counter, aids);
    if (!bChildren) continue;
    // A table tag can still get an aid, but nothing below it does. CChunker splits only elements
    // with an aid, so such content stays in one chunk.
    stack.push_back(Frame{node, node->FirstChild(), counter, aids && !IsTableTag(id), true, id == TidyTag_HEAD});
    m_nPartCounter = static_cast<int>(stack.size()) - 1;
  }
  m_nPartCounter = 0;
}

// Finds where the tags of a cut file really lie. m_strOut holds the skeleton followed by the
// chunks, while positions in the index count in assembled order, so that order is rebuilt here.
// Both orders have the same length, so the start of the next file is the same in either.
void CEbookAzw3::MeasureFile(size_t nFileStart, const std::string& strSkeleton, const std::vector<ChunkRecord>& chunks) {
  // The file as a reader puts it together: skeleton bytes up to each chunk's insert position, the
  // chunk, and so on.
  std::string text;
  size_t taken = 0;
  for (const ChunkRecord& chunk : chunks) {
    const size_t at = static_cast<size_t>(std::max<int64_t>(chunk.nInsertPos, 0));
    // With 100 skeleton bytes and a chunk of 40 at position 60, the text is 60 skeleton bytes, the
    // chunk, then the other 40. A second chunk at 100 follows the first directly and takes no
    // skeleton bytes.
    if (at > text.size()) {
      const size_t n = std::min(at - text.size(), strSkeleton.size() - taken);
      text.append(strSkeleton, taken, n);
      taken += n;
    }
    text += chunk.strText;
  }
  text.append(strSkeleton, taken, std::string::npos);

  // Every start tag's aid, id and (for a) name. Text holds no raw '<', and attribute values are
  // always in double quotes without a raw '"'.
  const size_t n = text.size();
  for (size_t i = text.find('<'); i != std::string::npos && i < n; i = text.find('<', i)) {
    const size_t tagStart = i++;
    // End tags, comments and the doctype carry no anchors.
    if (i >= n || text[i] == '/' || text[i] == '!') continue;
    size_t nameEnd = i;
    while (nameEnd < n && !std::isspace(static_cast<unsigned char>(text[nameEnd])) && text[nameEnd] != '>' &&
           text[nameEnd] != '/')
      ++nameEnd;
    const bool isA = nameEnd - i == 1 && (text[i] == 'a' || text[i] == 'A');
    i = nameEnd;
    std::string aid, anchor, name;
    while (i < n && text[i] != '>') {
      if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '/') {
        ++i;
        continue;
      }
      const size_t attrStart = i;
      while (i < n && text[i] != '=' && text[i] != '>' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      const std::string attr = text.substr(attrStart, i - attrStart);
      if (i + 1 < n && text[i] == '=' && text[i + 1] == '"') {
        const size_t valueStart = i + 2;
        const size_t valueEnd = text.find('"', valueStart);
        if (valueEnd == std::string::npos) {
          i = n;
          break;
        }
        // Unescaped so that the anchor equals the value read from the tree when the link's key was
        // made.
        const std::string value = UnescapeAttr(text.substr(valueStart, valueEnd - valueStart));
        if (attr == "aid") aid = value;
        else if (attr == "id") anchor = value;
        else if (attr == "name" && isA) name = value;
        i = valueEnd + 1;
      }
    }
    const size_t position = nFileStart + tagStart;
    if (!aid.empty()) {
      // Only this writer's aids are in the text: base 32 without leading zeros.
      const int32_t number = aid.size() < 8 ? CMetaData::Base32ToInt(aid, 8) : -1;
      char canonical[8];
      // The number must be one already recorded, and writing it again must give the same text:
      // "007" reads as 7 but is written "7", so it is ignored.
      if (number >= 0 && static_cast<size_t>(number) < m_AidPos.size() &&
          aid == std::string_view(canonical, static_cast<size_t>(CMetaData::ToBase32(number, canonical))))
        m_AidPos[static_cast<size_t>(number)] = position < kNoPosition ? static_cast<uint32_t>(position) : kNoPosition;
    }
    // An id goes before a name. When an anchor occurs twice in a file, emplace keeps the first
    // position.
    if (anchor.empty()) anchor = name;
    if (!anchor.empty()) m_AnchorPos.emplace(MakeTargetKey(m_nFileNumber, anchor), position);
  }
}

// Prefers the anchor's measured position and otherwise goes from the id to its aid and from there
// to the aid's position. On false *pPosition is left as it was.
bool CEbookAzw3::TargetPosition(const std::string& strKey, size_t* pPosition) const {
  const auto direct = m_AnchorPos.find(strKey);
  if (direct != m_AnchorPos.end()) {
    *pPosition = direct->second;
    return true;
  }
  const auto id = m_IdMap.find(strKey);
  if (id == m_IdMap.end()) return false;
  const size_t aid = static_cast<size_t>(id->second);
  if (id->second < 0 || aid >= m_AidPos.size() || m_AidPos[aid] == kNoPosition) return false;
  *pPosition = m_AidPos[aid];
  return true;
}

// Swapping with an empty object gives the memory back, which clear() need not do. m_strOut is not
// among them.
void CEbookAzw3::ReleaseWriterState() {
  decltype(m_Links)().swap(m_Links);
  decltype(m_IdMap)().swap(m_IdMap);
  decltype(m_AidPos)().swap(m_AidPos);
  decltype(m_AnchorPos)().swap(m_AnchorPos);
  decltype(m_FlowFolders)().swap(m_FlowFolders);
  decltype(m_ChunkTable)().swap(m_ChunkTable);
  decltype(m_SkelTable)().swap(m_SkelTable);
  decltype(m_FirstChunk)().swap(m_FirstChunk);
  // No table has this size, so the lookups treat the chunk index as out of date and scan the table
  // instead.
  m_nIndexedChunks = SIZE_MAX;
  decltype(m_FlowRecords)().swap(m_FlowRecords);
  std::string().swap(m_strPart);
}

void CEbookAzw3::SetAidPosition(int32_t nAid, size_t nPosition) {
  if (nAid < 0) return;
  const size_t aid = static_cast<size_t>(nAid);
  // Numbers skipped on the way are filled with kNoPosition. Such gaps arise because ParseText
  // starts each file at a multiple of 32.
  if (aid >= m_AidPos.size()) m_AidPos.resize(aid + 1, kNoPosition);
  // A position too large for the 32-bit entry is stored as unknown and not cut off.
  m_AidPos[aid] = nPosition < kNoPosition ? static_cast<uint32_t>(nPosition) : kNoPosition;
}

// Prepares the lookups by file and by position. It has to run again after the table changes.
void CEbookAzw3::IndexChunkTable() {
  m_FirstChunk.clear();
  m_bChunksInOrder = true;
  size_t end = 0;
  for (size_t i = 0; i < m_ChunkTable.size(); ++i) {
    const ChunkIndexEntry& chunk = m_ChunkTable[i];
    // emplace keeps the first row of a file, which is where links to the whole file lead.
    m_FirstChunk.emplace(chunk.nFileNumber, static_cast<int>(i));
    const size_t insert = static_cast<size_t>(std::max(chunk.nInsertPos, 0));
    // A row that starts before the end of the previous one rules out the binary search in
    // PositionToFidOff.
    if (insert < end) m_bChunksInOrder = false;
    end = insert + static_cast<size_t>(std::max(chunk.nLength, 0));
  }
  // The row count serves as a stamp: the lookups use the index only while the table still has this
  // size.
  m_nIndexedChunks = m_ChunkTable.size();
}

// Turns a text position into a fragment number and an offset. With fragment 7 at 100 (50 bytes)
// and fragment 8 at 200 (30 bytes), position 120 gives 7 and 20, while 160 lies in skeleton bytes
// between them and gives 8 and 0. An empty table gives 0 and 0.
void CEbookAzw3::PositionToFidOff(size_t nPosition, int32_t* pFid, int32_t* pOff) const {
  *pFid = 0;
  *pOff = 0;
  // The first fragment that holds the position or starts after it.
  auto reaches = [nPosition](const ChunkIndexEntry& chunk) {
    const size_t insert = static_cast<size_t>(std::max(chunk.nInsertPos, 0));
    return insert > nPosition || nPosition < insert + static_cast<size_t>(std::max(chunk.nLength, 0));
  };
  auto found = m_ChunkTable.end();
  if (m_nIndexedChunks == m_ChunkTable.size() && m_bChunksInOrder) {
    // Fragments in text order, none overlapping the next: the test above turns true once for good.
    found = std::partition_point(m_ChunkTable.begin(), m_ChunkTable.end(),
                                 [&reaches](const ChunkIndexEntry& chunk) { return !reaches(chunk); });
  } else {
    found = std::find_if(m_ChunkTable.begin(), m_ChunkTable.end(), reaches);
  }
  if (found != m_ChunkTable.end()) {
    const size_t insert = static_cast<size_t>(std::max(found->nInsertPos, 0));
    *pFid = found->nSequence;
    if (insert <= nPosition) *pOff = ClampInt(nPosition - insert);
    return;
  }
  // Behind all fragments the offset counts from the last one's start and may exceed its length:
  // 500 in the example gives fragment 8, offset 300.
  if (!m_ChunkTable.empty()) {
    const ChunkIndexEntry& last = m_ChunkTable.back();
    *pFid = last.nSequence;
    const size_t insert = static_cast<size_t>(std::max(last.nInsertPos, 0));
    *pOff = nPosition > insert ? ClampInt(nPosition - insert) : 0;
  }
}

// Gives the row in the table, not the fragment's sequence number, or -1 for a file without
// fragments.
int CEbookAzw3::FirstChunkOfFile(int nFile) const {
  if (m_nIndexedChunks == m_ChunkTable.size()) {
    const auto it = m_FirstChunk.find(nFile);
    return it == m_FirstChunk.end() ? -1 : it->second;
  }
  for (size_t i = 0; i < m_ChunkTable.size(); ++i)
    if (m_ChunkTable[i].nFileNumber == nFile) return static_cast<int>(i);
  return -1;
}

std::string CEbookAzw3::ResolvedLink(const LinkTarget& target) const {
  const std::string& key = target.strKey;
  // No anchor: the link goes to the start of the file's first fragment. In "fid:0003:" the four
  // characters from index 4 are the file number.
  if (!key.empty() && key.back() == ':') {
    const int nFile = CMetaData::Base32ToInt(std::string_view(key).substr(4, 4), 4);
    const int first = FirstChunkOfFile(nFile);
    return first >= 0 ? PositionLink(m_ChunkTable[static_cast<size_t>(first)].nSequence, 0) : kUnresolvedLink;
  }
  size_t position = 0;
  if (!TargetPosition(key, &position)) return kUnresolvedLink;
  int32_t fid = 0, off = 0;
  PositionToFidOff(position, &fid, &off);
  return PositionLink(fid, off);
}

// Runs after the last file is cut and the chunk table is indexed, since links may lead forward to
// later files.
void CEbookAzw3::HandleALink() {
  // One pass over the text. A placeholder is the prefix and its link's number in ten decimal digits
  // (m_Links counted from 1); each is replaced by a link of the same length, so the text does not
  // move and the positions the links name stay true. Anything else of the placeholder's form (a
  // leftover, or a book's own link that reads like one) gets the unresolved form.
  const size_t prefixLength = sizeof kPlaceholderPrefix - 1;
  const std::string needle = std::string("href=\"") + kPlaceholderPrefix;
  for (size_t at = m_strOut.find(needle); at != std::string::npos; at = m_strOut.find(needle, at + 1)) {
    const size_t start = at + 6;
    // The closing quote must follow exactly 34 characters in; a longer or shorter value is not a
    // placeholder and is left alone.
    if (start + kLinkLength >= m_strOut.size() || m_strOut[start + kLinkLength] != '"') continue;
    uint64_t number = 0;
    bool digits = true;
    for (size_t i = start + prefixLength; i < start + kLinkLength && digits; ++i) {
      const char c = m_strOut[i];
      digits = c >= '0' && c <= '9';
      // Ten digits fit easily into 64 bits. A character that is no digit spoils the number, but it
      // also ends the loop and makes the link unknown.
      number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    // Digits 0000000003 name m_Links[2]; zero and numbers beyond the list count as unknown.
    const bool known = digits && number >= 1 && number <= m_Links.size();
    m_strOut.replace(start, kLinkLength, known ? ResolvedLink(m_Links[static_cast<size_t>(number - 1)]) : kUnresolvedLink);
  }
}

// Replaces the urls in style sheets and drawings by links to the book's resources. It borrows
// m_FolderParts to set the folder for AddResource and restores it at the end.
void CEbookAzw3::HandleFlowEmbedRES() {
  const std::vector<std::string> saved = m_FolderParts;
  // Flows added while this runs (a style sheet that names another) are handled too.
  for (size_t i = 0; i < m_FlowRecords.size(); ++i) {
    const auto folder = m_FlowFolders.find(i);
    if (folder != m_FlowFolders.end()) {
      m_FolderParts = folder->second;
    } else {
      // A style sheet or drawing file: its urls are relative to its own folder.
      m_FolderParts.clear();
      SplitPath(m_FlowRecords[i].m_strName.c_str(), &m_FolderParts);
    }
    // A copy, since an append to m_FlowRecords during the loop can move the records and their
    // texts.
    const std::string content = m_FlowRecords[i].m_strContent;
    std::string out;
    size_t pos = 0;
    while (pos < content.size()) {
      const size_t url = content.find("url(", pos);
      if (url == std::string::npos) break;
      const size_t contentStart = url + 4;
      const size_t contentEnd = kf8::FindUrlContentEnd(content, contentStart);
      out.append(content, pos, contentStart - pos);
      std::string value = content.substr(contentStart, contentEnd - contentStart);
      std::string bare = value;
      while (!bare.empty() && std::isspace(static_cast<unsigned char>(bare.front()))) bare.erase(0, 1);
      while (!bare.empty() && std::isspace(static_cast<unsigned char>(bare.back()))) bare.pop_back();
      // Takes off the first and last character as the pair of quotes; a lone quote leaves nothing.
      if (!bare.empty() && (bare[0] == '"' || bare[0] == '\'')) bare = bare.substr(1, bare.size() >= 2 ? bare.size() - 2 : 0);
      // References inside the drawing or style sheet, inline data and web addresses stay as they are.
      if (bare.empty() || bare[0] == '#' || StartsWithNoCase(bare, "data:") || StartsWithNoCase(bare, "http:") ||
          StartsWithNoCase(bare, "https:")) {
        out += value;
      } else {
        // The link is written without the original blanks and quotes. The ')' is not part of the
        // value and follows with the next copied stretch.
        out += AddResource(bare);
      }
      pos = contentEnd;
    }
    out.append(content, pos, std::string::npos);
    m_FlowRecords[i].m_strContent.swap(out);
  }
  m_FolderParts = saved;
}

// Turns the guide entries into fragment positions. It needs the indexed chunk table and the
// measured anchors of the whole book.
void CEbookAzw3::GetGuideList(std::vector<GuideIndexEntry>* pGuide) {
  pGuide->clear();
  const CMetaData& meta = m_pHeader->m_MetaData;
  const std::vector<std::string> saved = m_FolderParts;
  // Guide hrefs are resolved without a page folder, so the list is emptied for the lookups and put
  // back afterwards.
  m_FolderParts.clear();
  for (const GuideEntry& entry : meta.m_GuideList) {
    // "text/a.xhtml#p3" splits into the file "text/a.xhtml" and the anchor "p3". Without a '#',
    // substr takes the whole href.
    const size_t hash = entry.m_strHref.rfind('#');
    const std::string file = entry.m_strHref.substr(0, hash);
    const std::string anchor = hash == std::string::npos ? std::string() : entry.m_strHref.substr(hash + 1);
    const int nFile = FileIndexByName(file);
    if (nFile < 0) continue;
    GuideIndexEntry out;
    size_t position = 0;
    // An anchor that cannot be found falls back to the file's first fragment, so the entry
    // survives as long as its file is listed and has one.
    if (!anchor.empty() && TargetPosition(MakeTargetKey(nFile, anchor), &position)) {
      PositionToFidOff(position, &out.nFid, &out.nOff);
    } else {
      const int first = FirstChunkOfFile(nFile);
      if (first < 0) continue;
      out.nFid = m_ChunkTable[static_cast<size_t>(first)].nSequence;
      out.nOff = 0;
    }
    out.strType = entry.m_strType;
    out.strTitle = entry.m_strTitle;
    out.strExtra = entry.m_strHref;
    pGuide->push_back(std::move(out));
  }
  m_FolderParts = saved;
}

// Builds the table of contents in three passes: positions first, then parents and children, then
// names and lengths. The later passes need the final places, which are known only after unusable
// entries are dropped.
void CEbookAzw3::GetNcxList(std::vector<NcxIndexEntry>* pNcx) {
  pNcx->clear();
  const std::vector<TocEntry>& toc = m_pHeader->m_MetaData.m_NvPointList;
  const std::vector<std::string> saved = m_FolderParts;
  m_FolderParts.clear();
  std::vector<int> newIndex(toc.size(), -1);
  std::vector<size_t> kept;
  for (size_t i = 0; i < toc.size(); ++i) {
    const TocEntry& entry = toc[i];
    const size_t hash = entry.m_strHref.rfind('#');
    const std::string file = entry.m_strHref.substr(0, hash);
    const std::string anchor = hash == std::string::npos ? std::string() : entry.m_strHref.substr(hash + 1);
    const int nFile = FileIndexByName(file);
    if (nFile < 0) continue;
    const int first = FirstChunkOfFile(nFile);
    if (first < 0) continue;
    NcxIndexEntry out;
    size_t position = 0;
    if (!anchor.empty() && TargetPosition(MakeTargetKey(nFile, anchor), &position)) {
      PositionToFidOff(position, &out.nFid, &out.nOff);
    } else {
      const ChunkIndexEntry& chunk = m_ChunkTable[static_cast<size_t>(first)];
      position = static_cast<size_t>(std::max(chunk.nInsertPos, 0));
      out.nFid = chunk.nSequence;
      out.nOff = 0;
    }
    out.nPos = ClampInt(position);
    out.nLength = 0;
    out.nDepth = entry.m_nLevel;
    out.strLabel = entry.m_strLabel;
    out.strExtra = entry.m_strHref;
    // Maps the old place to the written one. If the second of three entries is dropped, newIndex
    // is {0, -1, 1}.
    newIndex[i] = static_cast<int>(pNcx->size());
    kept.push_back(i);
    pNcx->push_back(std::move(out));
  }
  m_FolderParts = saved;

  // Parent and children by the positions in the written table: a dropped parent leaves none, and
  // the children are those kept entries whose parent is the entry.
  for (size_t k = 0; k < kept.size(); ++k) {
    const int parent = toc[kept[k]].m_nParent;
    (*pNcx)[k].nParent = parent >= 0 && static_cast<size_t>(parent) < toc.size() ? newIndex[static_cast<size_t>(parent)] : -1;
  }
  for (size_t k = 0; k < pNcx->size(); ++k) {
    const int parent = (*pNcx)[k].nParent;
    if (parent < 0) continue;
    NcxIndexEntry& p = (*pNcx)[static_cast<size_t>(parent)];
    // A negative first child means none so far. First and last end up as the lowest and highest
    // place among the entries with this parent.
    if (p.nFirstChild < 0 || static_cast<int>(k) < p.nFirstChild) p.nFirstChild = static_cast<int>(k);
    if (static_cast<int>(k) > p.nLastChild) p.nLastChild = static_cast<int>(k);
  }

  // Names in fixed width, so that their order is the table's order; lengths to the next position.
  const size_t width = std::max<size_t>(4, std::to_string(pNcx->size()).size());
  std::vector<int32_t> positions;
  for (const NcxIndexEntry& e : *pNcx) positions.push_back(e.nPos);
  // Sorted apart from the table, because entries need not follow the order of the text.
  std::sort(positions.begin(), positions.end());
  for (size_t k = 0; k < pNcx->size(); ++k) {
    NcxIndexEntry& e = (*pNcx)[k];
    char name[32];
    std::snprintf(name, sizeof name, "%0*zu", static_cast<int>(width), k + 1);
    e.strName = name;
    // The next greater position, so entries at the same place share a length instead of getting 0.
    // Positions 100, 100 and 250 in a text of 400 bytes give 150 each.
    const auto next = std::upper_bound(positions.begin(), positions.end(), e.nPos);
    // The last entry runs to the end of m_strOut, which at this point holds only the pages.
    // MakeFdst appends the flows later and has to stay behind this call.
    const int64_t end = next == positions.end() ? static_cast<int64_t>(m_strOut.size()) : *next;
    e.nLength = ClampInt(static_cast<size_t>(std::max<int64_t>(0, end - e.nPos)));
  }
}

// Adds the index records in the order chunks, skeletons, guide, contents under one running number.
// m_Layout keeps the number at which each index after the first begins: if the chunk index takes
// INDX0 to INDX2, nSkelIndex is 3. The first error ends the work with that code.
int32_t CEbookAzw3::MakeIndexRecords(std::vector<GuideIndexEntry>* pGuide, std::vector<NcxIndexEntry>* pNcx) {
  CMobiHeader& part = *m_pHeader;
  int number = 0;
  auto add = [&part, &number](const CIndex& index) {
    for (const std::string& record : index.Records()) {
      char name[32];
      std::snprintf(name, sizeof name, "INDX%d", number++);
      AddIndexRecord(part, name, record);
    }
  };
  CChunkIndex chunk;
  chunk.SetLogger(m_pLogger);
  int32_t nRet = chunk.MakeChunkRecords(m_ChunkTable);
  if (nRet != 0) return nRet;
  add(chunk);

  CSkelIndex skel;
  skel.SetLogger(m_pLogger);
  nRet = skel.MakeSkelRecords(m_SkelTable);
  if (nRet != 0) return nRet;
  m_Layout.nSkelIndex = number;
  add(skel);

  // An empty guide gives no record and leaves its layout number untouched; the contents below are
  // treated alike.
  if (!pGuide->empty()) {
    CGuideIndex index;
    index.SetLogger(m_pLogger);
    nRet = index.MakeGuideRecords(pGuide);
    if (nRet != 0) return nRet;
    m_Layout.nGuideIndex = number;
    add(index);
  }
  if (!pNcx->empty()) {
    CNcxIndex index;
    index.SetLogger(m_pLogger);
    nRet = index.MakeNcxRecords(pNcx);
    if (nRet != 0) return nRet;
    m_Layout.nNcxIndex = number;
    add(index);
  }
  return 0;
}

// Appends the flows to the text and records the ranges. With 1000 bytes of pages and one flow of
// 200, the count is 2 and the pairs are 0 to 1000 and 1000 to 1200. Flows go behind the pages, so
// positions already written stay valid. Without flows no record is made.
void CEbookAzw3::MakeFdst() {
  if (m_FlowRecords.empty()) return;
  std::string fdst = "FDST";
  mobiwrite::PutBe32(fdst, 4, 12);
  mobiwrite::PutBe32(fdst, 8, static_cast<uint32_t>(m_FlowRecords.size() + 1));
  mobiwrite::PutBe32(fdst, 12, 0);
  mobiwrite::PutBe32(fdst, 16, static_cast<uint32_t>(m_strOut.size()));
  for (const MobiRecord& flow : m_FlowRecords) {
    const size_t start = m_strOut.size();
    m_strOut += flow.m_strContent;
    mobiwrite::PutBe32(fdst, fdst.size(), static_cast<uint32_t>(start));
    mobiwrite::PutBe32(fdst, fdst.size(), static_cast<uint32_t>(m_strOut.size()));
  }
  MobiRecord record;
  record.m_nNumber = static_cast<int>(m_pHeader->m_TailRecords.size());
  record.m_strName = "FDST";
  record.m_strContent = std::move(fdst);
  m_pHeader->m_TailRecords.push_back(std::move(record));
  m_Layout.nFlowCount = static_cast<int>(m_FlowRecords.size()) + 1;
}

// Runs the whole conversion: each listed file is converted, cut and measured in turn, then the
// guide, the contents and the links are resolved against the complete text, and the index and FDST
// records come last. On an error the code is returned at once.
int32_t CEbookAzw3::ParseText() {
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::ParseText 1");
  if (!m_pHeader) return kErrHtmlListEmpty;
  std::string nodePath;
  if (ConfinedJoin(m_strContentDir, "node.txt", &nodePath)) m_NodeFile.Open(nodePath, true, true);
  m_nNextAid = 0;
  m_nFileNumber = 0;
  m_nChunkSequence = 0;
  m_Links.clear();
  m_IdMap.clear();
  m_AidPos.clear();
  m_AnchorPos.clear();
  m_ChunkTable.clear();
  m_SkelTable.clear();
  m_strOut.clear();
  CChunker chunker(m_pLogger);

  // One file's text parsed into parse and converted into m_strPart (aids, flows, link placeholders);
  // m_bPageAsTree then tells whether m_strPart was written node for node from the tree parse holds.
  auto convertPage = [this](CHtmlParse& parse, const std::string& content, const std::string& name,
                            bool bFile) -> int32_t {
    parse.m_pLogger = m_pLogger;
    parse.m_pParse = m_pParse;
    parse.m_strFileName = name;
    VEXON_LOG_INFO(m_pLogger, "tHtmlParse Init IN");
    int32_t rc = parse.Init(content, false, true);
    if (rc != 0 || !parse.GetTidyDoc()) return rc != 0 ? rc : kErrHtmlParseInit;
    VEXON_LOG_INFO(m_pLogger, "tHtmlParse Init OUT");
    // Has to come before the walk, which changes links, ids and aids in this same tree.
    if (bFile && m_bHandOnFiles) HandOnFile(name, content, *parse.GetTidyDoc());
    // Links and resources of the page are relative to its own folder.
    m_FolderParts.clear();
    SplitPath(name.c_str(), &m_FolderParts);
    m_bFileVertical = false;
    m_nPartCounter = 0;
    m_bPageAsTree = true;
    VEXON_LOG_INFO(m_pLogger, "ParseHtmlContent_Output IN");
    // Starts at the root with counter -1, which means in front of the body.
    ParseHtmlContent_Output(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), -1, true);
    VEXON_LOG_INFO(m_pLogger, "ParseHtmlContent_Output OUT");
    return 0;
  };
  // m_strPart cut into the file's skeleton and fragments and appended to the book's text and tables;
  // *cut is false when the text has no body to cut (nothing is added then). The cut works on the tree
  // a parse of m_strPart gives: the tree m_strPart was written from, when it reads back as that tree,
  // else a parse.
  auto cutPart = [this, &chunker](CHtmlParse& written, bool* cut) -> int32_t {
    *cut = false;
    CHtmlParse again;
    CHtmlParse* tree = &written;
    // ToReadBackTree is tried only when the output follows the tree. Otherwise the first tree is
    // released before the text is parsed again, so the two are not held at once.
    if (!m_bPageAsTree || !ToReadBackTree(written.GetTidyDoc(), ReadBackParse::Plain)) {
      written.ReleaseTidyDoc();
      VEXON_LOG_INFO(m_pLogger, "tHtmlParse Init IN");
      again.m_pLogger = m_pLogger;
      again.m_pParse = m_pParse;
      int32_t rc = again.Init(m_strPart, false, false);
      if (rc != 0 || !again.GetTidyDoc()) return rc != 0 ? rc : kErrHtmlParseInit;
      VEXON_LOG_INFO(m_pLogger, "tHtmlParse Init OUT");
      tree = &again;
    }
    VEXON_LOG_INFO(m_pLogger, "tChunker Init IN");
    const size_t bodyAt = m_strPart.find("<body");
    const std::string head = m_strPart.substr(0, bodyAt);
    // Taken before the file's text is appended. Skeleton offsets, fragment positions and measured
    // anchors all count from here.
    const size_t fileStart = m_strOut.size();
    // When the cut fails, nothing is added to the tables or the text, and *cut stays false for the
    // caller to act on.
    if (chunker.Init(tree, head, m_nFileNumber, &m_nChunkSequence, static_cast<int64_t>(fileStart))) {
      m_ChunkTable.insert(m_ChunkTable.end(), chunker.ChunkTable().begin(), chunker.ChunkTable().end());
      m_SkelTable.insert(m_SkelTable.end(), chunker.SkelTable().begin(), chunker.SkelTable().end());
      VEXON_LOG_INFO(m_pLogger, "tChunker Init OUT & GetHtmlContent IN");
      chunker.GetHtmlContent(&m_strOut);
      MeasureFile(fileStart, chunker.SkeletonText(), chunker.Chunks());
      VEXON_LOG_INFO(m_pLogger, "GetHtmlContent OUT & tHtmlParse UnInit IN");
      *cut = true;
    }
    tree->ReleaseTidyDoc();
    VEXON_LOG_INFO(m_pLogger, "tHtmlParse UnInit END");
    return 0;
  };

  const uint64_t nPageBytes = PageFileBytes();
  // A share of the pages' total size, but no less than the floor, so that small books can hand on
  // files as well.
  m_nHandOnBudget = m_bHandOnFiles ? std::max(nPageBytes / kHandOnShare, kHandOnFloor) : 0;
  ReserveTextRoom(nPageBytes);
  int nIndex = 0;
  std::string strName = m_FileList.empty() ? std::string() : m_FileList.front().m_strName;
  bool bHave = !m_FileList.empty();
  bool bAnyText = false;
  int32_t nRet = 0;
  while (bHave) {
    m_nFileNumber = nIndex;
    // Rounds up to the next multiple of 32: 45 becomes 64, and 64 stays.
    m_nNextAid = (m_nNextAid + 31) / 32 * 32;
    m_strPart.clear();
    std::string path;
    // A name that ConfinedJoin refuses is treated like an empty file and leads to the empty page
    // below.
    const std::string content = ConfinedJoin(m_strContentDir, strName, &path) ? ReadWholeFile(path) : std::string();
    bool bCut = false;
    if (content.empty()) {
      VEXON_LOG_ERROR(m_pLogger, "CEbookAzw3 ReadFile empty 1!");
      VEXON_LOG_ERROR(m_pLogger, "%s", path.empty() ? strName.c_str() : path.c_str());
      VEXON_LOG_ERROR(m_pLogger, "CEbookAzw3 ReadFile empty 2!");
    } else {
      CHtmlParse parse;
      if ((nRet = convertPage(parse, content, strName, true)) != 0 || (nRet = cutPart(parse, &bCut)) != 0) break;
      bAnyText = bAnyText || bCut;
    }
    if (!bCut) {
      // A file that is empty, cannot be read or has no body (a frameset) still takes its place as an
      // empty page: every file number has its skeleton with a fragment, and links to it land there.
      VEXON_LOG_WARN(m_pLogger, "%s written as an empty page", strName.c_str());
      // An earlier conversion without a usable body may have left text here. The empty page is not
      // handed on, as it is not the file's content, and it does not count towards bAnyText.
      m_strPart.clear();
      CHtmlParse parse;
      if ((nRet = convertPage(parse, kEmptyPage, strName, false)) != 0 || (nRet = cutPart(parse, &bCut)) != 0) break;
    }
    bHave = NextFile(&nIndex, &strName);
  }
  m_strPart.clear();
  m_NodeFile.Close();
  if (nRet != 0) return nRet;
  if (!bAnyText) {
    // No file gave any text (all empty or without a body): there is no book to write.
    VEXON_LOG_ERROR(m_pLogger, "no file of the book gave any text");
    m_ChunkTable.clear();
    m_SkelTable.clear();
    m_strOut.clear();
    return kErrHtmlListEmpty;
  }

  // The guide, the contents and the links all look up fragments, so the index is built first,
  // after the last row was added.
  IndexChunkTable();
  std::vector<GuideIndexEntry> guide;
  std::vector<NcxIndexEntry> ncx;
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::GetGuideList");
  GetGuideList(&guide);
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::GetNcxList");
  GetNcxList(&ncx);
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::HandleALink");
  HandleALink();
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::HandleFlowEmbedRES");
  // Comes before MakeFdst, because it can change the length of flows and add new ones, and the
  // ranges must cover their final text.
  HandleFlowEmbedRES();
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::MakeChunkIndex");
  nRet = MakeIndexRecords(&guide, &ncx);
  if (nRet != 0) return nRet;
  MakeFdst();
  if (m_bFontCompressed) m_Layout.nFonts = 1;
  VEXON_LOG_INFO(m_pLogger, "CEbookAzw3::ParseText END");
  return 0;
}

}  // namespace vexon
