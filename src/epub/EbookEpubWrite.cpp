// EPUB output: the output options and the re-tidy of the text files before the package is written.
#include <climits>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "Core/Producer.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "ebook/HtmlParse/CutHtml.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlCleanSerialize.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlParseAhead.h"
#include "ebook/HtmlParse/HtmlSerializeReadBack.h"
#include "ebook/ParseService.h"
#include "epub/EbookEpub.h"

namespace vexon {

namespace {

constexpr const char* kLanguageKey = "outparam_epubsetlanguage";
constexpr const char* kVerticalKey = "outparam_bookverticalmode";
constexpr const char* kCutSizeKey = "outparam_epubsethtmlsize";
constexpr const char* kVerticalCssName = "VerticalMode.css";
// A page is written to its file in pieces of about this size.
constexpr size_t kPagePieceBytes = size_t(1) << 20;

// The option map of an out-parameter JSON text; empty for an empty text or one that is not JSON.
MetaItems ReadOptions(const std::string& json) {
  MetaItems items;
  if (!json.empty()) CMetaData::ParseJsonItems(json, items);
  return items;
}

// Option values arrive joined with " & " (several -l values give "ja & en"): every piece on its own,
// trimmed, empty pieces dropped.
std::vector<std::string> SplitValues(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    size_t start = 0;
    while (start <= value.size()) {
      size_t amp = value.find('&', start);
      if (amp == std::string::npos) amp = value.size();
      std::string piece = value.substr(start, amp - start);
      const size_t first = piece.find_first_not_of(" \t\r\n");
      const size_t last = piece.find_last_not_of(" \t\r\n");
      if (first != std::string::npos) out.push_back(piece.substr(first, last - first + 1));
      start = amp + 1;
    }
  }
  return out;
}

// The cut size in bytes from the option's first value: its leading decimal digits times 1024; 0 when
// there are none or the product leaves the 32-bit range (both mean "out of range" to the cutter).
int32_t CutSizeOf(const std::vector<std::string>& values) {
  if (values.empty()) return 0;
  int64_t kb = 0;
  for (char c : values.front()) {
    if (c < '0' || c > '9') break;
    kb = kb * 10 + (c - '0');
    if (kb * 1024 > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(kb * 1024);
}

// One text file of the book: its path under the content folder and its text. False (logged) when
// its name leaves the content folder or the file cannot be read or is empty: such a file is skipped,
// never written back as an empty page.
bool ReadTextFile(CLogger* logger, const CMetaData& book, const std::string& listPath,
                  const std::string& workFolder, std::string* path, std::string* text) {
  path->clear();
  text->clear();
  if (!ConfinedJoin(book.GetContentDirectory(workFolder), listPath, path)) {
    VEXON_LOG_WARN(logger, "Text file skipped, its name leaves the book: %s", listPath.c_str());
    return false;
  }
  *text = ReadWholeFile(*path);
  if (text->empty()) {
    VEXON_LOG_WARN(logger, "Text file skipped, it cannot be read or is empty: %s", listPath.c_str());
    return false;
  }
  return true;
}

// The package step parses the page again: when its text reads back as the tree it was written from,
// it gets the tree.
void HandOnPage(CParseService* service, const std::string& name, std::string&& page, HtmlDoc* doc) {
  if (service && ToReadBackTree(doc, ReadBackParse::Cleaned)) service->HandOn(name, std::move(page), *doc);
}

}  // namespace

const char* const CEbookEpub::kVerticalModeCss =
    "html {\r\n"
    "    writing-mode:vertical-rl;\r\n"
    "    -webkit-writing-mode:vertical-rl;\r\n"
    "    -epub-writing-mode:vertical-rl;\r\n"
    "    -epub-line-break:strict;\r\n"
    "    line-break:strict;\r\n"
    "    -epub-word-break:normal;\r\n"
    "    word-break:normal;\r\n"
    "}\r\n"
    "\r\n"
    "body {\r\n"
    "    margin:0;\r\n"
    "    margin-left:0%;\r\n"
    "    margin-right:0%;\r\n"
    "    margin-top:1.5%;\r\n"
    "    margin-bottom:1em;\r\n"
    "    text-align:left;\r\n"
    "}";

int32_t CEbookEpub::Convert_Output(const std::string& outPath, const ConvertOutputParams& params) {
  PrintLine("Converting Output To Epub");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Convert_Output test IN...");
  CMetaData* book = params.m_pBookMeta;
  if (!book) return kErrGetEbookInit;
  const std::string& work = params.m_strTempDir;
  for (const auto& [key, value] : ProducerItems()) book->AddItem(key, value);

  PrintLine("Fix Language");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Convert_Output FixEpubLanguage IN...");
  int32_t rc = FixEpubLanguage(params.m_strOutParam, book, work);
  if (rc != 0) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Convert_Output FixEpubLanguage OUT...");
  AddRequiredItems(book, params.m_strInputPath.empty() ? outPath : params.m_strInputPath);

  PrintLine("Set Vertical Mode");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Convert_Output SetVerticalMode IN...");
  bool vertical = false;
  rc = SetVerticalMode(params.m_strOutParam, book, work, &vertical);
  if (rc != 0) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Convert_Output SetVerticalMode OUT...");

  const MetaItems options = ReadOptions(params.m_strOutParam);
  auto cutOption = options.find(kCutSizeKey);
  if (cutOption != options.end()) {
    CCutHtml cutter;
    cutter.m_pLogger = m_pLogger;
    cutter.m_pParse = m_pParse;
    cutter.SetCutSize(CutSizeOf(cutOption->second));
    rc = cutter.CutHtmlFiles(work, book);
    if (rc != 0) return rc;
  }

  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Convert_Output SetOutXhtmlForIbooks IN...");
  rc = SetOutXhtmlForIbooks(book, work);
  if (rc != 0) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Convert_Output SetOutXhtmlForIbooks OUT...");

  rc = Compress(outPath, work, book, vertical);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::Convert_Output test OUT...");
  return rc;
}

void CEbookEpub::AddRequiredItems(CMetaData* book, const std::string& namePath) {
  // A package document must name a language: a book that names none is marked undetermined.
  bool haveLanguage = false;
  auto language = book->m_Items.find("language");
  if (language != book->m_Items.end())
    for (const std::string& v : language->second) haveLanguage = haveLanguage || !v.empty();
  if (!haveLanguage) book->m_Items["language"] = {"und"};
  // It must have a title too: a book without one is called after its file.
  std::string title;
  if (book->GetItem("title", title) != 0 || title.find_first_not_of(" &") == std::string::npos) {
    std::string name = ToForwardSlashes(namePath);
    name = name.substr(name.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    book->m_Items["title"] = {name.empty() ? std::string("Untitled") : name};
  }
}

int32_t CEbookEpub::FixEpubLanguage(const std::string& optionJson, CMetaData* book,
                                    const std::string& workFolder) {
  const MetaItems options = ReadOptions(optionJson);
  auto it = options.find(kLanguageKey);
  if (it == options.end()) return 0;
  book->m_Items["language"] = SplitValues(it->second);
  m_bDropXmlLang = true;
  for (const std::string& listPath : book->m_HtmlList) {
    if (DropFileXmlLang(book, listPath, workFolder) != 0) return kErrFixEpubLanguage;
  }
  return 0;
}

int32_t CEbookEpub::DropFileXmlLang(CMetaData* book, const std::string& listPath,
                                    const std::string& workFolder) {
  std::string path, text;
  if (!ReadTextFile(m_pLogger, *book, listPath, workFolder, &path, &text)) return 0;
  CHtmlParse parse;
  parse.m_pLogger = m_pLogger;
  parse.m_pParse = m_pParse;
  parse.m_strFileName = listPath;
  int32_t rc = parse.Init(text, false, true);
  if (rc != 0) return rc;
  std::string out;
  SerializeDropXmlLang(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out);
  rc = WriteStringToFile(path, out);
  if (rc == 0) HandOnPage(m_pParse, listPath, std::move(out), parse.GetTidyDoc());
  return rc;
}

int32_t CEbookEpub::SetVerticalMode(const std::string& optionJson, CMetaData* book,
                                    const std::string& workFolder, bool* vertical) {
  const MetaItems options = ReadOptions(optionJson);
  if (options.find(kVerticalKey) == options.end()) return 0;
  *vertical = true;
  // The style sheet lies in the folder the package writer reads the book's files from, so that it
  // reaches the archive whatever folder the reader chose.
  std::string name;
  int32_t rc = WriteVerticalCss(book->GetContentDirectory(workFolder), &name);
  if (rc != 0) return rc;
  bool listed = false;
  for (const std::string& s : book->m_SourceList)
    if (NameEqualsNoCase(s, name)) listed = true;
  if (!listed) book->m_SourceList.push_back(name);
  for (const std::string& listPath : book->m_HtmlList) {
    std::string normal;
    if (!ConfineRelative(listPath, &normal)) normal = listPath;  // skipped by AddCssLinkToFile
    const std::string href = MakeRelativeHref(normal, std::string(), name);
    if (AddCssLinkToFile(book, listPath, workFolder, href) != 0) return kErrEpubVerticalMode;
  }
  return 0;
}

int32_t CEbookEpub::WriteVerticalCss(const std::string& contentFolder, std::string* fileName) {
  *fileName = kVerticalCssName;
  return WriteStringToFile(PathJoin(contentFolder, kVerticalCssName), kVerticalModeCss);
}

std::string CEbookEpub::MakeRelativeHref(const std::string& listPath, const std::string& opfFolder,
                                         const std::string& fileName) {
  std::string path = ToForwardSlashes(listPath);
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  std::string prefix;
  if (path.compare(0, 3, "../") == 0 && !opfFolder.empty()) {
    prefix = AddTrailingSlash(ToForwardSlashes(opfFolder));
    path.erase(0, 3);
  }
  for (char c : path)
    if (c == '/') prefix.insert(0, "../");
  return prefix + fileName;
}

int32_t CEbookEpub::AddCssLinkToFile(CMetaData* book, const std::string& listPath,
                                     const std::string& workFolder, const std::string& cssHref) {
  std::string path, text;
  if (!ReadTextFile(m_pLogger, *book, listPath, workFolder, &path, &text)) return 0;
  CHtmlParse parse;
  parse.m_pLogger = m_pLogger;
  parse.m_pParse = m_pParse;
  parse.m_strFileName = listPath;
  int32_t rc = parse.Init(text, false, true);
  if (rc != 0) return rc;
  bool linkAdded = false;  // one link per file
  HtmlDoc* doc = parse.GetTidyDoc();
  std::string out = SerializeWithCssLink(doc, doc->Root(), cssHref, linkAdded);
  ReplaceQuotesForVertical(out);
  rc = WriteStringToFile(path, out);
  if (rc != 0) return rc;
  // The quotes are whole characters of text and attribute values (markup is ASCII): the page written
  // is the tree with the same quotes replaced in them (a document type with them is no strict one,
  // which the rules refuse).
  for (HtmlNode* n = doc->Root()->FirstChild(); n; n = NextInTree(n, doc->Root())) {
    if (n->Type() == HtmlNodeType::Text || n->Type() == HtmlNodeType::CData) {
      std::string quoted = n->Text();
      ReplaceQuotesForVertical(quoted);
      n->SetText(std::move(quoted));
    }
    if (n->IsElement())
      for (HtmlAttr& a : n->Attrs()) ReplaceQuotesForVertical(a.value);
  }
  HandOnPage(m_pParse, listPath, std::move(out), doc);
  return 0;
}

int32_t CEbookEpub::SetOutXhtmlForIbooks(CMetaData* book, const std::string& workFolder) {
  const std::string content = book->GetContentDirectory(workFolder);
  // The repair gives ids that are no XML names another name: contents and guide entries follow.
  for (TocEntry& e : book->m_NvPointList) e.m_strHref = WithXmlIdFragment(e.m_strHref);
  for (GuideEntry& g : book->m_GuideList) g.m_strHref = WithXmlIdFragment(g.m_strHref);
  CHtmlParse parse;
  parse.m_pLogger = m_pLogger;
  parse.m_pParse = m_pParse;
  parse.m_strImageFolder = content;
  const std::vector<std::string>& list = book->m_HtmlList;
  // The pages are parsed a few ahead of the one being written; when a file comes twice in the list,
  // its second turn reads what the first wrote, so then each is parsed in its turn.
  bool repeated = false;
  std::unordered_set<std::string> seen;
  for (const std::string& listPath : list) {
    std::string path;
    if (ConfinedJoin(content, listPath, &path) && !seen.insert(path).second) repeated = true;
  }
  seen.clear();
  std::vector<std::string> paths(list.size());
  std::vector<char> readable(list.size(), 0);
  CHtmlParseAhead ahead(m_pParse, repeated ? 0 : list.size(), false, true,
                        [&](size_t i, std::string* text, std::string* name) {
                          readable[i] = ReadTextFile(m_pLogger, *book, list[i], workFolder, &paths[i], text);
                          *name = list[i];
                        });
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& listPath = list[i];
    int32_t rc = 0;
    if (repeated) {
      std::string text;
      if (!ReadTextFile(m_pLogger, *book, listPath, workFolder, &paths[i], &text)) continue;
      rc = parse.Init(text, false, true);
    } else {
      rc = ahead.Next(&parse);
      if (!readable[i]) continue;
    }
    if (rc != 0) {
      VEXON_LOG_ERROR(m_pLogger, "Text file cannot be parsed: %s", listPath.c_str());
      return rc;
    }
    const std::string& path = paths[i];
    std::string relative;
    ConfineRelative(GetDirectoryPart(ToForwardSlashes(listPath)), &relative);
    if (!relative.empty()) relative += '/';
    RepairForStrictXhtml(parse.GetTidyDoc(), parse.GetTidyDoc()->Root());
    if (m_bDropXmlLang) {
      for (HtmlNode* n = parse.GetTidyDoc()->Root()->FirstChild(); n; n = n->Next())
        if (n->IsElement() && NameEqualsNoCase(n->Name(), "html")) SetAttrValue(parse.GetTidyDoc(), n, "xml:lang", nullptr);
    }
    // The page goes to its file in pieces as it is written, never whole beside the tree. The file is
    // opened with the first piece, once the cleaning (which looks at the book's files) is done.
    CFile file;
    int32_t written = kResultOk;
    const SerializePieces pieces{kPagePieceBytes, [&](std::string& piece) {
      if (piece.size() > static_cast<size_t>(INT32_MAX)) written = kErrFileWrite;
      if (written == kResultOk && !file.IsOpen()) written = file.Open(path, true, true);
      if (written == kResultOk) written = file.Write(piece.data(), static_cast<int32_t>(piece.size()));
      piece.clear();
      return written == kResultOk;
    }};
    std::string out;
    out.reserve(kPagePieceBytes + kPagePieceBytes / 4);
    SerializeCleaned(parse.GetTidyDoc(), parse.GetTidyDoc()->Root(), out, content, relative, &pieces);
    parse.ReleaseTidyDoc();
    pieces.take(out);  // the rest (and the file of an empty page)
    const int32_t closed = file.IsOpen() ? file.CloseChecked() : kResultOk;
    rc = written != kResultOk ? written : closed;
    if (rc != 0) {
      VEXON_LOG_ERROR(m_pLogger, "Text file cannot be written: %s", listPath.c_str());
      return rc;
    }
  }
  return 0;
}

}  // namespace vexon
