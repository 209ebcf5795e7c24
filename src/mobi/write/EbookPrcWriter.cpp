// The writer half of CEbookPrc: XHTML files to one MOBI 6 text with its NCX index records.
#include <algorithm>
#include <cstdio>
#include <optional>

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "mobi/common/EbookPrc.h"
#include "mobi/write/MobiWriter.h"

namespace vexon {

namespace {

// Ten digits wide on purpose: with its two quotes the value fills 12 bytes, the size HandleALink
// overwrites in place.
constexpr const char* kPlaceholder = "0123456789";
constexpr const char* kPageBreak = "<mbp:pagebreak/>";
// 65535 records of 4096 bytes, 268,431,360 in all. Every offset up to this limit fits an int and
// the ten digits of a filepos.
constexpr size_t kMaxTextBytes = size_t{0xFFFF} * 4096;

// Gives -1 for a non-hex character, which PercentDecode uses as its validity test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%xx" escapes of a link's path to the bytes they name; everything else as written.
std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present and valid, so "50%" and "%4" stay as they are. A decoded byte is
    // not scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string FolderOf(const std::string& name, std::vector<std::string>* parts) {
  parts->clear();
  return SplitPath(name.c_str(), parts);
}

}  // namespace

// Builds the one spelling of a target under which m_PosByName stores and looks up positions, so
// links, ids, guide and contents entries must all pass through here. An empty result means that
// ConfineRelative refused the path.
std::string CEbookPrc::TargetKey(const std::string& strHref, const std::vector<std::string>& folder,
                                 bool bEscaped) {
  // The fragment is cut off before decoding, so an escaped "%23" in a file name does not start
  // one. With folder "text", "../a%20b.html#n" is joined as "text/../a b.html", and "#n" is added
  // back undecoded.
  const size_t hash = strHref.find('#');
  const std::string file = strHref.substr(0, hash);
  std::string joined;
  for (const std::string& part : folder) joined += part + "/";
  joined += bEscaped ? PercentDecode(file) : file;
  std::string key;
  if (!ConfineRelative(joined, &key)) return std::string();
  if (hash != std::string::npos) key += strHref.substr(hash);
  return key;
}

// Runs before any file is read, so each reference gets placeholder digits and an m_AnchorMap entry
// that HandleALink resolves later. Without a header the guide is left empty.
void CEbookPrc::WriteGuide() {
  m_strOut += "<head><guide>";
  if (m_pHeader) {
    for (const GuideEntry& entry : m_pHeader->m_MetaData.m_GuideList) {
      m_strOut += "<reference title=\"";
      AppendEscapedAttr(m_strOut, entry.m_strTitle);
      m_strOut += "\" type=\"";
      AppendEscapedAttr(m_strOut, entry.m_strType);
      // The offset is taken just before the filepos attribute is appended, so the forward search
      // in HandleALink meets this reference's attribute first.
      m_AnchorMap[static_cast<int>(m_strOut.size())] = TargetKey(entry.m_strHref, {});
      m_strOut += "\" filepos=\"";
      m_strOut += kPlaceholder;
      m_strOut += "\" />";
    }
  }
  m_strOut += "</guide></head>";
}

// Swaps src for the value AddResource returns, under the given attribute name. Without a src, or
// with an empty answer, the node keeps its attributes and the result is false.
bool CEbookPrc::ReplaceSrcByResource(HtmlDoc* pDoc, HtmlNode* pNode, const char* pszAttribute) {
  const std::optional<std::string> src = GetAttrValue(pNode, "src");
  if (!src) return false;
  const std::string answer = AddResource(*src);
  if (answer.empty()) return false;
  SetAttrValue(pDoc, pNode, "src", nullptr);
  SetAttrValue(pDoc, pNode, pszAttribute, answer.c_str());
  return true;
}

// Must run just before WriteStartTag: it edits the attributes about to be written and records the
// offset where the tag will begin.
void CEbookPrc::PrepareOutputElement(HtmlDoc* pDoc, HtmlNode* pNode) {
  // m_strOut does not grow while a file is walked and m_strPart is later appended at its end, so
  // the sum is the tag's final offset in the whole text.
  const int position = static_cast<int>(m_strOut.size() + m_strPart.size());
  if (pNode->Is(TidyTag_A)) {
    // When an anchor has both, name wins: id is dropped here and the lookup below falls back to
    // name.
    if (GetAttrValue(pNode, "name")) SetAttrValue(pDoc, pNode, "id", nullptr);
    const std::optional<std::string> href = GetAttrValue(pNode, "href");
    if (href && !StartsWithNoCase(*href, "http") && !StartsWithNoCase(*href, "mailto:") && *href != "#" &&
        !href->empty()) {
      // A bare fragment belongs to the current file; any other link is resolved against that
      // file's folder with its escapes decoded.
      const std::string target =
          (*href)[0] == '#' ? TargetKey(m_strCurFile, {}) + *href : TargetKey(*href, m_FolderParts, true);
      m_AnchorMap[position] = target;
      SetAttrValue(pDoc, pNode, "href", nullptr);
      SetAttrValue(pDoc, pNode, "filepos", kPlaceholder);
    }
  } else if (pNode->Is(TidyTag_IMG)) {
    ReplaceSrcByResource(pDoc, pNode, "recindex");
  } else if (pNode->Is(TidyTag_AUDIO) || pNode->Is(TidyTag_VIDEO)) {
    ReplaceSrcByResource(pDoc, pNode, "mediarecindex");
  }
  for (const char* name : {"class", "onclick", "onerror", "onchange"}) SetAttrValue(pDoc, pNode, name, nullptr);

  std::optional<std::string> id = GetAttrValue(pNode, "id");
  if (!id && pNode->Is(TidyTag_A)) id = GetAttrValue(pNode, "name");
  // If an id occurs twice in a file, the later position replaces the earlier one.
  if (id && !id->empty()) m_PosByName[TargetKey(m_strCurFile, {}) + "#" + *id] = position;
}

// Walks the tree below pTop with an explicit stack instead of recursion and writes to m_strPart.
// The tags of pTop itself are not written, and a null document or node writes nothing.
void CEbookPrc::ParseHtmlContent_Output(HtmlDoc* pDoc, HtmlNode* pTop) {
  if (!pDoc || !pTop) return;
  // Open elements: the node and whether its tags are written.
  struct Open {
    HtmlNode* node;
    bool written;
  };
  std::vector<Open> open;
  HtmlNode* n = pTop->FirstChild();
  while (n) {
    if (n->IsElement()) {
      // Scripts go with their content; elements below the depth limit are dropped.
      if (!n->Is(TidyTag_SCRIPT) && open.size() < static_cast<size_t>(CHtmlParse::kMaxWalkDepth)) {
        // An unwrapped element loses its tags and skips PrepareOutputElement, so its id is not
        // recorded, but its children are still written.
        const bool written = !IsUnwrappedTag(n->TagId());
        const bool selfClosing = IsSelfClosingTag(n->TagId());
        if (written) {
          PrepareOutputElement(pDoc, n);
          WriteStartTag(n, selfClosing, m_strPart);
        }
        // Children of a self-closing element are not visited. The others stay on the stack until
        // their last child is done, which is when their end tag is due.
        if (n->FirstChild() && !selfClosing) {
          open.push_back({n, written});
          n = n->FirstChild();
          continue;
        }
        if (written) WriteEndTag(n, selfClosing, m_strPart);
      }
    } else if (!n->HasName()) {
      WriteText(pDoc, n, m_strPart);
    }
    // Moves to the next sibling, or closes parents until one has a sibling. After x in
    // "<p><b>x</b></p>" it writes </b>, then </p>. An empty stack means the walk is back at pTop's
    // children, so it never reaches pTop's siblings.
    while (n) {
      if (n->Next()) {
        n = n->Next();
        break;
      }
      if (open.empty()) {
        n = nullptr;
        break;
      }
      const Open done = open.back();
      open.pop_back();
      if (done.written) WriteEndTag(done.node, false, m_strPart);
      n = done.node;
    }
  }
  m_nPartCounter = 0;
}

// Turns the table of contents into index entries. It needs the complete m_PosByName and the
// finished m_strOut, so it can run only after all files are written. Entries whose target has no
// position are dropped.
void CEbookPrc::GetNcxList(std::vector<NcxIndexEntry>* pEntries) {
  pEntries->clear();
  if (!m_pHeader) return;
  const std::vector<TocEntry>& toc = m_pHeader->m_MetaData.m_NvPointList;
  const int32_t count = static_cast<int32_t>(toc.size());

  // Position of every entry whose target was written (an unknown id falls back to its file).
  std::vector<int> position(toc.size(), -1);
  for (size_t i = 0; i < toc.size(); ++i) {
    const std::string key = TargetKey(toc[i].m_strHref, {});
    if (key.empty()) continue;
    auto found = m_PosByName.find(key);
    if (found == m_PosByName.end()) found = m_PosByName.find(key.substr(0, key.find('#')));
    if (found != m_PosByName.end()) position[i] = found->second;
  }
  // Each kept entry hangs below its nearest kept ancestor.
  std::vector<int32_t> parent(toc.size(), -1);
  std::vector<std::vector<int32_t>> children(toc.size());
  std::vector<int32_t> roots;
  for (int32_t i = 0; i < count; ++i) {
    if (position[i] < 0) continue;
    int32_t up = toc[i].m_nParent;
    // Climbs past dropped ancestors. The step count bounds the climb, since parent links may form
    // a circle that would otherwise never end.
    for (int32_t steps = 0; up >= 0 && up < count && up != i && steps < count; ++steps) {
      if (position[up] >= 0) break;
      up = toc[up].m_nParent;
    }
    if (up >= 0 && up < count && up != i && position[up] >= 0) {
      parent[i] = up;
      children[up].push_back(i);
    } else {
      roots.push_back(i);
    }
  }
  // Level by level, so that the children of every entry follow each other. A parent link that
  // leads in a circle leaves its entries out.
  std::vector<int32_t> order = roots;
  std::vector<int32_t> slot(toc.size(), -1);
  // The list grows while it is read, hence the index instead of an iterator. For A, A1, B, B1 with
  // A1 under A and B1 under B, the order becomes A, B, A1, B1.
  for (size_t k = 0; k < order.size(); ++k) {
    slot[order[k]] = static_cast<int32_t>(k);
    for (int32_t child : children[order[k]]) order.push_back(child);
  }

  char name[16];
  for (size_t k = 0; k < order.size(); ++k) {
    const int32_t i = order[k];
    NcxIndexEntry e;
    // The name is the slot number in upper-case hex: slot 10 is "A", slot 16 is "10".
    snprintf(name, sizeof name, "%X", static_cast<unsigned>(k));
    e.strName = name;
    e.nPos = position[i];
    // Parents come before their children in this order, so the parent's entry is already in
    // pEntries and its depth is final.
    e.nDepth = parent[i] < 0 ? 0 : pEntries->at(slot[parent[i]]).nDepth + 1;
    e.nParent = parent[i] < 0 ? -1 : slot[parent[i]];
    if (!children[i].empty()) {
      // Siblings sit in consecutive slots, so the first and last child describe the whole range.
      e.nFirstChild = slot[children[i].front()];
      e.nLastChild = slot[children[i].back()];
    }
    e.strLabel = toc[i].m_strLabel;
    e.strExtra = toc[i].m_strHref;
    pEntries->push_back(std::move(e));
  }

  // Length: up to the next greater position of another entry, or the end of the text.
  std::vector<int> sorted;
  for (const NcxIndexEntry& e : *pEntries) sorted.push_back(e.nPos);
  std::sort(sorted.begin(), sorted.end());
  for (NcxIndexEntry& e : *pEntries) {
    // upper_bound skips equal positions, so entries sharing a target get the same length instead
    // of zero. Positions 100, 100 and 250 in a text of 900 bytes give 150, 150 and 650.
    const auto next = std::upper_bound(sorted.begin(), sorted.end(), e.nPos);
    const int end = next == sorted.end() ? static_cast<int>(m_strOut.size()) : *next;
    e.nLength = std::max(0, end - e.nPos);
  }
}

// Fills in the placeholders once every target position is known. A link whose target was not
// recorded keeps its placeholder.
void CEbookPrc::HandleALink() {
  static constexpr std::string_view kAttr = "filepos=\"";
  for (const auto& [position, target] : m_AnchorMap) {
    const auto found = m_PosByName.find(target);
    if (found == m_PosByName.end() || position < 0) continue;
    const size_t at = m_strOut.find(kAttr.data(), static_cast<size_t>(position), kAttr.size());
    if (at == std::string::npos) continue;
    char digits[16];
    snprintf(digits, sizeof digits, "%010d  ", found->second);
    // Overwrites from the opening to the closing quote with ten digits and two spaces:
    // filepos="0123456789" becomes filepos=0000001234 plus two spaces. The length must not change,
    // or every recorded position behind it would be wrong.
    m_strOut.replace(at + kAttr.size() - 1, 12, digits, 12);
  }
}

// Writes guide and files into m_strOut while collecting positions, then derives the contents index
// and patches the links. Returns the first error from the parser, the size check or the index
// writer.
int32_t CEbookPrc::ParseText() {
  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::ParseText IN");
  m_AnchorMap.clear();
  m_PosByName.clear();
  ReserveTextRoom(PageFileBytes());
  m_strOut = "<html>";
  WriteGuide();
  m_strOut += "<body>";

  CHtmlParse parser;
  parser.m_pLogger = m_pLogger;
  parser.m_pParse = m_pParse;
  int index = 0;
  std::string name = m_FileList.empty() ? std::string() : m_FileList.front().m_strName;
  bool more = !m_FileList.empty();
  while (more) {
    m_strCurFile = name;
    std::string path;
    std::string html;
    if (ConfinedJoin(m_strContentDir, name, &path)) html = ReadWholeFile(path);
    // An unreadable, empty or refused file is logged and skipped. It gets no position, so contents
    // entries pointing to it are dropped later.
    if (html.empty()) {
      VEXON_LOG_ERROR(m_pLogger, "CEbookPrc ReadFile error 1!");
      VEXON_LOG_ERROR(m_pLogger, "%s", path.empty() ? name.c_str() : path.c_str());
      VEXON_LOG_ERROR(m_pLogger, "CEbookPrc ReadFile error 2!");
    } else {
      VEXON_LOG_INFO(m_pLogger, "HtmlParse Init IN");
      parser.m_strFileName = name;
      const int32_t rc = parser.Init(html, false, true);
      VEXON_LOG_INFO(m_pLogger, "HtmlParse Init OUT");
      if (rc != kResultOk) {
        VEXON_LOG_INFO(m_pLogger, "CEbookPrc::ParseText END");
        return rc;
      }
      // Frees the source text before the output for this file is built, to keep peak memory down.
      std::string().swap(html);
      FolderOf(name, &m_FolderParts);
      m_nPartCounter = 0;
      // Must be empty before the walk, because recorded positions include its size.
      m_strPart.clear();
      VEXON_LOG_INFO(m_pLogger, "ParseHtmlContent_Output IN");
      HtmlDoc* doc = parser.GetTidyDoc();
      // Without a body the walk writes nothing, but the file still gets a position and a page
      // break.
      ParseHtmlContent_Output(doc, doc ? doc->FindSection(TidyTag_BODY) : nullptr);
      VEXON_LOG_INFO(m_pLogger, "ParseHtmlContent_Output OUT");
      parser.ReleaseTidyDoc();
      // Taken before the part is appended, so a link to the file without a fragment lands on its
      // first byte.
      m_PosByName[TargetKey(name, {})] = static_cast<int>(m_strOut.size());
      m_strOut += m_strPart;
      m_strOut += kPageBreak;
      std::string().swap(m_strPart);
      // A text past what the records of one file can hold cannot be written (and its positions
      // would pass the range of the filepos numbers).
      if (m_strOut.size() > kMaxTextBytes) {
        VEXON_LOG_ERROR(m_pLogger, "CEbookPrc::ParseText text of %zu bytes is too large", m_strOut.size());
        return kErrMobiTooLarge;
      }
    }
    more = NextFile(&index, &name);
  }
  VEXON_LOG_INFO(m_pLogger, "ParseHtmlContent END");
  // Comes before GetNcxList, which uses the size of m_strOut as the end of the last entry.
  m_strOut += "</body></html>";

  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::ParseText GetNcxList");
  std::vector<NcxIndexEntry> ncx;
  GetNcxList(&ncx);
  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::ParseText HandleALink");
  HandleALink();
  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::ParseText MakeNcxIndex");
  if (!ncx.empty() && m_pHeader) {
    CNcxIndexMobi index;
    index.SetLogger(m_pLogger);
    const int32_t rc = index.MakeNcxRecordsMobi(&ncx);
    if (rc != kResultOk) return rc;
    char recordName[24];
    int number = 0;
    for (const std::string& record : index.Records()) {
      snprintf(recordName, sizeof recordName, "INDX%d", number++);
      AddIndexRecord(*m_pHeader, recordName, record);
    }
    // Set only after the index records were built and added; without contents entries the field
    // stays as it was.
    m_Layout.nNcxIndex = 0;
  }
  VEXON_LOG_INFO(m_pLogger, "CEbookPrc::ParseText END");
  return kResultOk;
}

}  // namespace vexon
