/*
 * Flattens a TinyXML document into bytes and builds it again from them. EncodeXmlTree walks the
 * nodes and lets EncodeNode write each one, while DecodeXmlTree reads a kind byte at a time and
 * keeps a current parent to which new nodes are linked. The two sides share the Kind values and
 * the order of the fields, so a change to one needs the same change to the other. As an example,
 * <a>x</a> without an error takes 22 bytes: 4 for the error, 10 for the element, 6 for the text
 * and two end marks.
 */
#include "ebook/Xml/XmlTreeCodec.h"

#include <tinyxml.h>

#include <cstdint>

#include "Core/ByteCursor.h"

namespace vexon {

namespace {

// These values are the bytes exchanged between the two processes. kEnd closes the innermost open
// element, or the document when none is open.
enum Kind : uint8_t {
  kEnd = 0,
  kElement = 1,
  kText = 2,
  kCData = 3,
  kComment = 4,
  kUnknown = 5,
  kDeclaration = 6,
};

// Lowest byte first, to match u32le in the decoder: 258 is written as 02 01 00 00.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void PutString(std::string& out, const char* s, size_t n) {
  PutU32(out, static_cast<uint32_t>(n));
  out.append(s, n);
}

void PutString(std::string& out, const std::string& s) { PutString(out, s.data(), s.size()); }

// A null pointer is given length 0 and so reads back as an empty string.
void PutString(std::string& out, const char* s) { PutString(out, s, s ? std::char_traits<char>::length(s) : 0); }

// Writes the node alone; descending into children and writing end marks is left to EncodeXmlTree.
void EncodeNode(const TiXmlNode* n, std::string& out) {
  if (const TiXmlElement* e = n->ToElement()) {
    out += static_cast<char>(kElement);
    PutString(out, e->ValueStr());
    // The count has to precede the attributes, because nothing else tells the decoder where they
    // stop and the children begin.
    uint32_t count = 0;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) ++count;
    PutU32(out, count);
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      PutString(out, a->NameTStr());
      PutString(out, a->ValueStr());
    }
  } else if (const TiXmlText* t = n->ToText()) {
    out += static_cast<char>(t->CDATA() ? kCData : kText);
    PutString(out, t->ValueStr());
  } else if (n->ToComment()) {
    out += static_cast<char>(kComment);
    PutString(out, n->ValueStr());
  } else if (const TiXmlDeclaration* d = n->ToDeclaration()) {
    out += static_cast<char>(kDeclaration);
    PutString(out, d->Version());
    PutString(out, d->Encoding());
    PutString(out, d->Standalone());
  } else {
    out += static_cast<char>(kUnknown);
    PutString(out, n->ValueStr());
  }
}

// One ok() test covers both the length and the bytes. On failure *out keeps its old content.
bool GetString(ByteCursor& in, std::string* out) {
  const uint32_t n = in.u32le();
  const std::string_view bytes = in.bytes(n);
  if (!in.ok()) return false;
  out->assign(bytes.data(), bytes.size());
  return true;
}

}  // namespace

void EncodeXmlTree(const TiXmlDocument& doc, std::string& out) {
  PutU32(out, doc.Error() ? static_cast<uint32_t>(doc.ErrorId()) : 0);
  // Pre-order without recursion; only elements carry children (and an end mark) in the form.
  const TiXmlNode* n = doc.FirstChild();
  while (n) {
    EncodeNode(n, out);
    const bool element = n->ToElement() != nullptr;
    // An element with children stays open while the walk goes down; one without gets its end mark
    // at once.
    if (element && n->FirstChild()) {
      n = n->FirstChild();
      continue;
    }
    if (element) out += static_cast<char>(kEnd);
    // Climbs until a node has a next sibling, closing each element it leaves. In <a><b/></a><c/>,
    // after b is closed the walk moves up to a, writes a's end mark and goes on to c.
    for (;;) {
      if (const TiXmlNode* next = n->NextSibling()) {
        n = next;
        break;
      }
      n = n->Parent();
      if (!n || n == &doc) {
        n = nullptr;
        break;
      }
      out += static_cast<char>(kEnd);
    }
  }
  // Written for an empty document too, whose form is therefore 5 bytes.
  out += static_cast<char>(kEnd);
}

bool DecodeXmlTree(std::string_view bytes, TiXmlDocument* doc, int maxDepth) {
  ByteCursor in(bytes);
  const uint32_t error = in.u32le();
  // The library uses this number as an index into its table of messages, so one past the table
  // must be refused.
  if (!in.ok() || error >= TiXmlBase::TIXML_ERROR_STRING_COUNT) return false;
  TiXmlNode* parent = doc;
  int depth = 0;
  std::string a, b, c;
  for (;;) {
    const uint8_t kind = in.u8();
    if (!in.ok()) return false;
    switch (kind) {
      case kEnd:
        if (parent == doc) {
          // The document's end mark must be the last byte. The error is set only here, once the
          // whole form has been read.
          if (!in.atEnd()) return false;
          if (error != 0) doc->SetError(static_cast<int>(error), nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
          return true;
        }
        parent = parent->Parent();
        --depth;
        break;
      case kElement: {
        if (!GetString(in, &a)) return false;
        const uint32_t count = in.u32le();
        // Each attribute takes at least its two lengths.
        if (!in.ok() || count > in.remaining() / 8) return false;
        // Top-level elements count as depth 1. With maxDepth 2, <a><b><c/></b></a> is refused at
        // c, before a node is made for it.
        if (++depth > maxDepth) return false;
        TiXmlElement* e = new TiXmlElement(a);
        // Linked before its attributes are read, so that an early return leaves the element owned
        // by the tree instead of leaking it.
        parent->LinkEndChild(e);
        for (uint32_t i = 0; i < count; ++i) {
          // The parser never gives a nameless attribute, and the library's attribute list cannot
          // hold one beside others.
          if (!GetString(in, &a) || a.empty() || !GetString(in, &b)) return false;
          e->SetAttribute(a, b);
        }
        // Done even for a childless element, whose end mark then leads straight back to its
        // parent.
        parent = e;
        break;
      }
      case kText:
      case kCData: {
        if (!GetString(in, &a)) return false;
        TiXmlText* t = new TiXmlText(a);
        t->SetCDATA(kind == kCData);
        parent->LinkEndChild(t);
        break;
      }
      case kComment:
      case kUnknown: {
        if (!GetString(in, &a)) return false;
        TiXmlNode* node = kind == kComment ? static_cast<TiXmlNode*>(new TiXmlComment()) : new TiXmlUnknown();
        node->SetValue(a);
        parent->LinkEndChild(node);
        break;
      }
      case kDeclaration:
        if (!GetString(in, &a) || !GetString(in, &b) || !GetString(in, &c)) return false;
        parent->LinkEndChild(new TiXmlDeclaration(a, b, c));
        break;
      default:
        return false;
    }
  }
}

}  // namespace vexon
