// CEbookEpub, reading side: the archive unpacked into the work folder and the book model filled from
// the OPF (metadata, spine text files, manifest resources, guide and NCX table of contents).
#include <tinyxml.h>

#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "Core/Zip.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/EbookEpub.h"
#include "epub/Epub.h"
#include "epub/EpubBase.h"
#include "epub/EpubDrm.h"
#include "epub/EpubObfuscation.h"
#include "epub/EpubReadingOrder.h"
#include "epub/ParseOpf.h"
#include "html/EbookHtml.h"

namespace vexon {

namespace {

// The media types whose items become pages of the book, compared without regard to ASCII case.
// "application/octet-stream" is absent because it says nothing about the content: ListSpineFiles
// decides those items by their extension.
bool IsTextType(const std::string& type) {
  for (const char* t : {"application/xhtml+xml", "text/x-oeb1-document", "text/html", "application/xml"})
    if (EqualsNoCase(type, t)) return true;
  return false;
}

// Only these picture types get a page of their own when the spine names them. A spine item of
// another type, such as "image/webp", reaches the last line of ListSpineFiles' loop and is at most
// a resource.
bool IsSpineImageType(const std::string& type) {
  for (const char* t : {"image/jpeg", "image/png", "image/gif", "image/pjpg"})
    if (EqualsNoCase(type, t)) return true;
  return false;
}

bool IsSvgType(const std::string& type) { return EqualsNoCase(type, "image/svg+xml"); }

// Every leading "./" dropped.
std::string StripDotSlashes(std::string path) {
  while (path.compare(0, 2, "./") == 0) path.erase(0, 2);
  return path;
}

// A list path from an href: leading "./" and one leading '/' dropped, then URL-decoded.
std::string ListPath(const std::string& href) { return UrlDecode(StripLeadingDotSlash(StripDotSlashes(href))); }

// Makes the key for the case-blind sets. Only bytes from 'A' (65) to 'Z' (90) move, to 97 through
// 122, so the bytes of UTF-8 letters beyond ASCII stay as they are.
std::string LowerAsciiCopy(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// A list that takes each path once, ASCII case ignored; the paths already in it count.
class UniqueNoCaseList {
 public:
  // The list is held by reference, so it must outlive this object. The seen paths are taken from
  // it once, here: a path pushed straight onto the list afterwards is not recognised as a
  // duplicate.
  explicit UniqueNoCaseList(std::vector<std::string>& list) : m_List(list) {
    for (const std::string& p : m_List) m_Seen.insert(LowerAsciiCopy(p));
  }
  void Add(const std::string& path) {
    // insert reports false for a known path, so the first spelling wins: after "Images/A.png", a
    // later "images/a.png" is dropped. Empty paths are never listed.
    if (path.empty() || !m_Seen.insert(LowerAsciiCopy(path)).second) return;
    m_List.push_back(path);
  }

 private:
  std::vector<std::string>& m_List;
  std::unordered_set<std::string> m_Seen;
};

std::string HrefExtension(const std::string& href) {
  const size_t dot = href.rfind('.');
  return dot == std::string::npos ? std::string() : href.substr(dot + 1);
}

// The manifest's items by id (the first item of each id).
std::unordered_map<std::string, const TiXmlElement*> IndexManifest(const TiXmlElement* manifest) {
  std::unordered_map<std::string, const TiXmlElement*> items;
  for (const TiXmlElement* e = manifest->FirstChildElement(); e; e = e->NextSiblingElement()) {
    // emplace leaves an existing key alone, which is what makes the first item of an id win. The
    // keys keep their case, and the pointers refer into the parsed OPF, so the index is usable
    // only while that document stands unchanged.
    if (const char* itemId = XmlAttribute(e, "id")) items.emplace(itemId, e);
  }
  return items;
}

}  // namespace

bool CEbookEpub::IsOpfText(const std::string& text) {
  // A '<' followed by "?xml", or by "package" with an optional prefix of letters, digits and '-'
  // ending in ':'.
  for (size_t lt = text.find('<'); lt != std::string::npos; lt = text.find('<', lt + 1)) {
    if (text.compare(lt + 1, 4, "?xml") == 0) return true;
    size_t p = lt + 1;
    if (text.compare(p, 7, "package") == 0) return true;
    while (p < text.size() && (isalnum(static_cast<unsigned char>(text[p])) || text[p] == '-')) ++p;
    // For "<opf:package" with '<' at 0, the scan runs from 1 to the ':' at 4, and the name is
    // compared from 5.
    if (p < text.size() && text[p] == ':' && text.compare(p + 1, 7, "package") == 0) return true;
  }
  return false;
}

bool CEbookEpub::IsDuplicateIdref(const std::string& idref) { return SeenBefore(m_SeenIdrefs, idref); }

// Searches the list from the start on each call. ListSpineFiles applies the same rule through a
// hash set and fills the same kind of list, so a change to the comparison has to be made in both.
bool CEbookEpub::SeenBefore(std::vector<std::string>& seen, const std::string& idref) {
  for (const std::string& s : seen)
    if (EqualsNoCase(s, idref)) return true;
  seen.push_back(idref);
  return false;
}

// Runs before anything is read, since it empties the model and the OPF path. The spine lists are
// not reset here: ReadManifestAndSpine and ListSpineFiles clear those themselves on each pass.
void CEbookEpub::StartReading(CParseOpf& opf, CEpub& archive, const std::string& workFolder) {
  m_MetaData.m_pLogger = m_pLogger;
  m_MetaData.Reset();
  m_strOpfFile.clear();
  m_bRebased = m_bOpfInFolder = false;
  m_bPathsOpfRelative = true;
  opf.m_pLogger = m_pLogger;
  opf.m_pParse = m_pParse;
  archive.SetLogger(m_pLogger);
  archive.m_pParse = m_pParse;
  archive.m_strWorkDir = workFolder;
}

// "OEBPS/content.opf" gives the folder "OEBPS/". The closing slash is kept because other methods
// put a path behind the folder by plain concatenation. An OPF at the archive root changes nothing
// here, which leaves m_bOpfInFolder false. Must follow the call that fills m_strOpfFile and
// precede ReadManifestAndSpine.
void CEbookEpub::SetOpfFolderFromPath() {
  const size_t slash = m_strOpfFile.rfind('/');
  if (m_strOpfFile.empty() || slash == std::string::npos) return;
  m_MetaData.m_strOpfFolder = m_strOpfFile.substr(0, slash + 1);
  m_bOpfInFolder = true;
}

int32_t CEbookEpub::ParseOpfFile(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk,
                                 CEpub* archive) {
  const std::string opfEntry = archive ? archive->m_strOpfEntry : m_strOpfFile;
  return LoadOpfText(opf, std::move(text), items, fullWalk, archive, opfEntry, std::string());
}

int32_t CEbookEpub::LoadOpfText(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk, CZip* archive,
                                const std::string& opfEntry, const std::string& baseFolder) {
  // Only the first 300 bytes are searched, so a declaration or package tag that starts later does
  // not count.
  if (!IsOpfText(text.substr(0, 300))) return kErrOpfNotXml;
  StripNulBytes(text);
  StripInvalidUtf8(text);
  // Each repair turns one '<' into "&lt;": the loop ends within as many passes as the text has '<'.
  for (;;) {
    const int32_t rc = opf.LoadOpf(text, items, fullWalk, archive, opfEntry, baseFolder);
    // Success and every other error end the loop at once; this one code alone means that an
    // element broke the parse and a repair is worth trying.
    if (rc != kErrOpfFileContentExist) return rc;
    // The failed pass may already have collected items and walk state. Both are dropped so that
    // the next pass starts afresh and does not add to leftovers. The repair relies on m_strBadTag
    // still being set after ResetWalk.
    items.clear();
    opf.ResetWalk();
    const std::string tag = opf.m_strBadTag;
    if (tag.empty()) return kErrOpfFileContentExist;
    const size_t at = text.find("<" + tag);
    if (at == std::string::npos) return kErrOpfFileContentExist;
    // With the bad tag "foo", the first "<foo" becomes "&lt;foo" and reads as plain text. The
    // replacement holds no '<', so the same place cannot match again on a later pass.
    text.replace(at, 1, "&lt;");
  }
}

// Works in two passes: the manifest for resources outside the spine, then the spine in its own
// order. The manifest goes first because the spine pass needs to know whether it yielded any
// resource. Text paths are appended to book.m_HtmlList, which is not cleared here, while the
// idrefs, spine images and order start empty.
bool CEbookEpub::ListSpineFiles(const CParseOpf& opf, CMetaData& book, std::vector<std::string>& seenIdrefs,
                                std::vector<std::string>& spineImages, bool metadataOnly,
                                std::vector<SpineItem>* order) {
  spineImages.clear();
  seenIdrefs.clear();
  if (order) order->clear();
  bool dotDot = false;
  const std::string& ncx = book.m_strNcxPath;
  std::vector<std::string>& html = book.m_HtmlList;
  std::vector<std::string>& sources = book.m_SourceList;

  UniqueNoCaseList uniqueSources(sources);
  if (!metadataOnly) {
    // The spine's ids are gathered beforehand so that each manifest item can be tested with one
    // lookup. An item without an id counts as outside the spine.
    std::unordered_set<std::string> spineIds;
    for (const TiXmlElement* ref = opf.m_pSpine->FirstChildElement(); ref; ref = ref->NextSiblingElement()) {
      if (const char* idref = XmlAttribute(ref, "idref")) spineIds.insert(idref);
    }
    for (const TiXmlElement* item = opf.m_pManifest->FirstChildElement(); item;
         item = item->NextSiblingElement()) {
      const char* id = XmlAttribute(item, "id");
      const bool inSpine = id && spineIds.count(id) > 0;
      const char* href = XmlAttribute(item, "href");
      const char* type = XmlAttribute(item, "media-type");
      if (inSpine || !href || !type) continue;
      const std::string h = href;
      // Tested before the type filter, so a "../" on an item that is then skipped, such as the
      // NCX, still makes the caller rebase all the lists.
      if (h.compare(0, 3, "../") == 0) dotDot = true;
      if (IsTextType(type) || EqualsNoCase(type, "application/octet-stream") || EqualsNoCase(h, ncx)) continue;
      uniqueSources.Add(ListPath(h));
    }
  }
  // Must be taken before the spine pass, which adds to the same list: asked later, the answer
  // would change with the first picture added.
  const bool noManifestResources = sources.empty();

  const std::unordered_map<std::string, const TiXmlElement*> manifest = IndexManifest(opf.m_pManifest);
  std::unordered_set<std::string> seenNoCase;
  for (const std::string& seen : seenIdrefs) seenNoCase.insert(LowerAsciiCopy(seen));
  int32_t taken = 0;
  for (const TiXmlElement* ref = opf.m_pSpine->FirstChildElement(); ref; ref = ref->NextSiblingElement()) {
    // The metadata commands need only a sample of a long book. With 200 text files taken the loop
    // still goes on, with 201 it stops; pictures and SVG documents do not count towards the limit.
    if (metadataOnly && taken > 200) break;
    const char* idref = XmlAttribute(ref, "idref");
    if (!idref) continue;
    // Each idref once, ASCII case ignored (as SeenBefore counts them).
    if (!seenNoCase.insert(LowerAsciiCopy(idref)).second) continue;
    // Remembered even when the manifest has no such item, so a repeated dangling idref is also
    // skipped.
    seenIdrefs.push_back(idref);
    const auto found = manifest.find(idref);
    if (found == manifest.end()) continue;
    const TiXmlElement* item = found->second;
    const char* href = XmlAttribute(item, "href");
    const char* type = XmlAttribute(item, "media-type");
    if (!href || !type) continue;
    const std::string h = href;
    if (h.compare(0, 3, "../") == 0) dotDot = true;
    auto takeText = [&]() {
      if (metadataOnly && taken >= 201) return;
      html.push_back(ListPath(h));
      if (order) order->push_back({SpineItem::kText, html.back()});
      ++taken;
    };
    if (IsTextType(type)) {
      takeText();
      continue;
    }
    if (EqualsNoCase(type, "application/octet-stream")) {
      const std::string ext = HrefExtension(h);
      // "htm", "html" and "xhtml" all contain "htm", so one search covers them. Anything else but
      // "xml" is kept as a resource and gets no page.
      if (ext.find("htm") != std::string::npos || EqualsNoCase(ext, "xml")) {
        takeText();
      } else {
        uniqueSources.Add(ListPath(h));
      }
      continue;
    }
    if (IsSvgType(type)) {
      // Shown by a page of its own, which holds the drawing itself.
      if (order) order->push_back({SpineItem::kSvg, ListPath(h)});
      continue;
    }
    if (IsSpineImageType(type)) {
      spineImages.push_back(ListPath(h));
      if (order) order->push_back({SpineItem::kPicture, spineImages.back()});
      // The picture's page shows it: the picture travels with the book whatever else the manifest holds.
      uniqueSources.Add(ListPath(h));
      continue;
    }
    // Other spine items, such as audio, were passed over by the manifest pass because they are in
    // the spine. They are added only when that pass left no resources at all.
    if (noManifestResources && !EqualsNoCase(h, ncx)) uniqueSources.Add(ListPath(h));
  }
  return dotDot;
}

int32_t CEbookEpub::ReadManifestAndSpine(CParseOpf& opf, const std::string& workFolder, bool metadataOnly,
                                         CZip* archive) {
  if (!opf.m_pManifest || !opf.m_pSpine || !opf.m_pSpine->FirstChild()) return kErrLoadOpf;
  const bool dotDot = ListSpineFiles(opf, m_MetaData, m_SeenIdrefs, m_SpineImages, metadataOnly, &m_SpineOrder);
  m_SpineImageEntries.clear();
  // Archive names are built from the paths as the OPF gives them, before the lists are rebased;
  // m_SpineImages itself stays relative to the OPF folder.
  for (const std::string& image : m_SpineImages) m_SpineImageEntries.push_back(m_MetaData.m_strOpfFolder + image);
  // The DRM check reads the text files and SVG documents as the package names them.
  m_SpineMarkup.clear();
  m_SpinePages.clear();
  bool pages = false;
  for (const SpineItem& item : m_SpineOrder) {
    if (item.kind != SpineItem::kPicture) m_SpineMarkup.push_back(item.path);
    pages = pages || item.kind != SpineItem::kText;
  }
  if (m_SpineMarkup.empty() && m_SpineImages.empty()) return kErrHtmlListEmpty;

  // Pictures and SVG documents of the spine become pages in their places; the metadata commands
  // make none.
  if (!metadataOnly && pages) {
    const int32_t rc = MakeSpinePages(workFolder, archive);
    if (rc != kResultOk) return rc;
  }
  // The order matters. MakeSpinePages rebuilds the text list with paths relative to the OPF, so it
  // runs before the rebasing, which converts those paths together with the page pairs. Confinement
  // comes last because it picks its base from the flags that the rebasing sets.
  RebaseFileLists(dotDot);
  ConfineFileLists();
  return kResultOk;
}

// Uses a model of its own because m_MetaData.m_HtmlList may by now hold rebased paths and
// generated pages, which the archive does not have. m_SpineMarkup keeps the original names, so
// ReadManifestAndSpine must have run first.
int32_t CEbookEpub::CheckSpineDRM(CZip& archive) {
  CMetaData probe;
  probe.m_strOpfFolder = m_MetaData.m_strOpfFolder;
  probe.m_HtmlList = m_SpineMarkup;
  return CheckDRM(archive, probe, m_SpineImageEntries, true, m_bOpfInFolder);
}

// A single "../" href moves both lists onto the archive root, so that one base holds for all paths
// and not a mixture. The page pairs move along, since PointHrefsAtPages compares them with
// contents hrefs.
void CEbookEpub::RebaseFileLists(bool dotDot) {
  if (!dotDot) return;
  m_bRebased = true;
  m_bPathsOpfRelative = false;
  for (std::vector<std::string>* list : {&m_MetaData.m_HtmlList, &m_MetaData.m_SourceList}) {
    for (std::string& path : *list) path = RebasedPath(path);
  }
  for (auto& page : m_SpinePages) page = {RebasedPath(page.first), RebasedPath(page.second)};
}

// With the OPF in "OEBPS/", "../Text/a.xhtml" becomes "Text/a.xhtml", while "b.xhtml" becomes
// "OEBPS/b.xhtml". One "../" is taken off; whatever remains is left for ConfineFileLists to judge.
std::string CEbookEpub::RebasedPath(std::string path) const {
  path = StripDotSlashes(path);
  if (path.compare(0, 3, "../") == 0) return path.substr(3);
  return m_MetaData.m_strOpfFolder.empty() ? path : PathJoin(m_MetaData.m_strOpfFolder, path);
}

void CEbookEpub::PointHrefsAtPages() {
  if (m_SpinePages.empty()) return;
  const std::unordered_map<std::string, std::string> pageOf(m_SpinePages.begin(), m_SpinePages.end());
  for (TocEntry& entry : m_MetaData.m_NvPointList) {
    std::string& href = entry.m_strHref;
    // The file part is looked up without its fragment, which is put back afterwards: "p1.jpg#a"
    // becomes "p1.jpg.html#a". Without a '#', substr takes the whole href.
    const size_t hash = href.find('#');
    const auto page = pageOf.find(href.substr(0, hash));
    if (page != pageOf.end()) href = page->second + (hash == std::string::npos ? std::string() : href.substr(hash));
  }
}

void CEbookEpub::ConfineFileLists() {
  // Rebased paths already start at the archive root, so they are judged as they stand; otherwise
  // the OPF folder goes in front for the check.
  const std::string base = (m_bPathsOpfRelative && m_bOpfInFolder) ? m_MetaData.m_strOpfFolder : std::string();
  for (std::vector<std::string>* list : {&m_MetaData.m_HtmlList, &m_MetaData.m_SourceList}) {
    std::vector<std::string> kept;
    kept.reserve(list->size());
    for (std::string& path : *list) {
      std::string confined;
      // ReadWholeFile tries a URL-decoded form of a path it cannot find: both forms must stay inside.
      if (ConfineRelative(base + path, &confined) && ConfineRelative(UrlDecode(base + path), &confined)) {
        // The path is kept in its original form. The confined form serves only for the verdict.
        kept.push_back(std::move(path));
      } else {
        VEXON_LOG_WARN(m_pLogger, "skipped \"%s\": its path leaves the work folder", path.c_str());
        PrintLine("Skipped (outside the book): " + path);
      }
    }
    list->swap(kept);
  }
}

int32_t CEbookEpub::MakeSpinePages(const std::string& workFolder, CZip* archive) {
  std::string folder = PathJoin(workFolder, m_MetaData.m_strOpfFolder);
  if (!folder.empty() && IsPathSeparator(folder.back())) folder.pop_back();
  std::vector<std::string> list;
  m_SpinePages.clear();
  CEbookHtml writer;
  for (const SpineItem& item : m_SpineOrder) {
    if (item.kind == SpineItem::kText) {
      list.push_back(item.path);
      continue;
    }
    if (item.kind == SpineItem::kPicture) {
      std::vector<std::string> page;
      // The page goes into the OPF folder, whatever folder the picture is in, because it names the
      // picture by its OPF-relative path: "images/p1.jpg" gets "p1.jpg.html". A failed write ends
      // the conversion, whereas an unreadable SVG document below only loses its page.
      const int32_t rc = WriteImagePages({item.path}, folder, &page);
      if (rc != kResultOk) return rc;
      list.push_back(page.front());
      m_SpinePages.emplace_back(item.path, page.front());
      continue;
    }
    // An SVG document: its page lies beside it, so that the drawing's own references still hold.
    std::string svg;
    // Read from the archive, not the work folder, because Convert_Input unpacks the book only
    // after this step.
    const std::string entry = NormalizePath(m_MetaData.m_strOpfFolder + item.path);
    if (!archive || archive->GetFileBuffer(entry, svg) != kResultOk || svg.empty()) {
      VEXON_LOG_WARN(m_pLogger, "SVG page \"%s\" left out: it cannot be read", item.path.c_str());
      continue;
    }
    const std::string text = MakeSvgPageText(svg, item.path);
    if (text.empty()) {
      VEXON_LOG_WARN(m_pLogger, "SVG page \"%s\" left out: it holds no drawing", item.path.c_str());
      continue;
    }
    // Both names mean one file: with the OPF in "OEBPS/", "art/map.svg" is written as
    // "OEBPS/art/map.svg.html" below the work folder and listed as "art/map.svg.html" relative to
    // the OPF.
    const int32_t rc = writer.WriteToFolder(workFolder, entry + ".html", text);
    if (rc != kResultOk) return rc;
    list.push_back(item.path + ".html");
    m_SpinePages.emplace_back(item.path, list.back());
  }
  m_MetaData.m_HtmlList = list;
  return kResultOk;
}

std::string CEbookEpub::MakeSvgPageText(const std::string& svgDocument, const std::string& href) {
  // The page built below declares itself as UTF-8, so a UTF-16 drawing has to be converted before
  // it is copied in.
  const std::string svg = Utf16ToUtf8(svgDocument);
  // The root element starts at the first '<' that opens no declaration, instruction or comment.
  size_t at = 0;
  for (;;) {
    at = svg.find('<', at);
    if (at == std::string::npos) return std::string();
    size_t end = std::string::npos;
    // Comments are tested before "<!", which would match them too and end at the first '>', even
    // one inside the comment text.
    if (svg.compare(at, 4, "<!--") == 0) {
      end = svg.find("-->", at + 4);
      if (end != std::string::npos) end += 3;
    } else if (svg.compare(at, 2, "<?") == 0) {
      end = svg.find("?>", at + 2);
      if (end != std::string::npos) end += 2;
    } else if (svg.compare(at, 2, "<!") == 0) {
      // A document type, with its internal subset in brackets.
      size_t p = at + 2;
      // In "<!DOCTYPE svg [<!ENTITY a \"b\">]>" the first '>' lies within the brackets and is
      // passed over; the one after ']' ends the declaration.
      int brackets = 0;
      for (; p < svg.size(); ++p) {
        if (svg[p] == '[') ++brackets;
        if (svg[p] == ']' && brackets > 0) --brackets;
        if (svg[p] == '>' && brackets == 0) break;
      }
      end = p < svg.size() ? p + 1 : std::string::npos;
    } else {
      break;
    }
    // An unterminated comment, instruction or document type leaves no root to find, and
    // MakeSpinePages then leaves the document out.
    if (end == std::string::npos) return std::string();
    at = end;
  }
  const size_t slash = href.rfind('/');
  std::string title = slash == std::string::npos ? href : href.substr(slash + 1);
  const size_t dot = title.rfind('.');
  // "map.v2.svg" gives the title "map.v2". A name whose only dot comes first, such as ".svg", is
  // kept whole so that the title is not empty.
  if (dot != std::string::npos && dot > 0) title.erase(dot);
  std::string t = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  t += "<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n\t<title>" + XmlEscapeAll(title) +
       "</title>\r\n</head>\r\n<body>\r\n\t<div style=\"text-align:center\">\r\n";
  // Copying starts at the root element, which leaves out the drawing's own XML declaration: XML
  // allows one only at the very start of a document.
  t.append(svg, at, std::string::npos);
  t += "\r\n\t</div>\r\n</body>\r\n</html>";
  return t;
}

int32_t CEbookEpub::WriteImagePages(const std::vector<std::string>& images, const std::string& folder,
                                    std::vector<std::string>* pages) {
  pages->clear();
  CEbookHtml writer;
  for (const std::string& href : images) {
    const std::string slashed = ToForwardSlashes(href);
    const size_t slash = slashed.rfind('/');
    const std::string page = (slash == std::string::npos ? slashed : slashed.substr(slash + 1)) + ".html";
    const int32_t rc = writer.WriteToFolder(folder, page, CEpubBase::MakeCoverPageText(href));
    if (rc != kResultOk) return rc;
    pages->push_back(page);
  }
  return kResultOk;
}

int32_t CEbookEpub::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  PrintLine("Converting Input To Epub");
  VEXON_LOG_INFO(m_pLogger, "epub::Convert_Input test IN...");
  CParseOpf opf;
  CEpub archive;
  StartReading(opf, archive, params.m_strTempDir);

  std::string text;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::GetOpfXml IN...");
  int32_t rc = archive.GetOpfXml(bookPath, text, m_strOpfFile);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::GetOpfXml OUT...");
  if (rc != kResultOk) {
    VEXON_LOG_INFO(m_pLogger, "epub::Convert_Input test OUT...");
    return rc;
  }
  m_MetaData.m_strOpfPath = archive.m_strOpfEntry;
  SetOpfFolderFromPath();

  PrintLine("Get MetaData");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpf IN...");
  rc = ParseOpfFile(opf, text, m_MetaData.m_Items, true, &archive);
  if (rc != kResultOk) return rc;
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::ParseOpf OUT...");
  // Set before the manifest is listed, because ListSpineFiles compares hrefs with this path to
  // keep the NCX out of the resources.
  m_MetaData.m_strNcxPath = opf.m_strNcxHref;

  rc = ReadManifestAndSpine(opf, params.m_strTempDir, false, &archive);
  if (rc != kResultOk) return rc;
  ReadSpineReadingOrder(opf, m_MetaData, m_bRebased);

  PrintLine("Check Book DRM");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::CheckDRM IN...");
  // Checked before UnCompress, so a book that fails the check is not unpacked.
  rc = CheckSpineDRM(archive);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::CheckDRM OUT...");
  if (rc != kResultOk) return rc;

  // These flags are final only after ReadManifestAndSpine, which may have rebased the lists. The
  // parser must learn of it before the guide and contents are read, so that their hrefs take the
  // same form as the lists.
  m_MetaData.m_bOpfRelative = m_bPathsOpfRelative;
  m_MetaData.m_bHasOpfFolder = m_bOpfInFolder;
  opf.SetRebaseHrefs(m_bRebased);

  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::getGuideList IN...");
  (void)opf.getGuideList(&m_MetaData);
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::getGuideList OUT...");

  PrintLine("UnCompress File");
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::UnCompress IN...");
  rc = archive.UnCompress();
  VEXON_LOG_INFO(m_pLogger, "CEbookEpub::UnCompress OUT...");
  // Fonts obfuscated for this package alone become plain fonts that any output can carry.
  if (rc == kResultOk) rc = RemoveBookFontObfuscation(archive, opf, params.m_strTempDir, m_pLogger);
  // After a failed unpacking or font step the contents are not read, and that step's code is
  // returned.
  if (rc == kResultOk) {
    VEXON_LOG_INFO(m_pLogger, "CEbookEpub::getNvPointList IN...");
    opf.getNvPointList(archive.m_strOpfEntry, &m_MetaData, params.m_strTempDir);
    // Contents entries that name a picture or SVG document of the spine lead to the page showing it.
    PointHrefsAtPages();
    VEXON_LOG_INFO(m_pLogger, "CEbookEpub::getNvPointList OUT...");
  }
  VEXON_LOG_INFO(m_pLogger, "epub::Convert_Input test OUT...");
  return rc;
}

}  // namespace vexon
