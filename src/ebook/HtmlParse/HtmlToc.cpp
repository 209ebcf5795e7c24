/*
 * Walks a document in reading order and turns its headings into a flat list of entries, linked
 * into a tree by list indexes. BuildToc descends and AddHeading appends, finding the parent among
 * the heading levels still open. An entry's number doubles as its index in book.m_NvPointList, so
 * m_nTocCount has to equal the size of that list when a walk starts.
 */
#include "ebook/HtmlParse/HtmlToc.h"

#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlEntities.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

namespace vexon {

namespace {

int HeadingLevel(const HtmlNode* node) {
  if (!node->IsElement()) return 0;
  switch (node->TagId()) {
    case TidyTag_H1: return 1;
    case TidyTag_H2: return 2;
    case TidyTag_H3: return 3;
    case TidyTag_H4: return 4;
    case TidyTag_H5: return 5;
    case TidyTag_H6: return 6;
    default: return 0;
  }
}

}  // namespace

CHtmlToc::CHtmlToc() {
  for (int i = 0; i < 6; ++i) {
    m_bLevelOpen[i] = false;
    m_nLevelLastIndex[i] = -1;
  }
}

// k is 1 to 6. The level counts the open headings above, not k - 1: in the run h1, h3, h2 the h3
// gets level 1 under the h1, then the h2 closes the h3 and gets level 1 under the h1 too.
void CHtmlToc::AddHeading(const HtmlDoc* doc, const HtmlNode* heading, int k, const std::string& prefix,
                          CMetaData& book) {
  for (int i = k - 1; i < 6; ++i) m_bLevelOpen[i] = false;

  std::string label;
  GetHeadingText(doc, heading, label);
  // Pieces are joined by a blank; white space of the document around them folds into that blank.
  std::string folded;
  for (char c : label) {
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (space) {
      if (!folded.empty() && folded.back() != ' ') folded += ' ';
    } else {
      folded += c;
    }
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  label.swap(folded);
  // Entities are handled after the folding, which thus sees only white space that stands in the
  // text as such.
  UnescapeEntities(label);
  NormalizeEntities(label, false);

  std::optional<std::string> id = GetAttrValue(heading, "id");
  m_TocWork = TocEntry();
  // A heading without an id (a very large one) points at its document.
  m_TocWork.m_strHref = id ? prefix + "#" + *id : prefix;
  m_TocWork.m_nNumber = m_nTocCount;
  m_TocWork.m_strPlayOrder = std::to_string(m_nTocCount);
  m_TocWork.m_strLabel = label;
  m_TocWork.m_nFirstChild = -1;
  m_TocWork.m_nLastChild = -1;
  m_TocWork.m_nParent = -1;

  int level = 0;
  int parentLevel = -1;
  for (int i = 0; i < k - 1; ++i) {
    if (m_bLevelOpen[i]) {
      ++level;
      parentLevel = i;
    }
  }
  m_TocWork.m_nLevel = level;
  if (parentLevel >= 0) {
    const int parent = m_nLevelLastIndex[parentLevel];
    m_TocWork.m_nParent = parent;
    if (parent >= 0 && static_cast<size_t>(parent) < book.m_NvPointList.size()) {
      TocEntry& p = book.m_NvPointList[parent];
      // The first child is set once and the last moves on. Numbers between them can belong to
      // grandchildren: h1, h2, h3, h2 gives the h1 the range 1 to 3, with the h3 as 2.
      if (p.m_nFirstChild == -1) p.m_nFirstChild = m_nTocCount;
      p.m_nLastChild = m_nTocCount;
    }
  }
  m_nLevelLastIndex[k - 1] = m_nTocCount;
  m_bLevelOpen[k - 1] = true;
  book.m_NvPointList.push_back(m_TocWork);
  ++m_nTocCount;
}

void CHtmlToc::BuildToc(const HtmlDoc* doc, const HtmlNode* node, const std::string& base, CMetaData& book) {
  if (!node) return;
  if (++m_nDepth > CHtmlParse::kMaxWalkDepth) return;
  for (const HtmlNode* child = node->FirstChild(); child; child = child->Next()) {
    if (child->Type() == HtmlNodeType::DocType || child->Type() == HtmlNodeType::Comment) continue;
    const int k = HeadingLevel(child);
    if (k > 0) AddHeading(doc, child, k, base, book);
    BuildToc(doc, child, base, book);
    // Takes back the increment made by the call above, also when that call stopped at the depth
    // limit. The outermost call's own increment stays until ResetVisitCount sets the counter.
    --m_nDepth;
  }
}

// An index outside the list is ignored. Unlike first, last is stored even when it is -1, which
// clears it.
void SetTocChildRange(CMetaData& book, int index, int first, int last) {
  if (index < 0 || static_cast<size_t>(index) >= book.m_NvPointList.size()) return;
  TocEntry& e = book.m_NvPointList[index];
  if (first != -1) e.m_nFirstChild = first;
  e.m_nLastChild = last;
}

}  // namespace vexon
