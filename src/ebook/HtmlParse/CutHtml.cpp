#include "ebook/HtmlParse/CutHtml.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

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
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/HtmlParse/HtmlToc.h"
#include "ebook/HtmlParse/Utf8Cut.h"

namespace vexon {

namespace {

constexpr int kMaxCutDepth = 3000;
constexpr size_t kPieceSize = 51200;

size_t SerializedSize(const HtmlDoc* doc, HtmlNode* node) {
  std::string out;
  SerializeNode(doc, node, out);
  return out.size();
}

// One part of a cut file: the start tags of the body elements it lies in, their end tags, and its
// nodes (elements and the texts between them) in document order.
struct PartPlan {
  std::string open;
  std::string close;
  std::vector<HtmlNode*> items;
};

// Lays the body's content out into parts.
class BodyCutter {
 public:
  // Serialised sizes of every node below top, worked out once, children before parents, so that
  // deep documents cost linear time.
  BodyCutter(const HtmlDoc* doc, size_t limit, HtmlNode* top) : m_pDoc(doc), m_nLimit(limit) {
    std::vector<HtmlNode*> order;
    for (HtmlNode* n = top->FirstChild(); n; n = NextInTree(n, top)) order.push_back(n);
    std::string scratch;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      HtmlNode* n = *it;
      scratch.clear();
      if (n->IsElement()) {
        bool selfClosing = IsSelfClosingTag(n->TagId());
        WriteStartTag(n, selfClosing, scratch, false);
        WriteEndTag(n, selfClosing, scratch, false);
        size_t total = scratch.size();
        for (HtmlNode* c = n->FirstChild(); c; c = c->Next()) total += Size(c);
        m_Sizes[n] = total;
      } else {
        WriteText(m_pDoc, n, scratch);
        m_Sizes[n] = scratch.size();
      }
    }
  }

  size_t Size(HtmlNode* n) {
    auto it = m_Sizes.find(n);
    return it == m_Sizes.end() ? SerializedSize(m_pDoc, n) : it->second;
  }

  void Lay(HtmlNode* parent, const std::string& open, const std::string& close, int depth,
           std::vector<HtmlNode*> pending) {
    size_t pendingSize = 0;
    for (HtmlNode* n : pending) pendingSize += Size(n);
    for (HtmlNode* child = parent->FirstChild(); child; child = child->Next()) {
      if (!child->IsElement()) {
        if (child->Type() == HtmlNodeType::Text || child->Type() == HtmlNodeType::CData) {
          pending.push_back(child);
          pendingSize += Size(child);
        }
        continue;
      }
      size_t d = Size(child) + pendingSize;
      if (d > m_nLimit && child->FirstChild() && !IsSelfClosingTag(child->TagId()) && depth < kMaxCutDepth) {
        Close();
        if (std::optional<std::string> id = GetAttrValue(child, "id")) m_Ids.emplace(*id, static_cast<int>(m_Parts.size()));
        std::string o = open, c;
        WriteStartTag(child, false, o, false);
        WriteEndTag(child, false, c, false);
        Lay(child, o, c + close, depth + 1, std::move(pending));
        pending.clear();
        pendingSize = 0;
        continue;
      }
      if (!m_Cur.items.empty() && m_Cur.open != open) Close();
      if (m_Cur.items.empty()) {
        m_Cur.open = open;
        m_Cur.close = close;
      }
      m_Cur.items.insert(m_Cur.items.end(), pending.begin(), pending.end());
      m_Cur.items.push_back(child);
      m_nCurSize += d;
      pending.clear();
      pendingSize = 0;
      HtmlNode* next = child->Next();
      if (!next || m_nCurSize + Size(next) >= m_nLimit) Close();
    }
    if (pending.empty()) return;
    // Text after the last element of a level travels with the part before it.
    if (!m_Cur.items.empty() && m_Cur.open == open) {
      m_Cur.items.insert(m_Cur.items.end(), pending.begin(), pending.end());
    } else if (m_Cur.items.empty() && !m_Parts.empty() && m_Parts.back().open == open) {
      m_Parts.back().items.insert(m_Parts.back().items.end(), pending.begin(), pending.end());
    } else {
      Close();
      m_Cur.open = open;
      m_Cur.close = close;
      m_Cur.items = pending;
      Close();
    }
  }

  void Close() {
    if (!m_Cur.items.empty()) m_Parts.push_back(std::move(m_Cur));
    m_Cur = PartPlan();
    m_nCurSize = 0;
  }

  // Every id inside a part maps to that part (the first one wins).
  void RecordIds() {
    for (size_t p = 0; p < m_Parts.size(); ++p) {
      for (HtmlNode* item : m_Parts[p].items) {
        for (HtmlNode* n = item; n; n = NextInTree(n, item)) {
          if (!n->IsElement()) continue;
          if (std::optional<std::string> id = GetAttrValue(n, "id")) m_Ids.emplace(*id, static_cast<int>(p));
        }
      }
    }
  }

  std::vector<PartPlan> m_Parts;
  std::map<std::string, int> m_Ids;

 private:
  const HtmlDoc* m_pDoc;
  size_t m_nLimit;
  std::unordered_map<const HtmlNode*, size_t> m_Sizes;
  PartPlan m_Cur;
  size_t m_nCurSize = 0;
};

// Everything of the document before the body's content, and the body element; null body when the
// document has none.
HtmlNode* SplitHead(HtmlDoc* doc, std::string* head) {
  HtmlNode* body = doc->FindSection(TidyTag_BODY);
  if (!body) return nullptr;
  for (HtmlNode* n = doc->Root()->FirstChild(); n; n = n->Next()) {
    if (n->Type() == HtmlNodeType::DocType) {
      WriteDoctype(n, *head);
    } else if (n->Is(TidyTag_HTML)) {
      WriteStartTag(n, false, *head, false);
      for (HtmlNode* c = n->FirstChild(); c; c = c->Next())
        if (c->IsElement() && c != body) SerializeNode(doc, c, *head);
      WriteStartTag(body, false, *head, false);
    }
  }
  return body;
}

struct ParsedFile {
  CHtmlParse parse;
  std::string head;
  HtmlNode* body = nullptr;
  BodyCutter* cutter = nullptr;
};

std::string SplitBaseOf(const std::string& name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? name : name.substr(0, dot);
}

// Splits an href at its last '#'.
void SplitHref(const std::string& href, std::string* file, std::string* id, bool* hasHash) {
  size_t hash = href.rfind('#');
  *hasHash = hash != std::string::npos;
  *file = *hasHash ? href.substr(0, hash) : href;
  *id = *hasHash ? href.substr(hash + 1) : std::string();
}

// The new href of a link in file `name` (a list name), or none when it stays.
std::optional<std::string> RewriteLink(const std::string& name, const std::string& href,
                                       const CCutHtml::CutTable& table) {
  std::string file, id;
  bool hasHash = false;
  SplitHref(href, &file, &id, &hasHash);
  if (file.find(':') != std::string::npos) return std::nullopt;  // another scheme (http:, mailto:, ...)
  std::string target, prefix;
  if (file.empty() || NameEqualsNoCase(file, name)) {
    target = name;
  } else {
    std::string dir = GetDirectoryPart(name);
    if (!ConfineRelative(dir + UrlDecode(file), &target)) return std::nullopt;
    prefix = GetDirectoryPart(file);
  }
  auto it = table.find(target);
  if (it == table.end() || it->second.m_nParts == 0) return std::nullopt;
  const CCutHtml::CutFileRecord& r = it->second;
  std::string part = r.PartName(r.FindPartIndex(id));
  size_t slash = part.rfind('/');
  std::string out = prefix + (slash == std::string::npos ? part : part.substr(slash + 1));
  if (!id.empty()) out += "#" + id;
  return out;
}

// Redirects an href relative to the content folder (table of contents, guide).
void RedirectBookHref(std::string& href, const CCutHtml::CutTable& table) {
  std::string file, id;
  bool hasHash = false;
  SplitHref(href, &file, &id, &hasHash);
  std::string key;
  if (!ConfineRelative(file, &key)) return;
  auto it = table.find(key);
  if (it == table.end() || it->second.m_nParts == 0) return;
  href = it->second.PartName(it->second.FindPartIndex(id));
  if (!id.empty()) href += "#" + id;
}

bool IsHeading(const HtmlNode* n) {
  return n->Is(TidyTag_H1) || n->Is(TidyTag_H2) || n->Is(TidyTag_H3) || n->Is(TidyTag_H4) || n->Is(TidyTag_H5) ||
         n->Is(TidyTag_H6);
}

// Headings without an id get one ("e", the DOS date and time words, ".", a running number), so that
// a table of contents made from the parts can point at them; headings of a piece's size or more stay
// without one.
void GiveHeadingsIds(HtmlDoc* doc, HtmlNode* top) {
  uint16_t date = 0, time = 0;
  GetDosDateTime(&date, &time);
  int count = 0;
  for (HtmlNode* n = top->FirstChild(); n; n = NextInTree(n, top)) {
    if (!IsHeading(n) || GetAttrValue(n, "id")) continue;
    if (SerializedSize(doc, n) >= kPieceSize) continue;
    const std::string id = "e" + std::to_string(date) + std::to_string(time) + "." + std::to_string(++count);
    SetAttrValue(doc, n, "id", id.c_str());
  }
}

// A node of a part: a text longer than a piece is written in pieces, every further piece in a p
// element of its own (not inside script, style, title, pre or textarea, whose text must stay whole).
void SerializePartNode(const HtmlDoc* doc, HtmlNode* node, std::string& out) {
  if (!node->IsElement()) {
    const HtmlNode* parent = node->Parent();
    const bool keepWhole = !parent || parent->Is(TidyTag_SCRIPT) || parent->Is(TidyTag_STYLE) ||
                           parent->Is(TidyTag_TITLE) || IsInsidePreformatted(node) ||
                           (parent->IsElement() && IsPreformattedTag(parent->TagId()));
    if (node->Type() != HtmlNodeType::Text || node->Text().size() <= kPieceSize || keepWhole) {
      SerializeNode(doc, node, out);
      return;
    }
    const std::string& text = node->Text();
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
      int len = static_cast<int>(std::min(kPieceSize, text.size() - pos));
      if (pos + static_cast<size_t>(len) < text.size()) {
        const int safe = Utf8SafeCut(reinterpret_cast<const unsigned char*>(text.data() + pos), len);
        if (safe > 0) len = safe;
      }
      if (!first) out += "<p>";
      AppendEscapedText(out, text.substr(pos, static_cast<size_t>(len)));
      if (!first) out += "</p>";
      first = false;
      pos += static_cast<size_t>(len);
    }
    return;
  }
  // Elements: their own long texts are pieced the same way.
  bool hasLong = false;
  for (HtmlNode* n = node->FirstChild(); n && !hasLong; n = NextInTree(n, node))
    hasLong = n->Type() == HtmlNodeType::Text && n->Text().size() > kPieceSize;
  if (!hasLong) {
    SerializeNode(doc, node, out);
    return;
  }
  const bool selfClosing = IsSelfClosingTag(node->TagId());
  WriteStartTag(node, selfClosing, out);
  for (HtmlNode* c = node->FirstChild(); c; c = c->Next()) SerializePartNode(doc, c, out);
  WriteEndTag(node, selfClosing, out);
}

}  // namespace

std::string CCutHtml::CutFileRecord::PartName(int n) const {
  return m_strSplitBase + "-split-" + std::to_string(n) + m_strSplitExt;
}

int CCutHtml::CutFileRecord::FindPartIndex(const std::string& id) const {
  if (id.empty()) return 0;
  auto it = m_IdParts.find(id);
  if (it == m_IdParts.end()) return 0;
  return it->second < m_nParts ? it->second : m_nParts - 1;
}

void CCutHtml::SetCutSize(int32_t value) { m_nCutSize = value >= 51200 && value <= 819200 ? value : 256000; }

int32_t CCutHtml::CutHtmlFiles(const std::string& workDir, CMetaData* book) {
  if (m_nCutSize <= 0) SetCutSize(0);
  const std::string content = book->GetContentDirectory(workDir);
  CutTable table;

  // First pass: where every file would be cut and which part holds each id.
  for (const std::string& listed : book->m_HtmlList) {
    std::string name;
    if (!ConfineRelative(listed, &name) || table.count(name)) continue;
    CHtmlParse parse;
    parse.m_pLogger = m_pLogger;
    parse.m_pParse = m_pParse;
    parse.m_strFileName = name;
    if (parse.Init(ReadWholeFile(PathJoin(content, name)), false, true) != 0) {
      VEXON_LOG_ERROR(m_pLogger, "CutHtmlFiles: cannot parse %s", name.c_str());
      return kErrHtmlParseInit;
    }
    CutFileRecord record;
    record.m_strSplitBase = SplitBaseOf(name);
    record.m_strSplitExt = name.substr(record.m_strSplitBase.size());
    std::string head;
    HtmlNode* body = SplitHead(parse.GetTidyDoc(), &head);
    if (body && SerializedSize(parse.GetTidyDoc(), body) >= static_cast<size_t>(m_nCutSize)) {
      BodyCutter cutter(parse.GetTidyDoc(), static_cast<size_t>(m_nCutSize), body);
      cutter.Lay(body, std::string(), std::string(), 0, {});
      cutter.Close();
      cutter.RecordIds();
      if (cutter.m_Parts.size() > 1) {
        record.m_nParts = static_cast<int>(cutter.m_Parts.size());
        record.m_IdParts = std::move(cutter.m_Ids);
        m_bCut = true;
      }
    }
    table.emplace(name, std::move(record));
  }
  if (!m_bCut) return 0;

  // Second pass: links redirected in every file, cut files written as their parts.
  for (const auto& entry : table) {
    const std::string& name = entry.first;
    const CutFileRecord& record = entry.second;
    CHtmlParse parse;
    parse.m_pLogger = m_pLogger;
    parse.m_pParse = m_pParse;
    parse.m_strFileName = name;
    if (parse.Init(ReadWholeFile(PathJoin(content, name)), false, true) != 0) return kErrHtmlParseInit;
    HtmlDoc* doc = parse.GetTidyDoc();
    // The parts are laid out before any link changes, so that they are the ones the first pass saw.
    std::string head;
    HtmlNode* body = SplitHead(doc, &head);
    std::unique_ptr<BodyCutter> cutter;
    if (record.m_nParts > 0 && body) {
      cutter = std::make_unique<BodyCutter>(doc, static_cast<size_t>(m_nCutSize), body);
      cutter->Lay(body, std::string(), std::string(), 0, {});
      cutter->Close();
    }
    bool changed = false;
    for (HtmlNode* n = doc->Root()->FirstChild(); n; n = NextInTree(n, doc->Root())) {
      if (!n->Is(TidyTag_A)) continue;
      std::optional<std::string> href = GetAttrValue(n, "href");
      if (!href) continue;
      std::optional<std::string> to = RewriteLink(name, *href, table);
      if (!to) continue;
      for (HtmlAttr& a : n->Attrs())
        if (NameEqualsNoCase(a.name, "href")) a.value = *to;
      changed = true;
    }
    if (!cutter) {
      if (changed) {
        std::string out;
        SerializeChildren(doc, doc->Root(), out);
        const int32_t rc = WriteStringToFile(PathJoin(content, name), out);
        if (rc != 0) {
          VEXON_LOG_ERROR(m_pLogger, "CutHtmlFiles: %s not written", name.c_str());
          return rc;
        }
      }
      continue;
    }
    GiveHeadingsIds(doc, body);
    for (size_t p = 0; p < cutter->m_Parts.size(); ++p) {
      const PartPlan& part = cutter->m_Parts[p];
      std::string text = head + part.open;
      for (HtmlNode* item : part.items) SerializePartNode(doc, item, text);
      text += part.close + "</body>\r\n</html>";
      const std::string partName = record.PartName(static_cast<int>(p));
      const int32_t rc = WriteStringToFile(PathJoin(content, partName), text);
      if (rc != 0) {
        VEXON_LOG_ERROR(m_pLogger, "CutHtmlFiles: part %s not written", partName.c_str());
        return rc;
      }
    }
  }

  // The book lists the parts in place of each cut file; titles follow their files.
  std::vector<std::string> html, titles;
  std::set<std::string> replaced;  // a cut file listed twice is replaced once
  bool haveTitles = book->m_TitleList.size() == book->m_HtmlList.size();
  for (size_t i = 0; i < book->m_HtmlList.size(); ++i) {
    const std::string& listed = book->m_HtmlList[i];
    std::string name;
    auto it = ConfineRelative(listed, &name) ? table.find(name) : table.end();
    int parts = it == table.end() ? 0 : it->second.m_nParts;
    if (parts == 0) {
      html.push_back(listed);
      if (haveTitles) titles.push_back(book->m_TitleList[i]);
      continue;
    }
    if (!replaced.insert(name).second) continue;
    for (int p = 0; p < parts; ++p) {
      html.push_back(it->second.PartName(p));
      if (haveTitles) titles.push_back(book->m_TitleList[i]);
    }
  }
  book->m_HtmlList.swap(html);
  if (haveTitles) book->m_TitleList.swap(titles);
  for (TocEntry& e : book->m_NvPointList) RedirectBookHref(e.m_strHref, table);
  for (GuideEntry& g : book->m_GuideList) RedirectBookHref(g.m_strHref, table);
  if (!book->m_NvPointList.empty()) return 0;

  // A book without a table of contents gets one from the headings of its files, parts included.
  CMetaData fresh;
  CHtmlToc toc;
  for (const std::string& listed : book->m_HtmlList) {
    std::string name;
    if (!ConfineRelative(listed, &name)) continue;
    CHtmlParse parse;
    parse.m_pLogger = m_pLogger;
    parse.m_pParse = m_pParse;
    parse.m_strFileName = name;
    if (parse.Init(ReadWholeFile(PathJoin(content, name)), false, true) != 0) return kErrHtmlParseInit;
    toc.ResetVisitCount(0);
    toc.BuildToc(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), listed, fresh);
  }
  fresh.CorrectNvPointOrder();
  book->m_NvPointList = std::move(fresh.m_NvPointList);
  return 0;
}

}  // namespace vexon
