/*
 * Builds and relinks the document tree. Nodes are carved from blocks held by the document and are
 * never handed back one by one, so unlinking only changes pointers. Both linking methods detach
 * the child first, then join it to its parent and siblings in both directions, which keeps the
 * first and last child pointers in step with the sibling chain.
 */
#include "ebook/HtmlParse/HtmlDoc.h"

#include <algorithm>

namespace vexon {

HtmlDoc::HtmlDoc() {
  m_pRoot = NewNode(HtmlNodeType::Root, "", TidyTag_UNKNOWN, "");
}

HtmlNode* HtmlDoc::NewNode(HtmlNodeType type, std::string_view name, TidyTagId tagId, std::string_view text) {
  // Also true for the very first node, as both counts start at 0. Blocks then hold 16, 32, 64 and
  // so on up to 4096 nodes, and a full block stays where it is.
  if (m_nUsed == m_nBlockSize) {
    m_nBlockSize = m_nBlockSize == 0 ? 16 : std::min<size_t>(m_nBlockSize * 2, 4096);
    m_Blocks.push_back(std::make_unique<HtmlNode[]>(m_nBlockSize));
    m_nUsed = 0;
  }
  HtmlNode* node = &m_Blocks.back()[m_nUsed++];
  ++m_nCount;
  node->m_nType = type;
  node->m_strName.assign(name.data(), name.size());
  node->m_nTagId = tagId;
  node->m_strText.assign(text.data(), text.size());
  return node;
}

HtmlNode* HtmlDoc::NewElement(std::string_view name, TidyTagId tagId) {
  return NewNode(HtmlNodeType::Element, name, tagId, std::string_view());
}

HtmlNode* HtmlDoc::NewText(std::string_view text) {
  return NewNode(HtmlNodeType::Text, std::string_view(), TidyTag_UNKNOWN, text);
}

void HtmlDoc::Unlink(HtmlNode* node) {
  if (!node || !node->m_pParent) return;
  HtmlNode* parent = node->m_pParent;
  // Without a previous sibling the node was the first child, so the parent's pointer moves
  // instead.
  if (node->m_pPrev) node->m_pPrev->m_pNext = node->m_pNext;
  else parent->m_pFirstChild = node->m_pNext;
  if (node->m_pNext) node->m_pNext->m_pPrev = node->m_pPrev;
  else parent->m_pLastChild = node->m_pPrev;
  node->m_pParent = node->m_pPrev = node->m_pNext = nullptr;
}

void HtmlDoc::AppendChild(HtmlNode* parent, HtmlNode* child) {
  if (!parent || !child || parent == child) return;
  Unlink(child);
  child->m_pParent = parent;
  child->m_pPrev = parent->m_pLastChild;
  if (parent->m_pLastChild) parent->m_pLastChild->m_pNext = child;
  else parent->m_pFirstChild = child;
  parent->m_pLastChild = child;
}

void HtmlDoc::InsertBefore(HtmlNode* ref, HtmlNode* child) {
  if (!ref || !child || ref == child || !ref->m_pParent) return;
  // Must come before ref's previous sibling is read: if child already stands right before ref,
  // that pointer would be child itself.
  Unlink(child);
  HtmlNode* parent = ref->m_pParent;
  child->m_pParent = parent;
  child->m_pNext = ref;
  child->m_pPrev = ref->m_pPrev;
  if (ref->m_pPrev) ref->m_pPrev->m_pNext = child;
  else parent->m_pFirstChild = child;
  ref->m_pPrev = child;
}

HtmlNode* HtmlDoc::FindSection(TidyTagId id) {
  for (HtmlNode* top = m_pRoot->FirstChild(); top; top = top->Next()) {
    if (!top->Is(TidyTag_HTML)) continue;
    for (HtmlNode* c = top->FirstChild(); c; c = c->Next())
      if (c->Is(id)) return c;
  }
  return nullptr;
}

HtmlNode* NextInTree(HtmlNode* node, const HtmlNode* top, bool skipChildren) {
  if (!node) return nullptr;
  if (!skipChildren && node->FirstChild()) return node->FirstChild();
  // Climbs until an ancestor has a next sibling; stopping at top keeps the walk from leaving the
  // subtree.
  while (node && node != top) {
    if (node->Next()) return node->Next();
    node = node->Parent();
  }
  return nullptr;
}

}  // namespace vexon
