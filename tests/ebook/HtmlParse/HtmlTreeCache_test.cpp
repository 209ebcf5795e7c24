// Trees kept for pages that are parsed again: a parse of exactly the kept text gets the kept tree,
// anything else is parsed; and on books, every tree handed on equals what a parse would have given.
#include "ebook/HtmlParse/HtmlTreeCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/EngineEntry.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "WorkerTestHooks.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseAhead.h"

using namespace vexon;

namespace {

using workertest::WorkerHooks;

struct CacheGuard {
  CacheGuard() { CHtmlTreeCache::Clear(); }
  ~CacheGuard() {
    CHtmlTreeCache::SetCheck(false);
    CHtmlTreeCache::Clear();
  }
};

const char kPage[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head>"
    "<body><p class=\"c\">One <b>two</b></p></body></html>";

// A tree that no parse of kPage gives, so that a hit is told from a parse.
std::string MarkedForm() {
  HtmlDoc doc;
  HtmlNode* p = doc.NewElement("p", TidyTag_P);
  doc.AppendChild(doc.Root(), p);
  doc.AppendChild(p, doc.NewText("kept tree"));
  std::string form;
  EncodeHtmlDoc(doc, form);
  return form;
}

void PutMarked(std::string_view text) {
  HtmlDoc doc;
  ASSERT_TRUE(DecodeHtmlDoc(MarkedForm(), &doc));
  CHtmlTreeCache::Put(text, doc);
}

// The form of what Init gives for text.
std::string FormOfInit(const std::string& text, bool useWin1252, bool cleanAndRepair, int32_t* rc) {
  CHtmlParse parse;
  *rc = parse.Init(text, useWin1252, cleanAndRepair);
  std::string form;
  if (parse.GetTidyDoc()) EncodeHtmlDoc(*parse.GetTidyDoc(), form);
  return form;
}

}  // namespace

TEST(HtmlTreeCache, OnlyTheSameTextWithTheWritersOptionsGetsTheKeptTree) {
  WorkerHooks hooks;
  CacheGuard guard;
  const std::string page = kPage;
  int32_t rc = -1;
  const std::string parsed = FormOfInit(page, false, true, &rc);
  ASSERT_EQ(rc, kResultOk);
  ASSERT_NE(parsed, MarkedForm());

  PutMarked(page);
  std::string sameLength = page;
  sameLength[sameLength.find("two")] = 'T';
  struct Case {
    const char* what;
    std::string text;
    bool win1252;
    bool clean;
    bool kept;
  } cases[] = {
      {"the written text", page, false, true, true},
      {"asked again", page, false, true, true},
      {"one byte other", sameLength, false, true, false},
      {"one byte more", page + " ", false, true, false},
      {"windows-1252 input", page, true, true, false},
      {"no clean-up", page, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rc = -1;
    const std::string got = FormOfInit(c.text, c.win1252, c.clean, &rc);
    EXPECT_EQ(rc, kResultOk);
    if (c.kept) {
      EXPECT_EQ(got, MarkedForm());
    } else {
      EXPECT_NE(got, MarkedForm());
      EXPECT_EQ(got, FormOfInit(c.text, c.win1252, c.clean, &rc)) << "a miss is an ordinary parse";
    }
  }

  // Pages parsed ahead take kept trees too, in their place in the list.
  const std::vector<std::string> list = {sameLength, page, sameLength};
  CHtmlParseAhead ahead(list.size(), false, true,
                        [&](size_t i, std::string* text, std::string* name) {
                          *text = list[i];
                          *name = "p" + std::to_string(i);
                        },
                        nullptr);
  for (size_t i = 0; i < list.size(); ++i) {
    CHtmlParse parse;
    ASSERT_EQ(ahead.Next(&parse), kResultOk);
    std::string form;
    EncodeHtmlDoc(*parse.GetTidyDoc(), form);
    EXPECT_EQ(form == MarkedForm(), i == 1) << "page " << i;
  }

  CHtmlTreeCache::Clear();
  EXPECT_EQ(FormOfInit(page, false, true, &rc), parsed);
}

TEST(HtmlTreeCache, TextsThatCannotBeKeptAreParsed) {
  WorkerHooks hooks;
  CacheGuard guard;
  int32_t rc = -1;
  // A text with a NUL byte: the parse reads up to it, so the text as a whole names no tree.
  const std::string withNul("<p>a</p>\0<p>b</p>", 17);
  PutMarked(withNul);
  EXPECT_NE(FormOfInit(withNul, false, true, &rc), MarkedForm());
  EXPECT_NE(FormOfInit("<p>a</p>", false, true, &rc), MarkedForm());

  // Two pages of one text whose trees were put and differ: neither is trusted (the same tree put
  // again for the same text is kept).
  const std::string twice = "<p>twice</p>";
  PutMarked(twice);
  PutMarked(twice);
  EXPECT_EQ(FormOfInit(twice, false, true, &rc), MarkedForm());
  HtmlDoc other;
  other.AppendChild(other.Root(), other.NewElement("hr", TidyTag_HR));
  CHtmlTreeCache::Put(twice, other);
  EXPECT_NE(FormOfInit(twice, false, true, &rc), MarkedForm());

  // A tree larger than the room left is not kept.
  HtmlDoc big;
  HtmlNode* p = big.NewElement("p", TidyTag_P);
  big.AppendChild(big.Root(), p);
  big.AppendChild(p, big.NewText(std::string(CHtmlTreeCache::kMaxBytes, 'x')));
  CHtmlTreeCache::Put("<p>big</p>", big);
  std::string form = FormOfInit("<p>big</p>", false, true, &rc);
  EXPECT_LT(form.size(), size_t(1000));
}

TEST(HtmlTreeCache, CheckModeTellsAWrongTreeFromARightOne) {
  WorkerHooks hooks;
  CacheGuard guard;
  CHtmlTreeCache::SetCheck(true);
  const std::string page = kPage;
  PutMarked(page);
  int32_t rc = -1;
  FormOfInit(page, false, true, &rc);
  CHtmlParse parse;
  ASSERT_EQ(parse.Init(page + "<p>x</p>", false, true), kResultOk);
  CHtmlTreeCache::Clear();
  CHtmlTreeCache::Put(page + "<p>x</p>", *parse.GetTidyDoc());
  FormOfInit(page + "<p>x</p>", false, true, &rc);
  const CHtmlTreeCache::Stats stats = CHtmlTreeCache::GetStats();
  EXPECT_EQ(stats.hits, 2);
  EXPECT_EQ(stats.mismatches, 1);
}

// Each KF8 book converted to text and to EPUB: the writers' parses of the reader's pages are served
// from kept trees, and every tree handed on is the tree a parse of the written page gives.
TEST(HtmlTreeCache, KeptTreesOfBooksEqualParsesOfTheirPages) {
  REQUIRE_FIXTURES();
  WorkerHooks hooks;
  CacheGuard guard;
  struct Case {
    const char* book;
    int minHits;  // pages written as their trees (every page, less those with inline pictures)
  } cases[] = {
      {"azw3/kf8-small.azw3", 10},
      {"azw3/kf8-svg-flows.azw3", 0},
      {"mobi/joined-kf7-kf8.mobi", 10},
      {"azw3/kf8-large-bigtoc.azw3", 254},
      {"hostile/kf8-page-tidy-overflow-2.azw3", 1},
  };
  for (const Case& c : cases) {
    for (const char* ext : {"txt", "epub"}) {
      SCOPED_TRACE(std::string(c.book) + " to " + ext);
      const std::string dir = testsupport::ScratchDir("treecache");
      CHtmlTreeCache::SetCheck(true);
      const int32_t rc = convertOrg("", testsupport::Fixture(c.book).c_str(), (dir + "out." + ext).c_str(),
                                    (dir + "work/").c_str(), nullptr, nullptr);
      const CHtmlTreeCache::Stats stats = CHtmlTreeCache::GetStats();
      EXPECT_EQ(rc, kResultOk);
      EXPECT_GE(stats.hits, c.minHits);
      EXPECT_EQ(stats.mismatches, 0);
    }
  }
}
