// The engine's own HTML document tree. CHtmlParse fills it from the parse and clean-up that HTML Tidy
// does, then releases Tidy's document; everything that walks, edits or writes a document works on
// this tree. Nodes live in an arena owned by the document, so freeing a tree of any depth needs no
// recursion and node pointers stay valid until the document is destroyed (unlinked nodes included).
#pragma once

#include <tidy/tidyenum.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexon {

// Kinds of nodes, after Tidy's node types (start and start-end tags are both elements).
enum class HtmlNodeType {
  Root,
  DocType,
  Comment,
  ProcIns,
  Text,
  Element,
  CData,
  Section,
  Asp,
  Jste,
  Php,
  XmlDecl,
};

struct HtmlAttr {
  std::string name;
  std::string value;     // decoded text (entities already turned into characters)
  bool hasValue = false;  // false for a bare attribute such as <td nowrap>
};

class HtmlDoc;

class HtmlNode {
 public:
  HtmlNodeType Type() const { return m_nType; }
  bool IsElement() const { return m_nType == HtmlNodeType::Element; }
  // Elements and document type nodes have a name; text, comments and the like do not.
  bool HasName() const { return !m_strName.empty(); }
  const std::string& Name() const { return m_strName; }
  // Tidy's tag id of an element (TidyTag_UNKNOWN for elements Tidy does not know and non-elements).
  TidyTagId TagId() const { return m_nTagId; }
  bool Is(TidyTagId id) const { return m_nType == HtmlNodeType::Element && m_nTagId == id; }

  // Stored text of a nameless node: decoded characters (UTF-8), exactly as the document shows them.
  const std::string& Text() const { return m_strText; }
  void SetText(std::string text) { m_strText = std::move(text); }
  // Renames in place (document type names are lower-cased by the writer); the tag id stays.
  void SetName(std::string name) { m_strName = std::move(name); }

  HtmlNode* Parent() const { return m_pParent; }
  HtmlNode* FirstChild() const { return m_pFirstChild; }
  HtmlNode* LastChild() const { return m_pLastChild; }
  HtmlNode* Next() const { return m_pNext; }
  HtmlNode* Prev() const { return m_pPrev; }

  std::vector<HtmlAttr>& Attrs() { return m_Attrs; }
  const std::vector<HtmlAttr>& Attrs() const { return m_Attrs; }

 private:
  friend class HtmlDoc;
  HtmlNodeType m_nType = HtmlNodeType::Text;
  TidyTagId m_nTagId = TidyTag_UNKNOWN;
  std::string m_strName;
  std::string m_strText;
  std::vector<HtmlAttr> m_Attrs;
  HtmlNode* m_pParent = nullptr;
  HtmlNode* m_pFirstChild = nullptr;
  HtmlNode* m_pLastChild = nullptr;
  HtmlNode* m_pNext = nullptr;
  HtmlNode* m_pPrev = nullptr;
};

class HtmlDoc {
 public:
  HtmlDoc();
  HtmlDoc(const HtmlDoc&) = delete;
  HtmlDoc& operator=(const HtmlDoc&) = delete;

  HtmlNode* Root() { return m_pRoot; }
  const HtmlNode* Root() const { return m_pRoot; }

  // New detached nodes, owned by this document.
  HtmlNode* NewElement(std::string_view name, TidyTagId tagId);
  HtmlNode* NewText(std::string_view text);
  HtmlNode* NewNode(HtmlNodeType type, std::string_view name, TidyTagId tagId, std::string_view text);

  // Links a detached node (or subtree) as the last child of parent / before ref. A node that is still
  // linked somewhere is unlinked first.
  void AppendChild(HtmlNode* parent, HtmlNode* child);
  void InsertBefore(HtmlNode* ref, HtmlNode* child);
  // Takes a node and its subtree out of the tree; it stays owned by the document.
  void Unlink(HtmlNode* node);

  // First element child of the html element with this tag id (head, body), or null.
  HtmlNode* FindSection(TidyTagId id);

  size_t NodeCount() const { return m_nCount; }

 private:
  // Nodes in blocks that never move, each twice as large as the one before (up to a bound).
  std::vector<std::unique_ptr<HtmlNode[]>> m_Blocks;
  size_t m_nBlockSize = 0;  // nodes in the last block
  size_t m_nUsed = 0;       // nodes taken from the last block
  size_t m_nCount = 0;
  HtmlNode* m_pRoot = nullptr;
};

// Next node of a pre-order walk of the subtree below top (top itself excluded), or null at its end.
// Iterative: safe at any depth. When skipChildren is set the walk does not enter node's children.
HtmlNode* NextInTree(HtmlNode* node, const HtmlNode* top, bool skipChildren = false);

}  // namespace vexon
