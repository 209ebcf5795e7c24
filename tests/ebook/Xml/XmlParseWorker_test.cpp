// XML documents parsed in the parse service's helpers: trees (and the parser's errors) handed over
// whole, broken forms refused, and FictionBook and package documents that kill or hang their helper
// fail alone.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <tinyxml.h>

#include <string>
#include <utility>

#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "ebook/ParseService.h"
#include "ebook/Xml/XmlNoCase.h"
#include "ebook/Xml/XmlParseWorker.h"
#include "ebook/Xml/XmlTreeCodec.h"
#include "engine/EbookFactory.h"
#include "engine/EngineEntry.h"
#include "epub/ParseOpf.h"
#include "fb2/EbookFb2.h"

using namespace vexon;

namespace {

// Restores the library's white-space mode when a test ends, whatever happened.
struct WhiteSpaceMode {
  ~WhiteSpaceMode() { TiXmlBase::SetCondenseWhiteSpace(true); }
};

// Options with a hook on each XML request sent: fn(helper, count).
ParseServiceOptions OnXmlSent(std::function<void(pid_t, int)> fn, int timeLimitMs = 0, int helpers = 0) {
  ParseServiceOptions o;
  o.helpers = helpers;
  o.timeLimitMs = timeLimitMs;
  int count = 0;
  o.onSend = [fn, count](const ParseRequestSent& sent) mutable {
    if (!sent.html) fn(sent.helper, ++count);
  };
  return o;
}

std::string Form(const TiXmlDocument& doc) {
  std::string out;
  EncodeXmlTree(doc, out);
  return out;
}

std::string Printed(const TiXmlDocument& doc) {
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return printer.Str();
}

// Stops a worker and waits until it has stopped: a stop signal reaches a process with several threads
// a moment late, in which one of them could still answer.
void StopNow(pid_t worker) {
  ::kill(worker, SIGSTOP);
  int status = 0;
  while (::waitpid(worker, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
}

std::string Nest(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

}  // namespace

TEST(XmlParseWorker, TreeAndErrorCrossWhole) {
  WhiteSpaceMode reset;
  CParseService service;
  // Each text is left alone by the pre-pass, so the library's own parse in this process is the
  // reference for the tree rebuilt from the worker's answer (and from its handling run here).
  struct Case {
    const char* text;
    TiXmlEncoding encoding;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!DOCTYPE fb SYSTEM \"x\">\n"
       "<!-- head --><FictionBook xmlns:l=\"http://l\" a='1' B=\"&amp;&#x41;\"><p>  one  <b>two</b>  three </p>"
       "<p><![CDATA[ <raw> & ]]></p><empty/><binary id=\"c\">QUJD</binary>\xC3\xA9</FictionBook>",
       TIXML_ENCODING_UTF8},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a t=\"\xE9\">\xE9\x80</a>", TIXML_ENCODING_LEGACY},
      // Errors: the tree holds what was parsed before them.
      {"<package><metadata><dc:title>T</dc:title></metadata><manifest><item id=\"x\"", TIXML_ENCODING_UTF8},
      {"<a><b>x</b><c>y</d></a>", TIXML_ENCODING_UTF8},
      {"<a>text<!-- open comment", TIXML_ENCODING_UTF8},
      {"", TIXML_ENCODING_UTF8},
      {"   just text", TIXML_ENCODING_UTF8},
  };
  for (bool condense : {true, false}) {
    TiXmlBase::SetCondenseWhiteSpace(condense);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.text) + (condense ? " (condensed)" : " (white space kept)"));
      TiXmlDocument direct;
      direct.Parse(c.text, nullptr, c.encoding);
      TiXmlDocument viaWorker;
      const int rc = ParseXmlNoCase(&viaWorker, c.text, "", nullptr, &service);
      EXPECT_EQ(direct.Error() ? kXmlNotWellFormed : 0, rc);
      EXPECT_EQ(direct.Error(), viaWorker.Error());
      EXPECT_EQ(direct.ErrorId(), viaWorker.ErrorId());
      EXPECT_STREQ(direct.ErrorDesc(), viaWorker.ErrorDesc());
      EXPECT_EQ(Form(direct), Form(viaWorker));
      EXPECT_EQ(Printed(direct), Printed(viaWorker));
      // A text the caller keeps and one it hands over (let go once parsed) give the same.
      const std::string kept(c.text);
      TiXmlDocument fromKept;
      EXPECT_EQ(rc, ParseXmlNoCase(&fromKept, kept, "", nullptr, &service));
      EXPECT_EQ(Form(direct), Form(fromKept));
      std::string handed(c.text);
      TiXmlDocument fromHanded;
      EXPECT_EQ(rc, ParseXmlNoCase(&fromHanded, std::move(handed), "", nullptr, &service));
      EXPECT_EQ(Form(direct), Form(fromHanded));
      EXPECT_TRUE(handed.empty());
      // The worker's handling run in this process (as the fuzz targets run it) gives the same, in the
      // white-space mode of the request, whatever the process's.
      const char flags = static_cast<char>((c.encoding == TIXML_ENCODING_LEGACY ? 1 : 0) | (condense ? 2 : 0));
      TiXmlBase::SetCondenseWhiteSpace(!condense);
      TiXmlDocument here;
      EXPECT_TRUE(CXmlParseWorker::ParseHere(flags + std::string(c.text), kXmlMaxDepth, &here));
      TiXmlBase::SetCondenseWhiteSpace(condense);
      EXPECT_EQ(direct.ErrorId(), here.ErrorId());
      EXPECT_EQ(Form(direct), Form(here));
    }
  }
  // A document parsed into a document that held an error earlier carries only its own result.
  TiXmlDocument reused;
  EXPECT_EQ(kXmlNotWellFormed, ParseXmlNoCase(&reused, "<a>"));
  EXPECT_EQ(0, ParseXmlNoCase(&reused, "<a/>"));
  EXPECT_FALSE(reused.Error());
}

TEST(XmlParseWorker, TextEndsAtItsFirstNul) {
  // The library steps over a whole UTF-8 sequence from its lead byte: before a NUL, a cut sequence
  // would carry it past the end of the text. Here the bytes after the NUL close the element, which a
  // parse that stayed inside the text never sees.
  const std::string cut = std::string("\x02<a>x\xF0");
  TiXmlDocument alone;
  ASSERT_TRUE(CXmlParseWorker::ParseHere(cut, kXmlMaxDepth, &alone));
  EXPECT_TRUE(alone.Error());
  for (const std::string& request : {cut + std::string(1, '\0') + "yz</a>", cut + std::string(12, '\0') + "</a>"}) {
    TiXmlDocument doc;
    ASSERT_TRUE(CXmlParseWorker::ParseHere(request, kXmlMaxDepth, &doc));
    EXPECT_EQ(alone.ErrorId(), doc.ErrorId());
    EXPECT_EQ(Form(alone), Form(doc));
  }
}

TEST(XmlParseWorker, BrokenOrTooDeepFormsAreRefused) {
  TiXmlDocument doc;
  doc.Parse("<a x=\"1\" y=\"2\"><b>t</b><!--c--><![CDATA[d]]></a>");
  const std::string form = Form(doc);
  {
    TiXmlDocument copy;
    ASSERT_TRUE(DecodeXmlTree(form, &copy, 10));
    EXPECT_EQ(form, Form(copy));
  }
  for (size_t cut = 0; cut + 1 < form.size(); ++cut) {
    TiXmlDocument broken;
    EXPECT_FALSE(DecodeXmlTree(std::string_view(form).substr(0, cut), &broken, 10)) << cut;
  }
  struct Damage {
    size_t at;
    char byte;
  };
  // The first element's name length, its attribute count, a kind byte, and the error number.
  for (const Damage& d : {Damage{8, '\xFF'}, Damage{10, '\xFF'}, Damage{13, '\xFF'}, Damage{4, '\x09'},
                          Damage{0, '\x7F'}}) {
    std::string bad = form;
    bad[d.at] = d.byte;
    TiXmlDocument broken;
    EXPECT_FALSE(DecodeXmlTree(bad, &broken, 10)) << d.at;
  }
  TiXmlDocument other;
  EXPECT_FALSE(DecodeXmlTree(form + "x", &other, 10));  // bytes after the end
  // An element whose attributes include a nameless one.
  const std::string nameless("\0\0\0\0" "\x01" "\x01\0\0\0" "a" "\x02\0\0\0"
                             "\0\0\0\0" "\x01\0\0\0" "v" "\x01\0\0\0" "x" "\x01\0\0\0" "w" "\0\0", 35);
  TiXmlDocument attrs;
  EXPECT_FALSE(DecodeXmlTree(nameless, &attrs, 10));
  EXPECT_FALSE(DecodeXmlTree("", &other, 10));

  // Depth: a tree as deep as allowed crosses, one level more is refused.
  TiXmlDocument deep;
  deep.Parse(Nest(50).c_str());
  TiXmlDocument copy;
  EXPECT_TRUE(DecodeXmlTree(Form(deep), &copy, 50));
  TiXmlDocument refused;
  EXPECT_FALSE(DecodeXmlTree(Form(deep), &refused, 49));
  // The guard's limit itself still parses through the worker.
  TiXmlDocument limit;
  EXPECT_EQ(0, ParseXmlNoCase(&limit, Nest(kXmlMaxDepth)));
}

TEST(XmlParseWorker, DocumentThatKillsOrHangsTheWorkerFailsAlone) {
  const std::string dir = testsupport::ScratchDir("XmlParseWorker");
  CLogger logger;
  ASSERT_EQ(0, logger.Init(dir, dir + "book.epub", CLogger::kLevelInfo));
  pid_t first = 0, second = 0;
  // The second document dies with its helper, the fourth hangs it (one helper, so that the third
  // document shows the helper started after the one that died).
  CParseService service(OnXmlSent(
      [&](pid_t worker, int count) {
        if (count == 1) first = worker;
        if (count == 2) ::kill(worker, SIGKILL);
        if (count == 3) second = worker;
        if (count == 4) StopNow(worker);
      },
      1500, 1));
  const char* names[] = {"a.opf", "crash.opf", "c.ncx", "hang.ncx", "e.xml"};
  const int want[] = {0, kXmlNotWellFormed, 0, kXmlNotWellFormed, 0};
  for (int i = 0; i < 5; ++i) {
    TiXmlDocument doc;
    EXPECT_EQ(want[i], ParseXmlNoCase(&doc, "<package><b x=\"1\">t</b></package>", names[i], &logger, &service))
        << names[i];
    if (want[i] == 0) {
      EXPECT_EQ("<package>\n    <b x=\"1\">t</b>\n</package>\n", Printed(doc)) << names[i];
    } else {
      EXPECT_EQ(nullptr, doc.FirstChild()) << names[i];
      EXPECT_TRUE(doc.Error()) << names[i];
    }
  }
  EXPECT_NE(first, second);  // a fresh worker after the one that died
  const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
  EXPECT_NE(std::string::npos, log.find("XML parser worker ended (signal 9, exit code 0) while parsing crash.opf"))
      << log;
  EXPECT_NE(std::string::npos, log.find("XML parser worker exceeded its time limit of 1500 ms on hang.ncx")) << log;
  logger.CloseAndDelete();
}

TEST(XmlParseWorker, FictionBookFailsAloneWhenTheWorkerDies) {
  REQUIRE_FIXTURES();
  const std::string dir = testsupport::ScratchDir("XmlWorkerFb2");
  const std::string book = testsupport::Fixture("fb2/book-utf8.fb2");
  CLogger logger;
  ASSERT_EQ(0, logger.Init(dir, dir + "book.fb2", CLogger::kLevelInfo));
  pid_t killed = 0, next = 0;
  CParseService service(OnXmlSent([&](pid_t worker, int count) {
    if (count == 1) {
      ::kill(worker, SIGKILL);
      killed = worker;
    } else {
      next = worker;
    }
  }, 0, 1));
  auto convert = [&](const std::string& work) {
    testsupport::RunShell("mkdir -p '" + work + "'");
    CEbookFb2 reader;
    reader.m_pLogger = &logger;
    reader.m_pParse = &service;
    ConvertInputParams params;
    params.m_strTempDir = work;
    return reader.Convert_Input(book, params);
  };
  EXPECT_EQ(kErrFb2NotXml, convert(dir + "lost/"));
  EXPECT_EQ(0, convert(dir + "next/"));
  EXPECT_NE(0, killed);
  EXPECT_NE(0, next);
  EXPECT_NE(killed, next);
  EXPECT_NE(std::string::npos, testsupport::ReadFileBytes(dir + "next/index.html").find("<p>"));
  const std::string log = testsupport::ReadFileBytes(logger.GetLogPath());
  EXPECT_NE(std::string::npos, log.find("XML parser worker ended (signal 9, exit code 0) while parsing " + book))
      << log;
  logger.CloseAndDelete();

  // Reading the metadata goes the same way.
  CParseService killing(OnXmlSent([](pid_t worker, int) { ::kill(worker, SIGKILL); }));
  CEbookFb2 meta;
  meta.m_pParse = &killing;
  GetMetaParams params;
  params.m_strTempDir = dir;
  EXPECT_EQ(kErrFb2NotXml, meta.GetMetaData(book, params));
}

TEST(XmlParseWorker, PackageDocumentLostToTheWorkerFailsLikeOneThatDoesNotParse) {
  REQUIRE_FIXTURES();
  const std::string dir = testsupport::ScratchDir("XmlWorkerOpf");
  const std::string book = testsupport::Fixture("epub/epub2-clean.epub");

  // The package document alone: lost, it leaves no tree to walk.
  {
    CParseOpf opf;
    MetaItems items;
    CParseService killing(OnXmlSent([](pid_t worker, int) { ::kill(worker, SIGKILL); }));
    opf.m_pParse = &killing;
    EXPECT_EQ(kErrOpfDocumentEmpty, opf.LoadOpf("<package><metadata/></package>", items, true, nullptr, "x.opf", ""));
    CParseService service;
    opf.m_pParse = &service;
    EXPECT_EQ(0, opf.LoadOpf("<package><metadata/></package>", items, true, nullptr, "x.opf", ""));
  }

  // The same book with a package document that does not parse, as the reference.
  std::string out;
  ASSERT_EQ(0, testsupport::RunShell("python3 - '" + book + "' '" + dir + "broken.epub' <<'PY'\n"
                                     "import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1]) as src, zipfile.ZipFile(sys.argv[2], 'w') as dst:\n"
                                     "    for info in src.infolist():\n"
                                     "        data = src.read(info)\n"
                                     "        if info.filename.endswith('.opf'):\n"
                                     "            data = b'<?xml version=\"1.0\"?>\\n<!-- package'\n"
                                     "        dst.writestr(info, data)\n"
                                     "PY\n",
                                     &out))
      << "python3 is needed to build the damaged book: " << out;
  const int32_t broken = convertOrg("", (dir + "broken.epub").c_str(), (dir + "broken.txt").c_str(),
                                    (dir + "w0/").c_str(), nullptr, nullptr);
  EXPECT_NE(0, broken);

  // Every document after container.xml is lost to a killed helper.
  int sent = 0;
  CEbookFactory factory;
  EXPECT_EQ(broken, convertOrg(factory, "", book.c_str(), (dir + "lost.txt").c_str(), (dir + "w1/").c_str(), nullptr,
                               nullptr, OnXmlSent([&](pid_t worker, int count) {
                                 sent = count;
                                 if (count >= 2) ::kill(worker, SIGKILL);
                               })));
  EXPECT_GE(sent, 2);

  // The next conversion gets fresh helpers and the whole book.
  ASSERT_EQ(0, convertOrg("", book.c_str(), (dir + "ok.txt").c_str(), (dir + "w2/").c_str(), nullptr, nullptr));
  EXPECT_NE(std::string::npos, testsupport::ReadFileBytes(dir + "ok.txt").find("Generate From:"));
}

TEST(XmlParseWorker, EngineLibraryParsesInHelpers) {
  REQUIRE_FIXTURES();
  // The front end loads the engine library and reads metadata in its own process: the XML of a book
  // is parsed in a helper that ends with the call.
  const std::string dir = testsupport::ScratchDir("XmlLibInProcess");
  for (const char* book : {"fb2/book-utf8.fb2", "epub/epub2-clean.epub"}) {
    SCOPED_TRACE(book);
    std::string out;
    ASSERT_EQ(0, testsupport::RunShell("VEXON_PROBE_CHILDREN=1 '" + testsupport::BinDir() + "vexon_getmeta_probe' '" +
                                           testsupport::BinDir() + "libVexon.so' '" + testsupport::Fixture(book) +
                                           "' '" + dir + "tmp'",
                                       &out))
        << out;
    EXPECT_EQ(0u, out.find("result 0\njson {")) << out;
    EXPECT_NE(std::string::npos, out.find("\"title\"")) << out;
    EXPECT_EQ(std::string::npos, out.find("\nchildren 0\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\nchildren ")) << out;
  }
}
