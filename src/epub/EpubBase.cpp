/*
 * Builds the texts of an EPUB package from the book model: mimetype, container.xml, OPF, NCX and
 * cover page. CollectPackageFiles decides which files belong to the book, and MakeOpf turns its
 * answer into manifest and spine, so code that stores files by the same call matches the manifest.
 * MakeOpf has to run before MakeNcx on one object, because it may replace m_strUid and the NCX
 * repeats that value. Values are escaped where they are inserted, and the finished OPF and NCX
 * pass through FinishXmlText. New covers get names that no entry in m_Entries has.
 */
#include "epub/EpubBase.h"

#include <tinyxml.h>

#include <cstdio>
#include <random>
#include <set>

#include "Core/FileUtil.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "ebook/HtmlParse/HtmlEntities.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/IdAtt.h"
#include "platform/Platform.h"

namespace vexon {

namespace {

const char* const kCrLf = "\r\n";
const char* const kOpfNamespace = "http://www.idpf.org/2007/opf";
const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kDctermsNamespace = "http://purl.org/dc/terms/";
const char* const kDcNamespace = "http://purl.org/dc/elements/1.1/";
const char* const kNcxNamespace = "http://www.daisy.org/z3986/2005/ncx/";
const char* const kXhtmlNamespace = "http://www.w3.org/1999/xhtml";

// Deepest nesting of navPoints; entries below it are written at the top level. The NCX then stays within
// the nesting the XML readers accept (ncx, navMap and navLabel/text around the navPoints).
constexpr int kMaxNavPointDepth = kXmlMaxDepth - 10;

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// Plain byte ranges keep the result independent of the locale, and bytes from 0x80 up count as no
// letters.
bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// An element name the package document can carry as "dc:" + name.
bool IsPlainXmlName(const std::string& name) {
  // Refuses an empty name, a leading digit as in "1st" and a space as in "my key". Letters outside
  // ASCII are refused as well, although XML would allow them.
  if (name.empty()) return false;
  unsigned char first = static_cast<unsigned char>(name[0]);
  if (!IsAsciiAlpha(first) && first != '_') return false;
  for (unsigned char c : name) {
    if (!IsAsciiAlpha(c) && !IsAsciiDigit(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

std::string MediaTypeOf(const std::string& path) {
  std::string ext = ExtensionOf(path);
  if (ext.empty()) ext = path;  // without a '.', the whole name
  // Lower case first, so "JPG" and "jpg" get the same type; an extension not listed below ends as
  // text/plain.
  StrToLower(ext);
  if (ext == "css") return "text/css";
  if (ext == "mp4") return "video/mp4";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ogg") return "video/ogg";
  if (ext == "mp3" || ext == "wav") return "audio/mpeg";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "png") return "image/png";
  return "text/plain";
}

bool IsBmp(const std::string& path) {
  std::string ext = ExtensionOf(path);
  StrToLower(ext);
  return ext == "bmp";
}

// Entity-normalised with '<' and '>' escaped, named references decoded.
std::string NormalizedText(const std::string& text) {
  std::string v = text;
  NormalizeEntities(v, true);
  DecodeNamedReferences(v);
  return v;
}

// The last step of every XML text: bytes outside well-formed UTF-8 are removed, and so are the
// characters XML 1.0 does not allow (vertical tab, U+FFFE, U+FFFF).
void FinishXmlText(std::string& text) {
  StripInvalidUtf8(text);
  ReplaceAll(text, "\v", "");
  // U+FFFE and U+FFFF have a regular three-byte form in UTF-8, so a check of the byte form alone
  // would let them pass.
  ReplaceAll(text, "\xEF\xBF\xBE", "");
  ReplaceAll(text, "\xEF\xBF\xBF", "");
}

}  // namespace

std::string MakeRandomUuidUrn() {
  std::random_device rd;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    uint32_t r = rd();
    // Four draws of 32 bits fill the 16 bytes, the lowest byte of each draw first.
    for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  // The masks keep the random low bits and force the marked high ones: 0xA7 becomes 0x47 here, and
  // 0xC5 in byte 8 becomes 0x85.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // The result has 45 characters, 9 for "urn:uuid:" and 36 for the UUID, so it fits with its
  // terminator.
  char out[64];
  std::snprintf(out, sizeof out,
                "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

// Treats the input as raw text and escapes each '&', so it must be applied once: "a&amp;b" would
// turn into "a&amp;amp;b". It suits hrefs and keys; text that may already hold references goes
// through XmlSafeText.
std::string XmlEscapeAll(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// XML without a DTD knows five named references, while HTML text may hold many more. The four for
// markup characters are kept, names from the entity table become UTF-8 characters, and unknown
// names become visible text. The text is scanned once from left to right, so what has been written
// out is not decoded again.
void DecodeNamedReferences(std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t p = 0;
  while (p < text.size()) {
    size_t amp = text.find('&', p);
    if (amp == std::string::npos) {
      out.append(text, p, std::string::npos);
      break;
    }
    out.append(text, p, amp - p);
    size_t q = amp + 1;
    while (q < text.size() && (IsAsciiAlpha(static_cast<unsigned char>(text[q])) ||
                               IsAsciiDigit(static_cast<unsigned char>(text[q]))))
      ++q;
    // No name closed by ';' follows. The '&' is copied and the scan goes on right behind it, which
    // leaves a numeric reference such as "&#160;" unchanged, since '#' ends the name at once.
    if (q == amp + 1 || q >= text.size() || text[q] != ';') {
      out += '&';
      p = amp + 1;
      continue;
    }
    std::string ref = text.substr(amp, q + 1 - amp);
    p = q + 1;
    if (ref == "&amp;" || ref == "&lt;" || ref == "&gt;" || ref == "&quot;") {
      out += ref;
      continue;
    }
    int value = 0;
    if (ref == "&apos;") {
      value = '\'';
    } else {
      auto it = HtmlEntityNames().find(ref);
      if (it == HtmlEntityNames().end()) {
        // "&foo;" comes out as "&amp;foo;", which a reader shows as the characters that were
        // typed.
        out += "&amp;";  // not a reference XML knows: keep it as text
        out.append(ref, 1, std::string::npos);
        continue;
      }
      value = it->second;
    }
    // A name from the table can also stand for a markup character; written out plainly it would
    // break the XML around it, so it goes back to one of the four kept references.
    switch (value) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: {
        char buf[8];
        int n = EncodeUtf8(static_cast<uint32_t>(value), buf);
        out.append(buf, static_cast<size_t>(n));
      }
    }
  }
  text.swap(out);
}

std::string XmlSafeText(const std::string& text) {
  std::string v = NormalizedText(text);
  XmlEscape(v);
  return v;
}

// The fresh UUID gives a package an identifier even when the book has none; MakeOpf replaces it
// when it finds one.
CEpubBase::CEpubBase() : m_strUid(MakeRandomUuidUrn()) {}

CEpubBase::~CEpubBase() = default;

// Keeps all items here. MakeOpf calls it through the virtual, so a derived writer such as CEpub
// decides what is dropped.
void CEpubBase::FilterMetadata(CMetaData* /*meta*/) {}

std::string CEpubBase::MakeMimetype(std::string* entryName) {
  *entryName = "mimetype";
  return "application/epub+zip";
}

std::string CEpubBase::MakeContainerXml(std::string* entryName, const std::string& opfPath) {
  *entryName = "META-INF/container.xml";
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  t += kCrLf;
  t += "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">";
  t += kCrLf;
  t += Blanks(2) + "<rootfiles>" + kCrLf;
  // The path is escaped because a folder output passes a file name chosen by the caller, which may
  // hold '&'.
  t += Blanks(5) + "<rootfile full-path=\"" + XmlEscapeAll(opfPath) +
       "\" media-type=\"application/oebps-package+xml\"/>" + kCrLf;
  t += Blanks(2) + "</rootfiles>" + kCrLf;
  t += "</container>";
  return t;
}

std::vector<CEpubBase::PackageFile> CEpubBase::CollectPackageFiles(const CMetaData& meta,
                                                                   const std::string& workFolder,
                                                                   bool report) {
  std::vector<PackageFile> files;
  const std::string contentDir = meta.GetContentDirectory(workFolder);
  // Names the package itself uses next to the book's files.
  std::set<std::string> used = {"content.opf", "toc.ncx"};
  auto take = [&](const std::string& listPath, bool isText) {
    PackageFile f;
    f.listPath = listPath;
    f.isText = isText;
    // Bitmaps from the resource list are dropped without a message, even when report is set.
    if (!isText && IsBmp(listPath)) return;
    // entryPath becomes the relative name used inside the package, diskPath the place the file is
    // read from; both must stay below their folder or the file is left out.
    if (!ConfineRelative(listPath, &f.entryPath) || !ConfinedJoin(contentDir, f.entryPath, &f.diskPath)) {
      if (report) {
        std::string msg = "File left out of the book, its name cannot be stored: " + listPath;
        VEXON_LOG_ERROR(m_pLogger, "%s", msg.c_str());
        PrintLine(msg);
      }
      return;
    }
    // The insert both tests and claims the name. It works on the confined path, so two spellings
    // that come to the same path count as one, and a book file called "toc.ncx" gives way to the
    // one written here.
    if (!used.insert(f.entryPath).second) {
      if (report) {
        std::string msg = "File left out of the book, its name is listed twice: " + listPath;
        VEXON_LOG_ERROR(m_pLogger, "%s", msg.c_str());
        PrintLine(msg);
      }
      return;
    }
    if (IsFileMissingOrEmpty(f.diskPath)) {
      // A missing or empty file gives its name back, so that only files taken into the package
      // hold one.
      used.erase(f.entryPath);
      return;
    }
    files.push_back(f);
  };
  // Text files go first: their order becomes the spine, and a path found in both lists counts as
  // text.
  for (const std::string& path : meta.m_HtmlList) take(path, true);
  for (const std::string& path : meta.m_SourceList) take(path, false);
  return files;
}

void CEpubBase::MakeOpfMetadata(const CMetaData& meta, std::string* out) {
  out->clear();
  CIdAtt idAtt;
  for (const auto& item : meta.m_Items) {
    std::string name, qualifier;
    SplitKey(item.first, &name, &qualifier);
    const bool cover = name == "coverimage";
    if (!cover && !IsPlainXmlName(name)) {
      VEXON_LOG_WARN(m_pLogger, "Metadata item not written, its key is no element name: %s",
                     item.first.c_str());
      continue;
    }
    if (item.second.empty()) {
      *out += kCrLf;
      continue;
    }
    const std::string tag = cover ? std::string("meta") : "dc:" + name;
    if (cover) m_bCoverMeta = true;
    for (const std::string& value : item.second) {
      // An element without text is no metadata (and an empty date is invalid): none is written.
      if (value.find_first_not_of(" \t\r\n") == std::string::npos) continue;
      std::string text, fileAs, role;
      const bool person = tag == "dc:creator" || tag == "dc:contributor";
      if (person) {
        // The value is passed in normalized, with its markup characters escaped already, which is
        // why persons do not go through XmlSafeText as the other items do.
        MakePersonAttributes(NormalizedText(value), &text, &fileAs, &role, true, idAtt, name);
        // These qualifiers mark fixed kinds of contributor: the role and file-as value derived
        // from the name are overwritten with constants.
        if (qualifier == "VexonPersonalName") {
          role = "own";
          fileAs = "PersonalName";
        } else if (qualifier == "VexonCompanyName") {
          role = "own";
          fileAs = "CompanyName";
        } else if (qualifier == "VexonSiteURL") {
          role = "own";
          fileAs = "SiteURL";
        } else if (qualifier == "VexonProducerName") {
          role = "bkp";
          fileAs = "Vexon";
        }
      } else {
        text = XmlSafeText(value);
      }
      // Matched by position with the attribute names idAtt holds for the tag: file-as value and
      // role for persons, "cover" and the cover id for the cover, otherwise the qualifier for up
      // to two attributes. A name beyond the values gets an empty string, so a change to the order
      // on one side needs the same change on the other.
      std::vector<std::string> values;
      if (person) {
        values = {fileAs, role};
      } else if (cover) {
        values = {"cover", m_strCoverId};
        // Remembered for MakeOpf, which looks for the manifest file with this path; with several
        // values the last one that is not blank counts.
        m_strCoverHref = value;
      } else {
        values.assign(2, XmlEscapeAll(qualifier));
      }
      std::string line = Blanks(8) + "<" + tag;
      auto attrs = idAtt.m_ElementAttributes.find(tag);
      if (attrs != idAtt.m_ElementAttributes.end()) {
        for (size_t i = 0; i < attrs->second.size(); ++i) {
          line += " " + attrs->second[i] + "=\"" + (i < values.size() ? values[i] : std::string()) + "\"";
        }
      }
      // The finished cover line must keep the form that MakeOpf builds again to remove it: eight
      // blanks, name, content, "/>" and the line end. A change in only one of the two places would
      // leave the line standing.
      if (cover) {
        line += "/>";
      } else {
        line += ">" + text + "</" + tag + ">";
      }
      *out += line + kCrLf;
    }
  }
}

std::string CEpubBase::MakeOpf(CMetaData* meta, const std::string& workFolder,
                               std::string* entryName) {
  *entryName = "OEBPS/content.opf";
  // Erases items in the caller's model, not in a copy, so they are gone for later uses of that
  // model too.
  FilterMetadata(meta);
  // State left by an earlier package is cleared, so that a second call does not repeat its spine
  // or its cover.
  m_SpineIds.clear();
  m_bCoverMeta = false;
  m_strCoverHref.clear();

  // The book's own identifier names the package; without one the writer's fresh UUID does.
  for (const auto& item : meta->m_Items) {
    // Accepts "identifier" and keys that begin with the 11 characters of "identifier_", but not
    // "identifiers".
    if (item.first != "identifier" && item.first.compare(0, 11, "identifier_") != 0) continue;
    bool found = false;
    for (const std::string& v : item.second) {
      std::string uid = XmlSafeText(v);
      // Cleaned before the test, so that a value made up of nothing but forbidden characters
      // counts as empty and the next one is tried.
      FinishXmlText(uid);
      if (!uid.empty()) {
        m_strUid = uid;
        found = true;
        break;
      }
    }
    if (found) break;
  }

  std::string metadata;
  // Must run before the file loop, which depends on the m_bCoverMeta and m_strCoverHref set in
  // here.
  MakeOpfMetadata(*meta, &metadata);

  const std::set<std::string> nonLinear(meta->m_NonLinearList.begin(), meta->m_NonLinearList.end());
  std::set<std::string> nonLinearIds;
  std::string items;
  std::string coverPath;
  // The cover may be spelled differently from the listed file, so the loop compares its confined
  // form as well.
  ConfineRelative(m_strCoverHref, &coverPath);
  bool coverListed = false;
  int i = 1;
  for (const PackageFile& f : CollectPackageFiles(*meta, workFolder, false)) {
    // The number advances for the cover too, though its id is then replaced. Two pages and three
    // resources with the cover second give id_1, id_2, id_3, the cover id and id_5.
    std::string id = "id_" + std::to_string(i++);
    std::string mediaType = "application/xhtml+xml";
    if (f.isText) {
      m_SpineIds.push_back(id);
      // Looked up by the path as the model lists it, since that is the spelling m_NonLinearList is
      // compared in.
      if (nonLinear.count(f.listPath)) nonLinearIds.insert(id);
    } else {
      // Only the first match takes the cover id, because an id may occur once in an XML document.
      if (m_bCoverMeta && !coverListed && (f.listPath == m_strCoverHref || f.entryPath == coverPath)) {
        id = m_strCoverId;
        coverListed = true;
      }
      mediaType = MediaTypeOf(f.listPath);
    }
    items += Blanks(8) + "<item href=\"" + XmlEscapeAll(f.entryPath) + "\" id=\"" + id +
             "\" media-type=\"" + mediaType + "\"/>" + kCrLf;
  }
  if (m_bCoverMeta && !coverListed) {
    // The cover image is not in the package: a cover line would name a missing item.
    ReplaceAll(metadata, Blanks(8) + "<meta name=\"cover\" content=\"" + m_strCoverId + "\"/>" + kCrLf, "");
  }
  std::string t;
  t += std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + kCrLf;
  t += std::string("<package xmlns:opf=\"") + kOpfNamespace + "\" unique-identifier=\"" + m_strUidId +
       "\" xmlns=\"" + kOpfNamespace + "\" version=\"2.0\">" + kCrLf;
  t += Blanks(3) + "<metadata xmlns:xsi=\"" + kXsiNamespace + "\" xmlns:opf=\"" + kOpfNamespace +
       "\" xmlns:dcterms=\"" + kDctermsNamespace + "\" xmlns:dc=\"" + kDcNamespace + "\">" + kCrLf;
  // The package element's unique-identifier attribute refers to this id, so both are built from
  // m_strUidId.
  t += Blanks(8) + "<dc:identifier id=\"" + m_strUidId + "\">" + m_strUid + "</dc:identifier>" + kCrLf;
  t += metadata;
  // Right-to-left page order has no spine attribute in OPF 2.0 (epubcheck refuses
  // page-progression-direction there): it is named by the primary writing mode's meta element, which
  // OPF 2.0 allows: vertical-rl for vertical writing, horizontal-rl for a source whose spine reads
  // right to left.
  if (m_bRtl) {
    t += Blanks(8) + "<meta name=\"primary-writing-mode\" content=\"vertical-rl\"/>" + kCrLf;
  } else if (meta->m_strPageDirection == "rtl") {
    t += Blanks(8) + "<meta name=\"primary-writing-mode\" content=\"horizontal-rl\"/>" + kCrLf;
  }
  t += Blanks(3) + "</metadata>" + kCrLf;
  t += Blanks(3) + "<manifest>" + kCrLf;
  t += items;

  // The spine's toc attribute refers to the id "ncx", and the bare href means that the NCX lies
  // beside the package document. CollectPackageFiles reserves its name, so no book file can claim
  // it.
  t += Blanks(8) + "<item href=\"toc.ncx\" id=\"ncx\" media-type=\"application/x-dtbncx+xml\"/>" + kCrLf;
  t += Blanks(3) + "</manifest>" + kCrLf;
  t += Blanks(3) + "<spine toc = \"ncx\">" + kCrLf;
  // Items the source keeps outside its linear reading order stay outside it.
  for (const std::string& id : m_SpineIds)
    t += Blanks(8) + "<itemref idref=\"" + id + (nonLinearIds.count(id) ? "\" linear=\"no\"/>" : "\"/>") + kCrLf;
  t += Blanks(3) + "</spine>" + kCrLf;
  if (!meta->m_GuideList.empty()) {
    t += Blanks(3) + "<guide>" + kCrLf;
    for (const GuideEntry& g : meta->m_GuideList) {
      // Titles may already contain references and are normalized; type and href are raw values and
      // are escaped as they are.
      t += Blanks(8) + "<reference type=\"" + XmlEscapeAll(g.m_strType) + "\" title=\"" +
           XmlSafeText(g.m_strTitle) + "\" href=\"" + XmlEscapeAll(g.m_strHref) + "\" />" + kCrLf;
    }
    t += Blanks(3) + "</guide>" + kCrLf;
  }
  t += "</package>";
  // Done on the whole text because XmlEscapeAll copies stray bytes in paths and keys unchanged.
  FinishXmlText(t);
  return t;
}

// Writes one entry and, inside it, its children. m_nNumber serves as a mark here, 0 for not yet
// written and 1 for written, and m_nPosition must hold the entry's index; MakeNcx prepares both.
// Callers pass only entries with 0, since the closing tag is written in any case.
void CEpubBase::WriteNavPoint(std::vector<TocEntry>& toc, TocEntry& entry, std::string* out,
                              const std::string& separator, int depth) {
  std::string label = entry.m_strLabel;
  XmlEscape(label);
  NormalizeEntities(label, false);
  DecodeNamedReferences(label);
  FinishXmlText(label);

  if (entry.m_nNumber == 0) {
    std::string href = XmlEscapeAll(entry.m_strHref);
    const int32_t order = PlayOrderOf(href);
    *out += Blanks(5) + "<navPoint id=\"id" + std::to_string(++m_nNavPointCount) + "\" playOrder=\"" +
            std::to_string(order) + "\">" + separator;
    *out += Blanks(7) + "<navLabel>" + separator;
    *out += Blanks(9) + "<text>" + label + "</text>" + separator;
    *out += Blanks(7) + "</navLabel>" + separator;
    *out += Blanks(7) + "<content src=\"" + href + "\"/>" + separator;
    // Marked before the children are visited, so an entry that turns up again among its own
    // descendants is skipped.
    entry.m_nNumber = 1;
  }

  // Children: the run of entries from the first child on whose parent is this entry. Only entries
  // not yet written are followed, so a damaged list cannot make the walk loop.
  const int64_t size = static_cast<int64_t>(toc.size());
  // At the depth limit the children are not followed and keep their 0, so the loop in MakeNcx
  // finds them later and writes them at the top level.
  if (entry.m_nFirstChild >= 0 && entry.m_nFirstChild < size && depth < kMaxNavPointDepth) {
    const int32_t self = entry.m_nPosition;
    // Siblings have to be adjacent, as the run ends at the first other parent. If entry 0 has
    // first child 1, entries 1 and 2 have parent 0 and entry 3 has parent -1, then 1 and 2 are
    // nested and 3 is left to MakeNcx.
    for (int64_t c = entry.m_nFirstChild; c < size && toc[c].m_nParent == self; ++c) {
      if (toc[c].m_nNumber != 0 || &toc[c] == &entry) continue;
      WriteNavPoint(toc, toc[c], out, separator, depth + 1);
    }
  }
  *out += Blanks(5) + "</navPoint>" + separator;
}

// In an NCX, points with the same target share one playOrder. The targets a, b, a get 1, 2, 1, and
// the counter moves only for a new target. Both callers pass the escaped href, so equal targets
// compare equal.
int32_t CEpubBase::PlayOrderOf(const std::string& target) {
  auto it = m_PlayOrders.find(target);
  if (it != m_PlayOrders.end()) return it->second;
  const int32_t order = m_nPlayOrder++;
  m_PlayOrders.emplace(target, order);
  return order;
}

std::string CEpubBase::MakeNcx(CMetaData* meta, std::string* entryName) {
  *entryName = "OEBPS/toc.ncx";
  // Reset so that the ids and the play order of each NCX begin at 1.
  m_nPlayOrder = 1;
  m_nNavPointCount = 0;
  m_PlayOrders.clear();
  std::string t;
  t += std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + kCrLf;
  t += std::string("<ncx xmlns=\"") + kNcxNamespace + "\" version=\"2005-1\">" + kCrLf;
  t += Blanks(3) + "<head>" + kCrLf;
  // Inserted as it is: the value is either the generated UUID or an identifier that MakeOpf has
  // already escaped.
  t += Blanks(6) + "<meta name=\"dtb:uid\" content=\"" + m_strUid + "\"/>" + kCrLf;
  t += Blanks(6) + "<meta name=\"dtb:depth\" content=\"0\"/>" + kCrLf;
  t += Blanks(6) + "<meta name=\"dtb:totalPageCount\" content=\"0\"/>" + kCrLf;
  t += Blanks(6) + "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>" + kCrLf;
  t += Blanks(3) + "</head>" + kCrLf;
  t += Blanks(3) + "<docTitle>" + kCrLf;
  t += Blanks(6) + "<text>UnKnown</text>" + kCrLf;
  t += Blanks(3) + "</docTitle>" + kCrLf;
  t += Blanks(3) + "<navMap>" + kCrLf;

  std::vector<TocEntry>& toc = meta->m_NvPointList;
  // Without a table of contents the text files themselves form a flat one, in reading order.
  if (toc.empty()) {
    const size_t count = meta->m_HtmlList.size();
    for (size_t k = 0; k < count; ++k) {
      const std::string& path = meta->m_HtmlList[k];
      // Without a title the file name serves as label: "text/ch1.html" becomes "text/ch1" here and
      // "ch1" once the folder is cut off.
      std::string label = path.substr(0, path.rfind('.'));
      if (k < meta->m_TitleList.size() && !meta->m_TitleList[k].empty()) label = meta->m_TitleList[k];
      size_t slash = label.rfind('/');
      if (slash != std::string::npos) label.erase(0, slash + 1);
      XmlEscape(label);
      NormalizeEntities(label, true);
      DecodeNamedReferences(label);
      FinishXmlText(label);
      const std::string src = XmlEscapeAll(path);
      const std::string n = std::to_string(k + 1);
      t += Blanks(6) + "<navPoint id=\"id" + n + "\" playOrder=\"" + std::to_string(PlayOrderOf(src)) + "\">" + kCrLf;
      t += Blanks(9) + "<navLabel>" + kCrLf;
      t += Blanks(11) + "<text>" + label + "</text>" + kCrLf;
      t += Blanks(9) + "</navLabel>" + kCrLf;
      t += Blanks(9) + "<content src=\"" + src + "\"/>" + kCrLf;
      t += Blanks(6) + "</navPoint>";
      if (k + 1 < count) t += kCrLf;
    }
  } else {
    for (size_t k = 0; k < toc.size(); ++k) {
      // Prepared for the whole list before the first entry is written, because WriteNavPoint looks
      // ahead at the marks of later entries. The numbers the model held before are lost.
      toc[k].m_nNumber = 0;
      toc[k].m_nPosition = static_cast<int32_t>(k);
    }
    for (TocEntry& e : toc) {
      // Entries already nested under an earlier one carry 1 and are passed over.
      if (e.m_nNumber == 0) WriteNavPoint(toc, e, &t, kCrLf);
    }
  }
  t += Blanks(3) + "</navMap>" + kCrLf;
  t += "</ncx>";
  FinishXmlText(t);
  return t;
}

std::string CEpubBase::MakeCoverPageText(const std::string& imageRef) {
  std::string t;
  t += std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + kCrLf;
  t += std::string("<html xmlns=\"") + kXhtmlNamespace + "\">" + kCrLf;
  t += std::string("<head>") + kCrLf;
  t += std::string("\t<title>Cover</title>") + kCrLf;
  t += std::string("</head>") + kCrLf;
  t += std::string("<body>") + kCrLf;
  // Centred through a style: XHTML 1.1, which EPUB 2 pages follow, has no center element.
  t += std::string("\t<div style=\"text-align:center\">") + kCrLf;
  // imageRef is resolved relative to the page; both callers put page and picture into the same
  // folder and pass the bare name.
  t += "\t\t<img src=\"" + XmlEscapeAll(imageRef) + "\" alt=\"Book-Cover\"/>" + kCrLf;
  t += std::string("\t</div>") + kCrLf;
  t += std::string("</body>") + kCrLf;
  t += "</html>";
  return t;
}

namespace {

// Case is ignored because two names that differ only in case would become one file on many file
// systems.
bool HasEntryNoCase(const std::vector<ZipEntry>& entries, const std::string& name) {
  for (const ZipEntry& e : entries) {
    if (EqualsNoCase(e.m_strName, name)) return true;
  }
  return false;
}

// First "prefix N suffix" (N = 1, 2, ...) for which folder + name is no entry.
std::string FreeName(const std::vector<ZipEntry>& entries, const std::string& folder,
                     const std::string& prefix, const std::string& suffix) {
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n) + suffix;
    if (!HasEntryNoCase(entries, folder + name)) return name;
  }
}

ZipEntry NewEntry(const std::string& name, const std::string& data) {
  ZipEntry e;
  // Method 8 is deflate in the ZIP format.
  e.m_nMethod = 8;
  e.m_strName = name;
  e.m_strData = data;
  return e;
}

}  // namespace

void CEpubBase::AddCoverEntries(const std::string& extension, const std::string& imageBytes,
                                const std::string& folder, std::string* pageName,
                                std::string* imageName) {
  *imageName = FreeName(m_Entries, folder, "Epub_Add_CoverImg_", extension);
  // The entry is stored with its folder, while the names handed back lack it, so the caller can
  // use them as hrefs relative to that folder.
  m_Entries.push_back(NewEntry(folder + *imageName, imageBytes));
  *pageName = FreeName(m_Entries, folder, "Epub_Add_CoveHtml_", ".html");
  m_Entries.push_back(NewEntry(folder + *pageName, MakeCoverPageText(*imageName)));
}

int32_t CEpubBase::AddCoverFilesToFolder(const std::string& extension, const std::string& imageBytes,
                                         const std::string& folder, std::string* pageName,
                                         std::string* imageName) {
  // The entries hold the manifest's hrefs, relative to the folder: compare the bare names, so that
  // no file the book already has is overwritten. Files in the folder that the manifest does not name
  // are kept as well.
  auto freeOnDisk = [&](const std::string& prefix, const std::string& suffix) {
    for (;;) {
      std::string name = FreeName(m_Entries, std::string(), prefix, suffix);
      if (!platform::PathExists(PathJoin(folder, name))) return name;
      // A file on disk that the manifest does not name is entered as taken, otherwise FreeName
      // would offer the same name again. With "Epub_Add_CoverImg_1.jpg" present, the next round
      // tries number 2.
      ZipEntry taken;
      taken.m_strName = name;
      m_Entries.push_back(taken);
    }
  };
  *imageName = freeOnDisk("Epub_Add_CoverImg_", extension);
  m_Entries.push_back(NewEntry(*imageName, imageBytes));
  *pageName = freeOnDisk("Epub_Add_CoveHtml_", ".html");
  m_Entries.push_back(NewEntry(*pageName, MakeCoverPageText(*imageName)));
  // The picture is written first, so no page is left referring to a picture that could not be
  // stored.
  int32_t rc = WriteStringToFile(PathJoin(folder, *imageName), imageBytes);
  if (rc != kResultOk) return rc;
  return WriteStringToFile(PathJoin(folder, *pageName), MakeCoverPageText(*imageName));
}

// Appends entries that carry a name but no data; they serve the search for free names and have to
// be listed before AddCoverFilesToFolder runs. A null manifest adds none.
void CEpubBase::ListManifestEntries(const TiXmlElement* manifest) {
  if (!manifest) return;
  for (const TiXmlElement* e = manifest->FirstChildElement(); e; e = e->NextSiblingElement()) {
    ZipEntry entry;
    // Without the leading "./" the hrefs compare equal to the bare names FreeName tries.
    entry.m_strName = StripLeadingDotSlash(XmlAttributeText(e, "href"));
    m_Entries.push_back(entry);
  }
}

}  // namespace vexon
