/*
 * Walks an HTML book from its start document along the links, depth first, and writes a UTF-8 copy
 * of the documents it reaches into the work folder. GetHtmlListIn drives the walk with a stack of
 * book-relative paths; CollectDocument parses one document, serializes it, gathers its references,
 * builds its contents entries and returns the pages to visit next. One parser and one set of
 * counters serve the documents in turn, so CollectDocument resets the counters first. A document
 * enters m_FileList only after its files are written, and that list keeps a page from being
 * collected twice.
 */
#include "ebook/HtmlParse/HtmlBookCollector.h"

#include <algorithm>

#include "Core/CharsetConv.h"
#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlAttrs.h"
#include "ebook/HtmlParse/HtmlDoc.h"
#include "ebook/HtmlParse/HtmlSerialize.h"
#include "ebook/HtmlParse/HtmlSerializeReadBack.h"
#include "ebook/HtmlParse/HtmlTags.h"
#include "ebook/ParseService.h"

namespace vexon {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsLocal(const std::string& ref) {
  return ref.find("://") == std::string::npos && !StartsWith(ref, "//");
}

bool IsHeading(const HtmlNode* node) {
  switch (node->TagId()) {
    case TidyTag_H1: case TidyTag_H2: case TidyTag_H3:
    case TidyTag_H4: case TidyTag_H5: case TidyTag_H6:
      return true;
    default:
      return false;
  }
}

// The document an a or link element names, without its fragment: a local reference whose extension is
// that of a page ("html", "xhtml", "htm", "xml") or that has none ("chapter2"). A link to a fragment of
// the same document gives the empty text.
bool PageReference(const std::string& value, std::string* ref) {
  *ref = UrlDecode(value);
  if (value.empty() || !IsLocal(*ref)) return false;
  // The fragment goes before the extension is looked at, so "text/ch2.html#s3" is judged by "html"
  // and listed as "text/ch2.html". Links to several places of one page thus become one entry.
  const size_t hash = ref->find('#');
  if (hash != std::string::npos) ref->resize(hash);
  const size_t dot = ref->rfind('.');
  if (dot == std::string::npos) return true;
  const std::string ext = ref->substr(dot + 1);
  return NameEqualsNoCase(ext, "html") || NameEqualsNoCase(ext, "xhtml") || NameEqualsNoCase(ext, "htm") ||
         NameEqualsNoCase(ext, "xml");
}

// The media type of a link element without its parameters ("text/css; charset=x" gives "text/css").
std::string LinkType(const HtmlNode* link) {
  std::optional<std::string> type = GetAttrValue(link, "type");
  if (!type) return std::string();
  // Without a ';' find gives npos, and substr then takes the whole value.
  std::string t = type->substr(0, type->find(';'));
  TrimChar(t, ' ');
  return t;
}

// A link element names a style sheet when its rel holds the token "stylesheet" (in any case, as in
// "alternate stylesheet") or its type is text/css.
bool IsStylesheetLink(const HtmlNode* link) {
  if (NameEqualsNoCase(LinkType(link), "text/css")) return true;
  std::optional<std::string> rel = GetAttrValue(link, "rel");
  if (!rel) return false;
  size_t pos = 0;
  while (pos < rel->size()) {
    const size_t start = rel->find_first_not_of(" \t\r\n\f", pos);
    if (start == std::string::npos) break;
    size_t end = rel->find_first_of(" \t\r\n\f", start);
    if (end == std::string::npos) end = rel->size();
    if (NameEqualsNoCase(std::string_view(*rel).substr(start, end - start), "stylesheet")) return true;
    pos = end;
  }
  return false;
}

// A link element without a type, or with an HTML type, may name a page; a feed or another typed
// document does not.
bool IsPageType(const HtmlNode* link) {
  const std::string type = LinkType(link);
  return type.empty() || NameEqualsNoCase(type, "text/html") || NameEqualsNoCase(type, "application/xhtml+xml");
}

// The path used as a document's identity in the book: folder "text" and name "ch1.html" give
// "text/ch1.html", and an empty folder gives the bare name. FolderOf and NameOf split such a path
// again, so the three must agree on '/' as separator.
std::string PathOf(const HtmlFileEntry& e) {
  return e.m_strRelFolder.empty() ? e.m_strName : e.m_strRelFolder + "/" + e.m_strName;
}

std::string FolderOf(const std::string& relPath) {
  const size_t slash = relPath.rfind('/');
  return slash == std::string::npos ? std::string() : relPath.substr(0, slash);
}

std::string NameOf(const std::string& relPath) {
  const size_t slash = relPath.rfind('/');
  return slash == std::string::npos ? relPath : relPath.substr(slash + 1);
}

// A reference of a document in folder `folder` as a path relative to the book's folder; false when it
// leads outside that folder.
bool ResolveInBook(const std::string& folder, std::string ref, std::string* out) {
  out->clear();
  // An empty ref is what PageReference gives for a link within the same page; refusing it keeps
  // the folder itself from being taken for a document.
  if (ref.empty() || ref[0] == '/' || ref[0] == '\\') return false;
  // The folder of the referring document is put in front first, so "../img/a.png" in a document of
  // folder "text" is judged as "text/../img/a.png" and stays in the book.
  return ConfineRelative(folder.empty() ? ref : folder + "/" + ref, out);
}

// Length of a piece of at most max bytes that does not split a UTF-8 character.
size_t Utf8PieceLength(const std::string& text, size_t pos, size_t max) {
  size_t len = std::min(max, text.size() - pos);
  if (pos + len >= text.size()) return len;
  // text[pos + cut] is the first byte after the piece. While it is a continuation byte the cut
  // would fall inside a character, so it moves back: with a two-byte character at offset 51199, a
  // piece of 51200 shrinks to 51199.
  size_t cut = len;
  while (cut > 0 && (static_cast<unsigned char>(text[pos + cut]) & 0xC0) == 0x80) --cut;
  // A piece of length 0 would keep the caller's loop from advancing, so text made up of
  // continuation bytes only is cut at the full length.
  return cut > 0 ? cut : len;
}

// The document is written as UTF-8: a charset declaration in its head must say so.
void DeclareUtf8(HtmlDoc* doc, HtmlNode* meta) {
  if (GetAttrValue(meta, "charset")) {
    // The value is changed in place, ignoring case. SetAttrValue looks for the exact name and
    // would append a second attribute beside one spelled "Charset".
    for (HtmlAttr& a : meta->Attrs())
      if (NameEqualsNoCase(a.name, "charset")) a.value = "utf-8", a.hasValue = true;
    return;
  }
  std::optional<std::string> equiv = GetAttrValue(meta, "http-equiv");
  if (equiv && NameEqualsNoCase(*equiv, "content-type")) {
    for (HtmlAttr& a : meta->Attrs())
      if (NameEqualsNoCase(a.name, "content")) a.value = "text/html; charset=utf-8", a.hasValue = true;
  }
  (void)doc;
}

}  // namespace

void AddLinkedHtml(const std::string& ref, std::vector<std::string>& list) {
  if (std::find(list.begin(), list.end(), ref) == list.end()) list.push_back(ref);
}

void AddResource(const std::string& ref, std::vector<std::string>& list) {
  std::string trimmed = ref;
  TrimChar(trimmed, ' ');
  // The comparison ignores case, unlike AddLinkedHtml's: "Img/A.png" and "img/a.png" make one
  // resource, and the spelling met first is kept.
  for (const std::string& listed : list)
    if (NameEqualsNoCase(listed, trimmed)) return;
  list.push_back(trimmed);
}

bool CHtmlBookCollector::IsListed(const std::string& relPath) const {
  for (const HtmlFileEntry& e : m_FileList)
    if (PathOf(e) == relPath) return true;
  return false;
}

// ToReadBackTree changes the tree, so this must come after the links and the contents entries have
// been taken from it and before the document is released. The service gets its own copy of the
// page text because the caller still has to write it to disk.
void CHtmlBookCollector::HandOnPage(const std::string& name, const std::string& page, HtmlDoc* doc) {
  // The writers parse the page again: when its text reads back as the tree, they get the tree.
  if (m_Parse.m_pParse && ToReadBackTree(doc, ReadBackParse::Cleaned))
    m_Parse.m_pParse->HandOn(name, std::string(page), *doc);
}

// Writes the children of node, not node itself, and changes the tree on the way by adding heading
// ids and charset declarations. The depth is raised here on entry and lowered by the caller after
// the call, also when the call turns back at the limit.
void CHtmlBookCollector::SerializeForWorkFolder(HtmlDoc* doc, HtmlNode* node, std::string& out) {
  if (++m_nDepth > CHtmlParse::kMaxWalkDepth) {
    // The flag survives only when nothing was lost, that is when the node at the limit has no
    // children.
    m_bPageAsTree = m_bPageAsTree && !node->FirstChild();  // the children are left out
    return;
  }
  for (HtmlNode* child = node->FirstChild(); child; child = child->Next()) {
    if (child->Type() == HtmlNodeType::DocType) {
      WriteDoctype(child, out);
    } else if (child->Type() == HtmlNodeType::Comment) {
      continue;
    } else if (child->IsElement()) {
      // A heading is serialized into a scratch text just to measure it, markup included. The id
      // joins the DOS date and time with a running number: date 23000, time 40000 and the first
      // heading give "e2300040000.1". It has to be set before WriteStartTag so that it appears in
      // the page as well as in the tree.
      if (IsHeading(child) && !GetAttrValue(child, "id")) {
        std::string scratch;
        SerializeNode(doc, child, scratch);
        if (scratch.size() < kPieceSize) {
          ++m_nHeadingCount;
          const std::string id = "e" + std::to_string(m_nDosDate) + std::to_string(m_nDosTime) + "." +
                                 std::to_string(m_nHeadingCount);
          SetAttrValue(doc, child, "id", id.c_str());
        }
      }
      if (child->Is(TidyTag_META)) DeclareUtf8(doc, child);
      const bool selfClosing = IsSelfClosingTag(child->TagId());
      WriteStartTag(child, selfClosing, out);
      SerializeForWorkFolder(doc, child, out);
      WriteEndTag(child, selfClosing, out);
      // Undoes the increment made on entry to the call above.
      --m_nDepth;
    } else if (child->Type() == HtmlNodeType::Text && child->Text().size() > kPieceSize &&
               !node->Is(TidyTag_SCRIPT) && !node->Is(TidyTag_STYLE) && !node->Is(TidyTag_TITLE) &&
               !IsInsidePreformatted(child)) {
      // The p elements added below have no nodes in the tree, so the text and the tree no longer
      // match and the tree must not be handed on.
      m_bPageAsTree = false;  // written in pieces
      const std::string& text = child->Text();
      size_t pos = 0;
      bool first = true;
      // A text of 120000 ASCII bytes comes out as pieces of 51200, 51200 and 17600 bytes; the
      // first stands bare and the other two get a p element each. The pieces are measured before
      // escaping, so the written text may be longer.
      while (pos < text.size()) {
        const size_t len = Utf8PieceLength(text, pos, kPieceSize);
        if (!first) out += "<p>";
        AppendEscapedText(out, text.substr(pos, len));
        if (!first) out += "</p>";
        first = false;
        pos += len;
      }
    } else {
      WriteText(doc, child, out);
    }
  }
}

// Reads the tree without changing it and fills the entry's three lists with URL-decoded references
// as the document writes them; they are resolved against its folder later. Depth is counted as in
// SerializeForWorkFolder, so m_nDepth must be 0 at the start.
void CHtmlBookCollector::CollectLinks(const HtmlNode* node, HtmlFileEntry& entry) {
  if (++m_nDepth > CHtmlParse::kMaxWalkDepth) return;
  for (const HtmlNode* child = node->FirstChild(); child; child = child->Next()) {
    if (child->Type() == HtmlNodeType::DocType || child->Type() == HtmlNodeType::Comment) continue;
    if (child->IsElement()) {
      // The first attribute among `names` decides; one without a value adds nothing.
      auto first = [child](std::initializer_list<const char*> names) -> const HtmlAttr* {
        // The attributes form the outer loop, so their order on the element decides and not the
        // order of the names: with xlink:href before src, xlink:href is taken.
        for (const HtmlAttr& a : child->Attrs())
          for (const char* n : names)
            if (NameEqualsNoCase(a.name, n)) return &a;
        return nullptr;
      };
      auto resource = [&](const HtmlAttr* a) {
        if (!a || !a->hasValue || a->value.empty()) return;
        const std::string ref = UrlDecode(a->value);
        // The dot test keeps out values that name no file, such as a param whose value is "true".
        if (IsLocal(ref) && ref.find('.') != std::string::npos) AddResource(ref, entry.m_Resources);
      };
      switch (child->TagId()) {
        case TidyTag_A: {
          const HtmlAttr* a = first({"href"});
          std::string ref;
          if (a && a->hasValue && PageReference(a->value, &ref)) AddLinkedHtml(ref, entry.m_LinkedHtml);
          break;
        }
        case TidyTag_IMG:
          resource(first({"src", "xlink:href"}));
          break;
        case TidyTag_LINK:
          if (IsStylesheetLink(child)) {
            for (const HtmlAttr& a : child->Attrs())
              if ((NameEqualsNoCase(a.name, "href") || NameEqualsNoCase(a.name, "target")) && a.hasValue &&
                  !a.value.empty())
                AddLinkedHtml(UrlDecode(a.value), entry.m_Stylesheets);
          } else {
            // A neighbouring page (rel="next", "prev", "contents", ...) is read and converted like a
            // page named by an a element; any other local file it names (an icon, a feed) is copied as
            // it is.
            const HtmlAttr* href = first({"href"});
            // This leaves the switch, not the loop, so the walk still goes on to the element's
            // children.
            if (!href || !href->hasValue || href->value.empty()) break;
            std::string ref;
            if (IsPageType(child) && PageReference(href->value, &ref)) AddLinkedHtml(ref, entry.m_LinkedHtml);
            else resource(href);
          }
          break;
        case TidyTag_OBJECT:
        case TidyTag_PARAM:
          resource(first({"data", "value"}));
          break;
        case TidyTag_EMBED:
        case TidyTag_SCRIPT:
        case TidyTag_AUDIO:
        case TidyTag_SOURCE:
        case TidyTag_VIDEO:
          resource(first({"src"}));
          break;
        default:
          if (NameEqualsNoCase(child->Name(), "svg")) {
            for (const HtmlNode* img = child->FirstChild(); img; img = img->Next()) {
              if (!img->IsElement() || !NameEqualsNoCase(img->Name(), "image")) continue;
              for (const HtmlAttr& a : img->Attrs()) {
                if (!NameEqualsNoCase(a.name, "xlink:href") && !NameEqualsNoCase(a.name, "src")) continue;
                if (a.hasValue && !a.value.empty()) {
                  const std::string ref = UrlDecode(a.value);
                  // No dot is asked for here, so an image reference without an extension is listed
                  // too.
                  if (ref.find("://") == std::string::npos) AddResource(ref, entry.m_Resources);
                }
                break;
              }
            }
          }
          break;
      }
      // Leaves before the recursive call, and so rightly before the decrement that belongs to it.
      if (child->Is(TidyTag_STYLE) || child->Is(TidyTag_TITLE)) continue;
    }
    CollectLinks(child, entry);
    --m_nDepth;
  }
}

// Writes the page and then copies the files it names. A failed write or folder creation ends the
// work with its code, while a reference that cannot be resolved or read is passed over with 0.
int32_t CHtmlBookCollector::WriteToTempDirectory(const HtmlFileEntry& entry, const std::string& text,
                                                 const std::string& workDir) {
  std::string folder = EnsureFolder(workDir);
  if (folder.empty()) return kErrMakeDirectory;
  if (!entry.m_strRelFolder.empty()) {
    std::string joined;
    if (!ConfinedJoin(workDir, entry.m_strRelFolder, &joined)) return kErrMakeDirectory;
    folder = EnsureFolder(joined);
    if (folder.empty()) return kErrMakeDirectory;
  }
  int32_t rc = WriteStringToFile(PathJoin(folder, entry.m_strName), text);
  if (rc != 0) return rc;

  auto copy = [&](const std::string& ref) -> int32_t {
    std::string rel, source, target;
    if (!ResolveInBook(entry.m_strRelFolder, ref, &rel)) return 0;
    // A page of the book is converted, never copied over as it is.
    if (rel == PathOf(entry) || IsListed(rel)) return 0;
    // Source and target share the same relative path, which is what keeps the references in the
    // written page valid.
    if (!ConfinedJoin(m_strBookFolder, rel, &source) || !ConfinedJoin(workDir, rel, &target)) return 0;
    const std::string bytes = ReadWholeFile(source);
    // A missing file and an empty one look alike here, and neither is copied.
    if (bytes.empty()) return 0;
    int32_t code = MakeDirectoryFromFileName(target, static_cast<int>(workDir.size()));
    if (code != 0) return code;
    return WriteStringToFile(target, bytes);
  };
  for (const std::string& ref : entry.m_Resources)
    if ((rc = copy(ref)) != 0) return rc;
  for (const std::string& ref : entry.m_Stylesheets)
    if ((rc = copy(ref)) != 0) return rc;
  return 0;
}

int32_t CHtmlBookCollector::CollectDocument(CMetaData& book, const std::string& relPath,
                                            const std::string& workDir, std::vector<std::string>* linked,
                                            bool* skipped) {
  *skipped = true;
  std::string source;
  // Up to the end of the parse *skipped stays true, so an early return tells the caller that
  // nothing was written, whatever the code. An unreadable or empty document returns 0 here.
  if (!ConfinedJoin(m_strBookFolder, relPath, &source)) return 0;
  std::string raw = ReadWholeFile(source);
  if (raw.empty()) return 0;
  std::string text;
  CharsetConv conv;
  int32_t rc = conv.ToUtf8(raw, text);
  if (rc != 0) return rc;
  raw.clear();
  m_Parse.m_strFileName = relPath;
  rc = m_Parse.Init(text, false, true);
  if (rc != 0) {
    m_Parse.ReleaseTidyDoc();
    return rc;
  }
  *skipped = false;
  HtmlDoc* doc = m_Parse.GetTidyDoc();

  m_nHeadingCount = 0;
  m_nDepth = 0;
  GetDosDateTime(&m_nDosDate, &m_nDosTime);
  std::string out;
  m_bPageAsTree = true;
  // Serializing comes first because it puts the heading ids into the tree that BuildToc gets
  // below.
  SerializeForWorkFolder(doc, doc->Root(), out);

  HtmlFileEntry entry;
  entry.m_strSourcePath = source;
  m_nDepth = 0;
  CollectLinks(doc->Root(), entry);

  // The document keeps its place in the book; references that leave the book are dropped.
  entry.m_strRelFolder = FolderOf(relPath);
  entry.m_strName = NameOf(relPath);
  auto keepInBook = [this, &entry, &relPath](std::vector<std::string>& refs) {
    std::vector<std::string> kept;
    std::string rel;
    for (const std::string& ref : refs) {
      // The reference is kept as written, not as the resolved path; WriteToTempDirectory resolves
      // it again with the same folder.
      if (ResolveInBook(entry.m_strRelFolder, ref, &rel)) kept.push_back(ref);
      else VEXON_LOG_WARN(m_pLogger, "Reference in %s left out, it leads outside the book: %s", relPath.c_str(), ref.c_str());
    }
    refs.swap(kept);
  };
  keepInBook(entry.m_Stylesheets);
  keepInBook(entry.m_Resources);
  entry.m_bProcessed = 1;

  m_Toc.ResetVisitCount(0);
  m_Toc.BuildToc(doc, doc->Root(), relPath, book);
  // The name is the page's path in the book, and the tree must still be alive, hence the place
  // before ReleaseTidyDoc.
  if (m_bPageAsTree) HandOnPage(PathOf(entry), out, doc);
  m_Parse.ReleaseTidyDoc();

  VEXON_LOG_INFO(m_pLogger, "CHtmlParse::GetHtmlList WriteToTempDirectory IN...");
  rc = WriteToTempDirectory(entry, out, workDir);
  if (rc != 0) return rc;
  VEXON_LOG_INFO(m_pLogger, "CHtmlParse::GetHtmlList WriteToTempDirectory OUT...");

  for (const std::string& link : entry.m_LinkedHtml) {
    std::string ref = link;
    // A leading "./" or a single "/" is taken off, so "/ch2.html" is looked up in the document's
    // own folder instead of being refused by ResolveInBook as absolute.
    if (StartsWith(ref, "./")) ref.erase(0, 2);
    else if (StartsWith(ref, "/")) ref.erase(0, 1);
    std::string rel;
    if (ResolveInBook(entry.m_strRelFolder, ref, &rel)) linked->push_back(rel);
    else VEXON_LOG_WARN(m_pLogger, "Link in %s left out, it leads outside the book: %s", relPath.c_str(), link.c_str());
  }
  // Added last, so a document whose files could not be written is not listed.
  m_FileList.push_back(std::move(entry));
  return 0;
}

int32_t CHtmlBookCollector::GetHtmlList(CMetaData& book, const std::string& htmlPath,
                                        const std::string& workDir) {
  const std::string path = ToForwardSlashes(htmlPath);
  const size_t slash = path.rfind('/');
  // The slash stays with the folder: "books/a/index.html" gives "books/a/" and "index.html". A
  // path ending in a slash has no name and collects nothing.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return 0;
  return GetHtmlListIn(book, folder, name, workDir);
}

int32_t CHtmlBookCollector::GetHtmlListIn(CMetaData& book, const std::string& bookFolder,
                                          const std::string& relPath, const std::string& workDir) {
  m_strBookFolder = ToForwardSlashes(bookFolder);
  std::string name;
  if (!ConfineRelative(relPath, &name)) {
    VEXON_LOG_WARN(m_pLogger, "Document left out, it leads outside the book: %s", relPath.c_str());
    return 0;
  }

  // Depth first, in link order, without recursion: a chain of next-page links can be long.
  std::vector<std::string> linked;
  bool skipped = false;
  int32_t rc = CollectDocument(book, name, workDir, &linked, &skipped);
  if (rc != 0) return rc;
  // Reversed so that the first link lies on top of the stack. If the start page links to A and B,
  // and A links to C, the order is start, A, C, B.
  std::vector<std::string> stack(linked.rbegin(), linked.rend());
  while (!stack.empty()) {
    const std::string rel = stack.back();
    stack.pop_back();
    // Tested when a path is taken off, not when it is put on, because a page can be stacked
    // several times before its first visit. This is also what ends the walk when pages link to
    // each other.
    if (IsListed(rel)) continue;
    // CollectDocument appends to the list, so the links of the previous page must go first.
    linked.clear();
    rc = CollectDocument(book, rel, workDir, &linked, &skipped);
    // A linked document that is missing, unreadable or cannot be parsed is left out; one that cannot
    // be written ends the job.
    if (skipped) {
      VEXON_LOG_WARN(m_pLogger, "Linked document %s skipped, it is missing or cannot be read", rel.c_str());
      continue;
    }
    if (rc != 0) {
      VEXON_LOG_ERROR(m_pLogger, "Linked document %s cannot be written", rel.c_str());
      return rc;
    }
    stack.insert(stack.end(), linked.rbegin(), linked.rend());
  }
  return 0;
}

// Uses an explicit stack in place of recursion. Each usable image overwrites out, so the last one
// in document order remains; the result is 0 in every case, and a null root leaves out untouched.
int32_t FindImageSource(const HtmlNode* root, std::string& out) {
  if (!root) return 0;
  // Pre-order walk with the bounds of the other walks: style and title contents are not entered,
  // descent stops at the depth limit.
  struct Frame { const HtmlNode* node; int depth; };
  std::vector<Frame> stack;
  std::vector<Frame> children;
  auto pushChildren = [&](const HtmlNode* node, int depth) {
    // The root has depth 0 and its children 1; a node at kMaxWalkDepth is still looked at but its
    // children are not.
    if (depth >= CHtmlParse::kMaxWalkDepth) return;
    children.clear();
    for (const HtmlNode* c = node->FirstChild(); c; c = c->Next())
      if (c->Type() != HtmlNodeType::DocType && c->Type() != HtmlNodeType::Comment)
        children.push_back({c, depth + 1});
    // Pushed in reverse so that the first child is taken off first, which keeps document order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  };
  pushChildren(root, 0);
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    if (f.node->Is(TidyTag_IMG)) {
      for (const HtmlAttr& a : f.node->Attrs()) {
        if (!NameEqualsNoCase(a.name, "src") && !NameEqualsNoCase(a.name, "xlink:href")) continue;
        if (a.hasValue) {
          const std::string ref = UrlDecode(a.value);
          if (IsLocal(ref) && ref.find('.') != std::string::npos) out = ref;
        }
        // The first attribute with either name decides, even when it has no usable value.
        break;
      }
    }
    if (!f.node->Is(TidyTag_STYLE) && !f.node->Is(TidyTag_TITLE)) pushChildren(f.node, f.depth);
  }
  return 0;
}

}  // namespace vexon
