// Pages parsed ahead on workers of their own: the same trees and codes as one parse at a time, a
// page that kills or hangs its worker fails alone, and nothing is left running afterwards.
#include "ebook/HtmlParse/HtmlParseAhead.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WorkerTestHooks.h"
#include "Core/EngineEntry.h"
#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

using namespace vexon;

namespace {

using workertest::KillWholly;
using workertest::Serialized;
using workertest::StopWholly;
using workertest::WaitIdle;
using workertest::WorkerHooks;

std::vector<std::string> Pages() {
  std::vector<std::string> pages = {
      "<html><head><title>One</title></head><body><h1 id=\"a\">One</h1><p>x &amp; <b>y</b><br>z</p></body></html>",
      "",
      "<p>no html element<table><td nowrap>cell</table><pre>  a\n b</pre>",
      std::string("<p>before a NUL\0after it</p>", 28),
      "<body><div><span>two</span></div><!-- note --><svg viewBox=\"0 0 1 1\"><path d=\"M0\"/></svg></body>",
  };
  std::string deep;  // refused before the library sees it
  for (int i = 0; i < CHtmlParse::kMaxEstimatedDepth + 10; ++i) deep += "<div>";
  pages.push_back(deep);
  pages.push_back("<html><body><p>last &eacute;</p></body></html>");
  return pages;
}

// Pages told apart by their text, and what one parse at a time gives each of them.
struct Numbered {
  std::vector<std::string> pages;
  std::vector<int32_t> codes;
  std::vector<std::string> trees;
};
Numbered NumberedPages(size_t count, const std::string& tag) {
  Numbered n;
  for (size_t i = 0; i < count; ++i) {
    const std::string id = tag + std::to_string(i);
    n.pages.push_back("<html><head><title>" + id + "</title></head><body><h1 id=\"" + id + "\">" + id +
                      "</h1><p>text of " + id + " &amp; <b>more</b><br>end</p><ul><li>" + id + "</ul></body></html>");
    CHtmlParse parse;
    n.codes.push_back(parse.Init(n.pages.back(), false, true));
    n.trees.push_back(Serialized(parse.GetTidyDoc()));
  }
  return n;
}

// No child process of this one is left.
bool NoChildLeft() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace

TEST(HtmlParseAhead, PagesComeInOrderAsOneParseAtATimeGivesThem) {
  WorkerHooks reset;
  const std::vector<std::string> pages = Pages();
  std::vector<int32_t> wantCode;
  std::vector<std::string> wantTree;
  for (const std::string& page : pages) {
    CHtmlParse parse;
    wantCode.push_back(parse.Init(page, false, true));
    wantTree.push_back(Serialized(parse.GetTidyDoc()));
  }
  ASSERT_EQ(kErrHtmlParseInit, wantCode[5]);

  std::set<pid_t> workers;
  CHtmlParseWorker::SetOnSend([&](pid_t worker, int) { workers.insert(worker); });
  auto fetch = [&](size_t i, std::string* text, std::string* name) {
    *text = pages[i];
    *name = "page" + std::to_string(i);
  };
  CHtmlParseAhead ahead(pages.size(), false, true, fetch, nullptr);
  // A second list read at the same time finds the workers taken and parses one page at a time.
  CHtmlParseAhead second(pages.size(), false, true, fetch, nullptr);
  for (size_t i = 0; i < pages.size(); ++i) {
    CHtmlParse parse, other;
    EXPECT_EQ(wantCode[i], ahead.Next(&parse)) << i;
    EXPECT_EQ("page" + std::to_string(i), parse.m_strFileName);
    EXPECT_EQ(wantTree[i], Serialized(parse.GetTidyDoc())) << i;
    EXPECT_EQ(wantCode[i], second.Next(&other)) << i;
    EXPECT_EQ(wantTree[i], Serialized(other.GetTidyDoc())) << i;
  }
  CHtmlParse beyond;
  EXPECT_EQ(0, ahead.Next(&beyond));
  EXPECT_EQ(Serialized(beyond.GetTidyDoc()), [] {
    CHtmlParse empty;
    empty.Init("", false, true);
    return Serialized(empty.GetTidyDoc());
  }());
  EXPECT_GE(workers.size(), 3u);  // both workers of the list, and the one of single parses
}

TEST(HtmlParseAhead, PageThatKillsOrHangsItsWorkerFailsAlone) {
  WorkerHooks reset;
  const std::string dir = testsupport::ScratchDir("HtmlParseAhead");
  CLogger logger;
  ASSERT_EQ(0, logger.Init(dir, dir + "book.azw3", CLogger::kLevelInfo));
  // The second page dies with its worker, the fifth hangs its worker (once the pages sent to it
  // before are answered).
  bool idle = true;
  CHtmlParseWorker::SetOnSend([&](pid_t worker, int count) {
    if (count == 2) KillWholly(worker);
    if (count == 5) {
      idle = WaitIdle(worker);
      StopWholly(worker);
    }
  });
  CHtmlParseWorker::SetTimeLimitMs(1500);
  const std::string page = Pages()[0];
  const size_t count = 8;
  CHtmlParseAhead ahead(count, false, true,
                        [&](size_t i, std::string* text, std::string* name) {
                          *text = page;
                          *name = "p" + std::to_string(i) + ".html";
                        },
                        &logger);
  for (size_t i = 0; i < count; ++i) {
    CHtmlParse parse;
    parse.m_pLogger = &logger;
    const bool lost = i == 1 || i == 4;
    EXPECT_EQ(lost ? kErrHtmlParseInit : 0, ahead.Next(&parse)) << i;
    if (!lost) {
      EXPECT_NE(std::string::npos, Serialized(parse.GetTidyDoc()).find("<h1 id=\"a\">One</h1>")) << i;
    }
  }
  EXPECT_TRUE(idle) << "the worker never finished the pages before the fifth";
  const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
  EXPECT_NE(std::string::npos, log.find("HTML parser worker ended (signal 9, exit code 0) while parsing p1.html"))
      << log;
  EXPECT_NE(std::string::npos, log.find("exceeded its time limit of 1500 ms on p4.html")) << log;
  logger.CloseAndDelete();
}

TEST(HtmlParseAhead, NothingIsLeftRunning) {
  REQUIRE_FIXTURES();
  WorkerHooks reset;
  {
    // Pages handed over and never taken.
    const std::string page = Pages()[0];
    CHtmlParseAhead ahead(5, false, true, [&](size_t, std::string* text, std::string* name) {
      *text = page;
      *name = "p.html";
    }, nullptr);
    CHtmlParse parse;
    EXPECT_EQ(0, ahead.Next(&parse));
  }
  // The workers of the dropped pages take new ones.
  CHtmlParseAhead again(3, false, true, [](size_t, std::string* text, std::string* name) {
    *text = "<p>again</p>";
    *name = "again.html";
  }, nullptr);
  for (int i = 0; i < 3; ++i) {
    CHtmlParse parse;
    EXPECT_EQ(0, again.Next(&parse));
    EXPECT_NE(std::string::npos, Serialized(parse.GetTidyDoc()).find("again")) << i;
  }
  CHtmlParseWorker::Stop();
  EXPECT_TRUE(NoChildLeft());

  // A conversion ends every worker it started.
  const std::string dir = testsupport::ScratchDir("AheadConversion");
  ASSERT_EQ(0, convertOrg("", testsupport::Fixture("azw3/kf8-small.azw3").c_str(), (dir + "out.txt").c_str(),
                          (dir + "w/").c_str(), nullptr, nullptr));
  EXPECT_TRUE(NoChildLeft());
}

TEST(HtmlParseAhead, WorkerLostWithPagesQueuedFailsOnlyThePageItWasOn) {
  const Numbered book = NumberedPages(10, "page");
  for (const bool kill : {true, false}) {  // killed with pages queued on it, else left hanging
    SCOPED_TRACE(kill ? "killed" : "hanging");
    WorkerHooks reset;
    CHtmlParseWorker::SetAheadWorkers(2);  // the fifth page is queued behind one of the two
    const std::string dir = testsupport::ScratchDir("AheadQueued");
    CLogger logger;
    ASSERT_EQ(0, logger.Init(dir, dir + "book.azw3", CLogger::kLevelInfo));
    CHtmlParseWorker::SetTimeLimitMs(1000);
    // Each worker is stopped once it has answered the pages sent to it before the third and the
    // fourth page, so that each holds one page it has not taken in. The fifth is queued behind one of
    // them: that worker is lost (killed, or left stopped), the other goes on.
    pid_t stopped[2] = {0, 0};
    bool idle = true;
    size_t failing = 0;
    CHtmlParseWorker::SetOnSend([&](pid_t worker, int count) {
      if (count == 3 || count == 4) {
        idle = WaitIdle(worker) && idle;
        StopWholly(worker);
        stopped[count - 3] = worker;
      } else if (count == 5) {
        failing = worker == stopped[0] ? 2 : worker == stopped[1] ? 3 : 0;
        if (kill) ::kill(worker, SIGKILL);
        ::kill(worker == stopped[0] ? stopped[1] : stopped[0], SIGCONT);
      }
    });
    CHtmlParseAhead ahead(book.pages.size(), false, true,
                          [&](size_t i, std::string* text, std::string* name) {
                            *text = book.pages[i];
                            *name = "p" + std::to_string(i) + ".html";
                          },
                          &logger);
    std::vector<int32_t> codes;
    std::vector<std::string> trees;
    for (size_t i = 0; i < book.pages.size(); ++i) {
      CHtmlParse parse;
      parse.m_pLogger = &logger;
      codes.push_back(ahead.Next(&parse));
      trees.push_back(Serialized(parse.GetTidyDoc()));
    }
    ASSERT_TRUE(idle) << "a worker never finished the pages sent to it first";
    ASSERT_NE(stopped[0], stopped[1]);
    ASSERT_NE(0u, failing) << "the fifth page went to neither stopped worker";
    // The page the lost worker was on fails; every other one, the page queued behind it too, comes as
    // one parse at a time gives it.
    for (size_t i = 0; i < book.pages.size(); ++i) {
      if (i == failing) {
        EXPECT_EQ(kErrHtmlParseInit, codes[i]);
        continue;
      }
      EXPECT_EQ(book.codes[i], codes[i]) << i;
      EXPECT_EQ(book.trees[i], trees[i]) << i;
    }
    const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
    const std::string name = "p" + std::to_string(failing) + ".html";
    const std::string line = kill ? "HTML parser worker ended (signal 9, exit code 0) while parsing " + name
                                  : "HTML parser worker exceeded its time limit of 1000 ms on " + name + " and was stopped";
    EXPECT_NE(std::string::npos, log.find(line)) << log;
    size_t failures = 0;
    for (size_t at = log.find("HTML parser worker"); at != std::string::npos; at = log.find("HTML parser worker", at + 1))
      ++failures;
    EXPECT_EQ(1u, failures) << log;
    logger.CloseAndDelete();
  }
}

TEST(HtmlParseAhead, ListDroppedWithPagesQueuedLeavesNoStaleAnswer) {
  WorkerHooks reset;
  const Numbered first = NumberedPages(8, "first"), second = NumberedPages(8, "second");
  for (size_t taken : {1, 2, 5}) {
    SCOPED_TRACE(taken);
    {
      // Given up while pages wait on both workers (some answered, some not).
      CHtmlParseAhead dropped(first.pages.size(), false, true, [&](size_t i, std::string* text, std::string* name) {
        *text = first.pages[i];
        *name = "first.html";
      }, nullptr);
      for (size_t i = 0; i < taken; ++i) {
        CHtmlParse parse;
        EXPECT_EQ(first.codes[i], dropped.Next(&parse));
        EXPECT_EQ(first.trees[i], Serialized(parse.GetTidyDoc())) << i;
      }
    }
    CHtmlParseAhead next(second.pages.size(), false, true, [&](size_t i, std::string* text, std::string* name) {
      *text = second.pages[i];
      *name = "second.html";
    }, nullptr);
    for (size_t i = 0; i < second.pages.size(); ++i) {
      CHtmlParse parse;
      EXPECT_EQ(second.codes[i], next.Next(&parse)) << i;
      EXPECT_EQ(second.trees[i], Serialized(parse.GetTidyDoc())) << i;
    }
  }
}
