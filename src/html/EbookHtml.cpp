/*
 * Reads an HTML book into a book model and writes such a model back out as a folder. On input the
 * collector fills its file list, from which the source list and then the page list of the model
 * are derived, so the collector has to run first. On output those two lists drive the copying:
 * pages go first, then the other files, and nothing is committed until each write has succeeded.
 * The first page takes the output file's name, so links to it are rewritten in the text of the
 * pages on their way through.
 */
#include "html/EbookHtml.h"

#include <set>

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/OutputFile.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "ebook/HtmlParse/HtmlAttrs.h"

namespace vexon {

namespace {

// The folder is stored without a trailing slash: "text" and "a.html" give "text/a.html". Both
// lists of the model compare or store pages in this form.
std::string EntryPath(const HtmlFileEntry& e) {
  return e.m_strRelFolder.empty() ? e.m_strName : e.m_strRelFolder + "/" + e.m_strName;
}

// The slash stays on the result so that a name can be appended directly; a path without a folder
// gives an empty string.
std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file name as it may stand in a URL path: bytes outside the unreserved set percent-encoded.
std::string EscapeUrlName(const std::string& name) {
  // Bytes from 0x80 up pass unchanged, so UTF-8 letters stay as they are. A space, 0x20, has the
  // halves 2 and 0 and becomes "%20".
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The cast matters: isalnum is undefined for a negative char, which UTF-8 bytes can be.
bool IsAttrNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':'; }

}  // namespace

std::string RewriteLinksToRenamedFile(const std::string& text, const std::string& docPath,
                                      const std::string& renamedPath, const std::string& newName) {
  std::string target;
  if (!ConfineRelative(renamedPath, &target)) return text;
  const std::string docFolder = FolderPart(ToForwardSlashes(docPath));
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  // Each '=' is a candidate attribute; the name is read backwards from it.
  for (size_t eq = text.find('='); eq != std::string::npos; eq = text.find('=', eq + 1)) {
    size_t nameStart = eq;
    while (nameStart > 0 && IsAttrNameChar(text[nameStart - 1])) --nameStart;
    // Whitespace must stand before the name, and "data-href" is read as one whole name, so it does
    // not pass for href.
    if (nameStart == eq || nameStart == 0 || !isspace(static_cast<unsigned char>(text[nameStart - 1]))) continue;
    std::string name = text.substr(nameStart, eq - nameStart);
    // A namespace prefix is dropped, so "xlink:href" counts as href.
    const size_t colon = name.rfind(':');
    if (colon != std::string::npos) name = name.substr(colon + 1);
    if (!NameEqualsNoCase(name, "href") && !NameEqualsNoCase(name, "src")) continue;
    if (eq + 1 >= text.size() || (text[eq + 1] != '"' && text[eq + 1] != '\'')) continue;
    const size_t valueStart = eq + 2;
    const size_t valueEnd = text.find(text[eq + 1], valueStart);
    // Without a closing quote the scan ends; links already changed are kept and the remaining text
    // is copied as it is.
    if (valueEnd == std::string::npos) break;
    const std::string value = text.substr(valueStart, valueEnd - valueStart);
    const size_t pathEnd = value.find_first_of("#?");
    const std::string path = value.substr(0, pathEnd);
    // A bare "#note" has an empty path and already points into its own document. Paths with a
    // scheme or host lead outside the book.
    if (path.empty() || path.find("://") != std::string::npos || path.compare(0, 2, "//") == 0 ||
        path.find(':') != std::string::npos)
      continue;
    std::string resolved;
    // Both sides have passed through ConfineRelative, so differently written links to the same
    // file compare equal.
    if (!ConfineRelative(docFolder + UrlDecode(path), &resolved) || resolved != target) continue;
    const size_t slash = path.rfind('/');
    // The link keeps its own folder part: "text/ch1.html#p2" with the new name "My Book.html"
    // becomes "text/My%20Book.html#p2".
    const std::string renamed = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                                EscapeUrlName(newName) +
                                (pathEnd == std::string::npos ? std::string() : value.substr(pathEnd));
    out.append(text, copied, valueStart - copied);
    out += renamed;
    // Everything before copied is already in out. Resuming at the closing quote keeps an '='
    // inside the replaced value from being examined.
    copied = valueEnd;
    eq = valueEnd;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

CEbookHtml::CEbookHtml() = default;
CEbookHtml::~CEbookHtml() = default;

CMetaData* CEbookHtml::GetBookMeta() { return &m_MetaData; }

// The file's own folder becomes the root of the book: "in/ch1.html" is split into "in/" and
// "ch1.html".
int32_t CEbookHtml::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  const std::string path = ToForwardSlashes(bookPath);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Convert_InputIn(std::string(), path, params);
  return Convert_InputIn(path.substr(0, slash + 1), path.substr(slash + 1), params);
}

int32_t CEbookHtml::Convert_InputIn(const std::string& bookFolder, const std::string& relPath,
                                    const ConvertInputParams& params) {
  PrintLine("Converting Input To Html");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml:Convert_Input test...");
  m_MetaData.m_pLogger = m_pLogger;
  m_HtmlParse.SetLogger(m_pLogger);
  m_HtmlParse.SetParseService(m_pParse);
  // FillSourceList and FillHtmlList only append, so the model and file list are reset before each
  // read.
  m_MetaData.Reset();
  m_HtmlParse.ClearFileList();

  PrintLine("Parsing All Htmls");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::GetHtmlList IN...");
  int32_t rc = m_HtmlParse.GetHtmlListIn(m_MetaData, bookFolder, relPath, params.m_strTempDir);
  if (rc != 0) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::GetHtmlList OUT...");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::CorrectNvPointOrder IN...");
  m_MetaData.CorrectNvPointOrder();
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::CorrectNvPointOrder OUT...");

  PrintLine("Get HtmlFileList And Source");
  FillSourceList();
  FillHtmlList();
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::Convert_Input test OUT...");
  return 0;
}

void CEbookHtml::FillSourceList() {
  // A page of the book is listed once, as a page, even when a reference names it as a file.
  std::set<std::string> pages;
  for (const HtmlFileEntry& entry : m_HtmlParse.m_FileList) pages.insert(EntryPath(entry));
  // Pages are matched exactly, but listed sources without regard to case, so "A.css" after "a.css"
  // is not added. The path is taken by value because it is trimmed here.
  auto addSource = [this, &pages](std::string path) {
    TrimChar(path, ' ');
    if (path.empty() || pages.count(path)) return;
    for (const std::string& listed : m_MetaData.m_SourceList)
      if (NameEqualsNoCase(listed, path)) return;
    m_MetaData.m_SourceList.push_back(path);
  };
  for (const HtmlFileEntry& entry : m_HtmlParse.m_FileList) {
    for (const auto* refs : {&entry.m_Stylesheets, &entry.m_Resources}) {
      for (const std::string& ref : *refs) {
        // The collector kept only references inside the book: this is their path in the work folder.
        std::string path;
        // References are relative to their page, so the page's folder goes in front before the
        // path is confined.
        if (ConfineRelative(entry.m_strRelFolder.empty() ? ref : entry.m_strRelFolder + "/" + ref, &path))
          addSource(path);
      }
    }
  }
}

void CEbookHtml::FillHtmlList() {
  for (const HtmlFileEntry& entry : m_HtmlParse.m_FileList) {
    const std::string path = EntryPath(entry);
    // A name with no dot, or with nothing after its last dot, gets no place in the page list.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 == path.size()) continue;
    const std::string ext = path.substr(dot + 1);
    if (NameEqualsNoCase(ext, "html") || NameEqualsNoCase(ext, "xhtml") || NameEqualsNoCase(ext, "htm") ||
        NameEqualsNoCase(ext, "xml"))
      m_MetaData.m_HtmlList.push_back(path);
  }
}

int32_t CEbookHtml::Convert_Output(const std::string& outPath, const ConvertOutputParams& params) {
  PrintLine("Converting Output To Html");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::Convert_Output IN...");
  if (!params.m_pBookMeta) return kErrGetEbookInit;
  const std::string path = ToForwardSlashes(outPath);
  const size_t slash = path.rfind('/');
  // The folder keeps its trailing slash or is empty, the form MoveFileToOutputPath expects.
  const std::string outFolder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string outName = slash == std::string::npos ? path : path.substr(slash + 1);

  PrintLine("Make Directory From FileName");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::MakeDirectoryFromFileName IN...");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::MakeDirectoryFromFileName OUT...");

  PrintLine("Processed 95%");
  PrintLine("Creating Html Output");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::MoveFileToOutputPath IN...");
  int32_t rc = MoveFileToOutputPath(params.m_strTempDir, outFolder, params.m_pBookMeta, outName);
  if (rc != 0) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::MoveFileToOutputPath OUT...");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml::Convert_Output OUT...");
  return 0;
}

int32_t CEbookHtml::MoveFileToOutputPath(const std::string& workDir, const std::string& outFolder,
                                         CMetaData* book, const std::string& outName) {
  if (!book) return kErrGetEbookInit;
  const std::string content = book->GetContentDirectory(workDir);
  // Every file waits beside its final name until the whole book is written.
  COutputFolder out(outFolder);
  // Book paths come from the input book: each must stay inside the content and output folders.
  // The first document takes the output name: links to it from every document follow.
  const std::string firstPath = book->m_HtmlList.empty() ? std::string() : book->m_HtmlList.front();
  // Returns 0 for a skipped file as well: a path that leaves its folder, or a read that yields no
  // bytes, does not stop the book. Only a failed write does.
  auto copyOne = [&](const std::string& listPath, const std::string& targetRel, bool document) -> int32_t {
    std::string source, target;
    if (!ConfinedJoin(content, listPath, &source)) return 0;
    if (outFolder.empty()) {
      if (!ConfineRelative(targetRel, &target)) return 0;
    } else if (!ConfinedJoin(outFolder, targetRel, &target)) {
      return 0;
    }
    std::string data = ReadWholeFile(source);
    if (data.empty()) return 0;
    // When the first page already has the output name, no link needs changing and the pages are
    // copied byte for byte.
    if (document && !firstPath.empty() && FolderPart(ToForwardSlashes(firstPath)) + outName != ToForwardSlashes(firstPath))
      data = RewriteLinksToRenamedFile(data, listPath, firstPath, outName);
    return out.Write(target, data);
  };

  VEXON_LOG_INFO(m_pLogger, "CEbookHtml MoveHtml IN...");
  for (size_t i = 0; i < book->m_HtmlList.size(); ++i) {
    const std::string& listPath = book->m_HtmlList[i];
    std::string targetRel = listPath;
    if (i == 0) {
      // Only the name changes, not the folder: "text/ch1.html" written as "Book.html" becomes
      // "text/Book.html", so its own relative links still resolve.
      const std::string norm = ToForwardSlashes(listPath);
      const size_t slash = norm.rfind('/');
      targetRel = (slash == std::string::npos ? std::string() : norm.substr(0, slash + 1)) + outName;
    }
    int32_t rc = copyOne(listPath, targetRel, true);
    if (rc != 0) return rc;
  }
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml MoveHtml OUT...");
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml MoveSource IN...");
  for (const std::string& listPath : book->m_SourceList) {
    int32_t rc = copyOne(listPath, listPath, false);
    if (rc != 0) return rc;
  }
  VEXON_LOG_INFO(m_pLogger, "CEbookHtml MoveSource OUT...");
  // Reached only when no write has failed.
  return out.Commit();
}

int32_t CEbookHtml::WriteToFolder(const std::string& base, const std::string& relPath,
                                  const std::string& data) {
  std::string rel;
  // Unlike the copying above, a path that leaves base is an error here, not a skip.
  if (!ConfineRelative(ToForwardSlashes(relPath), &rel)) return kErrMakeDirectory;
  const size_t slash = rel.rfind('/');
  const std::string folder =
      EnsureFolder(slash == std::string::npos ? base : PathJoin(base, rel.substr(0, slash)));
  if (folder.empty()) return kErrMakeDirectory;
  // The name is appended without a separator, so this relies on EnsureFolder returning a folder
  // that ends with one.
  return WriteStringToFile(folder + (slash == std::string::npos ? rel : rel.substr(slash + 1)), data);
}

}  // namespace vexon
