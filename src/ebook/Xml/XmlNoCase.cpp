#include "ebook/Xml/XmlNoCase.h"

#include "Core/TextUtil.h"
#include "ebook/ParseService.h"
#include "ebook/Xml/XmlParseWorker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace vexon {

namespace {

inline unsigned char LowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Character classes of the library's parser (bytes from 127 up count as letters).
inline bool IsNameStart(unsigned char c) {
  return c >= 127 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}
inline bool IsSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool StartsWith(std::string_view text, size_t pos, const char* what) {
  return text.compare(pos, std::strlen(what), what) == 0;
}

// End (one past) of the first `what` at or after pos; the text's end when it is missing.
size_t EndAfter(std::string_view text, size_t pos, const char* what) {
  size_t f = text.find(what, pos);
  return f == std::string::npos ? text.size() : f + std::strlen(what);
}

std::string LowerName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(LowerAscii(static_cast<unsigned char>(c)));
  return out;
}

// True when the document declares an encoding other than UTF-8. The parser then reads it byte by
// byte; otherwise (a byte-order mark, a UTF-8 declaration, none) it reads UTF-8 sequences.
bool DeclaresOtherEncoding(const std::string& text) {
  size_t p = 0;
  if (StartsWith(text, 0, "\xEF\xBB\xBF")) return false;
  while (p < text.size() && IsSpace(static_cast<unsigned char>(text[p]))) ++p;
  if (text.size() - p < 6 || !EqualsNoCase(text.substr(p, 5), "<?xml") ||
      !IsSpace(static_cast<unsigned char>(text[p + 5])))
    return false;
  size_t end = text.find('>', p);
  std::string decl = LowerName(text.substr(p, end == std::string::npos ? std::string::npos : end - p));
  size_t at = decl.find("encoding");
  if (at == std::string::npos) return false;
  at += 8;
  while (at < decl.size() && IsSpace(static_cast<unsigned char>(decl[at]))) ++at;
  if (at >= decl.size() || decl[at] != '=') return false;
  ++at;
  while (at < decl.size() && IsSpace(static_cast<unsigned char>(decl[at]))) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return false;
  size_t close = decl.find(decl[at], at + 1);
  if (close == std::string::npos) return false;
  std::string enc = decl.substr(at + 1, close - at - 1);
  return !enc.empty() && enc != "utf-8" && enc != "utf8";
}

// Every byte that does not belong to a well-formed UTF-8 sequence becomes U+FFFD. The parser steps
// over a multi-byte sequence by the length its lead byte announces, so a broken sequence would make
// it skip markup or read past the end of the text.
std::string RepairUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* start = p;
    DecodeUtf8(&p, end);
    if (p - start == 1 && static_cast<unsigned char>(*start) >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(start, static_cast<size_t>(p - start));
    }
  }
  return out;
}

}  // namespace

bool EqualsNoCase(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (;; ++a, ++b) {
    unsigned char ca = LowerAscii(static_cast<unsigned char>(*a));
    unsigned char cb = LowerAscii(static_cast<unsigned char>(*b));
    if (ca != cb) return false;
    if (ca == 0) return true;
  }
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(static_cast<unsigned char>(a[i])) != LowerAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

const TiXmlAttribute* XmlFindAttribute(const TiXmlElement* element, const char* name) {
  if (!element || !name) return nullptr;
  for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    if (EqualsNoCase(a->Name(), name)) return a;
  }
  return nullptr;
}

TiXmlAttribute* XmlFindAttribute(TiXmlElement* element, const char* name) {
  return const_cast<TiXmlAttribute*>(XmlFindAttribute(static_cast<const TiXmlElement*>(element), name));
}

const char* XmlAttribute(const TiXmlElement* element, const char* name) {
  const TiXmlAttribute* a = XmlFindAttribute(element, name);
  return a ? a->Value() : nullptr;
}

std::string XmlAttributeText(const TiXmlElement* element, const char* name) {
  const char* v = XmlAttribute(element, name);
  return v ? std::string(v) : std::string();
}

TiXmlAttribute* XmlFindOrCreateAttribute(TiXmlElement* element, const char* name) {
  if (!element || !name) return nullptr;
  if (TiXmlAttribute* a = XmlFindAttribute(element, name)) return a;
  // No attribute of this name in any case, so the library appends a new one at the end.
  element->SetAttribute(name, "");
  return element->LastAttribute();
}

const TiXmlNode* XmlFirstChild(const TiXmlNode* node, const char* value) {
  if (!node || !value) return nullptr;
  for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
    if (EqualsNoCase(c->Value(), value)) return c;
  }
  return nullptr;
}

TiXmlNode* XmlFirstChild(TiXmlNode* node, const char* value) {
  return const_cast<TiXmlNode*>(XmlFirstChild(static_cast<const TiXmlNode*>(node), value));
}

const TiXmlElement* XmlFirstChildElement(const TiXmlNode* node, const char* name) {
  if (!node || !name) return nullptr;
  for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (EqualsNoCase(e->Value(), name)) return e;
  }
  return nullptr;
}

TiXmlElement* XmlFirstChildElement(TiXmlNode* node, const char* name) {
  return const_cast<TiXmlElement*>(XmlFirstChildElement(static_cast<const TiXmlNode*>(node), name));
}

void XmlRemoveAttribute(TiXmlElement* element, const char* name) {
  TiXmlAttribute* a = XmlFindAttribute(element, name);
  if (!a) return;
  // Names are unique byte for byte within an element, so the exact name picks this attribute.
  std::string exact = a->Name();
  element->RemoveAttribute(exact.c_str());
}

void XmlSetAttribute(TiXmlElement* element, const char* name, const std::string& value) {
  if (TiXmlAttribute* a = XmlFindOrCreateAttribute(element, name)) a->SetValue(value);
}

bool XmlDropRepeatedAttributes(const std::string& input, std::string* out, int maxDepth) {
  out->clear();
  // The parser stops at a NUL byte; so does the pre-pass.
  const std::string_view text(input.data(), std::min(input.size(), input.find('\0')));
  std::string& o = *out;
  // Room for what the parser worker's request adds, which is then made in place.
  o.reserve(text.size() + CXmlParseWorker::kRequestExtraBytes);
  const size_t n = text.size();
  size_t p = 0;
  int depth = 0;
  std::unordered_set<std::string> seen;
  auto copyTo = [&](size_t end) {
    o.append(text, p, end - p);
    p = end;
  };
  while (p < n) {
    size_t lt = text.find('<', p);
    if (lt == std::string::npos) {
      copyTo(n);
      break;
    }
    copyTo(lt);
    if (StartsWith(text, p, "<!--")) {
      copyTo(EndAfter(text, p + 4, "-->"));
    } else if (StartsWith(text, p, "<![CDATA[")) {
      copyTo(EndAfter(text, p + 9, "]]>"));
    } else if (StartsWith(text, p, "</")) {
      copyTo(EndAfter(text, p + 2, ">"));
      if (depth > 0) --depth;
    } else if (p + 1 < n && IsNameStart(static_cast<unsigned char>(text[p + 1]))) {
      // A start tag: its name, then attributes up to "/>" or ">".
      size_t q = p + 1;
      while (q < n && IsNameChar(static_cast<unsigned char>(text[q]))) ++q;
      copyTo(q);
      seen.clear();
      while (p < n) {
        size_t ws = p;
        while (p < n && IsSpace(static_cast<unsigned char>(text[p]))) ++p;
        if (p >= n) {
          o.append(text, ws, p - ws);
          break;
        }
        unsigned char c = static_cast<unsigned char>(text[p]);
        if (c == '>') {
          o.append(text, ws, p + 1 - ws);
          ++p;
          if (++depth > maxDepth) {
            out->clear();
            return false;
          }
          break;
        }
        if (c == '/') {
          o.append(text, ws, p + 1 - ws);
          ++p;
          if (p < n && text[p] == '>') {
            o += '>';
            ++p;
          }
          break;
        }
        if (!IsNameStart(c)) {
          // Not an attribute: the parser fails here; keep the bytes and go on.
          o.append(text, ws, p + 1 - ws);
          ++p;
          continue;
        }
        size_t nameStart = p;
        while (p < n && IsNameChar(static_cast<unsigned char>(text[p]))) ++p;
        const std::string_view name = text.substr(nameStart, p - nameStart);
        while (p < n && IsSpace(static_cast<unsigned char>(text[p]))) ++p;
        if (p < n && text[p] == '=') {
          ++p;
          while (p < n && IsSpace(static_cast<unsigned char>(text[p]))) ++p;
          if (p < n && (text[p] == '"' || text[p] == '\'')) {
            size_t close = text.find(text[p], p + 1);
            p = close == std::string::npos ? n : close + 1;
          } else {
            while (p < n && !IsSpace(static_cast<unsigned char>(text[p])) && text[p] != '/' &&
                   text[p] != '>' && text[p] != '"' && text[p] != '\'')
              ++p;
          }
        }
        if (seen.insert(LowerName(name)).second) o.append(text, ws, p - ws);
      }
    } else {
      // Declarations, processing instructions, DOCTYPE and anything else the parser keeps as an
      // unknown node: up to the first '>'.
      copyTo(EndAfter(text, p + 1, ">"));
    }
  }
  return true;
}

namespace {

// ParseXmlNoCase after the pre-pass: `clean` is handed to a parse helper as its request.
int ParseClean(TiXmlDocument* doc, std::string clean, const std::string& name, CLogger* logger,
               CParseService* service) {
  // The encoding is decided here and handed to the parser, which then never guesses.
  const bool byteByByte = DeclaresOtherEncoding(clean);
  return ParseXmlPrepared(doc, std::move(clean), byteByByte, name, logger, service);
}

}  // namespace

bool XmlReadsByteByByte(const std::string& text) { return DeclaresOtherEncoding(text); }

int ParseXmlPrepared(TiXmlDocument* doc, std::string&& clean, bool byteByByte, const std::string& name,
                     CLogger* logger, CParseService* service) {
  doc->Clear();
  if (!byteByByte && !IsValidUtf8(clean)) clean = RepairUtf8(clean);
  doc->ClearError();
  if (!service) service = &CParseService::OfThisThread();
  if (!service->ParseXml(std::move(clean), byteByByte, kXmlMaxDepth, doc, name, logger)) {
    doc->SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
    return kXmlNotWellFormed;
  }
  if (doc->Error()) return kXmlNotWellFormed;
  return 0;
}

int ParseXmlNoCase(TiXmlDocument* doc, const std::string& text, const std::string& name, CLogger* logger,
                   CParseService* service) {
  doc->Clear();
  std::string clean;
  if (!XmlDropRepeatedAttributes(text, &clean)) return kXmlNotWellFormed;
  return ParseClean(doc, std::move(clean), name, logger, service);
}

int ParseXmlNoCase(TiXmlDocument* doc, std::string&& text, const std::string& name, CLogger* logger,
                   CParseService* service) {
  doc->Clear();
  std::string clean;
  const bool shallow = XmlDropRepeatedAttributes(text, &clean);
  std::string().swap(text);
  if (!shallow) return kXmlNotWellFormed;
  return ParseClean(doc, std::move(clean), name, logger, service);
}

}  // namespace vexon
