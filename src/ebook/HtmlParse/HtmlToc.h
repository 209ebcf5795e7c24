// Table of contents from the headings h1 to h6 of a book's documents. The numbering and the state of
// open heading levels carry over from one document to the next, so one object numbers and nests a
// whole book in one sequence.
#pragma once

#include <string>

#include "Core/MetaData.h"

namespace vexon {

class HtmlDoc;
class HtmlNode;

class CHtmlToc {
 public:
  CHtmlToc();

  // Appends one entry per heading below node to book.m_NvPointList: label = heading text, href =
  // base + "#" + id (the document name alone when the heading has no id).
  void BuildToc(const HtmlDoc* doc, const HtmlNode* node, const std::string& base, CMetaData& book);

  int GetTocCount() const { return m_nTocCount; }
  void SetTocCount(int count) { m_nTocCount = count; }
  void ResetVisitCount(int n) { m_nDepth = n; }

  int m_nTocCount = 0;
  bool m_bLevelOpen[6];
  int m_nLevelLastIndex[6];
  TocEntry m_TocWork;
  int m_nDepth = 0;

 private:
  void AddHeading(const HtmlDoc* doc, const HtmlNode* heading, int level, const std::string& prefix,
                  CMetaData& book);
};

// Sets the child range of entry index of book.m_NvPointList (first left alone when it is -1).
void SetTocChildRange(CMetaData& book, int index, int first, int last);

}  // namespace vexon
