// Table of contents from headings: numbering, levels and child links across documents.
#include <gtest/gtest.h>

#include <string>

#include "Core/MetaData.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlToc.h"

using namespace vexon;

namespace {

// ASSERT needs a function returning void, so the results go through the references. A failed parse
// leaves only this helper, and the calling test goes on.
void Build(CHtmlToc& toc, CMetaData& book, const std::string& body, const std::string& base) {
  CHtmlParse parse;
  ASSERT_EQ(parse.Init("<html><head><title>t</title></head><body>" + body + "</body></html>", false, true),
            0);
  toc.ResetVisitCount(0);
  toc.BuildToc(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), base, book);
}

}  // namespace

TEST(HtmlToc, LevelsParentsAndChildren) {
  CHtmlToc toc;
  CMetaData book;
  Build(toc, book,
        "<h1 id='a'>A</h1><h2 id='b'>B</h2><h2 id='c'>C</h2><h1 id='d'>D</h1><h3 id='e'>E</h3>", "x.html");
  const auto& l = book.m_NvPointList;
  ASSERT_EQ(l.size(), 5u);
  const int levels[] = {0, 1, 1, 0, 1};
  // Parents are indexes into the list, -1 meaning none. E is an h3 directly under the h1 D, index
  // 3, and gets level 1, not 2: the level counts ancestors, not the number in the tag.
  const int parents[] = {-1, 0, 0, -1, 3};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(l[i].m_nNumber, i);
    EXPECT_EQ(l[i].m_strPlayOrder, std::to_string(i));
    EXPECT_EQ(l[i].m_nLevel, levels[i]) << i;
    EXPECT_EQ(l[i].m_nParent, parents[i]) << i;
  }
  EXPECT_EQ(l[0].m_nFirstChild, 1);
  EXPECT_EQ(l[0].m_nLastChild, 2);
  EXPECT_EQ(l[3].m_nFirstChild, 4);
  EXPECT_EQ(l[3].m_nLastChild, 4);
  EXPECT_EQ(l[1].m_nFirstChild, -1);
  EXPECT_EQ(l[0].m_strHref, "x.html#a");
  EXPECT_EQ(l[4].m_strLabel, "E");
  EXPECT_EQ(toc.GetTocCount(), 5);
}

TEST(HtmlToc, StateCarriesOverDocumentsAndLabels) {
  CHtmlToc toc;
  CMetaData book;
  // The opening h3 has nothing above it and so stands at level 0, beside the h1 that follows.
  Build(toc, book, "<h3 id='s'>Start</h3><h1 id='one'>One</h1>", "a.html");
  Build(toc, book, "<h2 id='two'>Two <span>and</span> more &amp; less</h2><h2>No id</h2>", "d/b.html");
  const auto& l = book.m_NvPointList;
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].m_nLevel, 0);
  EXPECT_EQ(l[0].m_nParent, -1);
  // The parent is "One" from the previous document, as the same toc object went through both.
  EXPECT_EQ(l[2].m_nParent, 1);
  EXPECT_EQ(l[2].m_nLevel, 1);
  EXPECT_EQ(l[2].m_strHref, "d/b.html#two");
  EXPECT_EQ(l[2].m_strLabel, "Two and more &amp; less");
  // A heading without an id links to its document alone, with no fragment.
  EXPECT_EQ(l[3].m_strHref, "d/b.html");
  EXPECT_EQ(l[1].m_nFirstChild, 2);
  EXPECT_EQ(l[1].m_nLastChild, 3);

  // A caller that carries the count over to a fresh object continues the numbering.
  CHtmlToc next;
  // Four entries exist, so the next number is 4, which is also the new entry's index in the list.
  next.SetTocCount(toc.GetTocCount());
  Build(next, book, "<h1 id='z'>Z</h1>", "c.html");
  EXPECT_EQ(book.m_NvPointList.back().m_nNumber, 4);
  // The values are stored as given, even though the list has no entry 7.
  SetTocChildRange(book, 4, -1, 7);
  EXPECT_EQ(book.m_NvPointList[4].m_nFirstChild, -1);
  EXPECT_EQ(book.m_NvPointList[4].m_nLastChild, 7);
  SetTocChildRange(book, 99, 1, 1);  // out of range: nothing happens
}
