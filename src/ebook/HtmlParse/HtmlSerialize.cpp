/*
 * Turns the engine's tree back into XHTML, appending to a string the caller owns. SerializeNode
 * and SerializeChildren pick the starting state and pass a subtree to SerializeTree, which follows
 * the nodes' own links and calls the tag, doctype and text writers in document order. Element text
 * and attribute values go through AppendXmlBytes, which filters and escapes them in one pass. The
 * walk carries its own count of open preformatted elements, while the writer overloads without
 * inPre look the same fact up from the ancestors. Writing a doctype also changes its node, so the
 * tree is not purely read.
 */
#include "ebook/HtmlParse/HtmlSerialize.h"

#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlTags.h"

#include <cstdint>
#include <cstring>

namespace vexon {

namespace {

const char* const kCrLf = "\r\n";

// SVG names with upper-case letters; HTML Tidy hands them over lower-cased.
const char* const kSvgElementNames[] = {
    "altGlyph",       "altGlyphDef",       "altGlyphItem",      "animateColor",        "animateMotion",
    "animateTransform", "clipPath",        "feBlend",           "feColorMatrix",       "feComponentTransfer",
    "feComposite",    "feConvolveMatrix",  "feDiffuseLighting", "feDisplacementMap",   "feDistantLight",
    "feDropShadow",   "feFlood",           "feFuncA",           "feFuncB",             "feFuncG",
    "feFuncR",        "feGaussianBlur",    "feImage",           "feMerge",             "feMergeNode",
    "feMorphology",   "feOffset",          "fePointLight",      "feSpecularLighting",  "feSpotLight",
    "feTile",         "feTurbulence",      "foreignObject",     "glyphRef",            "linearGradient",
    "radialGradient", "textPath",
};

const char* const kSvgAttrNames[] = {
    "attributeName",    "attributeType",     "baseFrequency",    "baseProfile",       "calcMode",
    "clipPathUnits",    "diffuseConstant",   "edgeMode",         "filterUnits",       "glyphRef",
    "gradientTransform", "gradientUnits",    "kernelMatrix",     "kernelUnitLength",  "keyPoints",
    "keySplines",       "keyTimes",          "lengthAdjust",     "limitingConeAngle", "markerHeight",
    "markerUnits",      "markerWidth",       "maskContentUnits", "maskUnits",         "numOctaves",
    "pathLength",       "patternContentUnits", "patternTransform", "patternUnits",    "pointsAtX",
    "pointsAtY",        "pointsAtZ",         "preserveAlpha",    "preserveAspectRatio", "primitiveUnits",
    "refX",             "refY",              "repeatCount",      "repeatDur",         "requiredExtensions",
    "requiredFeatures", "specularConstant",  "specularExponent", "spreadMethod",      "startOffset",
    "stdDeviation",     "stitchTiles",       "surfaceScale",     "systemLanguage",    "tableValues",
    "targetX",          "targetY",           "textLength",       "viewBox",           "viewTarget",
    "xChannelSelector", "yChannelSelector",  "zoomAndPan",
};

// Returns the table's spelling on a match that ignores case, so "viewbox" becomes "viewBox". A
// name missing from the table comes back as it was passed, so a new mixed-case name has to be
// added there.
template <size_t N>
std::string RestoreCase(const std::string& name, const char* const (&table)[N]) {
  for (const char* known : table)
    if (NameEqualsNoCase(name, known)) return known;
  return name;
}

// Unknown elements count wherever they stand, because no ancestor is checked for svg. An element
// with a known HTML tag keeps its attribute names as stored, even when it is nested inside an svg.
bool IsSvgContext(const HtmlNode* node) {
  return node && node->IsElement() && (node->TagId() == TidyTag_SVG || node->TagId() == TidyTag_UNKNOWN);
}

// Bytes that never reach the output: NUL and the C0 controls other than tab, LF and CR.
inline bool IsDroppedControl(unsigned char c) {
  // The parameter must stay unsigned: as a signed char, UTF-8 bytes from 0x80 up would be negative
  // and count as controls.
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

bool IsRawTextParent(const HtmlNode* node) {
  return node && (node->Is(TidyTag_SCRIPT) || node->Is(TidyTag_STYLE));
}

// Raw mode leaves markup characters alone but still drops control characters and ill-formed UTF-8.
void AppendWithoutControls(std::string& out, const std::string& text) {
  AppendXmlChars(out, text, XmlCharMode::Raw);
}

// Script or style content: kept as it is; when it holds markup characters it goes into a CDATA
// section hidden from HTML readers behind the language's comment marks.
void AppendRawContent(std::string& out, const std::string& text, bool isScript) {
  if (text.find_first_of("<&") == std::string::npos) {
    AppendWithoutControls(out, text);
    return;
  }
  // The script form hides the marker behind a line comment, so the line break after it is needed
  // to keep the first line of code out of that comment. CSS has no line comments, hence the block
  // form.
  out += isScript ? "//<![CDATA[\n" : "/*<![CDATA[*/\n";
  // Only the content added from here on is searched, so earlier output is never altered. The
  // closing marker is appended after the loop for the same reason.
  size_t start = out.size();
  // The search runs on the filtered output, not on the input: dropping a control character from
  // between "]]" and ">" can create a new "]]>".
  AppendWithoutControls(out, text);
  // "]]>" would end the section early: split it across two sections.
  for (size_t p = out.find("]]>", start); p != std::string::npos; p = out.find("]]>", p + 15)) {
    // "a]]>b" becomes "a]]]]><![CDATA[>b": the first section ends with "a]]", the second starts
    // with ">b". The replacement is 15 characters long and itself contains "]]>", so the search
    // must resume behind it or it would never finish.
    out.replace(p, 3, "]]]]><![CDATA[>");
  }
  out += isScript ? "\n//]]>" : "\n/*]]>*/";
}

bool IsWrittenChild(const HtmlNode* node) {
  switch (node->Type()) {
    case HtmlNodeType::Element:
    case HtmlNodeType::DocType:
    case HtmlNodeType::Text:
    case HtmlNodeType::CData:
      return true;
    default:
      return false;
  }
}

// A block that follows an inline element, or text that does not end in white space: the parse keeps
// no white space between them, yet a reader of the text sees a break there ("5" of a label and "This
// manual" of the next paragraph are two words). One line break keeps them apart.
bool EndsRunBeforeBlock(const HtmlNode* node) {
  // Only the directly preceding sibling is looked at. A block sibling needs no extra break, since
  // its end tag or self-closing tag has already written one.
  const HtmlNode* prev = node->Prev();
  if (!prev || !IsBlockTag(node->TagId())) return false;
  if (prev->IsElement()) return IsInlineTag(prev->TagId());
  if (prev->Type() != HtmlNodeType::Text && prev->Type() != HtmlNodeType::CData) return false;
  const std::string& t = prev->Text();
  if (t.empty()) return false;
  const char last = t.back();
  return last != ' ' && last != '\t' && last != '\r' && last != '\n';
}

// Writes the subtree of top (top included when includeTop) without recursion. preOuter tells that
// the first written level lies inside pre or textarea.
// With pieces, out is handed over between two nodes whenever it holds pieces->bytes or more (every
// escape and CDATA split is made within one node's text); false when the taker refused a piece.
bool SerializeTree(const HtmlDoc* doc, HtmlNode* top, bool includeTop, bool preOuter, std::string& out,
                   const SerializePieces* pieces = nullptr) {
  if (!top) return true;
  HtmlNode* node = includeTop ? top : top->FirstChild();
  // Reaching stop while climbing ends the walk without writing stop's end tag: it is the parent of
  // an included top, or top itself when only its children are wanted.
  const HtmlNode* stop = includeTop ? top->Parent() : top;
  if (includeTop && top->Type() == HtmlNodeType::Root) {
    node = top->FirstChild();
    stop = top;
  }
  // Counts the open pre and textarea elements. The 1 for an outer one is never taken back, as its
  // end tag lies outside this walk.
  int preDepth = preOuter ? 1 : 0;
  while (node) {
    // Checked before a node is written, so a piece can exceed the limit by a long node and the end
    // tags after it. The last piece is not handed over but stays in out for the caller.
    if (pieces && out.size() >= pieces->bytes && !pieces->take(out)) return false;
    bool descended = false;
    if (node->IsElement()) {
      bool selfClosing = IsSelfClosingTag(node->TagId());
      if (preDepth == 0 && EndsRunBeforeBlock(node)) out += kCrLf;
      // The element's own tag is written with the count from outside it; the count rises only
      // afterwards, for its children.
      WriteStartTag(node, selfClosing, out, preDepth > 0);
      if (node->FirstChild()) {
        // Raised only when there are children to enter, because the climb lowers it once for each
        // parent it leaves. A childless pre must not touch it.
        if (IsPreformattedTag(node->TagId())) ++preDepth;
        node = node->FirstChild();
        descended = true;
      } else {
        WriteEndTag(node, selfClosing, out, preDepth > 0);
      }
    } else if (node->Type() == HtmlNodeType::DocType) {
      WriteDoctype(node, out);
    } else if (IsWrittenChild(node)) {
      WriteText(doc, node, out);
    }
    // After a descent node is the first child and still unwritten, so the climbing loop must not
    // run yet.
    if (descended) continue;
    // Leave finished nodes: next sibling, or close the parents whose children are all written.
    while (node) {
      // Must come before the sibling test, or the walk would run on into the siblings of an
      // included top.
      if (node == top && includeTop) return true;
      if (node->Next()) {
        node = node->Next();
        break;
      }
      HtmlNode* parent = node->Parent();
      if (!parent || parent == stop) return true;
      if (parent->IsElement()) {
        // Lowered before the end tag is written, so the tag of an outermost pre is laid out by the
        // rules outside it.
        if (IsPreformattedTag(parent->TagId()) && preDepth > 0) --preDepth;
        WriteEndTag(parent, IsSelfClosingTag(parent->TagId()), out, preDepth > 0);
      }
      node = parent;
    }
  }
  return true;
}

}  // namespace

void AppendEscapedText(std::string& out, const std::string& text) {
  AppendXmlChars(out, text, XmlCharMode::Text);
}

void AppendEscapedAttr(std::string& out, const std::string& value) {
  AppendXmlChars(out, value, XmlCharMode::Attr);
}

void AppendXmlChars(std::string& out, const std::string& text, XmlCharMode mode) {
  AppendXmlBytes(out, text.data(), text.size(), mode);
}

// Works on any byte range, NUL bytes included, and never fails: what cannot be written is skipped.
// A character cut off by the end of the range is dropped, so a text split into chunks must be
// split between characters.
void AppendXmlBytes(std::string& out, const char* data, size_t n, XmlCharMode mode) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  size_t i = 0;
  while (i < n) {
    // A run of printable ASCII without markup characters is copied in one piece.
    size_t run = i;
    // '>' and '"' end a run in every mode; the single-byte branch below then decides whether this
    // mode escapes them.
    while (run < n && p[run] >= 0x20 && p[run] < 0x80 && p[run] != '&' && p[run] != '<' && p[run] != '>' &&
           p[run] != '"')
      ++run;
    if (run > i) {
      out.append(data + i, run - i);
      i = run;
      if (i >= n) break;
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      if (IsDroppedControl(c)) continue;
      if (mode != XmlCharMode::Raw) {
        if (c == '&') { out += "&amp;"; continue; }
        if (c == '<') { out += "&lt;"; continue; }
        if (c == '>' && mode == XmlCharMode::Text) { out += "&gt;"; continue; }
        if (c == '"' && mode == XmlCharMode::Attr) { out += "&quot;"; continue; }
      }
      out += static_cast<char>(c);
      continue;
    }
    // A well-formed sequence of a character XML allows is copied; any other byte is dropped alone.
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // Keeps the payload bits of the lead byte. For E2 82 AC this gives 2, then 0x82 and finally
    // 0x20AC, the euro sign.
    uint32_t cp = c >= 0xF0 ? (c & 0x07u) : c >= 0xE0 ? (c & 0x0Fu) : (c & 0x1Fu);
    // Lead bytes below C2 are stray continuation bytes or overlong forms, those above F4 lie
    // beyond Unicode. The length test keeps the loop below from reading past the end.
    bool ok = c >= 0xC2 && c <= 0xF4 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3Fu);
    }
    if (ok) {
      // The smallest code point for each sequence length, indexed by len, rejects overlong forms:
      // E0 80 80 decodes to 0, which is below 0x800.
      static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
    }
    // Skipping a single byte lets the text recover at once: in E2 41 the E2 goes and the "A"
    // stays.
    if (!ok) {
      ++i;
      continue;
    }
    out.append(data + i, len);
    i += len;
  }
}

std::string WrittenElementName(const HtmlNode* node) {
  if (node->TagId() == TidyTag_UNKNOWN && node->IsElement()) return RestoreCase(node->Name(), kSvgElementNames);
  return node->Name();
}

std::string WrittenAttrName(const HtmlNode* node, const std::string& name) {
  if (IsSvgContext(node)) return RestoreCase(name, kSvgAttrNames);
  return name;
}

// Starts at the parent, so a pre element does not count as inside itself. Each call climbs to the
// root unless it finds a match.
bool IsInsidePreformatted(const HtmlNode* node) {
  for (const HtmlNode* p = node ? node->Parent() : nullptr; p; p = p->Parent())
    if (p->IsElement() && IsPreformattedTag(p->TagId())) return true;
  return false;
}

void WriteStartTag(const HtmlNode* node, bool selfClosing, std::string& out, bool inPre) {
  out += '<';
  out += WrittenElementName(node);
  for (const HtmlAttr& a : node->Attrs()) {
    out += ' ';
    out += WrittenAttrName(node, a.name);
    out += "=\"";
    // An attribute without a value still gets empty quotes, as XML has no bare attributes.
    if (a.hasValue) AppendEscapedAttr(out, a.value);
    out += '"';
  }
  if (selfClosing) out += node->Attrs().empty() ? "/" : " /";
  out += '>';
  if (inPre) return;
  if (selfClosing) {
    out += kCrLf;
    return;
  }
  // A break after these start tags could show up as white space in the text.
  if (IsInlineTag(node->TagId()) || IsPreformattedTag(node->TagId())) return;
  const HtmlNode* first = node->FirstChild();
  // A first child with children of its own gets a new line: a p with text inside a div starts on
  // its own line, while the text directly inside the p stays next to its tag.
  if (first && first->FirstChild()) out += kCrLf;
}

void WriteStartTag(const HtmlNode* node, bool selfClosing, std::string& out) {
  WriteStartTag(node, selfClosing, out, IsInsidePreformatted(node));
}

void WriteEndTag(const HtmlNode* node, bool selfClosing, std::string& out, bool inPre) {
  if (selfClosing) return;
  out += "</";
  out += WrittenElementName(node);
  out += '>';
  if (!inPre && !IsInlineTag(node->TagId())) out += kCrLf;
}

void WriteEndTag(const HtmlNode* node, bool selfClosing, std::string& out) {
  WriteEndTag(node, selfClosing, out, IsInsidePreformatted(node));
}

void WriteDoctype(HtmlNode* node, std::string& out) {
  std::string name = node->Name();
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  // The lower-cased name is stored in the tree, which is why this writer takes a node it can
  // change.
  node->SetName(name);
  out += "<!DOCTYPE ";
  out += name;
  // A DTD literal cannot hold its own quote character; such a character is left out.
  auto quoted = [&out](const std::string& v) {
    out += " \"";
    for (char c : v)
      if (c != '"' && !IsDroppedControl(static_cast<unsigned char>(c))) out += c;
    out += '"';
  };
  // The system identifier is held back until the loop is done, so it follows the public one
  // whatever the order of the attributes.
  std::string system;
  bool haveSystem = false;
  for (const HtmlAttr& a : node->Attrs()) {
    if (a.name == "SYSTEM") {
      system = a.value;
      haveSystem = a.hasValue;
      continue;
    }
    out += ' ';
    out += a.name;
    if (a.hasValue) quoted(a.value);
  }
  if (haveSystem) quoted(system);
  out += '>';
}

void WriteText(const HtmlDoc* /*doc*/, const HtmlNode* node, std::string& out) {
  if (!node) return;
  if (node->Type() == HtmlNodeType::Text) {
    if (IsRawTextParent(node->Parent())) AppendRawContent(out, node->Text(), node->Parent()->Is(TidyTag_SCRIPT));
    else AppendEscapedText(out, node->Text());
  } else if (node->Type() == HtmlNodeType::CData) {
    // No CDATA section is written here; escaped text gives an XML reader the same characters.
    AppendEscapedText(out, node->Text());
  }
}

// Nothing is filtered or escaped, so the result must not be placed into markup as it is.
void WriteRawText(const HtmlNode* node, std::string& out) {
  if (node && (node->Type() == HtmlNodeType::Text || node->Type() == HtmlNodeType::CData)) out += node->Text();
}

void SerializeNode(const HtmlDoc* doc, HtmlNode* node, std::string& out) {
  if (!node) return;
  if (node->IsElement()) {
    SerializeTree(doc, node, true, IsInsidePreformatted(node), out);
  } else if (node->Type() == HtmlNodeType::Root) {
    SerializeTree(doc, node, false, false, out);
  } else if (node->Type() == HtmlNodeType::DocType) {
    WriteDoctype(node, out);
  } else {
    WriteText(doc, node, out);
  }
}

bool SerializeChildren(const HtmlDoc* doc, HtmlNode* node, std::string& out, const SerializePieces* pieces) {
  if (!node) return true;
  // The node itself counts here, unlike in IsInsidePreformatted, because what is written are its
  // children.
  bool pre = IsInsidePreformatted(node) || (node->IsElement() && IsPreformattedTag(node->TagId()));
  return SerializeTree(doc, node, false, pre, out, pieces);
}

void WriteSkeletonTag(const HtmlNode* node, std::string& out, int& lengthOut) {
  bool inPre = IsInsidePreformatted(node);
  WriteStartTag(node, false, out, inPre);
  // Measured from the beginning of out, including anything it held before the call, so it is the
  // offset at which content can be inserted between the two tags.
  lengthOut = static_cast<int>(out.size());
  WriteEndTag(node, false, out, inPre);
}

void GetHeadingText(const HtmlDoc* /*doc*/, const HtmlNode* node, std::string& out) {
  if (!node) return;
  auto take = [&out](const HtmlNode* n) {
    if (n->Type() != HtmlNodeType::Text && n->Type() != HtmlNodeType::CData) return;
    // The blank also separates this text from whatever out already held. A word split over two
    // nodes, "H" and "ello", comes out as "H ello".
    if (!out.empty()) out += ' ';
    out += n->Text();
  };
  // A nameless node other than the root gives only its own text, and nothing if it is neither text
  // nor CDATA.
  if (!node->HasName() && node->Type() != HtmlNodeType::Root) {
    take(node);
    return;
  }
  HtmlNode* top = const_cast<HtmlNode*>(node);
  for (HtmlNode* n = top->FirstChild(); n; n = NextInTree(n, top)) take(n);
}

}  // namespace vexon
