// HTML pages parsed in the parse service's helpers: trees handed over whole, pages that kill or hang
// their helper fail alone, and books whose pages crash the HTML library still convert.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "WorkerTestHooks.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlDocCodec.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseWorker.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/ParseService.h"
#include "engine/EbookFactory.h"
#include "engine/EngineEntry.h"

using namespace vexon;

namespace {

using workertest::OnHtmlSent;
using workertest::Serialized;

const char* const kPage =
    "<html><head><title>T</title></head><body><h1 id=\"a\">One</h1><p class=c>x &amp; <b>y</b><br>z</p>"
    "<td nowrap>cell</td><pre>  a\n b</pre><!-- note --><svg viewBox=\"0 0 1 1\"><path d=\"M0\"/></svg></body></html>";

}  // namespace

TEST(HtmlParseWorker, TreeCrossesWhole) {
  CHtmlParse parse;
  ASSERT_EQ(0, parse.Init(kPage, false, true));
  std::string form;
  EncodeHtmlDoc(*parse.GetTidyDoc(), form);
  HtmlDoc copy;
  ASSERT_TRUE(DecodeHtmlDoc(form, &copy));
  EXPECT_EQ(parse.GetTidyDoc()->NodeCount(), copy.NodeCount());
  EXPECT_EQ(Serialized(parse.GetTidyDoc()), Serialized(&copy));
  EXPECT_NE(std::string::npos, Serialized(&copy).find("<td nowrap=\"\">cell</td>"));

  // Cut or damaged forms are refused, whatever their length.
  for (size_t cut = 0; cut < form.size(); cut += 7) {
    HtmlDoc broken;
    EXPECT_FALSE(DecodeHtmlDoc(std::string_view(form).substr(0, cut + 1), &broken)) << cut;
  }
  std::string huge = form;
  huge[7] = '\xFF';  // the name length of the first node
  HtmlDoc h;
  EXPECT_FALSE(DecodeHtmlDoc(huge, &h));
  EXPECT_FALSE(DecodeHtmlDoc("E", &h));
  EXPECT_FALSE(DecodeHtmlDoc("", &h));
  EXPECT_FALSE(DecodeHtmlDoc("X", &h));
}

TEST(HtmlParseWorker, ParseHereGivesWhatTheWorkerGives) {
  REQUIRE_FIXTURES();
  // The fuzz targets run the helper's handling in their own process: it must be the one a conversion
  // gets from a helper, for every request flag.
  CParseService service;
  std::string deep;  // refused before the library sees it
  for (int i = 0; i <= CHtmlParse::kMaxEstimatedDepth; ++i) deep += "<div>";
  const std::string pages[] = {kPage, testsupport::ReadFileBytes(testsupport::Fixture("html/wrenmouth/index.html")),
                               testsupport::ReadFileBytes(testsupport::Fixture("hostile/html-empty-pi-between-comments.html")),
                               deep, "<div title=\"\xFF\">\xC3\x28 caf\xE9</div>"};
  for (const std::string& page : pages) {
    for (int flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE(page.substr(0, 40) + " flags " + std::to_string(flags));
      HtmlDoc there, here;
      const CHtmlParseWorker::Result a = service.ParseHtml(page.c_str(), flags & 1, flags & 2, &there, "", nullptr);
      const CHtmlParseWorker::Result b = CHtmlParseWorker::ParseHere(page.c_str(), flags & 1, flags & 2, &here);
      EXPECT_NE(CHtmlParseWorker::Status::Lost, b.status);
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.parse, b.parse);
      EXPECT_EQ(a.clean, b.clean);
      EXPECT_EQ(a.depth, b.depth);
      EXPECT_EQ(Serialized(&there), Serialized(&here));
    }
  }
}

TEST(HtmlParseWorker, DocumentThatKillsOrHangsTheWorkerFailsAlone) {
  const std::string dir = testsupport::ScratchDir("HtmlParseWorker");
  CLogger logger;
  ASSERT_EQ(0, logger.Init(dir, dir + "book.azw3", CLogger::kLevelInfo));
  pid_t first = 0, second = 0;
  // The second document dies with its helper, the fourth hangs it (one helper, so that the third
  // document shows the helper started after the one that died).
  CParseService service(OnHtmlSent(
      [&](pid_t worker, const std::string&, int count) {
        if (count == 1) first = worker;
        if (count == 2) ::kill(worker, SIGKILL);
        if (count == 3) second = worker;
        if (count == 4) {
          // Waits until the helper has stopped: a stop signal reaches a process with several threads a
          // moment late, in which one of them could still answer.
          ::kill(worker, SIGSTOP);
          int status = 0;
          while (::waitpid(worker, &status, WUNTRACED) < 0 && errno == EINTR) {
          }
        }
      },
      1500, 1));
  CHtmlParse parse;
  parse.m_pLogger = &logger;
  parse.m_pParse = &service;
  const char* names[] = {"a.html", "crash.html", "c.html", "hang.html", "e.html"};
  const int32_t want[] = {0, kErrHtmlParseInit, 0, kErrHtmlParseInit, 0};
  for (int i = 0; i < 5; ++i) {
    parse.m_strFileName = names[i];
    EXPECT_EQ(want[i], parse.Init(kPage, false, true)) << names[i];
    if (want[i] == 0) {
      EXPECT_NE(std::string::npos, Serialized(parse.GetTidyDoc()).find("<h1 id=\"a\">One</h1>"));
    }
  }
  EXPECT_NE(first, second);  // a fresh worker after the one that died
  const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
  EXPECT_NE(std::string::npos, log.find("HTML parser worker ended (signal 9, exit code 0) while parsing crash.html"))
      << log;
  EXPECT_NE(std::string::npos, log.find("exceeded its time limit of 1500 ms on hang.html")) << log;
  logger.CloseAndDelete();
}

TEST(HtmlParseWorker, BooksWhosePagesCrashTheLibraryConvert) {
  REQUIRE_FIXTURES();
  // The KF8 books hold pages with processing instructions without data ("<?foo?>"), on which the HTML
  // library read far past its buffers when asked for their value (the last HTML page holds one between
  // two comments); the first HTML page made it follow a null pointer. They convert whole. A page that still cannot be parsed (nested 100,000 deep) is left
  // out: the rest converts, the page is named, the job ends with the notice (exit 3) and keeps its log.
  const struct {
    const char* book;
    int exit;
    const char* leftOut;  // the page named as left out, or null
    const char* text;     // words of the converted book
  } cases[] = {
      {"hostile/kf8-page-tidy-overflow.azw3", 0, nullptr, "Generate From:"},
      {"hostile/kf8-page-tidy-overflow-2.azw3", 0, nullptr, "Generate From:"},
      {"hostile/html-page-tidy-null-deref.html", 0, nullptr, "About This Book"},
      {"hostile/html-empty-pi-between-comments.html", 0, nullptr, "After the page mark."},
      {"hostile/epub-page-nested-100000.epub", 3, "deep.html", "The last page."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.book);
    const std::string dir = testsupport::ScratchDir("TidyOverflow");
    std::string out;
    const int status = testsupport::RunShell("'" + testsupport::BinDir() + "VexonCmd' c '" + testsupport::Fixture(c.book) +
                                                 "' '" + dir + "out.txt' '" + dir + "work/'",
                                             &out);
    EXPECT_EQ(c.exit, status) << out;
    EXPECT_EQ(c.leftOut != nullptr, out.find("Page left out") != std::string::npos) << out;
    if (c.leftOut) {
      EXPECT_NE(std::string::npos, out.find(std::string("Page left out (cannot be parsed): ") + c.leftOut + "\n")) << out;
      EXPECT_NE(std::string::npos, out.find("Converted, but pages that cannot be parsed were left out!\nreturn 131075"))
          << out;
      EXPECT_EQ(0, testsupport::RunShell("test -s '" + dir + "zantor_log/work.txt'"));
    }
    const std::string text = testsupport::ReadFileBytes(dir + "out.txt");
    EXPECT_NE(std::string::npos, text.find(c.text)) << text.substr(0, 400);
    if (c.leftOut) {
      EXPECT_EQ(std::string::npos, text.find("lost words"));
    }
  }
}

TEST(HtmlParseWorker, ConversionGoesOnWhenTheWorkerIsKilledMidBook) {
  REQUIRE_FIXTURES();
  const std::string dir = testsupport::ScratchDir("WorkerKilledMidBook");
  // The whole book first, as the reference.
  ASSERT_EQ(0, convertOrg("", testsupport::Fixture("azw3/kf8-small.azw3").c_str(), (dir + "all.txt").c_str(),
                          (dir + "w1/").c_str(), nullptr, nullptr));
  int killed = 0;
  const ParseServiceOptions options = OnHtmlSent([&](pid_t worker, const std::string&, int count) {
    if (count == 4) {
      ::kill(worker, SIGKILL);
      ++killed;
    }
  });
  // The page the helper died on is left out: the job ends with the notice.
  CEbookFactory factory;
  ASSERT_EQ(vexon::kNoticePagesLeftOut,
            convertOrg(factory, "", testsupport::Fixture("azw3/kf8-small.azw3").c_str(), (dir + "cut.txt").c_str(),
                       (dir + "w2/").c_str(), nullptr, nullptr, options));
  EXPECT_EQ(1, killed);
  const std::string all = testsupport::ReadFileBytes(dir + "all.txt"), cut = testsupport::ReadFileBytes(dir + "cut.txt");
  // One page left out, every other one written: the lines of the cut book come in the whole book's order.
  size_t from = 0;
  for (size_t at = 0, end; at < cut.size(); at = end + 1) {
    end = cut.find('\n', at);
    if (end == std::string::npos) end = cut.size();
    const size_t found = all.find(cut.substr(at, end - at), from);
    ASSERT_NE(std::string::npos, found) << cut.substr(at, end - at);
    from = found + (end - at);
  }
  EXPECT_LT(cut.size(), all.size());
  EXPECT_GT(cut.size(), all.size() / 3);
  EXPECT_EQ(0u, cut.find(all.substr(0, all.find("Generate From:"))));
}

TEST(HtmlParseWorker, MetadataReadingNeverParsesPages) {
  REQUIRE_FIXTURES();
  // Reading metadata parses no page of any book.
  int sent = 0;
  const ParseServiceOptions options = OnHtmlSent([&](pid_t, const std::string&, int) { ++sent; });
  const char* const books[] = {"azw3/kf8-small.azw3",       "azw3/kf8-svg-flows.azw3", "mobi/joined-kf7-kf8.mobi",
                               "mobi/kf7-palmdoc.mobi",     "fb2/book-utf8.fb2",       "txt/utf8.txt",
                               "epub/epub2-clean.epub",     "epub/epub3.epub",         "htmlz/wrenmouth.htmlz",
                               "html/wrenmouth/index.html", "hostile/kf8-page-tidy-overflow.azw3"};
  for (const char* book : books) {
    const std::string dir = testsupport::ScratchDir("MetaNoParse");
    std::string json;
    CEbookFactory factory;
    getMetaInfoOrg(factory, testsupport::Fixture(book).c_str(), (dir + "w/").c_str(), (dir + "cover.jpg").c_str(), json,
                   options);
    EXPECT_EQ(0, sent) << book;
  }
}
