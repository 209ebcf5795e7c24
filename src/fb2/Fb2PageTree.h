// CFb2PageTree: the tree the HTML library gives for the page CEbookFb2 writes, built alongside the
// page from the book's own elements, so that the writers need not parse the page again.
//
// The reader calls one method for each piece it writes into the page, in the page's order. The tree
// is the parse's only for the pieces modelled here: a piece whose parse depends on rules not modelled
// (markup the library would move or repair, white space at the edge of an inline element, characters
// it reads in a way of its own, attributes it adds or rewrites) makes the page's tree unknown, and the
// page is then parsed as usual.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TiXmlElement;
class TiXmlNode;

namespace vexon {

class HtmlDoc;
class HtmlNode;

class CFb2PageTree {
 public:
  CFb2PageTree();
  ~CFb2PageTree();

  // <p ...> with the element's inline content. className empty: every attribute of the element;
  // otherwise class="className" and the element's id.
  void Paragraph(const TiXmlElement* element, const std::string& className);
  // The table as the reader writes it (rows of header and data cells); a table without cells adds
  // nothing.
  void Table(const TiXmlElement* table);
  void LineBreak();
  // <div><img src="name"/></div>
  void Image(const std::string& name);
  // <div><h3>Annotation</h3><p>text</p>...</div>, one paragraph per (cleaned, non-empty) text.
  void Annotation(const std::vector<std::string>& paragraphs);

  // The page's tree with its title, or null when it is unknown. Ends the building.
  std::unique_ptr<HtmlDoc> Finish(const std::string& title);
  bool Known() const { return m_pDoc != nullptr; }

 private:
  struct Flow;
  void GiveUp();
  // The inline content of element into block (a paragraph or a table cell).
  void Inline(const TiXmlNode* element, HtmlNode* block);
  void InlineChildren(const TiXmlNode* element, Flow& flow, int depth);
  bool CopyAttributes(const TiXmlElement* from, HtmlNode* to, bool paragraph);

  std::unique_ptr<HtmlDoc> m_pDoc;
  HtmlNode* m_pHead = nullptr;
  HtmlNode* m_pBody = nullptr;
};

}  // namespace vexon
