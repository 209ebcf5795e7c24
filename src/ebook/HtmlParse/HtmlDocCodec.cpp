/*
 * Turns a document tree into a flat byte form and back. The encoder walks in pre-order without
 * recursion, opening a record for each node below the root and closing it after its last
 * descendant; the decoder replays those marks, keeping the currently open node as the parent for
 * the next record. The root itself is not written, since the receiving document brings its own.
 */
#include "ebook/HtmlParse/HtmlDocCodec.h"

#include <vector>

#include "Core/ByteCursor.h"
#include "ebook/HtmlParse/HtmlDoc.h"

namespace vexon {

namespace {

// Record marks.
constexpr uint8_t kNode = 'N';
constexpr uint8_t kEnd = 'E';
constexpr uint8_t kFormEnd = 'Z';  // the last byte of every form
constexpr uint8_t kLastType = static_cast<uint8_t>(HtmlNodeType::XmlDecl);

// Writes the low byte first whatever the host's byte order, to match the u32le reads.
void PutU32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
               static_cast<char>((v >> 24) & 0xFF)};
  out.append(b, 4);
}

void PutText(std::string& out, const std::string& s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// A length-prefixed text, as a view into the form's bytes.
bool GetText(ByteCursor& in, std::string_view* s) {
  const uint32_t n = in.u32le();
  *s = in.bytes(n);
  return in.ok();
}

}  // namespace

// For an html element holding an empty head and an empty body the marks run N N E N E E Z. Tag ids
// are stored as plain numbers, so both sides need the same Tidy enumeration.
void EncodeHtmlDoc(const HtmlDoc& doc, std::string& out) {
  const HtmlNode* top = doc.Root();
  const HtmlNode* n = top->FirstChild();
  while (n) {
    out += static_cast<char>(kNode);
    out += static_cast<char>(n->Type());
    PutU32(out, static_cast<uint32_t>(n->TagId()));
    PutText(out, n->Name());
    PutText(out, n->Text());
    PutU32(out, static_cast<uint32_t>(n->Attrs().size()));
    for (const HtmlAttr& a : n->Attrs()) {
      PutText(out, a.name);
      PutText(out, a.value);
      out += a.hasValue ? '\1' : '\0';
    }
    if (n->FirstChild()) {
      n = n->FirstChild();
      continue;
    }
    out += static_cast<char>(kEnd);
    // Each step up closes the parent just finished; reaching the root writes no end mark and ends
    // the outer loop.
    while (n && n != top) {
      if (n->Next()) {
        n = n->Next();
        break;
      }
      n = n->Parent();
      if (n != top) out += static_cast<char>(kEnd);
      else n = nullptr;
    }
  }
  out += static_cast<char>(kFormEnd);
}

// On false, nodes already linked stay in doc.
bool DecodeHtmlDoc(std::string_view bytes, HtmlDoc* doc) {
  ByteCursor in(bytes);
  HtmlNode* parent = doc->Root();
  std::string_view name, text, value;
  while (!in.atEnd()) {
    const uint8_t mark = in.u8();
    // Accepted only as the final byte with every node closed.
    if (mark == kFormEnd) return in.atEnd() && parent == doc->Root();
    if (mark == kEnd) {
      // The end of the node last opened: its parent takes the next one.
      if (parent == doc->Root()) return false;
      parent = parent->Parent();
      continue;
    }
    if (mark != kNode) return false;
    const uint8_t type = in.u8();
    const uint32_t tag = in.u32le();
    // Range checks come before the casts to the enum types.
    if (!in.ok() || type > kLastType || tag >= static_cast<uint32_t>(N_TIDY_TAGS)) return false;
    if (!GetText(in, &name) || !GetText(in, &text)) return false;
    // Two four-byte lengths and the flag byte make nine, so 90 remaining bytes allow at most 10
    // attributes; this bounds the reserve below.
    const uint32_t count = in.u32le();
    // Each attribute takes at least nine bytes: no count beyond what the bytes can hold.
    if (!in.ok() || count > in.remaining() / 9) return false;
    HtmlNode* node = doc->NewNode(static_cast<HtmlNodeType>(type), name, static_cast<TidyTagId>(tag), text);
    std::vector<HtmlAttr>& attrs = node->Attrs();
    attrs.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      // Reusing name is fine here, as NewNode has already copied the element's name.
      if (!GetText(in, &name) || !GetText(in, &value)) return false;
      const bool hasValue = in.u8() != 0;
      if (!in.ok()) return false;
      attrs.push_back(HtmlAttr{std::string(name), std::string(value), hasValue});
    }
    doc->AppendChild(parent, node);
    parent = node;
  }
  return false;  // no end mark
}

}  // namespace vexon
