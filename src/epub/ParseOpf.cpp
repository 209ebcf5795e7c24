/*
 * Loads an OPF package document into an XML tree, gathers its metadata and landmarks in one walk,
 * and later edits and prints that same tree. LoadOpf parses and starts WalkChildren, which passes
 * metadata elements to MetadataStep and manifest items to ManifestItemStep. The element pointers
 * kept from the walk point into m_pDoc, and the editing methods insert and remove elements through
 * them. Metadata is rewritten either wholesale, with ClearMetadata before WriteItems, or in place
 * by WriteChangedItemsEpub3. PrintOpf turns the result back into text.
 */
#include "epub/ParseOpf.h"

#include <tinyxml.h>

#include <cctype>
#include <cstring>
#include <utility>
#include <fstream>
#include <iterator>
#include <new>

#include "Core/CharsetConv.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/Zip.h"
#include "ebook/HtmlParse/HtmlBookCollector.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/Xml/XmlNoCase.h"

namespace vexon {

namespace {

std::string Lower(std::string s) {
  StrToLower(s);
  return s;
}

// The media type of a cover image by its extension; JPEG for anything else.
const char* ImageMediaType(const std::string& href) {
  const std::string ext = Lower(ExtensionOf(href));
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  return "image/jpeg";
}

// The slash stays on the result, so a relative name can simply be appended: "OPS/content.opf"
// gives "OPS/", and a path without a folder gives an empty string.
std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

// An empty result stands for a name that leaves the folder, a file that does not open and an empty
// file alike; callers cannot tell them apart.
std::string ReadConfinedFile(const std::string& folder, const std::string& name) {
  std::string path;
  if (!ConfinedJoin(folder, name, &path)) return std::string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

CParseOpf::CParseOpf()
    : m_DcElements{"title",    "creator",   "date",        "subject",     "language", "coverage",
                   "rights",   "publisher", "identifier",  "description", "format",   "contributor",
                   "relation", "type",      "source",      "meta"} {}

// The tree is the only thing owned here. The other element pointers refer to nodes inside it and
// go with it.
CParseOpf::~CParseOpf() { delete m_pDoc; }

// LoadOpf does not call this itself. An object that loads a second document needs it first, or the
// prefixes, cover id, NCX reference and item count of the earlier walk carry over. The tree,
// m_strUidId and m_strVersion are left alone because LoadOpf replaces them.
void CParseOpf::ResetWalk() {
  m_pMetadata = m_pManifest = m_pFirstItem = m_pLastItem = m_pSpine = m_pFirstItemref = m_pGuide =
      nullptr;
  m_bPackagePrefixed = false;
  m_strNcxHref.clear();
  m_strCoverId.clear();
  m_strDcPrefix.clear();
  m_strPackagePrefix.clear();
  m_bCoverItemFound = false;
  m_bCoverMetaPending = false;
  m_bRebaseHrefs = false;
  m_bMapNcxHrefs = false;
  // A repair pass walks the manifest again: its items are counted afresh.
  m_nItemCount = 0;
}

int32_t CParseOpf::LoadOpf(std::string text, MetaItems& items, bool fullWalk, CZip* archive,
                           const std::string& opfEntry, const std::string& baseFolder) {
  // Deleting the old tree makes every element pointer taken from it invalid.
  delete m_pDoc;
  m_pDoc = new (std::nothrow) TiXmlDocument();
  if (!m_pDoc) return kErrOpfDocumentInit;
  // Character references stay literal in the values read.
  ReplaceAll(text, "&#", "&amp;#");
  (void)ParseXmlNoCase(m_pDoc, std::move(text), opfEntry, m_pLogger, m_pParse);  // a parse error is walked as far as the tree goes
  TiXmlElement* root = m_pDoc->RootElement();
  if (!root) return kErrOpfDocumentEmpty;
  m_strUidId = XmlAttributeText(root, "unique-identifier");
  m_strVersion = XmlAttributeText(root, "version");
  // Called for its side effect: a root named "opf:package" records "opf:" as the package prefix,
  // which new meta, item and itemref elements are then given.
  StripPrefix(root->Value());
  WalkContext ctx{&items, fullWalk, archive, opfEntry, baseFolder};
  const int32_t rc = WalkChildren(root, ctx, false, false, 1);
  // This waits for the end of the walk, so a cover meta wins over the property even when it stands
  // after the manifest.
  if (rc == 0) TakePropertyCover(items);
  return rc;
}

bool CParseOpf::HasProperty(const TiXmlElement* item, const char* property) {
  const std::string properties = XmlAttributeText(item, "properties");
  const size_t length = std::strlen(property);
  // The search goes on after a hit that is only part of a word. In "cover-image-x cover-image" the
  // hit at 0 fails because '-' follows it, and the one at 14 ends the text and counts.
  for (size_t p = properties.find(property); p != std::string::npos; p = properties.find(property, p + 1)) {
    const bool startsWord = p == 0 || std::isspace(static_cast<unsigned char>(properties[p - 1]));
    const size_t end = p + length;
    const bool endsWord = end == properties.size() || std::isspace(static_cast<unsigned char>(properties[end]));
    if (startsWord && endsWord) return true;
  }
  return false;
}

void CParseOpf::TakePropertyCover(MetaItems& items) {
  // A cover meta, resolved or not, keeps its reading; the property names the cover only without one.
  if (items.count("coverimage") || !m_pManifest) return;
  for (const TiXmlElement* e = m_pManifest->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const std::string href = XmlAttributeText(e, "href");
    const std::string id = XmlAttributeText(e, "id");
    if (href.empty() || id.empty() || !HasProperty(e, "cover-image")) continue;
    items["coverimage"] = {href};
    // A rewritten package names the cover by this item's id in its cover meta.
    m_strCoverId = id;
    m_bCoverItemFound = true;
    return;
  }
}

// Besides cutting at the first colon, this records prefixes: the Dublin Core prefix follows the
// latest such element seen, while the package prefix is kept from the first package element.
// "dc:title" returns "title" and stores "dc:".
std::string CParseOpf::StripPrefix(const std::string& name) {
  size_t colon = name.find(':');
  if (colon == std::string::npos) return name;
  std::string prefix = name.substr(0, colon + 1);
  std::string local = name.substr(colon + 1);
  if (IsDcElement(local)) {
    // The element table also holds "meta", which belongs to the package. Without this test
    // "opf:meta" would make "opf:" the Dublin Core prefix.
    if (!EqualsNoCase(local, "meta")) m_strDcPrefix = prefix;
  } else if (EqualsNoCase(local, "package") && m_strPackagePrefix.empty()) {
    m_strPackagePrefix = prefix;
  }
  return local;
}

int32_t CParseOpf::WalkChildren(TiXmlElement* parent, WalkContext& ctx, bool inManifest,
                                bool inSpine, int depth) {
  // Bounds the recursion on deeply nested input. Elements below the limit are ignored without an
  // error.
  if (depth > kXmlMaxDepth) return 0;
  for (TiXmlElement* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) {
    std::string local = StripPrefix(e->Value());
    int32_t rc = 0;
    if (EqualsNoCase(local, "metadata")) {
      m_bPackagePrefixed = !m_strPackagePrefix.empty();
      m_pMetadata = e;
      rc = WalkChildren(e, ctx, false, false, depth + 1);
    } else if (EqualsNoCase(local, "manifest")) {
      m_pManifest = e;
      rc = WalkChildren(e, ctx, true, false, depth + 1);
    } else if (EqualsNoCase(local, "spine")) {
      m_pSpine = e;
      if (TiXmlElement* first = e->FirstChildElement()) m_pFirstItemref = first;
      rc = WalkChildren(e, ctx, false, true, depth + 1);
    } else if (EqualsNoCase(local, "guide")) {
      m_pGuide = e;
    } else if (IsDcElement(local)) {
      // MetadataStep refuses only a meta element that names no cover; the continue then also skips
      // the nesting check below.
      if (!MetadataStep(e, local, *ctx.items)) continue;
    } else if (inManifest) {
      rc = ManifestItemStep(e, ctx);
      // The 1 is turned into 0 here so that the parent's loop goes on to the manifest's siblings,
      // the spine among them.
      if (rc == 1) return 0;  // the rest of the manifest is not looked at
    } else if (inSpine) {
      // itemrefs are read by the format classes
    } else {
      rc = WalkChildren(e, ctx, false, false, depth + 1);
    }
    if (rc != 0) return rc;
    // An element left unclosed can take in those that follow it and so end up as the last sibling,
    // which is where this looks. A last dc:title holding a dc:creator stops the walk with
    // "dc:creator" in m_strBadTag.
    if (!e->NextSiblingElement()) {
      if (const TiXmlElement* x = e->FirstChildElement()) {
        std::string name = e->Value();
        size_t colon = name.rfind(':');
        if (colon != std::string::npos) name = name.substr(colon + 1);
        if (IsDcElement(name)) {
          m_strBadTag = x->Value();
          return kErrOpfFileContentExist;
        }
      }
    }
  }
  return 0;
}

bool CParseOpf::MetadataStep(TiXmlElement* e, const std::string& local, MetaItems& items) {
  std::string key = local;
  std::string value;
  const char* text = e->GetText();
  if (text && EqualsNoCase(local, "meta")) {
    // A meta element with text (a property of a newer package, refining another element) is no
    // item: stored under "meta" it would be written back as a cover meta naming no item.
    return true;
  }
  if (text && local == "title" && items.find(key) == items.end()) {
    // The book's title is its main title: an EPUB 3 package may name a subtitle (or a short,
    // collection or edition title) first.
    value = MainTitle(e);
  } else if (text) {
    value = text;
  } else if (EqualsNoCase(local, "meta")) {
    value = GetMetaCoverId(e);
    key = "coverimage";
    if (value.empty()) return false;
    // Keeps ManifestItemStep looking past its item limit until the item this meta names has turned
    // up.
    m_bCoverMetaPending = true;
  }
  bool dateOrId = EqualsNoCase(local, "date") || EqualsNoCase(local, "identifier");
  if (local == "creator" && !IsAuthor(e)) {
    // An illustrator, editor or translator named as a creator is a contributor, no author.
    items["contributor"].push_back(value);
    return true;
  }
  auto it = items.find(key);
  // This branch takes the first value of a key. Date and identifier keys get their qualifier
  // before being stored, and a contributor written by the producer is left out of the items.
  if (it == items.end()) {
    if (dateOrId) QualifyKey(key, e);
    if (!IsStampContributor(local, e)) items[key] = {value};
    return true;
  }
  // From here the key already has a value. Creators add up in document order, dates and
  // identifiers are handled below, and for other keys the first value stands.
  if (local == "creator") {
    it->second.push_back(value);
  } else if (dateOrId) {
    QualifyKey(key, e);
    auto q = items.find(key);
    if (q == items.end()) {
      items[key] = {value};
    } else {
      // The newest value goes to the front: identifiers A and then B, neither with a scheme, are
      // stored as B, A.
      q->second.insert(q->second.begin(), value);
    }
  }
  return true;
}

// Appends '_' and a qualifier that SplitKey can cut off again, taken from the first attribute that
// fits. A date with opf:event "publication" becomes "date_publication"; an identifier with
// opf:scheme "isbn" becomes "identifier_ISBN". An empty event ends the search and leaves the key
// as it was.
void CParseOpf::QualifyKey(std::string& key, TiXmlElement* e) {
  for (TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    std::string name = a->Name();
    if (EqualsNoCase(name, "opf:event")) {
      if (a->Value() && *a->Value()) key += std::string("_") + a->Value();
      return;
    }
    size_t colon = name.rfind(':');
    if (colon == std::string::npos) continue;
    std::string rest = name.substr(colon + 1);
    size_t s = rest.find("scheme");
    if (s != std::string::npos) rest = rest.substr(s);
    if (EqualsNoCase(rest, "scheme")) {
      std::string v = a->Value() ? a->Value() : "";
      StrToUpper(v);
      // The upper-case scheme is also written into the tree, so an element that is kept prints
      // with it.
      a->SetValue(v.c_str());
      key += "_" + v;
      return;
    }
  }
}

namespace {

// Unlike CParseOpf::StripPrefix this cuts at the last colon and records no prefix, so it can be
// used on any name without changing the object.
std::string LocalName(const std::string& name) {
  const size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// These are the file-as texts that StampFileAs and AddOpfElements write. A new kind has to be
// added in all three places, or a contributor written once would be read back as an ordinary one.
bool IsStampName(const std::string& fileAs) {
  for (const char* stamp : {"CompanyName", "PersonalName", "SiteURL", "Vexon"}) {
    if (EqualsNoCase(fileAs, stamp)) return true;
  }
  return false;
}

// The file-as text that marks the producer's contributor of a "contributor_Vexon..." qualifier.
std::string StampFileAs(const std::string& qualifier) {
  if (qualifier == "VexonPersonalName") return "PersonalName";
  if (qualifier == "VexonCompanyName") return "CompanyName";
  if (qualifier == "VexonSiteURL") return "SiteURL";
  if (qualifier == "VexonProducerName") return "Vexon";
  return qualifier;
}

}  // namespace

std::string CParseOpf::RefiningMeta(const TiXmlElement* e, const char* property) {
  // A refining meta points at an id, so an element without one cannot have any.
  const std::string id = XmlAttributeText(e, "id");
  if (id.empty()) return std::string();
  int looked = 0;
  // Only later siblings are searched, and at most 256 of any kind. MainTitle calls this for up to
  // 256 elements, so the bound keeps the work on a huge metadata block at 65536 steps or fewer.
  for (const TiXmlElement* m = e->NextSiblingElement(); m && looked < 256; m = m->NextSiblingElement(), ++looked) {
    if (!EqualsNoCase(LocalName(m->Value()), "meta")) continue;
    if (XmlAttributeText(m, "refines") == "#" + id && XmlAttributeText(m, "property") == property && m->GetText())
      return m->GetText();
  }
  return std::string();
}

bool CParseOpf::IsAuthor(const TiXmlElement* e) {
  // EPUB 2 names a creator's role by its opf:role attribute, EPUB 3 by a refining meta; a creator
  // without a role is an author.
  std::string role;
  for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
    if (EqualsNoCase(LocalName(a->Name()), "role") && a->Value()) role = a->Value();
  // The attribute is preferred; the refining meta is asked only when no role attribute gave a
  // text.
  if (role.empty()) role = RefiningMeta(e, "role");
  const size_t first = role.find_first_not_of(" \t\r\n");
  const size_t last = role.find_last_not_of(" \t\r\n");
  // A blank role counts as none. The npos test has to come first, since substr would throw on that
  // position. " AUT " is trimmed to "AUT" and matches, while "ill" makes the creator a
  // contributor.
  return first == std::string::npos || EqualsNoCase(role.substr(first, last - first + 1), "aut");
}

std::string CParseOpf::MainTitle(const TiXmlElement* e) {
  // Among this title and the titles after it (a bounded look-ahead): the first refined as the main
  // title, else the first without a type of its own, else this one.
  const TiXmlElement* untyped = nullptr;
  int looked = 0;
  for (const TiXmlElement* t = e; t && looked < 256; t = t->NextSiblingElement(), ++looked) {
    if (LocalName(t->Value()) != "title" || !t->GetText()) continue;
    const std::string type = RefiningMeta(t, "title-type");
    if (EqualsNoCase(type, "main")) return t->GetText();
    // Only the first title without a type is remembered. With a subtitle first, then a plain title
    // and no main one, the plain title is returned.
    if (type.empty() && !untyped) untyped = t;
  }
  // The caller must pass an element with text, as MetadataStep does, because the fallback builds a
  // string from it directly.
  return untyped ? untyped->GetText() : e->GetText();
}

// Used in both directions: reading leaves such contributors out of the items, and
// WriteChangedItemsEpub3 keeps them in place when ordinary contributors change.
bool CParseOpf::IsStampContributor(const std::string& local, const TiXmlElement* e) {
  if (!EqualsNoCase(local, "contributor")) return false;
  // EPUB 2 names the producer's contributors by their opf:file-as attribute, EPUB 3 by a refining meta.
  const char* fileAs = XmlAttribute(e, "opf:file-as");
  return IsStampName(fileAs ? fileAs : RefiningMeta(e, "file-as"));
}

std::string CParseOpf::GetMetaCoverId(const TiXmlElement* e) {
  // Just the first two attributes are examined, in either order. A meta with name "cover" and
  // content "img1" gives "img1"; one with fewer than two attributes or another name gives an empty
  // string.
  const TiXmlAttribute* a1 = e->FirstAttribute();
  if (!a1) return std::string();
  const TiXmlAttribute* a2 = a1->Next();
  if (!a2) return std::string();
  std::string result;
  if (EqualsNoCase(a1->Name(), "name") && EqualsNoCase(a1->Value(), "cover") &&
      EqualsNoCase(a2->Name(), "content")) {
    result = a2->Value();
  } else if (EqualsNoCase(a1->Name(), "content") && EqualsNoCase(a2->Name(), "name") &&
             EqualsNoCase(a2->Value(), "cover")) {
    result = a1->Value();
  }
  // The first cover id stays, in step with the items, where a later "coverimage" does not replace
  // the first.
  if (!result.empty() && m_strCoverId.empty()) m_strCoverId = result;
  return result;
}

std::string CParseOpf::GetManifestHref(const TiXmlElement* item, const std::string& coverId) {
  const char* href = XmlAttribute(item, "href");
  const char* id = XmlAttribute(item, "id");
  if (!href || !id || coverId.empty()) return std::string();
  // The cover meta may hold the item's href in place of its id, so both are compared.
  if (EqualsNoCase(coverId.c_str(), id) || EqualsNoCase(coverId.c_str(), href)) return href;
  return std::string();
}

std::string CParseOpf::GetNcxHref(const TiXmlElement* item) {
  const char* href = XmlAttribute(item, "href");
  if (!href) return std::string();
  std::string h = href;
  std::string type = XmlAttributeText(item, "media-type");
  // Extension and media type must both fit: "toc.ncx" declared as "text/xml" is taken, while a
  // name with another extension is not, whatever its type.
  if (EqualsNoCase(ExtensionOf(h), "ncx") &&
      (EqualsNoCase(type, "application/x-dtbncx+xml") || EqualsNoCase(type, "text/xml")))
    return h;
  return std::string();
}

// Returns 0 to go on, 1 to end the manifest early, or the error code met while reading a cover
// page.
int32_t CParseOpf::ManifestItemStep(TiXmlElement* e, WalkContext& ctx) {
  int32_t n = m_nItemCount;
  // The last-item pointer moves along with the first 198 items only. If the walk stops early it
  // stays on the 198th, which still gives AddOpfElements a valid place to insert.
  if (n < 198) {
    if (!m_pFirstItem) m_pFirstItem = e;
    m_pLastItem = e;
  }
  // Items 0 to 200 are processed and the next one ends the walk, unless a full walk was asked for
  // or a cover meta still waits for its item.
  if (n > 200 && !ctx.fullWalk && !m_bCoverMetaPending) return 1;
  m_nItemCount = n + 1;
  // When the walk does reach the end of a long manifest, the pointer is moved to the real last
  // item.
  if (!e->NextSiblingElement()) m_pLastItem = e;
  // The cover and NCX lookups below need a metadata element met before this item; the item
  // pointers and the count do not.
  if (!m_pMetadata) return 0;
  MetaItems& items = *ctx.items;
  auto cover = items.find("coverimage");
  // Until the item is found the front value is the id from the cover meta; afterwards it is
  // replaced by the file's href.
  if (cover != items.end() && !cover->second.empty()) {
    std::string h = GetManifestHref(e, cover->second.front());
    if (!h.empty()) {
      m_bCoverItemFound = true;
      m_bCoverMetaPending = false;
      std::string ext = Lower(ExtensionOf(h));
      if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif") {
        cover->second = {h};
      } else if (ExtensionOf(h).find("htm") != std::string::npos) {
        // The cover meta names a page, so the image that page shows is looked up. Without a base
        // folder the page comes from the archive, by a path built from the OPF's folder; otherwise
        // it is read from the unpacked folder.
        std::string page;
        if (ctx.baseFolder.empty()) {
          if (ctx.archive) ctx.archive->GetFileBuffer(NormalizePath(FolderOf(ctx.opfEntry) + UrlDecode(h)), page);
        } else {
          page = ReadConfinedFile(ctx.baseFolder, UrlDecode(h));
        }
        // A page that cannot be read leaves the cover value unresolved and is no error, while a
        // failed conversion or page parse ends the walk with its code.
        if (!page.empty()) {
          std::string utf8;
          CharsetConv conv;
          int32_t rc = conv.ToUtf8(page, utf8);
          if (rc != 0) return rc;
          CHtmlParse parse;
          parse.m_pLogger = m_pLogger;
          parse.m_pParse = m_pParse;
          rc = parse.Init(utf8, false, true);
          if (rc != 0) return rc;
          std::string image;
          if (parse.GetTidyDoc()) FindImageSource(parse.GetTidyDoc()->Root(), image);
          // The page's reference is relative to the page: the item names it relative to the OPF.
          if (!image.empty()) items["coverimage"] = {NormalizePath(FolderOf(UrlDecode(h)) + image)};
        }
      }
    }
  }
  if (m_strNcxHref.empty()) m_strNcxHref = GetNcxHref(e);
  return 0;
}

// ---- Editing ----

void CParseOpf::ClearMetadata() {
  if (!m_pMetadata) return;
  // A hostile package may nest the manifest, spine or guide inside the metadata element: forget
  // every element that goes away with its children.
  auto inside = [this](const TiXmlNode* node) {
    for (; node; node = node->Parent())
      if (node == m_pMetadata) return true;
    return false;
  };
  for (TiXmlElement** p : {&m_pManifest, &m_pFirstItem, &m_pLastItem, &m_pSpine, &m_pFirstItemref,
                           &m_pGuide}) {
    // Each pointer is checked by climbing through its parents before anything is deleted. Cleared
    // pointers make AddOpfElements skip the matching insertion.
    if (*p && *p != m_pMetadata && inside(*p)) *p = nullptr;
  }
  // The identifier the package's unique-identifier names keeps its id when the items are written back.
  m_strUidValue.clear();
  m_bUidWritten = false;
  // The value has to be copied before the children are deleted below. It is found by id, so other
  // identifiers do not count.
  if (!m_strUidId.empty()) {
    for (const TiXmlElement* c = m_pMetadata->FirstChildElement(); c; c = c->NextSiblingElement()) {
      std::string name = c->Value();
      const size_t colon = name.rfind(':');
      if (colon != std::string::npos) name = name.substr(colon + 1);
      if (EqualsNoCase(name, "identifier") && XmlAttributeText(c, "id") == m_strUidId && c->GetText()) {
        m_strUidValue = c->GetText();
        break;
      }
    }
  }
  // This deletes the children only. The element keeps its place in the tree and its attributes,
  // which SetNamespaceAttributes replaces.
  m_pMetadata->Clear();
}

void CParseOpf::SetNamespaceAttributes() {
  if (!m_pMetadata) return;
  while (TiXmlAttribute* a = m_pMetadata->FirstAttribute()) m_pMetadata->RemoveAttribute(a->Name());
  // The old attributes are gone by now, so these declarations are the complete set. AddOpfElements
  // relies on them for opf:file-as, opf:role, opf:scheme and the default "dc:" names.
  m_pMetadata->SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  m_pMetadata->SetAttribute("xmlns:opf", "http://www.idpf.org/2007/opf");
  m_pMetadata->SetAttribute("xmlns:dcterms", "http://purl.org/dc/terms/");
  m_pMetadata->SetAttribute("xmlns:dc", "http://purl.org/dc/elements/1.1/");
}

int32_t CParseOpf::PrintOpf(std::string& out) {
  // Without a metadata element there is nothing to print in place of the book's OPF.
  if (!m_pMetadata || !m_pDoc) return kErrParseOpf;
  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  m_pDoc->Accept(&printer);
  // The text is copied out because the printer's buffer ends with this method.
  out = printer.CStr();
  // Loading kept character references as literal text ("&amp;#"): they become references again.
  ReplaceAll(out, "&amp;#", "&#");
  return 0;
}

void CParseOpf::WriteItems(MetaItems items) {
  for (auto& item : items) {
    if (item.first == "thumbimage") continue;
    // The stored value is the image's href, whereas the cover meta must name a manifest id.
    // AddOpfElements therefore takes m_strCoverId and is given no values.
    if (item.first == "coverimage") {
      AddOpfElements("meta", {});
    } else {
      AddOpfElements(item.first, item.second);
    }
  }
  // The unique identifier no written item carries: written back as it was, so the package's
  // unique-identifier still names an element.
  if (m_pMetadata && !m_bUidWritten && !m_strUidValue.empty()) {
    TiXmlElement element(AddDcPrefix("identifier").c_str());
    element.SetAttribute("id", m_strUidId.c_str());
    element.InsertEndChild(TiXmlText(m_strUidValue.c_str()));
    m_pMetadata->InsertEndChild(element);
    m_bUidWritten = true;
  }
}

bool CParseOpf::IsEpub3() const {
  // Only the first character is looked at: "3.0" counts, "2.0" and a missing version do not.
  return !m_strVersion.empty() && m_strVersion[0] >= '3' && m_strVersion[0] <= '9';
}

// Edits the metadata in place: kinds absent from `changed` keep their elements and refinements.
// For each changed kind the old elements are removed first, then the new ones appended, with roles
// and file-as texts written as refining meta elements. An empty value list removes the old
// elements, except for the kinds the package must keep.
void CParseOpf::WriteChangedItemsEpub3(const MetaItems& changed, const std::string& modified) {
  if (!m_pMetadata) return;
  // Ids in use anywhere in the package, so that new ones clash with none.
  std::set<std::string> ids;
  for (TiXmlNode* n = m_pDoc ? m_pDoc->RootElement() : nullptr; n;) {
    if (TiXmlElement* el = n->ToElement()) {
      const std::string id = XmlAttributeText(el, "id");
      if (!id.empty()) ids.insert(id);
    }
    // Pre-order walk (the package is shallow; its depth was bounded by the parse).
    if (n->FirstChild()) {
      n = n->FirstChild();
      continue;
    }
    while (n && !n->NextSibling()) n = n->Parent();
    // After the climb this is the next unvisited sibling; a null here means the tree has been
    // walked through.
    if (n) n = n->NextSibling();
  }
  auto newId = [&ids](const std::string& base) {
    for (int k = 1;; ++k) {
      std::string id = base + std::to_string(k);
      // The insertion both tests and reserves the id. With "creator1" in the book, the first call
      // for "creator" returns "creator2" and the next one "creator3".
      if (ids.insert(id).second) return id;
    }
  };
  auto append = [this](const std::string& name, const std::string& text,
                       std::initializer_list<std::pair<const char*, std::string>> attrs) {
    TiXmlElement element(name.c_str());
    for (const auto& a : attrs) element.SetAttribute(a.first, a.second.c_str());
    element.InsertEndChild(TiXmlText(text.c_str()));
    // InsertEndChild stores a copy, so the local element may go out of scope.
    m_pMetadata->InsertEndChild(element);
  };
  const std::string metaName = m_strPackagePrefix + "meta";

  for (const auto& item : changed) {
    std::vector<std::string> values;
    for (const std::string& v : item.second)
      if (v.find_first_not_of(" \t\r\n") != std::string::npos) values.push_back(v);
    SplitValues(item.first, values);
    std::string name, qualifier;
    SplitKey(item.first, &name, &qualifier);
    StrToLower(name);
    // Keys such as "coverimage" are no metadata elements and are passed over. "meta" is in the
    // element table and has to be excluded by name.
    if (!IsDcElement(name) || name == "meta") continue;
    const bool stamp = qualifier.compare(0, 5, "Vexon") == 0 && name == "contributor";
    const bool person = name == "creator" || name == "contributor";
    // A title, language or identifier without a new value keeps the old ones: the package needs them.
    if (values.empty() && (name == "title" || name == "language" || name == "identifier")) continue;
    // The elements replaced, then they and the meta elements refining them are taken out in one pass.
    std::vector<TiXmlElement*> dropped;
    std::set<std::string> droppedIds;
    // This pass only collects. RemoveChild deletes the node, which would break the step to the
    // next sibling, and RefiningMeta still needs the refining elements in place.
    for (TiXmlElement* e = m_pMetadata->FirstChildElement(); e; e = e->NextSiblingElement()) {
      const std::string local = LocalName(e->Value());
      if (!EqualsNoCase(local, name)) continue;
      bool drop = false;
      if (stamp) {
        // The producer's contributor of this kind (by its file-as text) is replaced, the others stay.
        const char* attr = XmlAttribute(e, "opf:file-as");
        drop = EqualsNoCase(attr ? std::string(attr) : RefiningMeta(e, "file-as"), StampFileAs(qualifier));
      } else if (name == "identifier") {
        // The unique identifier stays; another identifier goes only when a new one repeats it.
        const bool uid = !m_strUidId.empty() && XmlAttributeText(e, "id") == m_strUidId;
        bool repeated = false;
        for (const std::string& v : values) repeated = repeated || (e->GetText() && v == e->GetText());
        drop = !uid && repeated;
      } else {
        // An ordinary contributor change replaces the book's own contributors and leaves the
        // producer's.
        drop = !(name == "contributor" && IsStampContributor(local, e));
      }
      if (!drop) continue;
      dropped.push_back(e);
      const std::string id = XmlAttributeText(e, "id");
      // Stored with the leading '#', so a refines attribute can be looked up as it stands.
      if (!id.empty()) droppedIds.insert("#" + id);
    }
    for (TiXmlElement* e = m_pMetadata->FirstChildElement(); e && !droppedIds.empty(); e = e->NextSiblingElement())
      if (EqualsNoCase(LocalName(e->Value()), "meta") && droppedIds.count(XmlAttributeText(e, "refines")))
        dropped.push_back(e);
    // No element is listed twice, which would delete it twice: the first pass never takes a meta
    // and the second takes nothing else.
    for (TiXmlElement* e : dropped) m_pMetadata->RemoveChild(e);
    if (name == "date" && values.size() > 1) values.resize(1);  // EPUB 3 allows one date
    for (const std::string& v : values) {
      if (name == "identifier") {
        // The unique identifier and other kept ones are still there, so a value already present is
        // not written again.
        bool present = false;
        for (TiXmlElement* e = m_pMetadata->FirstChildElement(); e; e = e->NextSiblingElement())
          present = present || (EqualsNoCase(LocalName(e->Value()), "identifier") && e->GetText() && v == e->GetText());
        if (present) continue;
      }
      if (!person) {
        append(AddDcPrefix(name), v, {});
        continue;
      }
      std::string text, fileAs, role;
      // No escaping is asked for, because the XML printer escapes text when the tree is printed;
      // doing both would turn '&' into "&amp;amp;".
      MakePersonAttributes(v, &text, &fileAs, &role, false, m_IdAtt, name);
      if (stamp) {
        fileAs = StampFileAs(qualifier);
        role = qualifier == "VexonProducerName" ? "bkp" : "own";
      } else {
        fileAs.clear();  // the name itself says no more
      }
      // The id links the element to its refinements: a first creator gets "creator1", and its role
      // meta refines "#creator1".
      const std::string id = newId(name);
      append(AddDcPrefix(name), text, {{"id", id}});
      if (!role.empty())
        append(metaName, role, {{"refines", "#" + id}, {"property", "role"}, {"scheme", "marc:relators"}});
      if (!fileAs.empty()) append(metaName, fileAs, {{"refines", "#" + id}, {"property", "file-as"}});
    }
  }

  for (TiXmlElement* e = m_pMetadata->FirstChildElement(); e;) {
    // The successor is fetched before the element may be deleted.
    TiXmlElement* next = e->NextSiblingElement();
    // A modified date that refines something else is kept. The package's own dates all go, so
    // exactly one is left after the append below.
    if (EqualsNoCase(LocalName(e->Value()), "meta") && XmlAttributeText(e, "property") == "dcterms:modified" &&
        XmlAttributeText(e, "refines").empty())
      m_pMetadata->RemoveChild(e);
    e = next;
  }
  append(metaName, modified, {{"property", "dcterms:modified"}});
  // The Dublin Core prefix must be declared for the elements written.
  const std::string dc = m_strDcPrefix.empty() ? std::string("dc") : m_strDcPrefix.substr(0, m_strDcPrefix.size() - 1);
  const std::string decl = "xmlns:" + dc;
  bool declared = false;
  // A declaration on the metadata element or any ancestor serves. The climb ends at the document,
  // which is no element.
  for (TiXmlElement* e = m_pMetadata; e && !declared; e = e->Parent() ? e->Parent()->ToElement() : nullptr)
    declared = XmlAttribute(e, decl.c_str()) != nullptr;
  if (!declared) m_pMetadata->SetAttribute(decl.c_str(), "http://purl.org/dc/elements/1.1/");
}

// The three calls add the cover meta, the manifest items and the spine entry. m_strCoverImageHref
// and m_strCoverPageHref must be set before, since the items take their hrefs from them.
void CParseOpf::AddCoverElements() {
  AddOpfElements("meta", {});
  AddOpfElements("item", {});
  AddOpfElements("itemref", {});
}

std::string CParseOpf::AddDcPrefix(const std::string& name) const {
  // These belong to the package, not to Dublin Core.
  if (name == "meta" || name == "item" || name == "itemref" || name == "reference") return name;
  return (m_strDcPrefix.empty() ? std::string("dc:") : m_strDcPrefix) + name;
}

void CParseOpf::SplitValues(const std::string& key, std::vector<std::string>& values) {
  if (values.empty()) return;
  // The whole key is compared, so a qualified key such as a producer's company name keeps its '&'
  // in one piece.
  if (!EqualsNoCase(key, "creator") && !EqualsNoCase(key, "contributor")) return;
  std::string t = values.front();
  // Doubled ampersands are reduced first, so "A && B & C" becomes "A & B & C" and splits into A, B
  // and C.
  size_t p;
  while ((p = t.find("&&")) != std::string::npos) t.replace(p, 2, "&");
  if (t.find('&') == std::string::npos) return;
  values.clear();
  while (!t.empty()) {
    size_t amp = t.find('&');
    // The rest without a separator is left for the lines after the loop. For "A &" nothing remains
    // and only A is stored.
    if (amp == std::string::npos) break;
    std::string piece = t.substr(0, amp);
    TrimChar(piece, '&');
    TrimChar(piece, ' ');
    if (!piece.empty()) values.push_back(piece);
    t = t.substr(amp + 1);
  }
  TrimChar(t, '&');
  TrimChar(t, ' ');
  if (!t.empty()) values.push_back(t);
}

int32_t CParseOpf::AddOpfElements(const std::string& key, std::vector<std::string> values) {
  // The 1 means that there is no metadata element or no key. A missing manifest or spine further
  // down is passed over with 0.
  if (!m_pMetadata || key.empty()) return 1;
  SplitValues(key, values);
  std::string name, qualifier;
  SplitKey(key, &name, &qualifier);
  auto attrsOf = [this](const std::string& element) {
    auto it = m_IdAtt.m_ElementAttributes.find(element);
    return it == m_IdAtt.m_ElementAttributes.end() ? std::vector<std::string>() : it->second;
  };
  if (EqualsNoCase(name, "meta")) {
    TiXmlElement meta((m_strPackagePrefix + "meta").c_str());
    std::vector<std::string> attrs = attrsOf("meta");
    if (attrs.size() >= 2) {
      // With no cover id known, the meta falls back on the id that the item branch below gives to
      // the inserted image.
      meta.SetAttribute(attrs[0].c_str(), "cover");
      meta.SetAttribute(attrs[1].c_str(),
                        (m_strCoverId.empty() ? std::string("zantor_id_cover") : m_strCoverId).c_str());
    }
    m_pMetadata->InsertEndChild(meta);
    return 0;
  }
  if (EqualsNoCase(name, "item")) {
    std::vector<std::string> attrs = attrsOf("item");
    if (attrs.size() < 3 || !m_pManifest) return 0;
    auto make = [&](const std::string& href, const char* id, const char* type) {
      TiXmlElement item((m_strPackagePrefix + "item").c_str());
      item.SetAttribute(attrs[0].c_str(), href.c_str());
      item.SetAttribute(attrs[1].c_str(), id);
      item.SetAttribute(attrs[2].c_str(), type);
      return item;
    };
    // The image goes before the first item and the page before the last: a, b, c becomes image, a,
    // b, page, c. Copies are inserted, so both pointers stay valid. A manifest without items gets
    // neither.
    if (m_pFirstItem)
      m_pManifest->InsertBeforeChild(m_pFirstItem, make(m_strCoverImageHref, "zantor_id_cover",
                                                        ImageMediaType(m_strCoverImageHref)));
    if (m_pLastItem)
      m_pManifest->InsertBeforeChild(
          m_pLastItem, make(m_strCoverPageHref, "zantor_id_htmlsrc", "application/xhtml+xml"));
    return 0;
  }
  if (EqualsNoCase(name, "itemref")) {
    if (!m_pSpine) return 0;
    TiXmlElement ref((m_strPackagePrefix + "itemref").c_str());
    ref.SetAttribute("idref", "zantor_id_htmlsrc");
    // Placed before the first entry, the cover page opens the reading order.
    if (m_pFirstItemref) {
      m_pSpine->InsertBeforeChild(m_pFirstItemref, ref);
    } else {
      m_pSpine->InsertEndChild(ref);
    }
    return 0;
  }
  bool person = EqualsNoCase(name, "creator") || EqualsNoCase(name, "contributor");
  std::vector<std::string> attrNames;
  // A plain key gets no attributes; otherwise an unqualified identifier would be written with an
  // empty opf:scheme.
  if (key.find('_') != std::string::npos || person) attrNames = attrsOf(name);
  for (const std::string& v : values) {
    // An element without text is no metadata (an empty date is even invalid): none is written.
    if (v.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    std::string text;
    std::vector<std::string> attrValues;
    if (person) {
      std::string fileAs, role;
      MakePersonAttributes(v, &text, &fileAs, &role, false, m_IdAtt, name);
      // The producer's contributors take fixed file-as and role values over those derived from the
      // name. IsStampContributor recognises them by this text.
      if (qualifier == "VexonPersonalName") {
        fileAs = "PersonalName", role = "own";
      } else if (qualifier == "VexonCompanyName") {
        fileAs = "CompanyName", role = "own";
      } else if (qualifier == "VexonSiteURL") {
        fileAs = "SiteURL", role = "own";
      } else if (qualifier == "VexonProducerName") {
        fileAs = "Vexon", role = "bkp";
      }
      attrValues = {fileAs, role};
    } else {
      text = v;
      // The reverse of QualifyKey: "identifier_ISBN" is written with opf:scheme "ISBN",
      // "date_publication" with opf:event "publication".
      attrValues = {qualifier};
    }
    TiXmlElement element(AddDcPrefix(name).c_str());
    // The identifier is recognised by its text, and the flag lets only the first match take the
    // id, since an id may occur once in a document. It also tells WriteItems that nothing is left
    // to restore.
    if (!m_bUidWritten && !m_strUidValue.empty() && EqualsNoCase(name, "identifier") && text == m_strUidValue) {
      element.SetAttribute("id", m_strUidId.c_str());
      m_bUidWritten = true;
    }
    // Names and values are paired by position and the shorter list ends the loop.
    for (size_t i = 0; i < attrNames.size() && i < attrValues.size(); ++i)
      element.SetAttribute(attrNames[i].c_str(), attrValues[i].c_str());
    element.InsertEndChild(TiXmlText(text.c_str()));
    m_pMetadata->InsertEndChild(element);
  }
  return 0;
}

}  // namespace vexon
