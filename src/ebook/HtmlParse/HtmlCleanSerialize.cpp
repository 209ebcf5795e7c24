#include "ebook/HtmlParse/HtmlCleanSerialize.h"

#include <optional>
#include <vector>

#include "Core/FileUtil.h"
#include "Core/PathUtil.h"
#include "Core/SafePath.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlSerialize.h"

namespace vexon {

const char* const kCleanedAttrPatterns[10] = {
    "v:shape", "prescription:", "epub:type", "data-amznpagebreak", "mso-***:",
    "erkennen:", "line-height:", "high:", "width:", "text-align:",
};

namespace {

// True when the file an image reference names exists inside imageFolder and is not empty. The
// reference is tried as written and URL-decoded ("a%20b.svg" finds "a b.svg").
bool ImageFileUsable(const std::string& imageFolder, const std::string& relativeDir, const std::string& ref) {
  if (ref.empty()) return false;
  std::string candidates[2] = {ref, UrlDecode(ref)};
  for (const std::string& c : candidates) {
    std::string path;
    if (!ConfinedJoin(imageFolder, relativeDir + c, &path)) continue;
    if (!IsFileMissingOrEmpty(path)) return true;
  }
  return false;
}

}  // namespace

void SerializeCleaned(HtmlDoc* doc, HtmlNode* node, std::string& out, const std::string& imageFolder,
                      const std::string& relativeDir) {
  if (!node) return;
  std::vector<HtmlNode*> dropped;
  for (HtmlNode* n = node->FirstChild(); n;) {
    if (!n->IsElement()) {
      n = NextInTree(n, node);
      continue;
    }
    for (const char* pattern : kCleanedAttrPatterns) DropAttrsByPattern(doc, n, pattern);
    if (NameEqualsNoCase(n->Name(), "image")) {
      std::optional<std::string> ref = GetAttrValue(n, "xlink:href");
      if (!ref) ref = GetAttrValue(n, "src");
      if (!ref || !ImageFileUsable(imageFolder, relativeDir, *ref)) {
        dropped.push_back(n);
        n = NextInTree(n, node, true);
        continue;
      }
    }
    if (NameEqualsNoCase(n->Name(), "meta")) {
      for (HtmlAttr& a : n->Attrs())
        if (a.hasValue && !a.value.empty() && a.value.back() == '/') a.value.pop_back();
    }
    n = NextInTree(n, node);
  }
  for (HtmlNode* n : dropped) doc->Unlink(n);
  SerializeChildren(doc, node, out);
}

std::string SerializeWithCssLink(HtmlDoc* doc, HtmlNode* node, const std::string& cssHref, bool& cssLinkAdded) {
  std::string out;
  if (!node) return out;
  HtmlNode* head = nullptr;
  for (HtmlNode* n = node->FirstChild(); n; n = NextInTree(n, node)) {
    if (!n->IsElement()) continue;
    if (n->Is(TidyTag_IMG)) {
      std::vector<HtmlAttr>& attrs = n->Attrs();
      std::vector<HtmlAttr> kept;
      for (HtmlAttr& a : attrs)
        if (NameEqualsNoCase(a.name, "alt") || NameEqualsNoCase(a.name, "src") || NameEqualsNoCase(a.name, "xlink:href"))
          kept.push_back(std::move(a));
      attrs.swap(kept);
    }
    if (!head && n->Is(TidyTag_HEAD)) head = n;
  }
  if (head && !cssLinkAdded) {
    HtmlNode* link = doc->NewElement("link", TidyTag_LINK);
    link->Attrs().push_back(HtmlAttr{"href", cssHref, true});
    link->Attrs().push_back(HtmlAttr{"rel", "stylesheet", true});
    link->Attrs().push_back(HtmlAttr{"type", "text/css", true});
    doc->AppendChild(head, link);
    cssLinkAdded = true;
  }
  SerializeChildren(doc, node, out);
  return out;
}

void SerializeDropXmlLang(HtmlDoc* doc, HtmlNode* node, std::string& out) {
  if (!node) return;
  for (HtmlNode* n = node->FirstChild(); n; n = n->Next())
    if (n->IsElement() && NameEqualsNoCase(n->Name(), "html")) SetAttrValue(doc, n, "xml:lang", nullptr);
  SerializeChildren(doc, node, out);
}

}  // namespace vexon
