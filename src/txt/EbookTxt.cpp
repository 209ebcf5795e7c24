#include "txt/EbookTxt.h"

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/CharsetConv.h"
#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/Producer.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/ToolRunner.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlParseAhead.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/ParseService.h"

namespace vexon {

namespace {

const char* const kCrLf = "\r\n";
const size_t kTitleProbeBytes = 600;

// 《 and 》 in UTF-8.
const unsigned char kOpenBook[3] = {0xE3, 0x80, 0x8A};
const unsigned char kCloseBook[3] = {0xE3, 0x80, 0x8B};

bool At(const std::string& s, size_t p, const unsigned char (&bytes)[3]) {
  return p + 3 <= s.size() && static_cast<unsigned char>(s[p]) == bytes[0] &&
         static_cast<unsigned char>(s[p + 1]) == bytes[1] && static_cast<unsigned char>(s[p + 2]) == bytes[2];
}

bool IsBookBracketByte(unsigned char c) { return c == 0xE3 || c == 0x80 || c == 0x8A || c == 0x8B; }

// A match of "<([^<>]+)>" at p: the group's end (exclusive) or npos.
size_t MatchAngle(const std::string& s, size_t p) {
  if (s[p] != '<') return std::string::npos;
  size_t q = p + 1;
  while (q < s.size() && s[q] != '<' && s[q] != '>') ++q;
  if (q == p + 1 || q >= s.size() || s[q] != '>') return std::string::npos;
  return q;
}

// A match of "《([^《》]+)》" over bytes at p: the group's end (exclusive) or npos.
size_t MatchBook(const std::string& s, size_t p) {
  if (!At(s, p, kOpenBook)) return std::string::npos;
  size_t q = p + 3;
  while (q < s.size() && !IsBookBracketByte(static_cast<unsigned char>(s[q]))) ++q;
  if (q == p + 3 || !At(s, q, kCloseBook)) return std::string::npos;
  return q;
}

// The title from the file name: the last component of the path, cut before its first '.'; empty when
// the path holds no separator.
std::string TitleFromPath(const std::string& path) {
  std::string p = ToForwardSlashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  std::string name = p.substr(slash + 1);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

void AppendLine(std::string& out, const std::string& text, size_t from, size_t to) {
  AppendXmlBytes(out, text.data() + from, to - from, XmlCharMode::Text);
}

// The line ends TxtToHtml cuts the text at: CR LF when the text holds one, else LF, else CR; none for
// a text of one line.
std::string LineEndOf(const std::string& text) {
  if (text.find("\r\n") != std::string::npos) return "\r\n";
  if (text.find('\n') != std::string::npos) return "\n";
  if (text.find('\r') != std::string::npos) return "\r";
  return std::string();
}

// A text of the page as the parse keeps it: the characters the page holds (AppendXmlBytes), every run
// of white space one blank, none at either end.
void ParsedText(const char* data, size_t size, std::string* out) {
  std::string kept;
  kept.reserve(size);
  AppendXmlBytes(kept, data, size, XmlCharMode::Raw);
  out->clear();
  out->reserve(kept.size());
  bool blank = false;
  for (const char c : kept) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out->empty()) *out += ' ';
    blank = false;
    *out += c;
  }
}

// The page TxtToHtml writes, up to and with its paragraph's start tag, and after the paragraph.
std::string PageHead(const std::string& title) {
  std::string head =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n"
      "<head>\r\n"
      "\t<title>";
  AppendEscapedText(head, title);
  head +=
      "</title>\r\n"
      "\t<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\r\n"
      "</head>\r\n"
      "<body>\r\n"
      "<p>";
  return head;
}
const char kPageTail[] = "</p>\r\n</body>\r\n</html>";
const char kLineBreak[] = "<br/>";
// The page is written to its file in pieces of about this size.
constexpr size_t kPagePieceBytes = size_t(1) << 20;

// Calls line(from, to, br) for every line of the page in order: each finished line that is not empty
// (br: a line break follows it), then the text after the last line end when it holds more than blanks.
// lineEnd: the whole text's (LineEndOf).
template <class Line>
void ForEachLine(const std::string& text, const std::string& lineEnd, Line line) {
  size_t pos = 0;
  if (!lineEnd.empty()) {
    for (size_t e = text.find(lineEnd); e != std::string::npos; e = text.find(lineEnd, pos)) {
      if (e > pos) line(pos, e, true);
      pos = e + lineEnd.size();
    }
  }
  if (text.find_first_not_of(' ', pos) != std::string::npos) line(pos, text.size(), false);
}

// The tree the writers' parse gives for a text's page (see TxtToTree), built line by line.
class TxtPageTree {
 public:
  explicit TxtPageTree(const std::string& title) : m_pDoc(std::make_unique<HtmlDoc>()) {
    HtmlDoc* doc = m_pDoc.get();
    HtmlNode* doctype = doc->NewNode(HtmlNodeType::DocType, "html", TidyTag_UNKNOWN, "");
    doctype->Attrs().push_back(HtmlAttr{"PUBLIC", "-//W3C//DTD XHTML 1.0 Strict//EN", true});
    doctype->Attrs().push_back(HtmlAttr{"SYSTEM", "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd", true});
    doc->AppendChild(doc->Root(), doctype);
    HtmlNode* html = doc->NewElement("html", TidyTag_HTML);
    html->Attrs().push_back(HtmlAttr{"xmlns", "http://www.w3.org/1999/xhtml", true});
    doc->AppendChild(doc->Root(), html);
    HtmlNode* head = doc->NewElement("head", TidyTag_HEAD);
    doc->AppendChild(html, head);
    HtmlNode* titleElement = doc->NewElement("title", TidyTag_TITLE);
    doc->AppendChild(head, titleElement);
    ParsedText(title.data(), title.size(), &m_strPiece);
    if (!m_strPiece.empty()) doc->AppendChild(titleElement, doc->NewText(m_strPiece));
    HtmlNode* meta = doc->NewElement("meta", TidyTag_META);
    // The clean-up writes the content type's parameter after a blank.
    meta->Attrs().push_back(HtmlAttr{"http-equiv", "Content-Type", true});
    meta->Attrs().push_back(HtmlAttr{"content", "text/html; charset=utf-8", true});
    doc->AppendChild(head, meta);
    HtmlNode* body = doc->NewElement("body", TidyTag_BODY);
    doc->AppendChild(html, body);
    m_pParagraph = doc->NewElement("p", TidyTag_P);
    doc->AppendChild(body, m_pParagraph);
  }

  // One line of the text, and whether a line break follows it.
  void Line(const char* data, size_t size, bool br) {
    ParsedText(data, size, &m_strPiece);
    if (!m_strPiece.empty()) {
      m_pDoc->AppendChild(m_pParagraph, m_pDoc->NewText(m_strPiece));
      m_bAnyText = true;
    }
    if (br) m_pDoc->AppendChild(m_pParagraph, m_pDoc->NewElement("br", TidyTag_BR));
  }

  // The tree when its paragraph holds text (the clean-up's to drop or keep otherwise), else null.
  std::unique_ptr<HtmlDoc> Take() { return m_bAnyText ? std::move(m_pDoc) : nullptr; }

 private:
  std::unique_ptr<HtmlDoc> m_pDoc;
  HtmlNode* m_pParagraph = nullptr;
  std::string m_strPiece;
  bool m_bAnyText = false;
};

// A text's page kept for the writers: the text in pieces of whole lines, from which the page is written
// (to its file, and again to compare it with the text a writer reads) and its tree made, once, each
// piece given up as soon as the tree holds its lines.
class TxtPageSource {
 public:
  // The text is taken over (and its memory freed).
  TxtPageSource(std::string&& text, const std::string& title)
      : m_strTitle(title), m_strLineEnd(LineEndOf(text)), m_strHead(PageHead(title)) {
    size_t pos = 0;
    while (pos < text.size()) {
      // A piece ends with a line end (the last one with the text).
      size_t end = text.size();
      if (!m_strLineEnd.empty() && text.size() - pos > kPagePieceBytes) {
        const size_t e = text.find(m_strLineEnd, pos + kPagePieceBytes);
        if (e != std::string::npos) end = e + m_strLineEnd.size();
      }
      m_Pieces.push_back(text.substr(pos, end - pos));
      pos = end;
    }
    std::string().swap(text);
    // Whether the tree holds text: a line that leaves a text node.
    std::string parsed;
    for (size_t i = 0; i < m_Pieces.size() && !m_bHasText; ++i) {
      ForEachLine(m_Pieces[i], m_strLineEnd, [&](size_t from, size_t to, bool) {
        if (m_bHasText) return;
        ParsedText(m_Pieces[i].data() + from, to - from, &parsed);
        m_bHasText = !parsed.empty();
      });
    }
  }

  // The tree would hold text (else the writers' parse decides what an empty paragraph becomes).
  bool HasText() const { return m_bHasText; }

  // The page (TxtToHtml's), in pieces; false from sink stops it. False when stopped.
  bool Write(const std::function<bool(const char*, size_t)>& sink) const {
    if (!sink(m_strHead.data(), m_strHead.size())) return false;
    std::string out;
    out.reserve(kPagePieceBytes + kPagePieceBytes / 4);
    for (const std::string& piece : m_Pieces) {
      bool more = true;
      ForEachLine(piece, m_strLineEnd, [&](size_t from, size_t to, bool br) {
        if (!more) return;
        AppendLine(out, piece, from, to);
        if (br) out += kLineBreak;
        if (out.size() >= kPagePieceBytes) {
          more = sink(out.data(), out.size());
          out.clear();
        }
      });
      if (!more) return false;
    }
    out += kPageTail;
    return sink(out.data(), out.size());
  }

  // The page's tree (null when it would hold no text, and then nothing is given up).
  std::unique_ptr<HtmlDoc> MakeTree() {
    if (!m_bHasText) return nullptr;
    TxtPageTree tree(m_strTitle);
    for (std::string& piece : m_Pieces) {
      ForEachLine(piece, m_strLineEnd, [&](size_t from, size_t to, bool br) { tree.Line(piece.data() + from, to - from, br); });
      std::string().swap(piece);
    }
    m_Pieces.clear();
    return tree.Take();
  }

 private:
  std::string m_strTitle;
  std::string m_strLineEnd;
  std::string m_strHead;
  std::vector<std::string> m_Pieces;
  bool m_bHasText = false;
};

}  // namespace

CEbookTxt::CEbookTxt() = default;
CEbookTxt::~CEbookTxt() = default;

CMetaData* CEbookTxt::GetBookMeta() { return &m_MetaData; }

std::string CEbookTxt::GetTitleFromText(const std::string& text) {
  std::string result;
  size_t p = 0;
  while (p < text.size()) {
    size_t groupStart = p + 1, groupEnd = MatchAngle(text, p), matchEnd = groupEnd + 1;
    if (groupEnd == std::string::npos) {
      groupStart = p + 3;
      groupEnd = MatchBook(text, p);
      matchEnd = groupEnd + 3;
    }
    if (groupEnd == std::string::npos) {
      ++p;
      continue;
    }
    std::string candidate = text.substr(groupStart, groupEnd - groupStart);
    if (!candidate.empty() && result.find(candidate) == std::string::npos) result += candidate + "_";
    p = matchEnd;
  }
  if (!result.empty()) result.pop_back();
  return result;
}

std::string CEbookTxt::TxtToHtml(const std::string& text, const std::string& title) {
  VEXON_LOG_INFO(m_pLogger, "CEbookTxt::TxtToHtml IN...");
  std::string html = PageHead(title);
  // The page's size first, so that it is made once.
  const std::string lineEnd = LineEndOf(text);
  std::string line;
  size_t size = html.size() + sizeof kPageTail - 1;
  ForEachLine(text, lineEnd, [&](size_t from, size_t to, bool br) {
    line.clear();
    AppendLine(line, text, from, to);
    size += line.size() + (br ? sizeof kLineBreak - 1 : 0);
  });
  html.reserve(size);
  ForEachLine(text, lineEnd, [&](size_t from, size_t to, bool br) {
    AppendLine(html, text, from, to);
    if (br) html += kLineBreak;
  });
  html += kPageTail;
  VEXON_LOG_INFO(m_pLogger, "CEbookTxt::TxtToHtml OUT...");
  return html;
}

std::unique_ptr<HtmlDoc> CEbookTxt::TxtToTree(const std::string& text, const std::string& title) {
  TxtPageTree tree(title);
  ForEachLine(text, LineEndOf(text),
              [&](size_t from, size_t to, bool br) { tree.Line(text.data() + from, to - from, br); });
  return tree.Take();
}

int32_t CEbookTxt::ParseTxt(const std::string& inputPath, const std::string& workFolder) {
  std::string raw = ReadWholeFile(inputPath);
  PrintLine("Converting Txt To UTF8");
  std::string text;
  CharsetConv conv;
  int32_t rc = raw.empty() ? kResultOk : conv.ToUtf8(raw, text);
  if (rc != kResultOk) return rc;
  raw.clear();
  raw.shrink_to_fit();

  std::string title = GetTitleFromText(text.substr(0, kTitleProbeBytes));
  if (title.empty()) title = TitleFromPath(inputPath);
  if (text.empty()) return kResultOk;

  PrintLine("Generate Html Content");
  VEXON_LOG_INFO(m_pLogger, "CEbookTxt::TxtToHtml IN...");
  // The page goes to its file in pieces as it is made, never whole. The writers parse it again: they
  // get the tree that parse gives, made from the text instead, which is kept for them until then.
  auto page = std::make_shared<TxtPageSource>(std::move(text), title);
  PrintLine("Write To Html File");
  CFile file;
  rc = file.Open(PathJoin(workFolder, "content.html"), true, true);
  if (rc != kResultOk) return rc;
  size_t pageBytes = 0;
  page->Write([&](const char* data, size_t size) {
    pageBytes += size;
    // The page must stay readable whole (ReadWholeFile).
    if (pageBytes > static_cast<size_t>(INT32_MAX)) rc = kErrFileWrite;
    if (rc == kResultOk) rc = file.Write(data, static_cast<int32_t>(size));
    return rc == kResultOk;
  });
  VEXON_LOG_INFO(m_pLogger, "CEbookTxt::TxtToHtml OUT...");
  const int32_t closed = file.CloseChecked();
  if (rc == kResultOk) rc = closed;
  if (rc != kResultOk) return rc;
  if (m_pParse && page->HasText()) {
    m_pParse->HandOn(
        "content.html", pageBytes, [page](const CParseService::PageSink& sink) { page->Write(sink); },
        [page]() { return page->MakeTree(); });
  }

  m_MetaData.m_Items["title"].push_back(title);
  m_MetaData.m_HtmlList.push_back("content.html");
  m_MetaData.m_TitleList.push_back(title);
  return kResultOk;
}

int32_t CEbookTxt::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Input test IN...");
  PrintLine("Converting Input To Txt");
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  int32_t rc = ParseTxt(bookPath, params.m_strTempDir);
  VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Input test OUT...");
  return rc;
}

int32_t CEbookTxt::GetMetaData(const std::string& bookPath, const GetMetaParams& /*params*/) {
  std::string head;
  CFile file;
  if (file.Open(bookPath, false, false) == kResultOk) {
    head.resize(kTitleProbeBytes);
    int32_t got = 0;
    if (file.ReadSome(&head[0], static_cast<int32_t>(head.size()), &got) != kResultOk) got = 0;
    // Short reads are completed; whatever is missing stays zero bytes.
    while (got > 0 && static_cast<size_t>(got) < head.size()) {
      int32_t more = 0;
      if (file.ReadSome(&head[got], static_cast<int32_t>(head.size()) - got, &more) != kResultOk || more <= 0) break;
      got += more;
    }
    file.Close();
  } else {
    head.assign(kTitleProbeBytes, '\0');
  }
  std::string text;
  CharsetConv conv;
  int32_t rc = conv.ToUtf8(head, text);
  if (rc != kResultOk) return rc;
  std::string title = GetTitleFromText(text);
  if (!title.empty()) m_MetaData.AddItem("title", title);
  return kResultOk;
}

void CEbookTxt::WriteTxtHead(const MetaItems& items, std::string& text) {
  auto first = [&items](const char* key, std::string* value) {
    auto it = items.find(key);
    if (it == items.end() || it->second.empty() || it->second.front().empty()) return false;
    *value = it->second.front();
    return true;
  };
  std::string v;
  if (first("title", &v)) text += "Title : " + v + kCrLf;
  auto creators = items.find("creator");
  if (creators != items.end()) {
    std::string joined;
    for (const std::string& c : creators->second) {
      if (c.empty()) continue;
      if (!joined.empty()) joined += ",";
      joined += c;
    }
    text += "Author: " + joined + kCrLf;
  }
  if (first("identifier_ASIN", &v)) text += "ASIN  : " + v + kCrLf;
  if (first("identifier_ISBN", &v)) text += "ISBN  : " + v + kCrLf;
  if (first("description", &v)) text += "Description: " + v + kCrLf;
  text += kCrLf;
  text += "Generate From: " + GetProducerValues().producerName;
  text += "\r\n\r\n\r\n\r\n";
}

namespace {

// Elements that stand on lines of their own in plain text: whatever precedes them ends its line, and
// so does their own content. Inline elements add nothing.
bool IsTextBlock(TidyTagId id) {
  switch (id) {
    case TidyTag_ADDRESS: case TidyTag_ARTICLE: case TidyTag_ASIDE: case TidyTag_BLOCKQUOTE:
    case TidyTag_CAPTION: case TidyTag_CENTER: case TidyTag_DD: case TidyTag_DETAILS: case TidyTag_DIALOG:
    case TidyTag_DIR: case TidyTag_DIV: case TidyTag_DL: case TidyTag_DT: case TidyTag_FIELDSET:
    case TidyTag_FIGCAPTION: case TidyTag_FIGURE: case TidyTag_FOOTER: case TidyTag_FORM: case TidyTag_H1:
    case TidyTag_H2: case TidyTag_H3: case TidyTag_H4: case TidyTag_H5: case TidyTag_H6: case TidyTag_HEADER:
    case TidyTag_HGROUP: case TidyTag_HR: case TidyTag_LEGEND: case TidyTag_LI: case TidyTag_LISTING:
    case TidyTag_MAIN: case TidyTag_MENU: case TidyTag_NAV: case TidyTag_OL: case TidyTag_P:
    case TidyTag_PLAINTEXT: case TidyTag_PRE: case TidyTag_SECTION: case TidyTag_SUMMARY: case TidyTag_TABLE:
    case TidyTag_TBODY: case TidyTag_TFOOT: case TidyTag_THEAD: case TidyTag_TR: case TidyTag_UL:
    case TidyTag_XMP:
      return true;
    default:
      return false;
  }
}

bool IsTableCell(const HtmlNode* n) { return n->Is(TidyTag_TD) || n->Is(TidyTag_TH); }

// Ends the current line unless the text is empty or already at the start of a line.
void EndLine(std::string& text) {
  if (!text.empty() && text.back() != '\n') text += kCrLf;
}

// Text inside pre keeps its line ends, written as CR LF like every other line end of the file.
void AppendPreformatted(const std::string& value, std::string& text) {
  size_t from = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\n' && c != '\r') continue;
    text.append(value, from, i - from);
    text += kCrLf;
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    from = i + 1;
  }
  text.append(value, from, std::string::npos);
}

}  // namespace

void CEbookTxt::ParseHtmlContent(HtmlNode* top, std::string& text) {
  if (!top) return;
  int preDepth = 0;
  auto enter = [&](const HtmlNode* n) {
    if (!n->IsElement()) return;
    if (IsTextBlock(n->TagId())) {
      EndLine(text);
    } else if (IsTableCell(n)) {
      // Cells of one row are kept apart by a tab.
      for (const HtmlNode* p = n->Prev(); p; p = p->Prev())
        if (IsTableCell(p)) {
          text += '\t';
          break;
        }
    }
    if (IsPreformattedTag(n->TagId())) ++preDepth;
  };
  auto leave = [&](const HtmlNode* n) {
    if (!n->IsElement()) return;
    if (IsPreformattedTag(n->TagId())) --preDepth;
    if (n->Is(TidyTag_P)) {
      EndLine(text);
      text += kCrLf;
    } else if (IsTextBlock(n->TagId())) {
      EndLine(text);
    }
  };
  int depth = 1;
  HtmlNode* n = top->FirstChild();
  while (n) {
    bool descend = false;
    if (n->IsElement()) {
      enter(n);
      if (n->Is(TidyTag_BR)) {
        text += kCrLf;
      } else if (n->Is(TidyTag_IMG)) {
        if (auto src = GetAttrValue(n, "src")) {
          text += " [image";
          if (auto alt = GetAttrValue(n, "alt")) {
            text += " \"";
            text += *alt;
            text += '"';
          }
          text += " file=";
          text += *src;
          text += "] ";
        }
      }
      // Script and style content is not text of the book.
      bool hidden = n->Is(TidyTag_SCRIPT) || n->Is(TidyTag_STYLE);
      if (n->FirstChild() && !hidden && depth < CHtmlParse::kMaxWalkDepth) descend = true;
      else leave(n);
    } else if (n->Type() == HtmlNodeType::Text || n->Type() == HtmlNodeType::CData) {
      if (preDepth > 0) AppendPreformatted(n->Text(), text);
      else WriteRawText(n, text);
    }
    if (descend) {
      n = n->FirstChild();
      ++depth;
      continue;
    }
    while (n) {
      if (n->Next()) {
        n = n->Next();
        break;
      }
      n = n->Parent();
      --depth;
      if (!n || n == top) {
        n = nullptr;
        break;
      }
      leave(n);
    }
  }
}

int32_t CEbookTxt::Convert_Output(const std::string& outPath, const ConvertOutputParams& params) {
  VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Output IN...");
  PrintLine("Converting Output To Txt");
  CMetaData* book = params.m_pBookMeta;
  if (!book) return kErrHtmlListEmpty;
  std::string text;

  PrintLine("Write MetaData To Txt Head");
  MetaItems items = book->m_Items;
  if (book->m_bCp1252) {
    // Values read from a windows-1252 book: the text file is UTF-8.
    CharsetConv conv;
    for (auto& kv : items)
      for (std::string& value : kv.second) conv.Convert("windows-1252", "utf-8", value, value);
  }
  WriteTxtHead(items, text);

  PrintLine("Parsing All Htmls Content");
  m_HtmlParse.m_pLogger = m_pLogger;
  m_HtmlParse.m_pParse = m_pParse;
  const std::string contentDir = book->GetContentDirectory(params.m_strTempDir);
  const std::vector<std::string>& list = book->m_HtmlList;
  CHtmlParseAhead ahead(m_pParse, list.size(), false, true,
                        [&](size_t i, std::string* html, std::string* name) {
                          std::string path;
                          // A list entry that would leave the content folder reads as empty.
                          if (ConfinedJoin(contentDir, list[i], &path)) *html = ReadWholeFile(path);
                          *name = list[i];
                        });
  for (size_t i = 0; i < list.size(); ++i) {
    VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Output Init IN...");
    int32_t rc = ahead.Next(&m_HtmlParse);
    VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Output Init OUT...");
    if (rc != kResultOk) {
      VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Output OUT...");
      return rc;
    }
    VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Output ParseHtmlContent IN");
    HtmlDoc* doc = m_HtmlParse.GetTidyDoc();
    if (HtmlNode* body = doc ? doc->FindSection(TidyTag_BODY) : nullptr) ParseHtmlContent(body, text);
    VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Output ParseHtmlContent OUT");
    m_HtmlParse.ReleaseTidyDoc();
  }

  PrintLine("Processed 95%");
  PrintLine("Creating Txt Output");
  int32_t rc = ReplaceFileContent(outPath, text);
  VEXON_LOG_INFO(m_pLogger, "CEbookTxt::Convert_Output OUT...");
  return rc;
}

}  // namespace vexon
