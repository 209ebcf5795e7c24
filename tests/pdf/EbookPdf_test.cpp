// PDF through outside programs: the command lines the two programs get, the checks on what they
// leave, and whole conversions from and to PDF checked with pdftotext.
#include "pdf/EbookPdf.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Core/CharsetConv.h"
#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "TestSupport.h"

using namespace vexon;
using testsupport::BinDir;
using testsupport::Fixture;
using testsupport::ReadFileBytes;
using testsupport::RunShell;
using testsupport::ScratchDir;
using testsupport::WriteFileBytes;

namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The text without white space (blanks, line ends, the ideographic and the no-break space) and
// hyphens: line breaks and hyphenation are the renderer's, the characters ours.
std::string Squeezed(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '-') continue;
    if (text.compare(i, 3, "\xE3\x80\x80") == 0) {
      i += 2;
      continue;
    }
    if (text.compare(i, 2, "\xC2\xA0") == 0 || text.compare(i, 2, "\xC2\xAD") == 0) {
      i += 1;
      continue;
    }
    out += c;
  }
  return out;
}

// The words of a text (split at white space, the no-break space included), sorted.
std::vector<std::string> SortedWords(std::string text) {
  for (size_t at = text.find("\xC2\xA0"); at != std::string::npos; at = text.find("\xC2\xA0", at)) text.replace(at, 2, " ");
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  std::sort(words.begin(), words.end());
  return words;
}

// True when every character of `text` appears in `in`, in order (in may hold more between them).
bool InOrder(const std::string& text, const std::string& in) {
  size_t at = 0;
  for (char c : text) {
    at = in.find(c, at);
    if (at == std::string::npos) return false;
    ++at;
  }
  return true;
}

// Where two texts first differ, with some context, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const size_t from = i > 60 ? i - 60 : 0;
  return "at " + std::to_string(i) + ":\n  " + a.substr(from, 120) + "\n  " + b.substr(from, 120);
}

// What pdftotext reads from a PDF, in the page's layout (so that a table is read row by row, not
// column by column).
std::string PdfText(const std::string& pdf) {
  std::string out;
  EXPECT_EQ(0, RunShell("pdftotext -layout -enc UTF-8 " + Quote(pdf) + " - 2>/dev/null", &out))
      << "pdftotext missing or failed";
  return out;
}

// The body of a plain text written by the engine (after the producer line), without image placeholders.
std::string TxtBody(const std::string& txt) {
  size_t at = txt.find("Generate From:");
  at = at == std::string::npos ? 0 : txt.find('\n', at);
  std::string body = at == std::string::npos ? std::string() : txt.substr(at + 1);
  for (size_t p = body.find(" [image"); p != std::string::npos; p = body.find(" [image", p)) {
    const size_t end = body.find("] ", p);
    if (end == std::string::npos) break;
    body.erase(p, end + 2 - p);
  }
  return body;
}

int Vexon(const std::string& args, std::string* log) {
  return RunShell(Quote(BinDir() + "VexonCmd") + " " + args, log);
}

void RequireTools() {
  for (const char* tool : {"pdftotext", "wkhtmltopdf", "pdfunite"})
    ASSERT_EQ(0, RunShell(std::string("command -v ") + tool + " >/dev/null")) << tool << " is missing (poppler-utils, wkhtmltopdf)";
  ASSERT_EQ(0, RunShell("test -x " + Quote(BinDir() + "cov") + " && test -f " + Quote(BinDir() + "fix.css") +
                        " && test -x " + Quote(BinDir() + "pdftohtml")))
      << "cov, fix.css or the pdftohtml link is missing from " << BinDir();
}

// A program folder of stand-ins: the probe that records its arguments, or a script.
std::string FakeProgramFolder(const std::string& name, const std::string& tool, const std::string& script = "") {
  const std::string dir = ScratchDir(name);
  if (script.empty()) {
    EXPECT_EQ(0, RunShell("ln -s " + Quote(BinDir() + "args_probe") + " " + Quote(dir + tool)));
  } else {
    WriteFileBytes(dir + tool, "#!/bin/sh\n" + script + "\n");
    EXPECT_EQ(0, RunShell("chmod +x " + Quote(dir + tool)));
  }
  WriteFileBytes(dir + "fix.css", "body{}\n");
  return dir;
}

// Lines of the probe's record after its count line.
std::vector<std::string> ProbeArgs(const std::string& record) {
  std::vector<std::string> lines;
  size_t p = record.find('\n');
  while (p != std::string::npos && p + 1 < record.size()) {
    const size_t e = record.find('\n', p + 1);
    lines.push_back(record.substr(p + 1, e - p - 1));
    p = e;
  }
  return lines;
}

// A book in a work folder with the given pages (each a small XHTML document).
CMetaData BookWithPages(const std::string& work, const std::vector<std::string>& pages) {
  CMetaData book;
  for (const std::string& page : pages) {
    WriteFileBytes(work + page, "<html><head><title>t</title></head><body><p>" + page + "</p></body></html>");
    book.m_HtmlList.push_back(page);
  }
  return book;
}

// The arguments of a book's pages before any joining.
std::vector<std::string> BookArgs(const std::string& work, const std::vector<std::string>& pages) {
  std::vector<std::string> args = {"--user-style-sheet", "/opt/vexon/fix.css"};
  for (const std::string& page : pages) args.push_back(work + page);
  args.push_back("/out/book.pdf");
  return args;
}

}  // namespace

TEST(EbookPdf, PdfToHtmlGetsItsOptionsAndPathsAsSingleArguments) {
  const std::string programs = FakeProgramFolder("pdf_fake_pdftohtml", "pdftohtml");
  const struct {
    const char* inParam;
    std::vector<std::string> options;
  } cases[] = {
      {"", {"-noframes", "-enc", "UTF-8"}},
      {"{\"inparam_pdf2html\":\"-c\"}", {"-c"}},
      {"{\"inparam_pdf2html\":\"  -f 2\\t-l 3 \"}", {"-f", "2", "-l", "3"}},
      {"{\"inparam_pdf2html\":\"\"}", {}},
      {"{\"other\":\"x\"}", {"-noframes", "-enc", "UTF-8"}},
  };
  for (const auto& c : cases) {
    const std::string dir = ScratchDir("pdf_in_args");
    const std::string work = dir + "work dir/";
    ASSERT_EQ(0, RunShell("mkdir -p " + Quote(work)));
    const std::string input = dir + "my \"book\" $(x).pdf";
    WriteFileBytes(input, "%PDF-1.4\n");
    // Pages a run before this one left in the reused work folder (the name is the time of day).
    uint16_t date = 0, time = 0;
    GetDosDateTime(&date, &time);
    for (int i = 0; i < 4; ++i) WriteFileBytes(work + "pdfTohtml_" + std::to_string(time + i) + ".html", "<p>stale</p>");
    ::setenv("VEXON_PROBE_OUT", (dir + "args.txt").c_str(), 1);
    CEbookPdf pdf;
    ConvertInputParams params;
    params.m_strTempDir = work;
    params.m_strExeDir = programs;
    params.m_strInParam = c.inParam;
    // The stand-in writes no page: the stale one must not be read in its place.
    EXPECT_EQ(kErrPdfToHtml, pdf.Convert_Input(input, params)) << c.inParam;
    ::unsetenv("VEXON_PROBE_OUT");
    std::vector<std::string> args = ProbeArgs(ReadFileBytes(dir + "args.txt"));
    ASSERT_EQ(c.options.size() + 2, args.size()) << c.inParam;
    EXPECT_EQ(c.options, std::vector<std::string>(args.begin(), args.end() - 2)) << c.inParam;
    EXPECT_EQ(input, args[args.size() - 2]);
    EXPECT_EQ(0u, args.back().find(work + "pdfTohtml_")) << args.back();
  }
}

TEST(EbookPdf, FixPdfHtmlMakesWorkFolderReferencesRelative) {
  const std::string work = ScratchDir("pdf_fix");
  WriteFileBytes(work + "p.html", "<img src=\"" + work + "p-1_1.png\"/><a href=\"" + work + "p.html#2\">x</a>");
  CEbookPdf pdf;
  ASSERT_EQ(kResultOk, pdf.FixPdfHtml(work + "p.html", work));
  EXPECT_EQ("<img src=\"p-1_1.png\"/><a href=\"p.html#2\">x</a>", ReadFileBytes(work + "p.html"));
}

TEST(EbookPdf, CommandParametersForTheHtmlToPdfProgram) {
  const std::string work = ScratchDir("pdf_param");
  ConvertOutputParams params;
  params.m_strTempDir = work;
  params.m_strExeDir = "/opt/vexon/";
  {
    // .xhtml pages become .html on disk and in the list; an SVG cover picture becomes an img.
    CMetaData book = BookWithPages(work, {"a.xhtml", "b.html"});
    WriteFileBytes(work + "b.html",
                   "<html><head><title>b</title></head><body><div><svg xmlns=\"http://www.w3.org/2000/svg\" "
                   "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image width=\"10\" xlink:href=\"images/c.jpg\"/>"
                   "</svg></div><!-- gone --></body></html>");
    params.m_pBookMeta = &book;
    CEbookPdf pdf;
    const std::vector<std::string> args = pdf.GetCmdParam("/out/book.pdf", params);
    const std::vector<std::string> want = {"--user-style-sheet", "/opt/vexon/fix.css", work + "a.html",
                                           work + "b.html", "/out/book.pdf"};
    EXPECT_EQ(want, args);
    EXPECT_EQ((std::vector<std::string>{"a.html", "b.html"}), book.m_HtmlList);
    EXPECT_FALSE(ReadFileBytes(work + "a.html").empty());
    const std::string b = ReadFileBytes(work + "b.html");
    EXPECT_NE(std::string::npos, b.find("<img src=\"images/c.jpg\" alt=\"cover-image\" />")) << b;
    EXPECT_EQ(std::string::npos, b.find("<svg")) << b;
    EXPECT_EQ(std::string::npos, b.find("gone")) << b;
    EXPECT_NE(std::string::npos, b.find("content=\"text/html;charset=utf-8\"")) << b;
  }
  {
    // A list that names a page with fragments, several times: the page's file, once, in its place.
    CMetaData book = BookWithPages(work, {"f.xhtml", "g.html"});
    book.m_HtmlList = {"f.xhtml#o8", "g.html", "f.xhtml#o9", "f.xhtml#o8", "g.html#x"};
    params.m_pBookMeta = &book;
    CEbookPdf pdf;
    const std::vector<std::string> args = pdf.GetCmdParam("/out/book.pdf", params);
    EXPECT_EQ((std::vector<std::string>{"--user-style-sheet", "/opt/vexon/fix.css", work + "f.html", work + "g.html",
                                        "/out/book.pdf"}),
              args);
    EXPECT_EQ((std::vector<std::string>{"f.html", "g.html"}), book.m_HtmlList);
  }
  {
    // A cover picture gets a page of its own in front, under the first free name.
    CMetaData book = BookWithPages(work, {"cover1.html", "c.html"});
    book.m_strCoverImage = "images/c.jpg";
    params.m_pBookMeta = &book;
    CEbookPdf pdf;
    pdf.GetCmdParam("/out/book.pdf", params);
    EXPECT_EQ((std::vector<std::string>{"cover2.html", "cover1.html", "c.html"}), book.m_HtmlList);
    EXPECT_NE(std::string::npos, ReadFileBytes(work + "cover2.html").find("images/c.jpg"));
    book.m_strCoverImage = "cover1.html";
    pdf.GetCmdParam("/out/book.pdf", params);
    EXPECT_EQ(3u, book.m_HtmlList.size());
  }
  {
    // Too long for one command line (30 pages in a deep folder: some 25,500 characters): the first 10
    // pages pass one by one and the rest joined into the 11th; the style sheet stays.
    std::string deep = work;
    for (char c : std::string("wxyz")) deep += std::string(200, c) + "/";
    ASSERT_EQ(0, RunShell("mkdir -p " + Quote(deep)));
    std::vector<std::string> names;
    for (int i = 1; i <= 30; ++i) names.push_back("p" + std::to_string(100 + i) + ".html");
    CMetaData book = BookWithPages(deep, names);
    params.m_pBookMeta = &book;
    params.m_strTempDir = deep;
    CEbookPdf pdf;
    const std::vector<std::string> args = pdf.GetCmdParam("/out/book.pdf", params);
    const size_t length = CEbookPdf::ParamTextLength(BookArgs(deep, names));
    EXPECT_GT(length, 2 * CEbookPdf::kMaxParamText);
    EXPECT_LE(length, 3 * CEbookPdf::kMaxParamText);
    ASSERT_EQ(2u + 11u + 1u, args.size());
    EXPECT_EQ("--user-style-sheet", args[0]);
    EXPECT_EQ(deep + names[10], args[12]);
    EXPECT_EQ("/out/book.pdf", args.back());
    const std::string joined = ReadFileBytes(deep + names[10]);
    EXPECT_NE(std::string::npos, joined.find(names[10]));
    EXPECT_NE(std::string::npos, joined.find(names[29]));
    EXPECT_EQ(std::string::npos, joined.find(names[9]));
  }
}

TEST(EbookPdf, HtmlToPdfProgramGetsTitleAndOptionsAsWritten) {
  const std::string programs = FakeProgramFolder("pdf_fake_cov", "cov");
  const std::string work = ScratchDir("pdf_out_args");
  CMetaData book = BookWithPages(work, {"a.html"});
  book.m_Items["title"] = {"-Tide \"Notes\" $(x)"};
  ConvertOutputParams params;
  params.m_pBookMeta = &book;
  params.m_strTempDir = work;
  params.m_strExeDir = programs;
  params.m_strOutParam = "{\"outparam_wkhtmltopdf\":\"-s A5  --margin-top 5\"}";
  ::setenv("VEXON_PROBE_OUT", (work + "args.txt").c_str(), 1);
  CEbookPdf pdf;
  // The stand-in writes no PDF: a failure, not success.
  EXPECT_EQ(kErrPdfOutput, pdf.Convert_Output(work + "out.pdf", params));
  ::unsetenv("VEXON_PROBE_OUT");
  const std::vector<std::string> want = {"--job-folder", work, "-s", "A5", "--margin-top", "5", "--title", "-Tide \"Notes\" $(x)",
                                         "--user-style-sheet", programs + "fix.css", work + "a.html",
                                         work + "output.pdf"};  // made in the work folder, then moved
  EXPECT_EQ(want, ProbeArgs(ReadFileBytes(work + "args.txt")));
}

TEST(EbookPdf, OutputFailuresAreReported) {
  const std::string work = ScratchDir("pdf_out_fail");
  CMetaData book = BookWithPages(work, {"a.html"});
  ConvertOutputParams params;
  params.m_pBookMeta = &book;
  params.m_strTempDir = work;
  const struct {
    const char* what;
    std::string script;  // the stand-in "cov"; empty: none at all
    int32_t code;
  } cases[] = {
      {"no program", "", kErrPdfOutput},
      {"writes nothing", "exit 0", kErrPdfOutput},
      {"writes no PDF", "for a; do out=$a; done; echo '<html>' > \"$out\"", kErrPdfOutput},
      {"writes an empty file", "for a; do out=$a; done; : > \"$out\"", kErrPdfOutput},
      {"hangs", "sleep 60", kErrPdfToolTimeout},
      {"writes a PDF cut short", "for a; do out=$a; done; echo '%PDF-1.4' > \"$out\"", kErrPdfOutput},
      {"writes a PDF and fails", "for a; do out=$a; done; printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"; exit 1",
       kErrPdfOutput},
      {"writes a PDF", "for a; do out=$a; done; printf '%%PDF-1.4\\n%%%%EOF\\n' > \"$out\"", kResultOk},
  };
  const std::string outFolder = ScratchDir("pdf_out_fail_out");
  const std::string out = outFolder + "out.pdf";
  for (const auto& c : cases) {
    params.m_strExeDir = c.script.empty() ? ScratchDir("pdf_no_programs") : FakeProgramFolder("pdf_script", "cov", c.script);
    // An old output stays as it was unless a complete new one replaces it.
    WriteFileBytes(out, "%PDF-1.4 old");
    CEbookPdf pdf;
    pdf.m_nToolSeconds = 2;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.code, pdf.Convert_Output(out, params)) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << c.what;
    EXPECT_EQ(c.code == kResultOk ? "%PDF-1.4\n%%EOF\n" : "%PDF-1.4 old", ReadFileBytes(out)) << c.what;
    EXPECT_EQ(1u, testsupport::ListNames(outFolder).size()) << c.what;  // nothing beside it
    EXPECT_NE("", GetErrorMessage(c.code));
  }
}

// What the HTML-to-PDF program says on its standard error reaches the job's log (its last 4 KB):
// a failure says why, a success keeps its warnings.
TEST(EbookPdf, HtmlToPdfProgramMessagesReachTheLog) {
  const struct {
    const char* what;
    const char* script;
    int32_t code;
    const char* logged;      // in the log
    const char* notLogged;   // not in it
  } cases[] = {
      {"failure with a reason", "echo 'cov: no PDF made from about.html: Failed loading page' >&2; exit 1",
       kErrPdfOutput, "no complete PDF (status 1): cov: no PDF made from about.html: Failed loading page", nullptr},
      {"failure without a word", "exit 3", kErrPdfOutput, "no complete PDF (status 3): it gave no reason", nullptr},
      {"a long message keeps its end",
       "echo FIRST-LINE >&2; i=0; while [ $i -lt 2000 ]; do echo 'filler line of the message' >&2; i=$((i+1)); done; "
       "echo LAST-LINE >&2; exit 1",
       kErrPdfOutput, "LAST-LINE", "FIRST-LINE"},
      {"success with a warning",
       "echo 'Warning: picture x.png not found' >&2; for a; do out=$a; done; printf '%%PDF-1.4\n%%%%EOF\n' > \"$out\"",
       kResultOk, "cov: Warning: picture x.png not found", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string work = ScratchDir("pdf_messages_" + std::to_string(++n));
    CMetaData book = BookWithPages(work, {"a.html"});
    ConvertOutputParams params;
    params.m_pBookMeta = &book;
    params.m_strTempDir = work;
    params.m_strExeDir = FakeProgramFolder("pdf_messages_cov", "cov", c.script);
    CLogger logger;
    ASSERT_EQ(0, logger.Init(work + "job/", "book.epub", CLogger::kLevelInfo));
    CEbookPdf pdf;
    pdf.m_pLogger = &logger;
    EXPECT_EQ(c.code, pdf.Convert_Output(work + "out.pdf", params)) << c.what;
    logger.Flush();
    const std::string log = ReadFileBytes(logger.GetLogPath());
    EXPECT_NE(std::string::npos, log.find(c.logged)) << c.what << "\n" << log.substr(0, 3000);
    if (c.notLogged) {
      EXPECT_EQ(std::string::npos, log.find(c.notLogged)) << c.what;
    }
    EXPECT_LT(log.size(), 16000u) << c.what;
    // The file that held the message is gone.
    for (const std::string& name : testsupport::ListNames(work))
      EXPECT_EQ(std::string::npos, name.find("cov-errors")) << c.what;
  }
}

TEST(EbookPdf, ReadsPdfBooks) {
  REQUIRE_FIXTURES();
  RequireTools();
  const std::string dir = ScratchDir("pdf_read");
  const std::string pdf = Fixture("pdf/leaflet.pdf");
  const std::vector<std::string> expected = SortedWords(PdfText(pdf));
  ASSERT_GT(expected.size(), 100u);
  std::string log;
  ASSERT_EQ(0, Vexon("c " + Quote(pdf) + " " + Quote(dir + "out.txt") + " " + Quote(dir + "w1/"), &log)) << log;
  // The same words (a table's cells may come in another order than the page shows them).
  EXPECT_EQ(expected, SortedWords(TxtBody(ReadFileBytes(dir + "out.txt"))));

  // To EPUB, and back to text through our own EPUB reader: the same words again.
  ASSERT_EQ(0, Vexon("c " + Quote(pdf) + " " + Quote(dir + "out.epub") + " " + Quote(dir + "w2/"), &log)) << log;
  ASSERT_EQ(0, Vexon("c " + Quote(dir + "out.epub") + " " + Quote(dir + "epub.txt") + " " + Quote(dir + "w4/"), &log))
      << log;
  EXPECT_EQ(expected, SortedWords(TxtBody(ReadFileBytes(dir + "epub.txt"))));

  // Not a PDF: the outside program makes no page.
  WriteFileBytes(dir + "bad.pdf", "not a pdf at all");
  EXPECT_EQ(1, Vexon("c " + Quote(dir + "bad.pdf") + " " + Quote(dir + "bad.txt") + " " + Quote(dir + "w3/"), &log));
  EXPECT_NE(std::string::npos, log.find("Parse Pdf To Html Failed!")) << log;
}

TEST(EbookPdf, WritesBooksAsPdf) {
  REQUIRE_FIXTURES();
  RequireTools();
  const std::string dir = ScratchDir("pdf_write");
  // A title with quotes and a leading '-' (a text's title comes from its first bracketed words).
  WriteFileBytes(dir + "titled.txt", "<-Tide \"Notes\">\nHigh water at six.\nLow water at noon.\n");
  // A book of linked pages: one PDF run per page, joined.
  ASSERT_EQ(0, RunShell("mkdir -p " + Quote(dir + "book")));
  std::string index = "<html><head><title>Three</title></head><body><h1>Three Chapters</h1>";
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    index += "<p><a href=\"c" + n + ".html\">Chapter " + n + "</a></p>";
    WriteFileBytes(dir + "book/c" + n + ".html", "<html><head><title>C" + n + "</title></head><body><h2>Chapter " + n +
                                                     "</h2><p>Words of chapter number " + n +
                                                     ", caf\xC3\xA9 and \xE7\x81\xAF\xE5\xA1\x94.</p></body></html>");
  }
  WriteFileBytes(dir + "book/index.html", index + "</body></html>");
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"plain text", Fixture("txt/utf8.txt")},
      {"Chinese text", Fixture("txt/gbk.txt")},
      {"title with quotes and a leading '-'", dir + "titled.txt"},
      {"FictionBook", Fixture("fb2/book-utf8.fb2")},
      {"HTML book of three chapters", dir + "book/index.html"},
      {"EPUB book of six chapters", Fixture("epub/epub2-clean.epub")},
      {"EPUB whose manifest names a page three times with fragments", Fixture("epub3-reading/fragment-hrefs.epub")},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string tag = std::to_string(++n);
    std::string log;
    // The book's text as the engine reads it, through the plain text writer.
    ASSERT_EQ(0, Vexon("c " + Quote(c.input) + " " + Quote(dir + tag + ".txt") + " " + Quote(dir + "t" + tag + "/"), &log))
        << c.what << log;
    const std::string text = Squeezed(TxtBody(ReadFileBytes(dir + tag + ".txt")));
    ASSERT_GT(text.size(), 20u) << c.what;
    ASSERT_EQ(0, Vexon("c " + Quote(c.input) + " " + Quote(dir + tag + ".pdf") + " " + Quote(dir + "p" + tag + "/"), &log))
        << c.what << log;
    EXPECT_EQ(0, ReadFileBytes(dir + tag + ".pdf").compare(0, 5, "%PDF-")) << c.what;
    // The book's text in order; the renderer may add only the numbers of numbered lists.
    const std::string pdfText = Squeezed(PdfText(dir + tag + ".pdf"));
    EXPECT_TRUE(InOrder(text, pdfText)) << c.what << " " << FirstDifference(text, pdfText);
    EXPECT_LE(pdfText.size(), text.size() + text.size() / 100) << c.what << " " << FirstDifference(text, pdfText);
  }
}

TEST(EbookPdf, PagesRunNoScriptReadNoOutsideFileAndSendNoRequest) {
  REQUIRE_FIXTURES();
  RequireTools();
  const std::string dir = ScratchDir("pdf_hostile");
  // A file outside the job that the page tries to read, and a local server that must hear nothing.
  ASSERT_EQ(0, RunShell("mkdir -p " + Quote(dir + "outside") + " " + Quote(dir + "book")));
  WriteFileBytes(dir + "outside/secret.txt", "SECRET-OUTSIDE-TEXT\n");
  WriteFileBytes(dir + "server.py",
                 "import http.server, sys\n"
                 "class H(http.server.BaseHTTPRequestHandler):\n"
                 "    def do_GET(self):\n"
                 "        open(sys.argv[1] + 'requests.log', 'a').write(self.path + '\\n')\n"
                 "        self.send_response(200); self.end_headers(); self.wfile.write(b'SERVED-TEXT')\n"
                 "    def log_message(self, *a): pass\n"
                 "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
                 "open(sys.argv[1] + 'port.tmp', 'w').write(str(s.server_port))\n"
                 "import os; os.rename(sys.argv[1] + 'port.tmp', sys.argv[1] + 'port')\n"
                 "s.serve_forever()\n");
  ASSERT_EQ(0, RunShell("python3 " + Quote(dir + "server.py") + " " + Quote(dir) + " >/dev/null 2>&1 & echo $! > " +
                        Quote(dir + "server.pid")));
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    port = ReadFileBytes(dir + "port");
    if (port.empty()) RunShell("sleep 0.1");
  }
  ASSERT_FALSE(port.empty());
  // The server answers (so that silence below means nothing was sent).
  std::string probe;
  EXPECT_EQ(0, RunShell("python3 -c \"import urllib.request; print(urllib.request.urlopen('http://127.0.0.1:" + port +
                        "/probe').read())\"", &probe)) << probe;
  EXPECT_EQ("/probe\n", ReadFileBytes(dir + "requests.log"));
  WriteFileBytes(dir + "requests.log", "");

  std::string page = ReadFileBytes(Fixture("hostile/pdf-script-and-links.html"));
  for (const auto& pair : {std::make_pair(std::string("@PORT@"), port), std::make_pair(std::string("@SECRET@"), dir + "outside/secret.txt")})
    for (size_t at = page.find(pair.first); at != std::string::npos; at = page.find(pair.first))
      page.replace(at, pair.first.size(), pair.second);
  WriteFileBytes(dir + "book/page.html", page);
  std::string log;
  EXPECT_EQ(0, Vexon("c " + Quote(dir + "book/page.html") + " " + Quote(dir + "out.pdf") + " " + Quote(dir + "work/"), &log)) << log;
  RunShell("kill $(cat " + Quote(dir + "server.pid") + ")");
  const std::string text = PdfText(dir + "out.pdf");
  EXPECT_NE(std::string::npos, text.find("Visible page")) << text;
  EXPECT_NE(std::string::npos, text.find("no script ran")) << text;
  for (const char* leaked : {"SCRIPT-RAN", "SECRET-OUTSIDE-TEXT", "SERVED-TEXT"})
    EXPECT_EQ(std::string::npos, text.find(leaked)) << leaked << "\n" << text;
  EXPECT_EQ("", ReadFileBytes(dir + "requests.log"));
}
