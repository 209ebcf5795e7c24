// The job's parse service: a tree handed on is taken only by a parse of its page's name with the very
// same bytes, every tree handed on in a conversion is the tree a parse gives, and each page of a book
// is parsed by HTML Tidy at most once per conversion.
#include "ebook/ParseService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseAhead.h"
#include "engine/EbookFactory.h"
#include "engine/EngineEntry.h"

using namespace vexon;

namespace {

const char kPage[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title></head>"
    "<body><p class=\"c\">One <b>two</b></p></body></html>";

// A tree that no parse of kPage gives, so that a hand-off taken is told from a parse.
HtmlDoc* Marked(HtmlDoc* doc) {
  HtmlNode* p = doc->NewElement("p", TidyTag_P);
  doc->AppendChild(doc->Root(), p);
  doc->AppendChild(p, doc->NewText("kept tree"));
  return doc;
}

std::string Form(const HtmlDoc* doc) {
  std::string form;
  if (doc) EncodeHtmlDoc(*doc, form);
  return form;
}

std::string MarkedForm() {
  HtmlDoc doc;
  return Form(Marked(&doc));
}

// How a tree is handed on: a copy of the tree with the page's text, or a maker of the tree with a
// writer of the text (here in pieces of a few bytes, so that a difference can fall inside or between
// pieces).
enum class Kept { Copy, Made };

void HandOnMarked(CParseService& service, const std::string& name, std::string text, Kept kept = Kept::Copy) {
  if (kept == Kept::Copy) {
    HtmlDoc doc;
    service.HandOn(name, std::move(text), *Marked(&doc));
    return;
  }
  const size_t bytes = text.size();
  service.HandOn(
      name, bytes,
      [text](const CParseService::PageSink& sink) {
        for (size_t at = 0; at < text.size(); at += 7)
          if (!sink(text.data() + at, std::min<size_t>(7, text.size() - at))) return;
      },
      [] {
        auto doc = std::make_unique<HtmlDoc>();
        Marked(doc.get());
        return doc;
      });
}

// The form of what Init gives for text under name.
std::string FormOfInit(CParseService& service, const std::string& name, const std::string& text, bool useWin1252,
                       bool cleanAndRepair) {
  CHtmlParse parse;
  parse.m_pParse = &service;
  parse.m_strFileName = name;
  EXPECT_EQ(kResultOk, parse.Init(text, useWin1252, cleanAndRepair));
  return Form(parse.GetTidyDoc());
}

}  // namespace

TEST(ParseService, HandOffIsTakenOnlyByItsNameWithTheSameBytes) {
  CParseService service;
  const std::string page = kPage;
  const std::string parsed = FormOfInit(service, "a.html", page, false, true);
  ASSERT_NE(parsed, MarkedForm());

  std::string sameLength = page;
  sameLength[sameLength.find("two")] = 'T';
  const std::string withNul = page + std::string(1, '\0') + "<p>after</p>";
  struct Case {
    const char* what;
    const char* name;
    std::string handed;  // the text handed on under a.html
    std::string text;    // the text parsed under name
    bool win1252;
    bool clean;
    bool kept;
  } cases[] = {
      {"the written text", "a.html", page, page, false, true, true},
      {"another page's name", "b.html", page, page, false, true, false},
      {"one byte other", "a.html", page, sameLength, false, true, false},
      {"one byte more", "a.html", page, page + " ", false, true, false},
      {"one byte less", "a.html", page, page.substr(1), false, true, false},
      {"windows-1252 input", "a.html", page, page, true, true, false},
      {"no clean-up", "a.html", page, page, false, false, false},
      // The parse reads up to the NUL: a text holding one names no tree.
      {"handed text with a NUL", "a.html", withNul, withNul, false, true, false},
  };
  for (const Case& c : cases) for (const Kept kept : {Kept::Copy, Kept::Made}) {
    SCOPED_TRACE(std::string(c.what) + (kept == Kept::Copy ? ", tree copied" : ", tree made"));
    CParseService fresh;
    HandOnMarked(fresh, "a.html", c.handed, kept);
    const std::string got = FormOfInit(fresh, c.name, c.text, c.win1252, c.clean);
    if (c.kept) {
      EXPECT_EQ(got, MarkedForm());
      // Taken once: the next parse of the page parses it.
      EXPECT_EQ(FormOfInit(fresh, c.name, c.text, c.win1252, c.clean), parsed);
    } else {
      EXPECT_NE(got, MarkedForm());
      EXPECT_EQ(got, FormOfInit(service, "", c.text, c.win1252, c.clean)) << "a miss is an ordinary parse";
    }
  }

  // Handed on again under one name, either way: the later hand-off holds.
  for (const Kept first : {Kept::Copy, Kept::Made}) {
    for (const Kept second : {Kept::Copy, Kept::Made}) {
      HandOnMarked(service, "a.html", sameLength, first);
      HandOnMarked(service, "a.html", page, second);
      EXPECT_NE(FormOfInit(service, "a.html", sameLength, false, true), MarkedForm());
      EXPECT_EQ(FormOfInit(service, "a.html", page, false, true), MarkedForm());
    }
  }

  // Pages parsed ahead take hand-offs too, in their place in the list.
  const std::vector<std::string> list = {sameLength, page, page};
  HandOnMarked(service, "p0", page);
  HandOnMarked(service, "p1", page, Kept::Made);
  CHtmlParseAhead ahead(&service, list.size(), false, true,
                        [&](size_t i, std::string* text, std::string* name) {
                          *text = list[i];
                          *name = "p" + std::to_string(i);
                        });
  for (size_t i = 0; i < list.size(); ++i) {
    CHtmlParse parse;
    ASSERT_EQ(ahead.Next(&parse), kResultOk);
    EXPECT_EQ(Form(parse.GetTidyDoc()) == MarkedForm(), i == 1) << "page " << i;
  }
}

TEST(ParseService, HandOffsBeyondTheHeldLimitAreParsed) {
  // One large page is always kept; a second that would pass the limit is not. A tree handed on to be
  // made when taken counts as its page's length.
  const std::string big = "<p>" + std::string(CParseService::kMaxHeldBytes / 2 + 1, 'x') + "</p>";
  const std::string other = "<p>" + std::string(CParseService::kMaxHeldBytes / 2, 'y') + "</p>";
  const std::pair<Kept, Kept> kinds[] = {{Kept::Copy, Kept::Made}, {Kept::Made, Kept::Copy}};
  for (const auto& [first, second] : kinds) {
    CParseService service;
    HandOnMarked(service, "big.html", big, first);
    HandOnMarked(service, "other.html", other, second);
    EXPECT_NE(FormOfInit(service, "other.html", other, false, true), MarkedForm());
    EXPECT_EQ(FormOfInit(service, "big.html", big, false, true), MarkedForm());
    // Taken, it no longer counts.
    HandOnMarked(service, "other.html", other, second);
    EXPECT_EQ(FormOfInit(service, "other.html", other, false, true), MarkedForm());
  }
}

// A caller that gives its text up (as pages parsed ahead do) has it emptied only when the tree is
// taken, and gets it back whole when the maker gives no tree after all (the page is then parsed).
TEST(ParseService, TextGivenUpOnlyForATreeTaken) {
  CParseService service;
  const std::string page = kPage;
  std::string text = page + " ";
  HandOnMarked(service, "a.html", page, Kept::Made);
  EXPECT_EQ(service.TakeHandedOn("a.html", &text, false, true), nullptr);
  EXPECT_EQ(text, page + " ");
  text = page;
  const std::unique_ptr<HtmlDoc> tree = service.TakeHandedOn("a.html", &text, false, true);
  EXPECT_EQ(Form(tree.get()), MarkedForm());
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(text.capacity(), std::string().capacity()) << "its memory is freed";

  int made = 0;
  service.HandOn(
      "b.html", page.size(), [&page](const CParseService::PageSink& sink) { sink(page.data(), page.size()); },
      [&made] {
        ++made;
        return std::unique_ptr<HtmlDoc>();
      });
  text = page;
  EXPECT_EQ(service.TakeHandedOn("b.html", &text, false, true), nullptr);
  EXPECT_EQ(text, page);
  EXPECT_EQ(FormOfInit(service, "b.html", page, false, true), FormOfInit(service, "", page, false, true));
  EXPECT_EQ(made, 1) << "the hand-off ends with the maker's miss";
}

// Books converted to text and to EPUB: the writers' parses of the readers' pages take the trees the
// readers handed on, and every one of them is the tree a parse of the written page gives.
TEST(ParseService, HandedOnTreesOfBooksEqualParsesOfTheirPages) {
  REQUIRE_FIXTURES();
  struct Case {
    const char* book;
    int minTaken;  // pages written as their trees (every page, less those with inline pictures)
  } cases[] = {
      {"azw3/kf8-small.azw3", 10},
      {"azw3/kf8-svg-flows.azw3", 0},
      {"mobi/joined-kf7-kf8.mobi", 10},
      {"azw3/kf8-large-bigtoc.azw3", 254},
      {"hostile/kf8-page-tidy-overflow-2.azw3", 1},
      {"txt/utf8.txt", 1},
      {"fb2/book-utf8.fb2", 1},
  };
  for (const Case& c : cases) {
    for (const char* ext : {"txt", "epub"}) {
      SCOPED_TRACE(std::string(c.book) + " to " + ext);
      const std::string dir = testsupport::ScratchDir("handon");
      int taken = 0;
      std::vector<std::string> differ;
      ParseServiceOptions options;
      options.onHandOnTaken = [&](const std::string& name, bool same) {
        ++taken;
        if (!same) differ.push_back(name);
      };
      CEbookFactory factory;
      const int32_t rc = convertOrg(factory, "", testsupport::Fixture(c.book).c_str(), (dir + "out." + ext).c_str(),
                                    (dir + "work/").c_str(), nullptr, nullptr, options);
      EXPECT_EQ(rc, kResultOk);
      EXPECT_GE(taken, c.minTaken);
      EXPECT_TRUE(differ.empty()) << differ.front();
    }
  }
}

// Counts the HTML Tidy parses of every page through the job's service: each page of a book is parsed
// at most once per conversion, whatever road it takes. (A book already in the MOBI family is not
// written as PRC: those roads are refused.)
TEST(ParseService, EachPageIsParsedAtMostOncePerConversion) {
  REQUIRE_FIXTURES();
  const struct {
    const char* book;
    bool toPrc;
  } books[] = {{"azw3/kf8-small.azw3", false},     {"azw3/kf8-large-bigtoc.azw3", false},
               {"mobi/joined-kf7-kf8.mobi", false}, {"mobi/kf7-palmdoc.mobi", false},
               {"epub/epub2-clean.epub", true},     {"epub/epub3.epub", true},
               {"html/wrenmouth/index.html", true}, {"htmlz/wrenmouth.htmlz", true}};
  const char* const outputs[] = {"txt", "epub", "azw3", "mobi", "prc"};
  std::string table;
  for (const auto& b : books) {
    for (const char* ext : outputs) {
      if (std::string(ext) == "prc" && !b.toPrc) continue;
      SCOPED_TRACE(std::string(b.book) + " to " + ext);
      const std::string dir = testsupport::ScratchDir("parses");
      std::map<std::string, int> perPage;  // named requests; unnamed ones under ""
      ParseServiceOptions options;
      options.onSend = [&](const ParseRequestSent& sent) {
        if (sent.html) ++perPage[*sent.name];
      };
      CEbookFactory factory;
      const int32_t rc = convertOrg(factory, "", testsupport::Fixture(b.book).c_str(), (dir + "out." + ext).c_str(),
                                    (dir + "work/").c_str(), nullptr, nullptr, options);
      EXPECT_EQ(rc, kResultOk);
      int parses = 0, most = 0;
      for (const auto& page : perPage) {
        parses += page.second;
        if (!page.first.empty() && page.second > most) most = page.second;
      }
      const int unnamed = perPage.count("") ? perPage[""] : 0;
      const int pages = static_cast<int>(perPage.size()) - (perPage.count("") ? 1 : 0);
      // Every parse names its page, and no page is parsed twice.
      EXPECT_EQ(0, unnamed) << unnamed << " parses name no page";
      EXPECT_LE(most, 1) << "a page parsed " << most << " times";
      table += std::string(b.book) + " -> " + ext + ": " + std::to_string(parses) + " parses, " +
               std::to_string(pages) + " named pages, most " + std::to_string(most) + " of one page, " +
               std::to_string(unnamed) + " unnamed\n";
    }
  }
  std::printf("%s", table.c_str());
}
