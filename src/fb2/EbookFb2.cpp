#include "fb2/EbookFb2.h"

#include <tinyxml.h>

#include <climits>
#include <cctype>
#include <cstring>
#include <vector>

#include "Core/CharsetConv.h"
#include "Core/File.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/ToolRunner.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/ParseService.h"
#include "ebook/Xml/XmlNoCase.h"
#include "fb2/Fb2PageTree.h"
#include "fb2/Fb2Pieces.h"

namespace vexon {

namespace {

// Deepest element nesting the walk descends to.
constexpr int kMaxWalkDepth = 3000;
// Levels of inline markup written inside one paragraph; deeper text is written without its tags.
constexpr int kMaxInlineDepth = 32;
// Levels of elements whose content is walked in pieces; a larger element deeper down is parsed whole.
constexpr int kMaxSplitDepth = 16;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text and attribute values go into the page escaped: the library hands them over decoded.
void AppendEscaped(std::string& out, const char* text) {
  if (!text) return;
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
}

std::string Escaped(const std::string& text) {
  std::string out;
  AppendEscaped(out, text.c_str());
  return out;
}

bool IsName(const TiXmlNode* node, const char* name) { return EqualsNoCase(node->Value(), name); }

void AppendAttributes(std::string& out, const TiXmlElement* element) {
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    out += ' ';
    out += a->Name();
    out += "=\"";
    AppendEscaped(out, a->Value());
    out += '"';
  }
}

// The XML library trims the white space at both ends of every text and drops white space between two
// tags, which would join "a <emphasis>b</emphasis>" into "ab" and lose the blank between two inline
// elements. Before parsing, every run of white space that touches a tag inside the root element is
// therefore replaced by this byte, which the library keeps as text; texts turn it back into one blank.
constexpr char kEdgeBlank = '\x01';

bool IsBlankOrEdge(char c) { return IsSpace(c) || c == kEdgeBlank; }

// Position after the markup that starts at p (a '<'), and how it changes the element depth.
size_t SkipMarkup(const std::string& text, size_t p, int* depthChange) {
  *depthChange = 0;
  auto after = [&](const char* end) {
    const size_t at = text.find(end, p);
    return at == std::string::npos ? text.size() : at + std::strlen(end);
  };
  if (text.compare(p, 4, "<!--") == 0) return after("-->");
  if (text.compare(p, 9, "<![CDATA[") == 0) return after("]]>");
  if (text.compare(p, 2, "<?") == 0) return after("?>");
  if (text.compare(p, 2, "<!") == 0) {
    int brackets = 0;
    for (size_t q = p + 2; q < text.size(); ++q) {
      if (text[q] == '[') ++brackets;
      else if (text[q] == ']' && brackets > 0) --brackets;
      else if (text[q] == '>' && brackets == 0) return q + 1;
    }
    return text.size();
  }
  const size_t q = Fb2TagEnd(text, p);
  if (q == std::string::npos) return text.size();
  const bool endTag = text.compare(p, 2, "</") == 0;
  *depthChange = endTag ? -1 : (text[q - 1] == '/' ? 0 : 1);
  return q + 1;
}

// Replaces each run of white space that touches a tag inside the root element by kEdgeBlank.
std::string MarkTextEdges(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  int depth = 0;
  size_t p = 0;
  while (p < text.size()) {
    if (text[p] == '<') {
      int change = 0;
      const size_t end = SkipMarkup(text, p, &change);
      out.append(text, p, end - p);
      depth += change;
      p = end;
      continue;
    }
    size_t end = text.find('<', p);
    if (end == std::string::npos) end = text.size();
    if (depth <= 0) {
      out.append(text, p, end - p);
    } else {
      size_t first = p, last = end;
      while (first < end && IsSpace(text[first])) ++first;
      while (last > first && IsSpace(text[last - 1])) --last;
      if (first > p) out += kEdgeBlank;
      out.append(text, first, last - first);
      if (last < end && last > first) out += kEdgeBlank;
    }
    p = end;
  }
  return out;
}

// A text as the page and the book model take it: edge marks become blanks, runs of white space one
// blank, and the ends are trimmed.
std::string Clean(const char* text) {
  std::string out;
  if (!text) return out;
  bool blank = false;
  for (const char* p = text; *p; ++p) {
    if (IsBlankOrEdge(*p)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += *p;
  }
  return out;
}

// The element's text when its first child is text that is not empty after cleaning; "" otherwise.
std::string TextOf(const TiXmlNode* node, bool* present = nullptr) {
  const TiXmlElement* element = node->ToElement();
  const std::string text = Clean(element ? element->GetText() : nullptr);
  if (present) *present = !text.empty();
  return text;
}

// The element's content in document order: text escaped with its blanks kept where they are written,
// child elements under their own names with their attributes. Inline elements add no characters.
void AppendInline(std::string& out, const TiXmlNode* node, int depth) {
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (const TiXmlText* text = child->ToText()) {
      std::string value = text->Value();
      for (char& c : value)
        if (c == kEdgeBlank) c = ' ';
      AppendEscaped(out, value.c_str());
    } else if (const TiXmlElement* element = child->ToElement()) {
      if (depth >= kMaxInlineDepth) {
        AppendInline(out, element, depth);  // depth stays bounded by the walk's own guard
        continue;
      }
      // FictionBook's inline "style" would be a style sheet in the page, its text lost: it is a span.
      const char* name = IsName(element, "style") ? "span" : element->Value();
      out += '<';
      out += name;
      AppendAttributes(out, element);
      out += '>';
      AppendInline(out, element, depth + 1);
      out += "</";
      out += name;
      out += '>';
    }
  }
}

std::string Lower(const char* name) {
  std::string out = name ? name : "";
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// The element's id (a link may lead to it), the only attribute its paragraph takes over.
void AppendId(std::string& out, const TiXmlElement* element) {
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    if (!EqualsNoCase(a->Name(), "id")) continue;
    out += " id=\"";
    AppendEscaped(out, a->Value());
    out += '"';
    return;
  }
}

// A table row by row: header and data cells with their spans and inline content; other children of
// the table or a row hold no cells. A table without cells writes nothing (XHTML asks for a row, and a
// row for a cell).
void AppendTable(std::string& out, const TiXmlElement* table) {
  std::string rows;
  for (const TiXmlElement* row = table->FirstChildElement(); row; row = row->NextSiblingElement()) {
    if (!IsName(row, "tr")) continue;
    std::string cells;
    for (const TiXmlElement* cell = row->FirstChildElement(); cell; cell = cell->NextSiblingElement()) {
      const bool header = IsName(cell, "th");
      if (!header && !IsName(cell, "td")) continue;
      cells += header ? "<th" : "<td";
      for (const char* span : {"colspan", "rowspan"}) {
        const char* value = XmlAttribute(cell, span);
        if (!value) continue;
        cells += ' ';
        cells += span;
        cells += "=\"";
        AppendEscaped(cells, value);
        cells += '"';
      }
      cells += '>';
      AppendInline(cells, cell, 0);
      cells += header ? "</th>" : "</td>";
    }
    if (!cells.empty()) rows += "<tr>" + cells + "</tr>";
  }
  if (rows.empty()) return;
  out += "<table";
  AppendId(out, table);
  out += '>' + rows + "</table>";
}

// The part after the last '#' of the first attribute named "<prefix>:href"; "" when none.
std::string ImageName(const TiXmlElement* element) {
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    const char* colon = std::strchr(a->Name(), ':');
    if (!colon || !EqualsNoCase(colon, ":href")) continue;
    const std::string value = a->Value();
    const size_t hash = value.rfind('#');
    return hash == std::string::npos ? std::string() : value.substr(hash + 1);
  }
  return std::string();
}

// The name of the tag that starts at p (a '<'): empty for end tags, comments, declarations and
// processing instructions.
std::string StartTagName(const std::string& text, size_t p) {
  size_t q = p + 1;
  if (q >= text.size() || text[q] == '/' || text[q] == '!' || text[q] == '?') return std::string();
  while (q < text.size() && !IsSpace(text[q]) && text[q] != '/' && text[q] != '>') ++q;
  return text.substr(p + 1, q - p - 1);
}

// Where the part of a book that can hold metadata ends: the first element inside the root named
// body. From there on every element is walked in body mode, where only binaries concern the metadata.
// npos when the root holds no body. *root receives the root element's name as written.
size_t MetadataEnd(const std::string& text, std::string* root) {
  int depth = 0;
  for (size_t p = text.find('<'); p != std::string::npos; ) {
    const std::string name = StartTagName(text, p);
    if (!name.empty()) {
      if (depth == 0 && root->empty()) *root = name;
      if (depth == 1 && EqualsNoCase(name, "body")) return p;
    }
    int change = 0;
    const size_t end = SkipMarkup(text, p, &change);
    depth += change;
    if (depth < 0 || end >= text.size()) break;
    p = text.find('<', end);
  }
  return std::string::npos;
}

// The first value of the attribute named name (ASCII case ignored) in the start tag text[p, end), as
// written; false when there is none.
bool RawAttribute(const std::string& text, size_t p, size_t end, const char* name, std::string* value) {
  size_t q = p + 1;
  while (q < end && !IsSpace(text[q]) && text[q] != '/' && text[q] != '>') ++q;
  while (q < end) {
    while (q < end && (IsSpace(text[q]) || text[q] == '/')) ++q;
    const size_t nameStart = q;
    while (q < end && text[q] != '=' && !IsSpace(text[q]) && text[q] != '>' && text[q] != '/') ++q;
    const std::string attr = text.substr(nameStart, q - nameStart);
    while (q < end && IsSpace(text[q])) ++q;
    if (q >= end || text[q] != '=') return false;  // not a well-formed tag: the caller parses it
    ++q;
    while (q < end && IsSpace(text[q])) ++q;
    if (q >= end || (text[q] != '"' && text[q] != '\'')) return false;
    const size_t close = text.find(text[q], q + 1);
    if (close == std::string::npos || close >= end) return false;
    if (EqualsNoCase(attr, name)) {
      *value = text.substr(q + 1, close - q - 1);
      return true;
    }
    q = close + 1;
  }
  return false;
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}


bool IsBase64Text(char c) {
  return Base64Value(static_cast<unsigned char>(c)) >= 0 || c == '=' || IsSpace(c);
}

// The start tag of a binary in text[p, end) (end just after its '>'), strictly well-formed: name="value"
// pairs, each name once, values without markup, entities or white space other than blanks. *id receives
// the id's value ("" when none).
bool PlainBinaryStartTag(const std::string& text, size_t p, size_t end, std::string* id) {
  size_t q = p + 7;  // after "<binary"
  std::vector<std::string> names;
  id->clear();
  while (true) {
    const size_t blanks = q;
    while (q < end && IsSpace(text[q])) ++q;
    if (q + 1 == end && text[q] == '>') return true;
    if (q == blanks) return false;
    const size_t nameStart = q;
    while (q < end && (std::isalnum(static_cast<unsigned char>(text[q])) || text[q] == ':' || text[q] == '_' ||
                       text[q] == '-' || text[q] == '.'))
      ++q;
    if (q == nameStart || q >= end || text[q] != '=') return false;
    std::string name = text.substr(nameStart, q - nameStart);
    for (const std::string& seen : names)
      if (EqualsNoCase(seen, name)) return false;
    ++q;
    if (q >= end || (text[q] != '"' && text[q] != '\'')) return false;
    const size_t close = text.find(text[q], q + 1);
    if (close == std::string::npos || close >= end) return false;
    const std::string value = text.substr(q + 1, close - q - 1);
    if (value.find_first_of("<>&\t\r\n ") != std::string::npos) return false;
    if (EqualsNoCase(name, "id")) *id = value;
    names.push_back(std::move(name));
    q = close + 1;
  }
}

}  // namespace

std::string Fb2DeclaredEncoding(const std::string& text, size_t* valueStart, size_t* valueLength) {
  size_t p = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) p = 3;
  while (p < text.size() && IsSpace(text[p])) ++p;
  if (text.compare(p, 5, "<?xml") != 0) return std::string();
  const size_t end = text.find("?>", p);
  if (end == std::string::npos) return std::string();
  size_t at = text.find("encoding", p);
  if (at == std::string::npos || at > end) return std::string();
  at += 8;
  while (at < end && IsSpace(text[at])) ++at;
  if (at >= end || text[at] != '=') return std::string();
  ++at;
  while (at < end && IsSpace(text[at])) ++at;
  if (at >= end || (text[at] != '"' && text[at] != '\'')) return std::string();
  const size_t close = text.find(text[at], at + 1);
  if (close == std::string::npos || close > end) return std::string();
  if (valueStart) *valueStart = at + 1;
  if (valueLength) *valueLength = close - at - 1;
  return text.substr(at + 1, close - at - 1);
}

namespace {

// Fb2ToUtf8 in the text's own room; false when the text stays as it is.
bool ConvertToUtf8(std::string& text) {
  std::string encoding = Fb2DeclaredEncoding(text);
  for (char& c : encoding) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (encoding == "utf-8" || encoding == "utf8") return false;
  std::string converted;
  CharsetConv conv;
  if (encoding.empty()) {
    // Without a declaration: well-formed UTF-8 stays as it is, anything else (a UTF-16 text with its
    // byte-order mark, a single-byte code page) is detected.
    const Utf8Check check = CheckUtf8(text);
    if (check.valid && check.incompleteTail == 0) return false;
    std::string copy = text;
    if (conv.ToUtf8(copy, converted) != kResultOk) return false;
  } else if (conv.Convert(encoding, "UTF-8", text, converted) != kResultOk) {
    return false;
  }
  size_t start = 0, length = 0;
  if (!Fb2DeclaredEncoding(converted, &start, &length).empty()) converted.replace(start, length, "UTF-8");
  text.swap(converted);
  return true;
}

}  // namespace

std::string Fb2ToUtf8(const std::string& text) {
  std::string out = text;
  ConvertToUtf8(out);
  return out;
}

CEbookFb2::CEbookFb2() = default;
CEbookFb2::~CEbookFb2() = default;

CMetaData* CEbookFb2::GetBookMeta() { return &m_MetaData; }

bool CEbookFb2::IsSourceListed(const std::string& name) const {
  for (const std::string& listed : m_MetaData.m_SourceList)
    if (EqualsNoCase(listed, name)) return true;
  return false;
}

void CEbookFb2::AddSource(const std::string& name) {
  if (!IsSourceListed(name)) m_MetaData.m_SourceList.push_back(name);
}

std::string CEbookFb2::DecodeBase64(const std::string& base64) {
  std::string bytes;
  bytes.reserve(base64.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : base64) {
    const int value = Base64Value(c);
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    switch (count++) {
      case 1: bytes += static_cast<char>((bits >> 4) & 0xFF); break;
      case 2: bytes += static_cast<char>((bits >> 2) & 0xFF); break;
      case 3: bytes += static_cast<char>(bits & 0xFF); count = 0; bits = 0; break;
      default: break;
    }
  }
  return bytes;
}

int32_t CEbookFb2::DecodeBinaryToFile(const std::string& base64, const std::string& target, bool toOutput) {
  const std::string bytes = DecodeBase64(base64);
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return kErrFileWrite;
  if (toOutput) return ReplaceFileContent(target, bytes) == kResultOk ? kResultOk : kErrFileWrite;
  return WriteWholeFile(target, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void CEbookFb2::BodyElement(const std::string& workFolder, TiXmlNode* node) {
  TiXmlElement* element = node->ToElement();
  if (IsName(node, "p")) {
    if (!m_strBodyText.empty()) m_strBodyText += "\r\n";
    // A paragraph stays a paragraph, so that writers that break lines at paragraphs see it.
    m_strBodyText += "<p";
    AppendAttributes(m_strBodyText, element);
    m_strBodyText += '>';
    AppendInline(m_strBodyText, element, 0);
    m_strBodyText += "</p>";
    if (m_pPageTree) m_pPageTree->Paragraph(element, std::string());
  } else if (IsName(node, "v") || IsName(node, "text-author") || IsName(node, "subtitle") || IsName(node, "date")) {
    // Lines of a poem, the author under an epigraph, citation or poem, a subtitle and a poem's date:
    // text of a line of its own, a paragraph named after its kind.
    if (!m_strBodyText.empty()) m_strBodyText += "\r\n";
    m_strBodyText += "<p class=\"";
    m_strBodyText += Lower(node->Value());
    m_strBodyText += '"';
    AppendId(m_strBodyText, element);
    m_strBodyText += '>';
    AppendInline(m_strBodyText, element, 0);
    m_strBodyText += "</p>";
    if (m_pPageTree) m_pPageTree->Paragraph(element, Lower(node->Value()));
  } else if (IsName(node, "table")) {
    std::string table;
    AppendTable(table, element);
    if (!table.empty() && !m_strBodyText.empty()) m_strBodyText += "\r\n";
    m_strBodyText += table;
    if (m_pPageTree) m_pPageTree->Table(element);
  } else if (IsName(node, "empty-line")) {
    m_strBodyText += "<br/>";
    if (m_pPageTree) m_pPageTree->LineBreak();
  } else if (IsName(node, "image")) {
    std::string name;
    if (!ConfineRelative(ImageName(element), &name)) return;
    AddSource(name);
    m_strBodyText += "\r\n<div><img src=\"";
    m_strBodyText += Escaped(name);
    m_strBodyText += "\"/></div>";
    if (m_pPageTree) m_pPageTree->Image(name);
  } else if (IsName(node, "binary")) {
    const char* text = element->GetText();
    if (!text) return;
    if (m_bHoldBinaries)
      m_HeldBinaries.push_back(HeldBinary{XmlAttributeText(element, "id"), text});
    else
      WriteBinary(workFolder, XmlAttributeText(element, "id"), text);
  }
}

void CEbookFb2::WriteBinary(const std::string& workFolder, const std::string& id, const std::string& text) {
  if (id.empty()) return;  // names no file
  std::string target;
  if (m_bMetaOnly) {
    if (m_strCoverTarget.empty() || !EqualsNoCase(id, m_MetaData.m_strCoverImage)) return;
    target = m_strCoverTarget;
  } else {
    if (!ConfinedJoin(workFolder, id, &target)) {
      VEXON_LOG_WARN(m_pLogger, "binary \"%s\" skipped: its name leaves the folder", id.c_str());
      return;
    }
    if (MakeDirectoryFromFileName(target, static_cast<int>(workFolder.size())) != kResultOk) {
      VEXON_LOG_WARN(m_pLogger, "binary \"%s\" skipped: no folder can be made for it", id.c_str());
      return;
    }
  }
  const int32_t written = DecodeBinaryToFile(text, target, m_bMetaOnly);
  if (written == kErrFileOpen) {
    VEXON_LOG_WARN(m_pLogger, "binary \"%s\" skipped: no file can be made under its name", id.c_str());
  } else if (written != kResultOk && m_nWriteFailure == kResultOk) {
    VEXON_LOG_ERROR(m_pLogger, "binary \"%s\" could not be written", id.c_str());
    m_nWriteFailure = written;
  }
}

void CEbookFb2::TitleInfoElement(TiXmlNode* node) {
  TiXmlElement* element = node->ToElement();
  if (IsName(node, "author")) {
    std::string name;
    for (TiXmlElement* part = element->FirstChildElement(); part; part = part->NextSiblingElement()) {
      bool present = false;
      const std::string text = TextOf(part, &present);
      if (!present) continue;
      if (IsName(part, "first-name")) {
        name += text;
      } else if (IsName(part, "last-name")) {
        if (!name.empty()) name += ' ';
        name += text;
      }
    }
    m_MetaData.AddItem("creator", name);
  } else if (IsName(node, "book-title")) {
    bool present = false;
    const std::string text = TextOf(element, &present);
    if (present) {
      m_MetaData.AddItem("title", text);
      m_strPageTitle = text;
    } else {
      m_strPageTitle = "Unknown";
    }
  } else if (IsName(node, "lang")) {
    bool present = false;
    const std::string text = TextOf(element, &present);
    if (present) m_MetaData.AddItem("language", text);
  } else if (IsName(node, "annotation")) {
    std::string description;
    std::vector<std::string> paragraphs;
    m_strBodyText += "<div>\r\n<h3>Annotation</h3>";
    for (TiXmlElement* p = element->FirstChildElement(); p; p = p->NextSiblingElement()) {
      bool present = false;
      const std::string text = TextOf(p, &present);
      if (!IsName(p, "p") || !present) continue;
      m_strBodyText += "<p>";
      AppendEscaped(m_strBodyText, text.c_str());
      m_strBodyText += "</p>";
      description += text;
      if (m_pPageTree) paragraphs.push_back(text);
    }
    m_strBodyText += "</div>";
    if (m_pPageTree) m_pPageTree->Annotation(paragraphs);
    m_MetaData.AddItem("description", description);
  } else if (IsName(node, "coverpage")) {
    TiXmlElement* image = element->FirstChildElement();
    if (!image || !IsName(image, "image")) return;
    std::string name;
    if (!ConfineRelative(ImageName(image), &name)) return;
    m_MetaData.AddItem("coverimage", name);
    AddSource(name);
    m_MetaData.m_strCoverImage = name;
  }
}

void CEbookFb2::PublishInfoElement(TiXmlNode* node) {
  bool present = false;
  const std::string text = TextOf(node, &present);
  if (!present) return;
  if (IsName(node, "publisher"))
    m_MetaData.AddItem("publisher", text);
  else if (IsName(node, "isbn"))
    m_MetaData.AddItem("identifier_ISBN", text);
  else if (IsName(node, "year"))
    m_MetaData.AddItem("date_publication", text);
}

int32_t CEbookFb2::ParseAndWalk(const std::string& workFolder, const std::string& bookPath,
                                std::string& utf8) {
  std::string marked = MarkTextEdges(utf8);
  utf8.clear();
  utf8.shrink_to_fit();
  TiXmlDocument doc;
  const int parsed = ParseXmlNoCase(&doc, std::move(marked), bookPath, m_pLogger, m_pParse);
  if (parsed != 0) {
    VEXON_LOG_ERROR(m_pLogger, "fb2 not well-formed: %s", doc.ErrorDesc() ? doc.ErrorDesc() : "");
    return kErrFb2NotXml;
  }
  TiXmlElement* root = doc.RootElement();
  if (!root) return kErrFb2NotXml;
  return WalkFb2(workFolder, bookPath, root, false, false, false, 0);
}

bool CEbookFb2::ParseElementAlone(const std::string& element, std::string* id, std::string* text) {
  TiXmlDocument doc;
  if (ParseXmlNoCase(&doc, MarkTextEdges(element), m_strCoverTarget, m_pLogger, m_pParse) != 0) return false;
  const TiXmlElement* root = doc.RootElement();
  if (!root) return false;
  *id = XmlAttributeText(root, "id");
  const char* value = root->GetText();
  if (!value) return false;
  *text = value;
  return true;
}

void CEbookFb2::ReadCoverBinary(const std::string& rest) {
  if (m_strCoverTarget.empty() || m_MetaData.m_strCoverImage.empty()) return;
  // Every element from here on would be walked in body mode, where each binary named after the cover
  // that holds text is written to the cover file: the last of them is the one that stays.
  std::string cover;
  bool found = false;
  for (size_t p = rest.find('<'); p != std::string::npos; p = rest.find('<', p)) {
    const std::string name = StartTagName(rest, p);
    int change = 0;
    const size_t tagEnd = SkipMarkup(rest, p, &change);
    if (name.empty() || change != 1 || !EqualsNoCase(name, "binary")) {
      p = tagEnd;
      continue;
    }
    const std::string close = "</" + name + ">";
    const size_t closeAt = rest.find(close, tagEnd);
    if (closeAt == std::string::npos) break;
    const size_t next = closeAt + close.size();
    std::string id;
    const bool plainId = RawAttribute(rest, p, tagEnd, "id", &id) &&
                         id.find_first_of("&\t\r\n") == std::string::npos;
    const bool plainText = rest.find_first_of("<&", tagEnd) >= closeAt;
    if (plainId && plainText) {
      // Entities, markup and the library's white-space handling cannot change such a text: the
      // decoder skips every character outside the Base64 alphabet.
      if (closeAt > tagEnd && !id.empty() && EqualsNoCase(id, m_MetaData.m_strCoverImage)) {
        cover = rest.substr(tagEnd, closeAt - tagEnd);
        found = true;
      }
    } else if (!plainId || EqualsNoCase(id, m_MetaData.m_strCoverImage)) {
      std::string text;
      if (ParseElementAlone(rest.substr(p, next - p), &id, &text) && !id.empty() &&
          EqualsNoCase(id, m_MetaData.m_strCoverImage)) {
        cover.swap(text);
        found = true;
      }
    }
    p = next;
  }
  if (!found) return;
  const int32_t written = DecodeBinaryToFile(cover, m_strCoverTarget, true);
  if (written != kResultOk) {
    VEXON_LOG_ERROR(m_pLogger, "binary \"%s\" could not be written", m_MetaData.m_strCoverImage.c_str());
    if (m_nWriteFailure == kResultOk) m_nWriteFailure = written;
  }
}

size_t CEbookFb2::CutClosingBinaries(std::string& utf8, std::string* binaries) {
  std::vector<ClosingBinary> found;
  // The root's end tag, the last markup of the book.
  size_t e = utf8.size();
  while (e > 0 && IsSpace(utf8[e - 1])) --e;
  if (e == 0 || utf8[e - 1] != '>') return 0;
  const size_t rootClose = utf8.rfind("</", e);
  if (rootClose == std::string::npos || utf8.find('<', rootClose + 1) != std::string::npos) return 0;
  size_t runStart = rootClose;
  static const char kEnd[] = "</binary>";
  const size_t endLength = sizeof kEnd - 1;
  while (true) {
    size_t q = runStart;
    while (q > 0 && IsSpace(utf8[q - 1])) --q;
    if (q < endLength || utf8.compare(q - endLength, endLength, kEnd) != 0) break;
    const size_t textEnd = q - endLength;
    const size_t start = utf8.rfind("<binary", textEnd);
    if (start == std::string::npos) break;
    const size_t tagEnd = utf8.find('>', start);
    if (tagEnd == std::string::npos || tagEnd >= textEnd) break;
    ClosingBinary b;
    if (!PlainBinaryStartTag(utf8, start, tagEnd + 1, &b.id)) break;
    bool data = false;
    bool plain = true;
    for (size_t i = tagEnd + 1; i < textEnd && plain; ++i) {
      plain = IsBase64Text(utf8[i]);
      data = data || !IsSpace(utf8[i]);
    }
    // A binary without data, or with text the parse would read otherwise, stays in the book.
    if (!plain || !data) break;
    b.offset = tagEnd + 1;
    b.length = textEnd - b.offset;
    found.push_back(b);
    runStart = start;
  }
  if (found.empty()) return 0;
  // Only binaries walked after a body are written: the book's root must hold one before them.
  std::string root;
  const size_t body = MetadataEnd(utf8, &root);
  if (body == std::string::npos || body >= runStart) return 0;
  m_ClosingBinaries.clear();
  if (!binaries) {
    m_ClosingBinaries.assign(found.rbegin(), found.rend());
    utf8.erase(runStart, rootClose - runStart);
    utf8.shrink_to_fit();
    return m_ClosingBinaries.size();
  }
  binaries->clear();
  size_t total = 0;
  for (const ClosingBinary& b : found) total += b.length;
  binaries->reserve(total);
  m_ClosingBinaries.clear();
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    ClosingBinary b = *it;
    const size_t offset = binaries->size();
    binaries->append(utf8, b.offset, b.length);
    b.offset = offset;
    m_ClosingBinaries.push_back(std::move(b));
  }
  utf8.erase(runStart, rootClose - runStart);
  utf8.shrink_to_fit();
  return m_ClosingBinaries.size();
}

int32_t CEbookFb2::WalkFb2(const std::string& workFolder, const std::string& bookPath,
                           TiXmlNode* node, bool titleInfo, bool publishInfo, bool body, int depth) {
  if (!node) {
    // The book is read through a file kept open: binaries are read again from it after the walk.
    CFile file;
    std::string utf8;
    int64_t size = 0;
    if (!m_bMetaOnly && file.Open(bookPath, false, false, &size) == kResultOk && size > 0 && size < INT32_MAX) {
      utf8.resize(static_cast<size_t>(size));
      if (file.ReadAtExact(&utf8[0], 0, static_cast<int32_t>(size)) != kResultOk) utf8.clear();
    }
    if (utf8.empty()) {
      file.Close();
      utf8 = ReadWholeFile(bookPath);
    }
    if (utf8.empty()) return kErrInputMissingOrEmpty;
    if (ConvertToUtf8(utf8)) file.Close();
    if (m_bMetaOnly) {
      // Only what precedes the first body can hold metadata: that part is parsed (its root closed
      // after it), and the cover's binary, when one is asked for, is read alone from the rest.
      std::string root;
      const size_t end = MetadataEnd(utf8, &root);
      if (end != std::string::npos) {
        std::string rest = utf8.substr(end);
        utf8.resize(end);
        utf8 += "</" + root + ">";
        const int32_t walked = ParseAndWalk(workFolder, bookPath, utf8);
        if (walked == kResultOk) ReadCoverBinary(rest);
        return walked;
      }
    }
    // The binaries that close the book are left out of the parse (their text is most of a book with
    // pictures) and written after the walk, in the walk's order.
    // (A text as read from the open file leaves them there: they are read again one by one.)
    std::string binaries;
    if (!m_bMetaOnly) CutClosingBinaries(utf8, file.IsOpen() ? nullptr : &binaries);
    int32_t walked =
        m_bMetaOnly ? ParseAndWalk(workFolder, bookPath, utf8) : WalkInPieces(workFolder, bookPath, utf8);
    for (size_t i = 0; walked == kResultOk && i < m_ClosingBinaries.size(); ++i) {
      const ClosingBinary& b = m_ClosingBinaries[i];
      if (!file.IsOpen()) {
        WriteBinary(workFolder, b.id, binaries.substr(b.offset, b.length));
        continue;
      }
      std::string text(b.length, '\0');
      if (file.ReadAtExact(&text[0], static_cast<int32_t>(b.offset), static_cast<int32_t>(b.length)) != kResultOk) {
        VEXON_LOG_ERROR(m_pLogger, "binary \"%s\" could not be read again from the book", b.id.c_str());
        walked = kErrFileRead;
        break;
      }
      WriteBinary(workFolder, b.id, text);
    }
    m_ClosingBinaries.clear();
    return walked;
  }
  if (depth >= kMaxWalkDepth) return kResultOk;
  WalkState state;
  state.titleInfo = titleInfo;
  state.publishInfo = publishInfo;
  state.body = body;
  WalkChildren(workFolder, bookPath, node, state, depth);
  return kResultOk;
}

void CEbookFb2::WalkChildren(const std::string& workFolder, const std::string& bookPath, TiXmlNode* node,
                             WalkState& state, int depth) {
  for (TiXmlElement* child = node->FirstChildElement(); child; child = child->NextSiblingElement())
    WalkChild(workFolder, bookPath, child, state, depth);
}

void CEbookFb2::WalkChild(const std::string& workFolder, const std::string& bookPath, TiXmlElement* child,
                          WalkState& state, int depth) {
  if (state.body) {
    BodyElement(workFolder, child);
    WalkFb2(workFolder, bookPath, child, state.titleInfo, state.publishInfo, true, depth + 1);
  } else if (state.titleInfo) {
    TitleInfoElement(child);
  } else if (state.publishInfo) {
    PublishInfoElement(child);
  } else {
    if (IsName(child, "body")) {
      state.body = true;
      state.titleInfo = state.publishInfo = false;
    } else if (IsName(child, "title-info")) {
      state.titleInfo = true;
      state.publishInfo = false;
    } else if (IsName(child, "publish-info")) {
      state.publishInfo = true;
      state.titleInfo = false;
    } else {
      state.titleInfo = state.publishInfo = false;
    }
    WalkFb2(workFolder, bookPath, child, state.titleInfo, state.publishInfo, state.body, depth + 1);
    state.titleInfo = state.publishInfo = false;
  }
}

// The walk of a book in pieces, planned over its whole text (prepared for the parse: edges marked,
// repeated attributes dropped) and then made step by step: the pieces are cut out of the text first,
// so that the text goes before the walk begins and each piece goes once it is parsed.
struct CEbookFb2::Pieces {
  struct Step {
    enum Kind { kParse, kEnter } kind = kParse;
    std::string text;      // kParse: the piece; kEnter: the name of the element walked in pieces
    bool prologue = false;  // kParse: what precedes the root may come before the element
    bool epilogue = false;  // kParse: what follows the root may come after it
    size_t elements = 0;    // kParse: child elements the parse must find in it
    int state = 0;          // the loop state the piece's children are walked with (kEnter: the parent's)
    int inner = 0;          // kEnter: the element's own loop state
    int depth = 0;
  };
  const std::string& workFolder;
  const std::string& bookPath;
  std::string text;
  bool byteByByte = false;
  size_t pieceBytes = 0;
  std::vector<Step> steps;
  int states = 1;  // loop states the steps use; 0 is the root's
};

bool CEbookFb2::MayWalkInPieces(const std::string& name, const WalkState& parent) {
  if (parent.body) {
    // Elements the body's walk writes from their whole content (or attributes and text).
    for (const char* whole : {"p", "v", "text-author", "subtitle", "date", "table", "empty-line", "image", "binary"})
      if (EqualsNoCase(name, whole)) return false;
    return true;
  }
  // Children of title-info and publish-info are read whole and not descended into.
  return !parent.titleInfo && !parent.publishInfo;
}

namespace {

// The modes WalkChild gives a child element named name in a loop in *state: the child's own loop
// state; *state becomes the loop's state for the siblings that follow.
template <typename State>
State EnterChild(State* state, const std::string& name) {
  State inner = *state;
  if (state->body || state->titleInfo || state->publishInfo) {
    inner.body = state->body;
    return inner;
  }
  state->titleInfo = EqualsNoCase(name, "title-info");
  state->publishInfo = EqualsNoCase(name, "publish-info");
  if (EqualsNoCase(name, "body")) state->body = true;
  inner = *state;
  state->titleInfo = state->publishInfo = false;
  return inner;
}

}  // namespace

void CEbookFb2::PlanContentInPieces(Pieces& pieces, size_t s, size_t t, size_t c, size_t e, WalkState plan,
                                    int state, int depth, int splitDepth) {
  const std::string& text = pieces.text;
  const bool root = splitDepth == 0;
  const std::string endTag = "</" + Fb2TagName(text, s) + ">";
  bool first = true;
  size_t runStart = t;
  size_t elements = 0;
  // The run [runStart, runEnd) inside a copy of the start tag (the first piece of the root with what
  // precedes it) and a made end tag (the last piece with the element's own end, and for the root what
  // follows it).
  auto cut = [&](size_t runEnd, bool last) {
    Pieces::Step step;
    const size_t headStart = first && root ? 0 : s;
    const size_t tailEnd = root ? text.size() : e;
    step.text.reserve(t - headStart + (runEnd - runStart) + (last ? tailEnd - c : endTag.size()));
    step.text.append(text, headStart, t - headStart);
    step.text.append(text, runStart, runEnd - runStart);
    if (last)
      step.text.append(text, c, tailEnd - c);
    else
      step.text += endTag;
    step.prologue = first && root;
    step.epilogue = last && root;
    step.elements = elements;
    step.state = state;
    step.depth = depth;
    pieces.steps.push_back(std::move(step));
    first = false;
    runStart = runEnd;
    elements = 0;
  };
  size_t p = t;
  while (p < c) {
    size_t end = 0;
    const Fb2Mark mark = Fb2MarkAt(text, p, &end);
    std::string name;
    if (mark == Fb2Mark::Open || mark == Fb2Mark::Empty) name = Fb2TagName(text, p);
    if (mark == Fb2Mark::Open) {
      size_t childClose = 0, childEnd = 0;
      Fb2ElementEnd(text, end, &childClose, &childEnd);
      if (childEnd - p > pieces.pieceBytes && childEnd <= c && splitDepth + 1 < kMaxSplitDepth && !name.empty() &&
          MayWalkInPieces(name, plan)) {
        if (first || p > runStart) cut(p, false);
        // The child as WalkChild walks it, its content in pieces.
        Pieces::Step enter;
        enter.kind = Pieces::Step::kEnter;
        enter.text = name;
        enter.state = state;
        enter.inner = pieces.states++;
        pieces.steps.push_back(std::move(enter));
        const int inner = pieces.steps.back().inner;
        const WalkState innerPlan = EnterChild(&plan, name);
        PlanContentInPieces(pieces, p, end, childClose, childEnd, innerPlan, inner, depth + 1, splitDepth + 1);
        runStart = p = childEnd;
        continue;
      }
      end = childEnd;
    }
    // A child walked whole changes the loop's modes as it would in the walk.
    if (!name.empty()) EnterChild(&plan, name);
    if (p > runStart && end - runStart > pieces.pieceBytes) cut(p, false);
    if (mark == Fb2Mark::Open || mark == Fb2Mark::Empty) ++elements;
    p = end;
  }
  cut(c, true);
}

bool CEbookFb2::WalkPlannedPieces(Pieces& pieces) {
  std::vector<WalkState> states(static_cast<size_t>(pieces.states));
  for (Pieces::Step& step : pieces.steps) {
    WalkState& state = states[static_cast<size_t>(step.state)];
    if (step.kind == Pieces::Step::kEnter) {
      states[static_cast<size_t>(step.inner)] = EnterChild(&state, step.text);
      continue;
    }
    TiXmlDocument doc;
    const int parsed = ParseXmlPrepared(&doc, std::move(step.text), pieces.byteByByte, pieces.bookPath, m_pLogger,
                                        m_pParse);
    std::string().swap(step.text);
    if (parsed != 0) {
      VEXON_LOG_ERROR(m_pLogger, "fb2 not well-formed: %s", doc.ErrorDesc() ? doc.ErrorDesc() : "");
      return false;
    }
    // The piece is the element alone (what precedes and follows the root aside): the parse read every
    // node of the run inside it, and the made end tag as its end, as it reads the whole text.
    TiXmlElement* element = doc.RootElement();
    size_t found = 0;
    if (element) {
      for (const TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        ++found;
    }
    if (!element || (!step.prologue && doc.FirstChild() != element) || (!step.epilogue && element->NextSibling()) ||
        found != step.elements) {
      VEXON_LOG_ERROR(m_pLogger, "%s", "fb2 not well-formed: a piece of the book is read otherwise on its own");
      return false;
    }
    if (step.depth < kMaxWalkDepth) WalkChildren(pieces.workFolder, pieces.bookPath, element, state, step.depth);
  }
  return true;
}

int32_t CEbookFb2::WalkInPieces(const std::string& workFolder, const std::string& bookPath, std::string& utf8,
                                size_t pieceBytes) {
  Pieces pieces{workFolder, bookPath, std::string(), false, pieceBytes > 0 ? pieceBytes : 1, {}, 1};
  {
    std::string marked = MarkTextEdges(utf8);
    std::string().swap(utf8);
    const bool shallow = XmlDropRepeatedAttributes(marked, &pieces.text);
    std::string().swap(marked);
    if (!shallow) {
      VEXON_LOG_ERROR(m_pLogger, "%s", "fb2 not well-formed: nested too deep");
      return kErrFb2NotXml;
    }
  }
  pieces.byteByByte = XmlReadsByteByByte(pieces.text);
  const std::string& text = pieces.text;
  // The root: the first element of the text.
  size_t s = 0, t = 0;
  Fb2Mark mark = Fb2Mark::Text;
  for (size_t p = 0; p < text.size(); p = t) {
    mark = Fb2MarkAt(text, p, &t);
    if (mark == Fb2Mark::Open || mark == Fb2Mark::Empty) {
      s = p;
      break;
    }
  }
  size_t c = 0, e = 0;
  if (mark == Fb2Mark::Open) Fb2ElementEnd(text, t, &c, &e);
  m_HeldBinaries.clear();
  m_bHoldBinaries = true;
  bool parsed = false;
  if (mark == Fb2Mark::Open && e - s > pieces.pieceBytes && !Fb2TagName(text, s).empty()) {
    PlanContentInPieces(pieces, s, t, c, e, WalkState(), 0, 0, 0);
    std::string().swap(pieces.text);
    parsed = WalkPlannedPieces(pieces);
  } else {
    TiXmlDocument doc;
    parsed = ParseXmlPrepared(&doc, std::move(pieces.text), pieces.byteByByte, bookPath, m_pLogger, m_pParse) == 0;
    if (!parsed) VEXON_LOG_ERROR(m_pLogger, "fb2 not well-formed: %s", doc.ErrorDesc() ? doc.ErrorDesc() : "");
    TiXmlElement* root = doc.RootElement();
    parsed = parsed && root;
    if (parsed) WalkFb2(workFolder, bookPath, root, false, false, false, 0);
  }
  m_bHoldBinaries = false;
  std::string().swap(pieces.text);
  std::vector<Pieces::Step>().swap(pieces.steps);
  std::vector<HeldBinary> held;
  held.swap(m_HeldBinaries);
  if (!parsed) return kErrFb2NotXml;
  for (HeldBinary& b : held) {
    WriteBinary(workFolder, b.id, b.text);
    std::string().swap(b.text);
  }
  return kResultOk;
}

std::string CEbookFb2::BuildPage() const {
  static const char kHead[] =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\r\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n\t<title>";
  static const char kMeta[] =
      "</title>\r\n\t<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\r\n"
      "</head>\r\n<body>\r\n";
  static const char kTail[] = "\r\n</body>\r\n</html>";
  const std::string title = Escaped(m_strPageTitle);
  std::string page;
  // Made at its size: the page is as large as the book's text.
  page.reserve(sizeof kHead + title.size() + sizeof kMeta + m_strBodyText.size() + sizeof kTail);
  page += kHead;
  page += title;
  page += kMeta;
  page += m_strBodyText;
  page += kTail;
  return page;
}

int32_t CEbookFb2::GetMetaData(const std::string& bookPath, const GetMetaParams& params) {
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  m_MetaData.m_strCoverImage.clear();
  m_bMetaOnly = true;
  m_strCoverTarget = params.m_pszCoverImage ? params.m_pszCoverImage : "";
  m_nWriteFailure = kResultOk;
  int32_t result = WalkFb2(params.m_strTempDir, bookPath, nullptr, false, false, false);
  if (result == kResultOk) result = m_nWriteFailure;
  m_bMetaOnly = false;
  m_strBodyText.clear();
  return result;
}

int32_t CEbookFb2::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  PrintLine("Converting Input To fb2");
  VEXON_LOG_INFO(m_pLogger, "%s", "fb2::Convert_Input test IN...");
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  m_bMetaOnly = false;
  m_nWriteFailure = kResultOk;
  m_pPageTree = std::make_unique<CFb2PageTree>();
  const int32_t walked = WalkFb2(params.m_strTempDir, bookPath, nullptr, false, false, false);
  std::unique_ptr<CFb2PageTree> tree = std::move(m_pPageTree);
  if (walked != kResultOk) return walked;
  if (m_nWriteFailure != kResultOk) return m_nWriteFailure;
  std::string page = BuildPage();
  m_strBodyText.clear();
  m_strBodyText.shrink_to_fit();
  if (page.size() > static_cast<size_t>(INT32_MAX)) return kErrFileWrite;
  const int32_t written = WriteWholeFile(PathJoin(params.m_strTempDir, "index.html"), page.data(),
                                         static_cast<int32_t>(page.size()));
  if (written != kResultOk) return written;
  // The writers parse the page again: they get the tree it gives, built beside it, instead. The tree
  // is finished only when a writer's page is this one, and then taken as it is (no compact copy).
  if (m_pParse && tree->Known()) {
    auto text = std::make_shared<std::string>(std::move(page));
    std::shared_ptr<CFb2PageTree> kept(std::move(tree));
    const std::string title = m_strPageTitle;
    m_pParse->HandOn(
        "index.html", text->size(), [text](const CParseService::PageSink& sink) { sink(text->data(), text->size()); },
        [kept, title]() { return kept->Finish(title); });
  }
  page.clear();
  page.shrink_to_fit();
  m_MetaData.m_HtmlList.push_back("index.html");
  return kResultOk;
}

}  // namespace vexon
