#include "ebook/HtmlParse/HtmlDoc.h"

#include <algorithm>

namespace vexon {

HtmlDoc::HtmlDoc() {
  root_ = NewNode(HtmlNodeType::Root, "", TidyTag_UNKNOWN, "");
}

HtmlNode* HtmlDoc::NewNode(HtmlNodeType type, std::string_view name, TidyTagId tagId, std::string_view text) {
  if (used_ == blockSize_) {
    blockSize_ = blockSize_ == 0 ? 16 : std::min<size_t>(blockSize_ * 2, 4096);
    blocks_.push_back(std::make_unique<HtmlNode[]>(blockSize_));
    used_ = 0;
  }
  HtmlNode* node = &blocks_.back()[used_++];
  ++count_;
  node->type_ = type;
  node->name_.assign(name.data(), name.size());
  node->tagId_ = tagId;
  node->text_.assign(text.data(), text.size());
  return node;
}

HtmlNode* HtmlDoc::NewElement(std::string_view name, TidyTagId tagId) {
  return NewNode(HtmlNodeType::Element, name, tagId, std::string_view());
}

HtmlNode* HtmlDoc::NewText(std::string_view text) {
  return NewNode(HtmlNodeType::Text, std::string_view(), TidyTag_UNKNOWN, text);
}

void HtmlDoc::Unlink(HtmlNode* node) {
  if (!node || !node->parent_) return;
  HtmlNode* parent = node->parent_;
  if (node->prev_) node->prev_->next_ = node->next_;
  else parent->firstChild_ = node->next_;
  if (node->next_) node->next_->prev_ = node->prev_;
  else parent->lastChild_ = node->prev_;
  node->parent_ = node->prev_ = node->next_ = nullptr;
}

void HtmlDoc::AppendChild(HtmlNode* parent, HtmlNode* child) {
  if (!parent || !child || parent == child) return;
  Unlink(child);
  child->parent_ = parent;
  child->prev_ = parent->lastChild_;
  if (parent->lastChild_) parent->lastChild_->next_ = child;
  else parent->firstChild_ = child;
  parent->lastChild_ = child;
}

void HtmlDoc::InsertBefore(HtmlNode* ref, HtmlNode* child) {
  if (!ref || !child || ref == child || !ref->parent_) return;
  Unlink(child);
  HtmlNode* parent = ref->parent_;
  child->parent_ = parent;
  child->next_ = ref;
  child->prev_ = ref->prev_;
  if (ref->prev_) ref->prev_->next_ = child;
  else parent->firstChild_ = child;
  ref->prev_ = child;
}

HtmlNode* HtmlDoc::FindSection(TidyTagId id) {
  for (HtmlNode* top = root_->FirstChild(); top; top = top->Next()) {
    if (!top->Is(TidyTag_HTML)) continue;
    for (HtmlNode* c = top->FirstChild(); c; c = c->Next())
      if (c->Is(id)) return c;
  }
  return nullptr;
}

HtmlNode* NextInTree(HtmlNode* node, const HtmlNode* top, bool skipChildren) {
  if (!node) return nullptr;
  if (!skipChildren && node->FirstChild()) return node->FirstChild();
  while (node && node != top) {
    if (node->Next()) return node->Next();
    node = node->Parent();
  }
  return nullptr;
}

}  // namespace vexon
