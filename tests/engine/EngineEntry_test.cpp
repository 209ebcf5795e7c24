/*
 * Drives the convert, get-metadata and set-metadata entry points from end to end, mostly with a
 * scripted factory whose ebook objects run lambdas supplied by each test. A test fills a Script,
 * builds a Job that lays out the input, work folder and log path, calls the entry point, then
 * checks the result code, the progress text on stdout, the files written and the log. A log that
 * reads back empty marks success or a notice, while failures leave text in it. Some cases use the
 * real factory, where the choice of format itself is under test.
 */
#include "engine/EngineEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "Core/Ebook.h"
#include "Core/ResultCode.h"
#include "TestSupport.h"
#include "engine/EbookFactory.h"

namespace vexon {
namespace {

using testsupport::ReadFileBytes;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

// What the test format classes saw and answer.
struct Script {
  // An empty function makes the matching operation answer kErrNotSupport. Reader and metadata
  // lambdas also get the object's own model, so they can fill it as a real reader would.
  std::function<int32_t(const std::string&, const ConvertInputParams&, CMetaData&)> input;
  std::function<int32_t(const std::string&, const ConvertOutputParams&)> output;
  std::function<int32_t(const std::string&, const SetMetaParams&)> setMeta;
  std::function<int32_t(const std::string&, const GetMetaParams&, CMetaData&)> getMeta;
  // Counted before the script is consulted, so a call is seen even when no output lambda is set.
  int outputCalls = 0;
  // Makes GetBookMeta answer null, like a converter that has no model.
  bool noModel = false;
};

// Forwards each operation to the shared Script at call time, so a test can swap a lambda between
// two calls on the same factory. The model is a member of each object, so items added through one
// object do not show up in another.
class ScriptedEbook : public CEbook {
 public:
  explicit ScriptedEbook(Script* s) : m_pScript(s) {}
  int32_t Convert_Input(const std::string& p, const ConvertInputParams& params) override {
    return m_pScript->input ? m_pScript->input(p, params, m_MetaData) : kErrNotSupport;
  }
  int32_t Convert_Output(const std::string& p, const ConvertOutputParams& params) override {
    ++m_pScript->outputCalls;
    return m_pScript->output ? m_pScript->output(p, params) : kErrNotSupport;
  }
  int32_t GetMetaData(const std::string& p, const GetMetaParams& params) override {
    return m_pScript->getMeta ? m_pScript->getMeta(p, params, m_MetaData) : kErrNotSupport;
  }
  int32_t SetMetaData(const std::string& p, const SetMetaParams& params) override {
    return m_pScript->setMeta ? m_pScript->setMeta(p, params) : kErrNotSupport;
  }
  CMetaData* GetBookMeta() override { return m_pScript->noModel ? nullptr : &m_MetaData; }

 private:
  // Not owned: the Script must outlive the objects and the factory that point to it.
  Script* m_pScript;
  CMetaData m_MetaData;
};

class ScriptedFactory : public CEbookFactory {
 public:
  explicit ScriptedFactory(Script* s) : m_pScript(s) {}

 protected:
  // Ignores the format and name, so input and output sides both get scripted objects driven by one
  // Script. The caller takes over the new object.
  CEbook* MakeEbook(int32_t, const std::string&) override { return new ScriptedEbook(m_pScript); }

 private:
  Script* m_pScript;
};

// Paths for one run inside a scratch folder. The log is expected in a "zantor_log" folder beside
// the work folder and is named after it: "tmp/job/" logs to "tmp/zantor_log/job.txt". The input
// file is written at once, since a missing input is refused before anything else happens.
struct Job {
  std::string dir, input, work, log;
  explicit Job(const std::string& name, const std::string& inputName = "in.mobi") {
    dir = ScratchDir(name);
    input = dir + inputName;
    WriteFileBytes(input, "book bytes");
    work = dir + "tmp/job/";
    log = dir + "tmp/zantor_log/job.txt";
  }
};

// True when folder is a folder of mode 0700 made directly inside given ("given/vx-.../").
bool IsPrivateFolderOf(const std::string& folder, const std::string& given) {
  struct stat st {};
  // The prefix test comes first, so back() is never called on an empty string. The first '/' after
  // given must also be the last character, which rules out deeper nesting: for given "/w/" and
  // folder "/w/vx-a1/", the search from 3 finds 8, which is size 9 minus 1.
  return folder.compare(0, given.size() + 3, given + "vx-") == 0 && folder.back() == '/' &&
         folder.find('/', given.size()) == folder.size() - 1 && ::stat(folder.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0700;
}

// A reader that leaves one XHTML file in the work folder.
int32_t ReadOneFile(const std::string&, const ConvertInputParams& p, CMetaData& m) {
  // One bare ampersand and one proper entity, so a test can see that the first is escaped and the
  // second is left as it is.
  WriteFileBytes(p.m_strTempDir + "a.html", "<p>A & B &amp; C</p>");
  // Names in the list are relative to the work folder. Without an entry here, conversion stops
  // with kErrHtmlListEmpty.
  m.m_HtmlList = {"a.html"};
  // An item that must be gone from the model by the time the output step sees it.
  m.AddItem("MOBI_ID_00000300", "internal");
  return 0;
}

// Runs one conversion and hands back what it printed. Null parameters stand for options that were
// not given. The capture is ended before returning because gtest allows just one stdout capture at
// a time.
int32_t Convert(ScriptedFactory& f, const Job& job, const std::string& output, std::string* printed,
                const char* inParam = nullptr, const char* outParam = nullptr) {
  testing::internal::CaptureStdout();
  int32_t r = convertOrg(f, "/prog/", job.input.c_str(), output.c_str(), job.work.c_str(), inParam,
                         outParam);
  *printed = testing::internal::GetCapturedStdout();
  return r;
}

TEST(EngineEntry, ConvertRunsTheWholeSequence) {
  Job job("convert_ok");
  Script s;
  // Filled inside the output lambda and compared after the call, when the folder they came from no
  // longer exists.
  std::string seenOutParam, seenTemp, seenInput, seenPage;
  s.input = [&](const std::string& p, const ConvertInputParams& params, CMetaData& m) {
    // A private folder made fresh inside the given one, for this job alone.
    EXPECT_TRUE(IsPrivateFolderOf(params.m_strTempDir, job.work)) << params.m_strTempDir;
    EXPECT_EQ(params.m_strExeDir, "/prog/");
    EXPECT_EQ(params.m_nOutFormat, kFormatEpub);
    EXPECT_EQ(params.m_strInParam, "{\"inparam_pdf2html\":\"x\"}");
    return ReadOneFile(p, params, m);
  };
  s.output = [&](const std::string& p, const ConvertOutputParams& params) {
    seenOutParam = params.m_strOutParam;
    seenTemp = params.m_strTempDir;
    seenInput = params.m_strInputPath;
    // The page has to be read during the output step, because the private folder is removed before
    // convertOrg returns. By now the ampersand pass has already rewritten it.
    seenPage = ReadFileBytes(params.m_strTempDir + "a.html");
    EXPECT_EQ(params.m_pBookMeta->m_Items.count("MOBI_ID_00000300"), 0u);  // prepared
    EXPECT_NE(params.m_pBookMeta->m_pLogger, nullptr);
    // Written to the path the engine passes in, not to the name the test chose, which is how the
    // lower-cased extension shows up below.
    WriteFileBytes(p, "out");
    return 0;
  };
  ScriptedFactory f(&s);
  std::string printed;
  const std::string output = job.dir + "Out.EPUB";
  EXPECT_EQ(Convert(f, job, output, &printed, "{\"inparam_pdf2html\":\"x\"}", ""), 0);
  EXPECT_EQ(printed,
            "Start Convert\nProcessed 10%\nProcessed 40%\nHandle Nake Ampersand\nProcessed 60%\n"
            "Processed 100%\n");
  EXPECT_EQ(ReadFileBytes(job.dir + "Out.epub"), "out");  // written under a lower-case extension
  EXPECT_EQ(seenOutParam, "");
  EXPECT_EQ(seenTemp.compare(0, job.work.size() + 3, job.work + "vx-"), 0) << seenTemp;  // the same folder
  EXPECT_EQ(seenInput, job.input);
  EXPECT_EQ(seenPage, "<p>A &#38; B &amp; C</p>");
  EXPECT_EQ(ReadFileBytes(job.log), "");  // success: the log is deleted
  EXPECT_TRUE(testsupport::ListNames(job.work).empty());  // the private folder is gone
}

TEST(EngineEntry, ConvertFailuresKeepTheLog) {
  Job job("convert_fail");
  Script s;  // every operation: Not Support
  ScriptedFactory f(&s);
  std::string printed;
  // The reader is reached and refuses, so progress gets to 40% but neither the ampersand pass nor
  // the 60% step follows.
  EXPECT_EQ(Convert(f, job, job.dir + "out.epub", &printed), kErrNotSupport);
  EXPECT_EQ(printed, "Start Convert\nProcessed 10%\nProcessed 40%\nProcessed 100%\n");
  const std::string log = ReadFileBytes(job.log);
  EXPECT_NE(log.find("Vexon      Version: 0.9.11   BuildNo: 728\r\n" + job.input + "\r\n"),
            std::string::npos);
  for (const char* line : {"[convertOrg] InputFormat  : mobi\r\n", "[convertOrg] OutputFormat : epub\r\n",
                           "[convertOrg] pExeDLLPath=/prog/\r\n", "[convertOrg] pInParam == NULL\r\n",
                           "[convertOrg] inputEbook Convert_Input OUT\r\n", "[convertOrg] Not Support!\r\n",
                           "[convertOrg] convert END\r\n", "Use time(ms): "})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  const size_t warning = log.find("\r\nWarning:");  // the result's message at level 2
  ASSERT_NE(warning, std::string::npos);
  // Cuts out the single warning line. The search for its end starts at warning + 2 to step over
  // the CRLF that the match itself begins with; otherwise the end would be found at the start and
  // the line would be empty.
  EXPECT_NE(log.substr(warning, log.find("\r\n", warning + 2) - warning).find("[convertOrg] Not Support!"),
            std::string::npos);
}

TEST(EngineEntry, ConvertEmptyHtmlListStopsBeforeOutput) {
  Job job("convert_empty");
  Script s;
  // Answers success without listing a single page, which has to count as a failure rather than
  // produce an empty book.
  s.input = [](const std::string&, const ConvertInputParams&, CMetaData&) { return 0; };
  ScriptedFactory f(&s);
  std::string printed;
  EXPECT_EQ(Convert(f, job, job.dir + "out.epub", &printed), kErrHtmlListEmpty);
  EXPECT_EQ(printed.find("Processed 60%"), std::string::npos);
  EXPECT_EQ(s.outputCalls, 0);
  s.noModel = true;  // a reader that answers 0 without a model gets the same
  EXPECT_EQ(Convert(f, job, job.dir + "out.epub", &printed), kErrHtmlListEmpty);
}

TEST(EngineEntry, ConvertRefusesPairs) {
  // The refused rows are opf to opf, and prc output from mobi, azw3, azw4 or prc input. Epub to
  // prc passes, so prc output as such is not the reason.
  struct Case {
    const char *in, *out;
    bool refused;
  } cases[] = {
      {"in.opf", "out.opf", true},   {"in.azw3", "out.prc", true}, {"in.mobi", "out.prc", true},
      {"in.prc", "out.prc", true},   {"in.azw4", "out.prc", true}, {"in.mobi", "out.azw3", false},
      {"in.mobi", "out.mobi", false}, {"in.epub", "out.prc", false}, {"in.opf", "out.epub", false},
  };
  for (const Case& c : cases) {
    Job job("convert_pairs", c.in);
    Script s;
    CEbookFactory real;  // the real classes: none of these inputs is read here
    std::string printed;
    // Captured by hand because Convert accepts only a ScriptedFactory.
    testing::internal::CaptureStdout();
    const int32_t r = convertOrg(real, "", job.input.c_str(), (job.dir + c.out).c_str(),
                                 job.work.c_str(), nullptr, nullptr);
    printed = testing::internal::GetCapturedStdout();
    const std::string log = ReadFileBytes(job.log);
    // For accepted pairs the test requires only that the refusal text is absent; their result code
    // is left unchecked.
    EXPECT_EQ(log.find("convert don't be supported!") != std::string::npos, c.refused) << c.in << c.out;
    if (c.refused) {
      EXPECT_EQ(r, kErrNotSupport);
      // The refusal falls between the start message and the 10% step, so no reader has run yet.
      EXPECT_EQ(printed, "Start Convert\nProcessed 100%\n");
    }
  }
}

TEST(EngineEntry, ConvertSpecialResults) {
  // The AZW4 reader leaves the book's PDF in the folder and answers the notice.
  auto azw4 = [](const std::string&, const ConvertInputParams& p, CMetaData&) {
    WriteFileBytes(p.m_strTempDir + "content.pdf", "%PDF-1.4");
    return kNoticeAzw4Pdf;
  };
  {
    Job job("azw4_pdf2", "in.azw4");
    Script s;
    s.input = azw4;
    ScriptedFactory f(&s);
    std::string printed;
    // Through a PDF output (its extension lower-cased) the notice becomes success.
    EXPECT_EQ(Convert(f, job, job.dir + "x.PDF", &printed), 0);
    EXPECT_EQ(ReadFileBytes(job.dir + "x.pdf"), "%PDF-1.4");
    EXPECT_EQ(ReadFileBytes(job.log), "");
  }
  {
    Job job("azw4_epub", "in.azw4");
    Script s;
    s.input = azw4;
    ScriptedFactory f(&s);
    std::string printed;
    // With an output other than PDF the caller gets the notice itself, yet the PDF bytes are still
    // delivered under the requested name, here "x.epub". The output converter is not called.
    EXPECT_EQ(Convert(f, job, job.dir + "x.epub", &printed), kNoticeAzw4Pdf);
    EXPECT_EQ(ReadFileBytes(job.dir + "x.epub"), "%PDF-1.4");
    EXPECT_EQ(ReadFileBytes(job.log), "");  // a notice is no failure
    EXPECT_EQ(s.outputCalls, 0);
  }
  {
    Job job("azw4_missing", "in.azw4");
    Script s;
    // Gives the notice without leaving a content.pdf, so there is nothing to move to the output
    // and the run turns into a real failure with its log kept.
    s.input = [](const std::string&, const ConvertInputParams&, CMetaData&) { return kNoticeAzw4Pdf; };
    ScriptedFactory f(&s);
    std::string printed;
    EXPECT_EQ(Convert(f, job, job.dir + "x.pdf", &printed), kErrFileRename);
    EXPECT_NE(ReadFileBytes(job.log).find("AZW4 file, unpack to pdf file!"), std::string::npos);
  }
  {
    Job job("same_container", "in.mobi");
    Script s;
    s.input = ReadOneFile;
    // With this signal the output step writes nothing itself; the engine then copies the input
    // file unchanged to the output and reports 0.
    s.output = [](const std::string&, const ConvertOutputParams&) { return kSignalSameContainer; };
    ScriptedFactory f(&s);
    std::string printed;
    EXPECT_EQ(Convert(f, job, job.dir + "x.mobi", &printed), 0);
    EXPECT_EQ(ReadFileBytes(job.dir + "x.mobi"), "book bytes");
    EXPECT_EQ(ReadFileBytes(job.log), "");
  }
  {
    Job job("same_container_fail", "in.mobi");
    Script s;
    s.input = ReadOneFile;
    s.output = [](const std::string&, const ConvertOutputParams&) { return kSignalSameContainer; };
    ScriptedFactory f(&s);
    std::string printed;
    // The target folder does not exist, so the copy cannot open its file. The caller must see that
    // error and not the signal or a success.
    EXPECT_EQ(Convert(f, job, job.dir + "no/such/folder/x.mobi", &printed), kErrFileOpen);
    EXPECT_NE(ReadFileBytes(job.log).find("ErrorCode is not existed!"), std::string::npos);
  }
}

TEST(EngineEntry, ConvertEarlyFailures) {
  Job job("convert_early");
  Script s;
  ScriptedFactory f(&s);
  std::string printed;
  // One capture spans all three calls. The missing input returns before any progress text, while
  // the null work folder and the bad log location each print the final 100% line without "Start
  // Convert".
  testing::internal::CaptureStdout();
  EXPECT_EQ(convertOrg(f, "", (job.dir + "missing.mobi").c_str(), "o.epub", job.work.c_str(), nullptr,
                       nullptr),
            kErrInputMissingOrEmpty);
  EXPECT_EQ(convertOrg(f, "", job.input.c_str(), (job.dir + "o.epub").c_str(), nullptr, nullptr, nullptr),
            kErrGetEbookInit);
  EXPECT_EQ(convertOrg(f, "", job.input.c_str(), (job.dir + "o.epub").c_str(), "job/", nullptr, nullptr),
            kErrLoggerInit);  // a work folder without a parent has no log folder
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Processed 100%\nProcessed 100%\n");  // nothing for the missing input

  CEbookFactory real;
  testing::internal::CaptureStdout();
  // The real factory has no converter for ".doc". By then the log is open, so unlike the cases
  // above this one prints the start message and leaves an explanation in the log.
  EXPECT_EQ(convertOrg(real, "", job.input.c_str(), (job.dir + "o.doc").c_str(), job.work.c_str(),
                       nullptr, nullptr),
            kErrGetEbookInit);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "Start Convert\nProcessed 100%\n");
  EXPECT_NE(ReadFileBytes(job.log).find("[convertOrg] Get Ebook failed!"), std::string::npos);
}

TEST(EngineEntry, GetMetaInfo) {
  Job job("getmeta");
  Script s;
  std::string cover = "?";
  s.getMeta = [&](const std::string&, const GetMetaParams& p, CMetaData& m) {
    // Turns a null pointer into visible text. The empty cover argument passed below must arrive as
    // null, not as an empty string.
    cover = p.m_pszCoverImage ? p.m_pszCoverImage : "(null)";
    m.AddItem("title", "T\xC3\xA9");
    m.AddItem("creator", "A");
    m.AddItem("creator", "B");
    m.AddItem("coverimage", "c.jpg");
    return kDrmKindle;  // DRM found: still a JSON of what was read
  };
  ScriptedFactory f(&s);
  std::string json;
  EXPECT_EQ(getMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), "", json), kDrmKindle);
  // Repeated values are joined with " & ", keys come out in sorted order although the title was
  // added first, and the cover image item is left out.
  EXPECT_EQ(json, "{\"creator\":\"A & B\",\"title\":\"T\xC3\xA9\"}");
  EXPECT_EQ(cover, "(null)");
  EXPECT_EQ(ReadFileBytes(job.log), "");

  s.getMeta = [](const std::string&, const GetMetaParams&, CMetaData&) { return 0; };
  // json still holds the text of the previous call, so this also shows that a success replaces old
  // content.
  EXPECT_EQ(getMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), "c.jpg", json), 0);
  EXPECT_EQ(json, "");  // a model without items

  s.noModel = true;
  // A missing model gives "{}", which differs from the empty text for a model that has no items.
  EXPECT_EQ(getMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), nullptr, json), 0);
  EXPECT_EQ(json, "{}");

  // A marker value that shows whether a failing call touches the caller's string.
  json = "as given";
  s.getMeta = nullptr;  // Not Support: a failure leaves the text and keeps the log
  EXPECT_EQ(getMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), nullptr, json), kErrNotSupport);
  EXPECT_EQ(json, "as given");
  const std::string log = ReadFileBytes(job.log);
  EXPECT_NE(log.find("[getMetaInfoOrg] Not Support!"), std::string::npos);
  EXPECT_NE(log.find("[getMetaInfoOrg] getMeta END"), std::string::npos);

  EXPECT_EQ(getMetaInfoOrg(f, job.input.c_str(), nullptr, nullptr, json), kErrGetEbookInit);
  EXPECT_EQ(getMetaInfoOrg(f, (job.dir + "none").c_str(), job.work.c_str(), nullptr, json),
            kErrInputMissingOrEmpty);
  CEbookFactory real;
  // The file holds plain filler bytes, so the real mobi reader has to fail; which error it gives
  // is not fixed here.
  EXPECT_EQ(getMetaInfoOrg(real, (job.dir + "in.mobi").c_str(), job.work.c_str(), nullptr, json) != 0, true);
}

TEST(EngineEntry, GetMetaInfoOfTopaz) {
  Job job("topaz", "book.azw1");
  WriteFileBytes(job.input, "TPZ0 rest of the book");
  std::string json;
  // This overload takes no factory and so uses the real classes. The leading "TPZ0" is enough to
  // report DRM, and since the tpz converter has no model the text is "{}".
  EXPECT_EQ(getMetaInfoOrg(job.input.c_str(), job.work.c_str(), nullptr, json), kDrmKindleTpz);
  EXPECT_EQ(json, "{}");
  WriteFileBytes(job.input, "XPZ0");
  // Cleared so that the "{}" from the first call cannot be mistaken for output of the second.
  json.clear();
  EXPECT_EQ(getMetaInfoOrg(job.input.c_str(), job.work.c_str(), nullptr, json), kErrNotSupport);
  EXPECT_EQ(json, "");
}

TEST(EngineEntry, SetMetaInfo) {
  Job job("setmeta");
  Script s;
  MetaItems seen;
  s.setMeta = [&](const std::string& p, const SetMetaParams& params) {
    EXPECT_EQ(p, job.input);
    EXPECT_TRUE(IsPrivateFolderOf(params.m_strTempDir, job.work)) << params.m_strTempDir;
    // Copied out so the items can be compared after the call. Each successful call overwrites the
    // last value, so the order of the checks matters.
    seen = params.m_pNewMeta->m_Items;
    return 0;
  };
  ScriptedFactory f(&s);
  // The entry "n" has a number as its value and is dropped; only string values become items.
  EXPECT_EQ(setMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), "{\"title\":\"X\",\"n\":1}", nullptr), 0);
  EXPECT_EQ(seen, (MetaItems{{"title", {"X"}}}));
  EXPECT_EQ(setMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), "not json", nullptr), 0);
  EXPECT_TRUE(seen.empty());  // still handed over, empty
  const MetaItems items{{"creator", {"A", "B"}}};
  // With no JSON text, the ready-made items are handed on as they are. When both are null, the
  // next call still reaches SetMetaData, with an empty set.
  EXPECT_EQ(setMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), nullptr, &items), 0);
  EXPECT_EQ(seen, items);
  EXPECT_EQ(setMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), nullptr, nullptr), 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ReadFileBytes(job.log), "");

  s.setMeta = nullptr;
  EXPECT_EQ(setMetaInfoOrg(f, job.input.c_str(), job.work.c_str(), "{}", nullptr), kErrNotSupport);
  const std::string log = ReadFileBytes(job.log);
  for (const char* line : {"[setMetaInfoOrg] InitMeta IN", "[setMetaInfoOrg] SetMetaData OUT",
                           "[setMetaInfoOrg] Not Support!", "[setMetaInfoOrg] setMeta END"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(EngineEntry, HandleNakedAmpersandStaysInTheFolder) {
  const std::string dir = ScratchDir("naked_amp");
  WriteFileBytes(dir + "outside.html", "a & b");
  WriteFileBytes(dir + "content/in.html", "");
  testsupport::RunShell("mkdir -p '" + dir + "content/t'");
  // Written after the mkdir above, which creates the nested folder it goes into.
  WriteFileBytes(dir + "content/t/in.html", "a & b");
  CMetaData book;
  // One page inside the folder, one whose "../" leads out of it, and one that does not exist. Only
  // the first may change: "a & b" becomes "a &#38; b", while the outside file keeps its bytes and
  // the missing name does not end the pass with a crash.
  book.m_HtmlList = {"t/in.html", "../outside.html", "missing.html"};
  HandleNakedAmpersand(dir + "content/", book);
  EXPECT_EQ(ReadFileBytes(dir + "content/t/in.html"), "a &#38; b");
  EXPECT_EQ(ReadFileBytes(dir + "outside.html"), "a & b");
}

}  // namespace
}  // namespace vexon
