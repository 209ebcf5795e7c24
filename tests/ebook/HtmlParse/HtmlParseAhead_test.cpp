// Pages parsed ahead on the helpers of a parse service: the same trees and codes as one parse at a
// time, a page that kills or hangs its helper fails alone, and nothing is left running afterwards.
#include "ebook/HtmlParse/HtmlParseAhead.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "WorkerTestHooks.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/ParseService.h"
#include "engine/EbookFactory.h"
#include "engine/EngineEntry.h"

using namespace vexon;

namespace {

using workertest::KillWholly;
using workertest::OnHtmlSent;
using workertest::Serialized;
using workertest::StopWholly;
using workertest::WaitIdle;

std::vector<std::string> Pages() {
  // Tests pick pages by position: page 0 holds the heading with id "a", and page 5 is the one that
  // is refused. The page with the NUL is built with its length, 28 bytes, because a plain literal
  // would end at the NUL and lose the text after it.
  std::vector<std::string> pages = {
      "<html><head><title>One</title></head><body><h1 id=\"a\">One</h1><p>x &amp; <b>y</b><br>z</p></body></html>",
      "",
      "<p>no html element<table><td nowrap>cell</table><pre>  a\n b</pre>",
      std::string("<p>before a NUL\0after it</p>", 28),
      "<body><div><span>two</span></div><!-- note --><svg viewBox=\"0 0 1 1\"><path d=\"M0\"/></svg></body>",
  };
  std::string deep;  // refused before the library sees it
  // Ten levels over the limit make the refusal certain. A normal page follows, so the tests also
  // see that a refusal does not disturb the page behind it.
  for (int i = 0; i < CHtmlParse::kMaxEstimatedDepth + 10; ++i) deep += "<div>";
  pages.push_back(deep);
  pages.push_back("<html><body><p>last &eacute;</p></body></html>");
  return pages;
}

// Pages told apart by their text, and what one parse at a time gives each of them.
struct Numbered {
  // The three vectors share one index: codes[i] and trees[i] are what pages[i] must give.
  std::vector<std::string> pages;
  std::vector<int32_t> codes;
  std::vector<std::string> trees;
};
// The id goes into the title, the heading and its id, the text and the list item, so an answer
// delivered for the wrong page or the wrong list cannot match the expected tree.
Numbered NumberedPages(size_t count, const std::string& tag) {
  Numbered n;
  for (size_t i = 0; i < count; ++i) {
    const std::string id = tag + std::to_string(i);
    n.pages.push_back("<html><head><title>" + id + "</title></head><body><h1 id=\"" + id + "\">" + id +
                      "</h1><p>text of " + id + " &amp; <b>more</b><br>end</p><ul><li>" + id + "</ul></body></html>");
    // A new parser without a parse service is used for each page, so the reference values do not
    // depend on the helpers under test.
    CHtmlParse parse;
    n.codes.push_back(parse.Init(n.pages.back(), false, true));
    n.trees.push_back(Serialized(parse.GetTidyDoc()));
  }
  return n;
}

// No child process of this one is left.
bool NoChildLeft() {
  int status = 0;
  // With WNOHANG, waitpid gives 0 while a child still runs and a process id for one that ended but
  // was not collected. Only -1 with ECHILD means there are no children at all, so an uncollected
  // helper fails the check too.
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(HtmlParseAhead, PagesComeInOrderAsOneParseAtATimeGivesThem) {
  const std::vector<std::string> pages = Pages();
  std::vector<int32_t> wantCode;
  std::vector<std::string> wantTree;
  for (const std::string& page : pages) {
    CHtmlParse parse;
    wantCode.push_back(parse.Init(page, false, true));
    wantTree.push_back(Serialized(parse.GetTidyDoc()));
  }
  // Guards the page order: if page 5 were no longer the refused one, the comparisons below would
  // stop covering a refusal in the middle of a list.
  ASSERT_EQ(kErrHtmlParseInit, wantCode[5]);

  // Declared before the service because the hook holds a reference to it and must not outlive it.
  std::set<pid_t> workers;
  CParseService service(OnHtmlSent([&](pid_t worker, const std::string&, int) { workers.insert(worker); }, 0, 3));
  auto fetch = [&](size_t i, std::string* text, std::string* name) {
    *text = pages[i];
    *name = "page" + std::to_string(i);
  };
  // Two lists read at the same time share the helpers; single parses go before their pages.
  CHtmlParseAhead ahead(&service, pages.size(), false, true, fetch);
  CHtmlParseAhead second(&service, pages.size(), false, true, fetch);
  for (size_t i = 0; i < pages.size(); ++i) {
    CHtmlParse parse, other, single;
    EXPECT_EQ(wantCode[i], ahead.Next(&parse)) << i;
    EXPECT_EQ("page" + std::to_string(i), parse.m_strFileName);
    EXPECT_EQ(wantTree[i], Serialized(parse.GetTidyDoc())) << i;
    // Only the single parse needs the service set on it; the two lists were given theirs when they
    // were built.
    single.m_pParse = &service;
    EXPECT_EQ(wantCode[i], single.Init(pages[i], false, true)) << i;
    EXPECT_EQ(wantTree[i], Serialized(single.GetTidyDoc())) << i;
    EXPECT_EQ(wantCode[i], second.Next(&other)) << i;
    EXPECT_EQ(wantTree[i], Serialized(other.GetTidyDoc())) << i;
  }
  CHtmlParse beyond;
  // Asking for more pages than the list holds is not an error: it returns 0 and leaves the tree of
  // an empty page.
  EXPECT_EQ(0, ahead.Next(&beyond));
  EXPECT_EQ(Serialized(beyond.GetTidyDoc()), [] {
    CHtmlParse empty;
    empty.Init("", false, true);
    return Serialized(empty.GetTidyDoc());
  }());
  // Three helpers may run, but how many get a page depends on timing, so only two are required.
  EXPECT_GE(workers.size(), 2u);  // pages parsed side by side
}

TEST(HtmlParseAhead, PageThatKillsOrHangsItsWorkerFailsAlone) {
  const std::string dir = testsupport::ScratchDir("HtmlParseAhead");
  CLogger logger;
  ASSERT_EQ(0, logger.Init(dir, dir + "book.azw3", CLogger::kLevelInfo));
  // The second page dies with its helper, the fifth hangs its helper (once it waits for its request).
  bool idle = true;
  CParseService service(OnHtmlSent(
      [&](pid_t worker, const std::string& name, int) {
        if (name == "p1.html") KillWholly(worker);
        if (name == "p4.html") {
          // The helper is stopped only after it has come to wait. The result is kept and checked
          // after the loop, so that a wait that failed is reported as such.
          idle = WaitIdle(worker);
          StopWholly(worker);
        }
      },
      1500));
  // Every request carries the same text; the hook tells pages apart by name alone. The fetch
  // callback refers to this string, so it has to outlive the list.
  const std::string page = Pages()[0];
  const size_t count = 8;
  CHtmlParseAhead ahead(&service, count, false, true,
                        [&](size_t i, std::string* text, std::string* name) {
                          *text = page;
                          *name = "p" + std::to_string(i) + ".html";
                        });
  for (size_t i = 0; i < count; ++i) {
    CHtmlParse parse;
    // The logger is set before Next, so that a page lost on a helper is reported in the log read
    // below.
    parse.m_pLogger = &logger;
    const bool lost = i == 1 || i == 4;
    EXPECT_EQ(lost ? kErrHtmlParseInit : 0, ahead.Next(&parse)) << i;
    // For a lost page only the code is checked, not the tree.
    if (!lost) {
      EXPECT_NE(std::string::npos, Serialized(parse.GetTidyDoc()).find("<h1 id=\"a\">One</h1>")) << i;
    }
  }
  EXPECT_TRUE(idle) << "the helper never came to wait for its request";
  const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
  // Signal 9 is SIGKILL. The hanging page is reported differently, by the time limit of 1500 ms
  // that the service was given.
  EXPECT_NE(std::string::npos, log.find("HTML parser worker ended (signal 9, exit code 0) while parsing p1.html"))
      << log;
  EXPECT_NE(std::string::npos, log.find("exceeded its time limit of 1500 ms on p4.html")) << log;
  logger.CloseAndDelete();
}

TEST(HtmlParseAhead, NothingIsLeftRunning) {
  REQUIRE_FIXTURES();
  {
    // The service lives in an inner block so that its destructor has run before the check for
    // remaining children.
    CParseService service;
    {
      // Pages handed over and never taken.
      const std::string page = Pages()[0];
      CHtmlParseAhead ahead(&service, 5, false, true, [&](size_t, std::string* text, std::string* name) {
        *text = page;
        *name = "p.html";
      });
      CHtmlParse parse;
      // One page of five is taken, so the list is destroyed with four still outstanding.
      EXPECT_EQ(0, ahead.Next(&parse));
    }
    // The helpers of the dropped pages take new ones.
    CHtmlParseAhead again(&service, 3, false, true, [](size_t, std::string* text, std::string* name) {
      *text = "<p>again</p>";
      *name = "again.html";
    });
    for (int i = 0; i < 3; ++i) {
      CHtmlParse parse;
      EXPECT_EQ(0, again.Next(&parse));
      EXPECT_NE(std::string::npos, Serialized(parse.GetTidyDoc()).find("again")) << i;
    }
  }
  EXPECT_TRUE(NoChildLeft());

  // A conversion ends every helper it started.
  const std::string dir = testsupport::ScratchDir("AheadConversion");
  ASSERT_EQ(0, convertOrg("", testsupport::Fixture("azw3/kf8-small.azw3").c_str(), (dir + "out.txt").c_str(),
                          (dir + "w/").c_str(), nullptr, nullptr));
  // The check covers the whole process, so it relies on the service of the block above being gone
  // as well.
  EXPECT_TRUE(NoChildLeft());
}

TEST(HtmlParseAhead, HelperLostWithPagesQueuedFailsOnlyThePageItWasOn) {
  // Built once, outside the loop, because both rounds must give the same codes and trees for the
  // pages that survive.
  const Numbered book = NumberedPages(10, "page");
  for (const bool kill : {true, false}) {  // killed in mid-page, else left hanging
    SCOPED_TRACE(kill ? "killed" : "hanging");
    const std::string dir = testsupport::ScratchDir("AheadQueued");
    CLogger logger;
    ASSERT_EQ(0, logger.Init(dir, dir + "book.azw3", CLogger::kLevelInfo));
    // Two helpers for ten pages: the fifth page's helper is lost while pages wait for a helper.
    CParseService service(OnHtmlSent(
        [&](pid_t worker, const std::string& name, int) {
          // Only the fifth page triggers the loss; whatever else fails is therefore a side effect
          // on pages that should have survived.
          if (name != "p4.html") return;
          if (kill)
            KillWholly(worker);
          else
            StopWholly(worker);
        },
        1000, 2));
    CHtmlParseAhead ahead(&service, book.pages.size(), false, true,
                          [&](size_t i, std::string* text, std::string* name) {
                            *text = book.pages[i];
                            *name = "p" + std::to_string(i) + ".html";
                          });
    for (size_t i = 0; i < book.pages.size(); ++i) {
      CHtmlParse parse;
      parse.m_pLogger = &logger;
      const int32_t code = ahead.Next(&parse);
      // The lost page has a code but no tree to compare. All the others, including those queued
      // behind it, must match the reference exactly.
      if (i == 4) {
        EXPECT_EQ(kErrHtmlParseInit, code);
        continue;
      }
      EXPECT_EQ(book.codes[i], code) << i;
      EXPECT_EQ(book.trees[i], Serialized(parse.GetTidyDoc())) << i;
    }
    const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
    const std::string line = kill ? "HTML parser worker ended (signal 9, exit code 0) while parsing p4.html"
                                  : "HTML parser worker exceeded its time limit of 1000 ms on p4.html and was stopped";
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    size_t failures = 0;
    // Counts each message that starts with these words; stepping on by one character keeps the
    // search from finding the same place again. A count of one shows that no queued page was
    // reported as lost too.
    for (size_t at = log.find("HTML parser worker"); at != std::string::npos; at = log.find("HTML parser worker", at + 1))
      ++failures;
    EXPECT_EQ(1u, failures) << log;
    logger.CloseAndDelete();
  }
}

TEST(HtmlParseAhead, ListDroppedWithPagesQueuedLeavesNoStaleAnswer) {
  const Numbered first = NumberedPages(8, "first"), second = NumberedPages(8, "second");
  // One service is kept for all three rounds, so the new list runs on helpers that may still hold
  // pages of the dropped one.
  CParseService service;
  // Out of eight pages, these leave 7, 6 and 3 untaken when the list is destroyed.
  for (size_t taken : {1, 2, 5}) {
    SCOPED_TRACE(taken);
    {
      // Given up while pages wait on the helpers and in the queue (some answered, some not).
      CHtmlParseAhead dropped(&service, first.pages.size(), false, true,
                              [&](size_t i, std::string* text, std::string* name) {
                                *text = first.pages[i];
                                *name = "first.html";
                              });
      for (size_t i = 0; i < taken; ++i) {
        CHtmlParse parse;
        EXPECT_EQ(first.codes[i], dropped.Next(&parse));
        EXPECT_EQ(first.trees[i], Serialized(parse.GetTidyDoc())) << i;
      }
    }
    CHtmlParseAhead next(&service, second.pages.size(), false, true,
                         [&](size_t i, std::string* text, std::string* name) {
                           *text = second.pages[i];
                           *name = "second.html";
                         });
    for (size_t i = 0; i < second.pages.size(); ++i) {
      CHtmlParse parse;
      EXPECT_EQ(second.codes[i], next.Next(&parse)) << i;
      // A late answer to a dropped page would show here, as its tree holds "first3", say, where
      // "second3" is expected.
      EXPECT_EQ(second.trees[i], Serialized(parse.GetTidyDoc())) << i;
    }
  }
}
