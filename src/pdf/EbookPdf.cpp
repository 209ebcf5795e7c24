#include "pdf/EbookPdf.h"

#include <algorithm>
#include <map>
#include <set>

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/OutputFile.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/Xml/XmlNoCase.h"
#include "html/EbookHtml.h"
#include "platform/Platform.h"

namespace vexon {

namespace {

constexpr int kMaxSerializeDepth = 3000;

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A path that starts with '-' would read as an option to the outside program.
std::string NotAnOption(const std::string& path) { return (!path.empty() && path[0] == '-') ? "./" + path : path; }

// True when the file is there, starts like a PDF and ends like one ("%%EOF" in its last kilobyte):
// a PDF cut short (a full disk) does not pass.
bool IsPdfFile(const std::string& path) {
  if (!platform::IsRegularFile(path)) return false;
  const int fd = platform::OpenFile(path, false, false);
  if (fd < 0) return false;
  auto readAt = [fd](int64_t offset, size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
      const int64_t n = platform::ReadFileAt(fd, &bytes[got], count - got, offset + static_cast<int64_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  };
  const int64_t size = platform::FileSize(fd);
  const int64_t tailAt = size > 1024 ? size - 1024 : 0;
  const std::string head = readAt(0, 5);
  const std::string tail = size > 0 ? readAt(tailAt, static_cast<size_t>(size - tailAt)) : std::string();
  platform::CloseFile(fd);
  return head == "%PDF-" && tail.find("%%EOF") != std::string::npos;
}

// True when the text ends with "</html>" (any case), white space after it allowed.
bool EndsWithHtmlClose(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t'))
    --end;
  return end >= 7 && LowerAscii(text.substr(end - 7, 7)) == "</html>";
}

void SerializeChildrenSvgAsImg(const HtmlDoc* doc, HtmlNode* node, std::string& out, int depth);

}  // namespace

CEbookPdf::CEbookPdf() = default;
CEbookPdf::~CEbookPdf() = default;

CMetaData* CEbookPdf::GetBookMeta() { return &m_MetaData; }

std::vector<std::string> CEbookPdf::SplitOptions(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

size_t CEbookPdf::ParamTextLength(const std::vector<std::string>& args) {
  size_t length = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    // The leading option name stands bare, every path in double quotes; a blank between arguments.
    length += args[i].size() + (i == 0 ? 0 : 2) + (i + 1 < args.size() ? 1 : 0);
  }
  return length;
}

// ---- input ----------------------------------------------------------------------------------------

int32_t CEbookPdf::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::Convert_Input test...");
  PrintLine("Converting Input To Pdf");
  const int32_t result = ParsePdf(bookPath, params);
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::Convert_Input test OUT...");
  return result;
}

int32_t CEbookPdf::ParsePdf(const std::string& bookPath, const ConvertInputParams& params) {
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  uint16_t dosDate = 0, dosTime = 0;
  GetDosDateTime(&dosDate, &dosTime);
  m_strHtmlName = "pdfTohtml_" + std::to_string(dosTime);
  const std::string workFolder = params.m_strTempDir;
  const std::string base = PathJoin(workFolder, m_strHtmlName);

  std::string options = "-noframes -enc UTF-8";
  if (!params.m_strInParam.empty()) {
    m_MetaData.InitFromJson(params.m_strInParam);  // a text that is not JSON gives no items
    auto it = m_MetaData.m_Items.find("inparam_pdf2html");
    if (it != m_MetaData.m_Items.end()) {
      options = it->second.empty() ? std::string() : it->second.front();
      m_MetaData.m_Items.erase(it);
    }
  }

  PrintLine("Parsing Pdf File");
  m_strHtmlName += ".html";
  const std::string htmlPath = PathJoin(workFolder, m_strHtmlName);
  // A page left by an earlier run in a reused work folder must not pass for this run's.
  if (platform::PathExists(htmlPath)) RemoveFile(htmlPath);
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::ParsePdf pdftohtml.exe IN...");
  bool timedOut = false;
  RunToolWithin(params.m_strExeDir, "pdftohtml", NotAnOption(bookPath), NotAnOption(base), SplitOptions(options),
                m_nToolSeconds, &timedOut);
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::ParsePdf pdftohtml.exe OUT...");
  if (timedOut) {
    VEXON_LOG_ERROR(m_pLogger, "pdftohtml stopped after %d seconds", m_nToolSeconds);
    return kErrPdfToolTimeout;
  }

  // The outside program does not report a failed write: a page cut short (a full disk) has no
  // closing html tag at its end and counts as none.
  if (!EndsWithHtmlClose(ReadWholeFile(htmlPath))) return kErrPdfToHtml;
  int32_t rc = FixPdfHtml(htmlPath, workFolder);
  if (rc != kResultOk) return rc;

  CEbookHtml html;
  html.m_pLogger = m_pLogger;
  html.m_pParse = m_pParse;
  rc = html.Convert_Input(htmlPath, params);
  if (rc != kResultOk) return rc;

  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::ParsePdf SetMetaData IN...");
  CMetaData* read = html.GetBookMeta();
  for (const auto& item : m_MetaData.m_Items) read->m_Items.insert(item);  // existing keys keep theirs
  m_MetaData = *read;
  m_MetaData.m_pLogger = m_pLogger;
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::ParsePdf SetMetaData OUT...");
  return kResultOk;
}

int32_t CEbookPdf::FixPdfHtml(const std::string& htmlPath, const std::string& workFolder) {
  std::string html = ReadWholeFile(htmlPath);
  if (!workFolder.empty()) {
    std::string fixed;
    fixed.reserve(html.size());
    size_t from = 0;
    for (size_t at = html.find(workFolder); at != std::string::npos; at = html.find(workFolder, from)) {
      fixed.append(html, from, at - from);
      from = at + workFolder.size();
    }
    fixed.append(html, from, std::string::npos);
    html.swap(fixed);
  }
  return WriteStringToFile(htmlPath, html);
}

// ---- output ---------------------------------------------------------------------------------------

int32_t CEbookPdf::Convert_Output(const std::string& outPath, const ConvertOutputParams& params) {
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::Convert_Output test IN...");
  PrintLine("Converting Output To Pdf");
  const int32_t result = ConvertToPdf(outPath, params);
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::Convert_Output test OUT...");
  return result;
}

int32_t CEbookPdf::ConvertToPdf(const std::string& outPath, const ConvertOutputParams& params) {
  if (!params.m_pBookMeta) return kErrPdfOutput;
  // The PDF (with the part files the outside program makes beside it) is made in the work folder
  // and replaces the output only when complete; an output path that takes no file is refused first.
  int32_t rc = CheckOutputPath(outPath);
  if (rc != kResultOk) return rc;
  const std::string made = PathJoin(params.m_strTempDir, "output.pdf");
  PrintLine("Get Command Param");
  m_nWriteFailure = kResultOk;
  const std::vector<std::string> param = GetCmdParam(made, params);
  if (m_nWriteFailure != kResultOk) return m_nWriteFailure;

  // The job's folder is all the converter may read besides the style sheet (see cov); it leads.
  std::vector<std::string> args = {"--job-folder", params.m_strTempDir};
  if (!params.m_strOutParam.empty()) {
    MetaItems items;
    if (CMetaData::ParseJsonItems(params.m_strOutParam, items) == kResultOk) {
      auto it = items.find("outparam_wkhtmltopdf");
      if (it != items.end() && !it->second.empty()) {
        const std::vector<std::string> options = SplitOptions(it->second.front());
        args.insert(args.end(), options.begin(), options.end());
      }
    }
  }
  auto title = params.m_pBookMeta->m_Items.find("title");
  if (title != params.m_pBookMeta->m_Items.end() && !title->second.empty() && !title->second.front().empty()) {
    args.push_back("--title");
    args.push_back(title->second.front());  // one argument, whatever it holds
  }
  args.insert(args.end(), param.begin(), param.end());

  PrintLine("Processed 95%");
  PrintLine("Creating Pdf Output");
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf:ConvertToPdf cov.exe IN...");
  bool timedOut = false;
  std::string errors;
  const int status = RunToolWithin(params.m_strExeDir, "cov", "", "", args, m_nToolSeconds, &timedOut,
                                   params.m_strTempDir, kMaxToolMessage, &errors);
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf:ConvertToPdf cov.exe OUT...");
  if (timedOut) {
    VEXON_LOG_ERROR(m_pLogger, "cov stopped after %d seconds", m_nToolSeconds);
    return kErrPdfToolTimeout;
  }
  if (status != 0 || !IsPdfFile(made)) {
    VEXON_LOG_ERROR(m_pLogger, "cov wrote no complete PDF (status %d): %s", status,
                    errors.empty() ? "it gave no reason" : errors.c_str());
    return kErrPdfOutput;
  }
  if (!errors.empty()) VEXON_LOG_WARN(m_pLogger, "cov: %s", errors.c_str());
  return MoveFileReplace(made, outPath);
}

std::vector<std::string> CEbookPdf::GetCmdParam(const std::string& outPath, const ConvertOutputParams& params) {
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::GetCmdParam IN...");
  CMetaData* book = params.m_pBookMeta;
  const std::vector<std::string> styleSheet = {"--user-style-sheet", PathJoin(params.m_strExeDir, "fix.css")};
  std::vector<std::string> args = styleSheet;
  if (!book->m_strCoverImage.empty()) AddCoverPage(params.m_strTempDir, book);
  const std::string content = book->GetContentDirectory(params.m_strTempDir);
  std::vector<std::string> pages;
  // A page is a file: a list entry that names one with a fragment ("about.xhtml#o8", as some
  // packages list a page more than once) is that file, and each file is passed once.
  std::vector<std::string> files;
  std::set<std::string> listed;
  for (const std::string& entry : book->m_HtmlList) {
    const std::string file = entry.substr(0, entry.find('#'));
    if (!file.empty() && listed.insert(file).second) files.push_back(file);
  }
  book->m_HtmlList = files;
  for (std::string& entry : book->m_HtmlList) {
    std::string path;
    if (!ConfinedJoin(content, entry, &path)) continue;
    const size_t dot = entry.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : LowerAscii(entry.substr(dot + 1));
    if (ext == "xhtml" || ext == "xml") {
      const std::string renamed = entry.substr(0, dot) + ".html";
      std::string target;
      if (ConfinedJoin(content, renamed, &target) && MoveFileReplace(path, target) == kResultOk) {
        entry = renamed;
        path = target;
      }
    }
    VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf:svg to img...");
    SvgToImg(path);
    pages.push_back(path);
  }
  args.insert(args.end(), pages.begin(), pages.end());
  args.push_back(NotAnOption(outPath));

  const size_t length = ParamTextLength(args);
  if (length > kMaxParamText && !pages.empty()) {
    // Too long for one command line: the later pages go joined in one file. The style sheet stays.
    const size_t factor = std::max<size_t>(2, (length + kMaxParamText - 1) / kMaxParamText);
    const size_t single = pages.size() / factor;
    args = styleSheet;
    args.insert(args.end(), pages.begin(), pages.begin() + static_cast<long>(single));
    std::string joined;
    for (size_t i = single; i < pages.size(); ++i) joined += ReadWholeFile(pages[i]);
    if (!joined.empty()) {
      const int32_t written = WriteStringToFile(pages[single], joined);
      if (written == kResultOk)
        args.push_back(pages[single]);
      else if (m_nWriteFailure == kResultOk)
        m_nWriteFailure = written;
    }
    args.push_back(NotAnOption(outPath));
  }
  VEXON_LOG_INFO(m_pLogger, "%s", "CEbookPdf::GetCmdParam OUT...");
  return args;
}

void CEbookPdf::AddCoverPage(const std::string& workFolder, CMetaData* book) {
  if (book->m_strCoverImage.find(".html") != std::string::npos) return;
  std::string name;
  for (int n = 1;; ++n) {
    name = "cover" + std::to_string(n) + ".html";
    const bool taken = std::any_of(book->m_HtmlList.begin(), book->m_HtmlList.end(),
                                   [&](const std::string& e) { return EqualsNoCase(e, name); });
    if (!taken) break;
  }
  std::string path;
  if (!ConfinedJoin(book->GetContentDirectory(workFolder), name, &path)) return;
  const int32_t written = WriteCoverPage(path, book->m_strCoverImage);
  if (written != kResultOk) {
    if (m_nWriteFailure == kResultOk) m_nWriteFailure = written;
    return;
  }
  book->m_HtmlList.insert(book->m_HtmlList.begin(), name);
}

void CEbookPdf::SvgToImg(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  CHtmlParse parse;
  parse.m_pLogger = m_pLogger;
  parse.m_pParse = m_pParse;
  if (text.empty() || parse.Init(text, false, true) != kResultOk || !parse.GetTidyDoc()) return;
  const std::string out = SerializeSvgAsImg(parse.GetTidyDoc()->Root());
  const int32_t written = WriteStringToFile(path, out);
  if (written != kResultOk && m_nWriteFailure == kResultOk) m_nWriteFailure = written;
}

std::string CEbookPdf::SerializeSvgAsImg(HtmlNode* node) {
  std::string out;
  if (node) SerializeChildrenSvgAsImg(nullptr, node, out, 0);
  return out;
}

namespace {

void SerializeChildrenSvgAsImg(const HtmlDoc* doc, HtmlNode* node, std::string& out, int depth) {
  if (depth >= kMaxSerializeDepth) return;
  std::string level;
  for (HtmlNode* child = node->FirstChild(); child; child = child->Next()) {
    if (child->Type() == HtmlNodeType::Comment) continue;
    if (child->Type() == HtmlNodeType::DocType) {
      WriteDoctype(child, level);
      continue;
    }
    if (!child->IsElement()) {
      WriteText(doc, child, level);
      SerializeChildrenSvgAsImg(doc, child, level, depth + 1);
      continue;
    }
    const std::string name = LowerAscii(child->Name());
    if (name == "svg") {
      SerializeChildrenSvgAsImg(doc, child, level, depth + 1);
      continue;
    }
    if (name == "image") {
      // A picture ends this level: only its img element is written.
      const char* src = nullptr;
      for (const HtmlAttr& a : child->Attrs())
        if (EqualsNoCase(a.name, "src")) { src = a.value.c_str(); break; }
      if (!src)
        for (const HtmlAttr& a : child->Attrs())
          if (EqualsNoCase(a.name, "xlink:href")) { src = a.value.c_str(); break; }
      level.clear();
      if (src) {
        level = "<img src=\"";
        AppendEscapedAttr(level, src);
        level += "\" alt=\"cover-image\" />";
      }
      out += level;
      return;
    }
    if (child->Is(TidyTag_IMG)) {
      auto& attrs = child->Attrs();
      attrs.erase(std::remove_if(attrs.begin(), attrs.end(),
                                 [](const HtmlAttr& a) {
                                   return !EqualsNoCase(a.name, "alt") && !EqualsNoCase(a.name, "src") &&
                                          !EqualsNoCase(a.name, "xlink:href");
                                 }),
                  attrs.end());
    }
    const bool selfClosing = IsSelfClosingTag(child->TagId());
    WriteStartTag(child, selfClosing, level);
    if (child->Is(TidyTag_HEAD))
      level += "\r\n<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\r\n";
    if (!selfClosing) SerializeChildrenSvgAsImg(doc, child, level, depth + 1);
    WriteEndTag(child, selfClosing, level);
  }
  out += level;
}

}  // namespace

}  // namespace vexon
