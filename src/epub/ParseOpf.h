// CParseOpf: one OPF package document held as an XML tree. Reads the metadata items, the manifest,
// spine and guide elements, the cover and the NCX href; rewrites the metadata element; reads the
// table of contents from the NCX and the guide references.
//
// The OPF and the NCX come from the book and are treated as hostile: the parse is guarded against
// deep nesting, walks are bounded, and every href that becomes a file path is confined first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Core/MetaData.h"
#include "epub/IdAtt.h"

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

namespace vexon {

class CLogger;
class CParseService;
class CZip;
struct NcxCut;

class CParseOpf {
 public:
  // Most table-of-contents entries one NCX adds; the ordering passes are quadratic in the count.
  static constexpr int32_t kMaxNavPoints = 10000;

  CParseOpf();
  virtual ~CParseOpf();
  CParseOpf(const CParseOpf&) = delete;
  CParseOpf& operator=(const CParseOpf&) = delete;

  // Parses the text and walks it, filling `items` (not emptied first). A cover page named by the
  // manifest is read from `archive` (entry: the folder of `opfEntry` + href) when baseFolder is
  // empty, else from the disk under baseFolder. Results: 0, kErrOpfDocumentInit,
  // kErrOpfDocumentEmpty (no root element), kErrOpfFileContentExist (an element inside a Dublin
  // Core element; m_strBadTag names it).
  int32_t LoadOpf(std::string text, MetaItems& items, bool fullWalk, CZip* archive,
                  const std::string& opfEntry, const std::string& baseFolder);
  // Clears the walk state before a repair pass.
  void ResetWalk();

  // Editing of the metadata element.
  void WriteItems(MetaItems items);
  // A package of version 3 or later (its "version" attribute).
  bool IsEpub3() const;
  // EPUB 3 in place of ClearMetadata and WriteItems: the elements of each item in `changed` are
  // replaced (the Dublin Core elements of its name with the meta elements that refine them; a
  // "contributor_Vexon..." item replaces the producer's own contributors), every other element stays
  // as it is. Roles and file-as texts are written as refining meta elements, no attribute of the
  // opf namespace is used, one date at most is written, the unique identifier is kept, and
  // dcterms:modified is set to `modified` (CCYY-MM-DDThh:mm:ssZ).
  void WriteChangedItemsEpub3(const MetaItems& changed, const std::string& modified);
  int32_t AddOpfElements(const std::string& key, std::vector<std::string> values);
  void AddCoverElements();
  void ClearMetadata();
  void SetNamespaceAttributes();
  // The whole document printed (four-blank indent, LF), character references kept as references.
  // kErrParseOpf (out unchanged) without a metadata element.
  int32_t PrintOpf(std::string& out);

  void SetRebaseHrefs(bool rebase) { m_bRebaseHrefs = rebase; }
  void SetMapNcxHrefs(bool map) { m_bMapNcxHrefs = map; }
  void SetHrefMap(std::map<std::string, std::string> map) { m_HrefMap = std::move(map); }

  // Table of contents and guide.
  // Reads the NCX (m_strNcxHref, relative to the folder of opfEntry, under workFolder); a package
  // without one (or whose NCX cannot be read) has its contents read from the navigation document.
  void getNvPointList(const std::string& opfEntry, CMetaData* book, const std::string& workFolder);
  // Walks an NCX text (let go once parsed); true when it has no root element. A text of
  // m_nNcxCutBytes or more has its navigation map parsed m_nNcxPartBytes at a time where it can be
  // cut (NcxCut.h), with the same entries as a whole parse gives.
  bool WalkNcx(std::string text, CMetaData* book, const std::string& name = std::string());
  size_t m_nNcxCutBytes = size_t(256) << 10;
  size_t m_nNcxPartBytes = size_t(256) << 10;
  // The href of the manifest item whose properties hold "nav" (the navigation document); "" when none.
  std::string NavHref() const;
  // Walks a navigation document (navHref, relative to the OPF) into entries as the NCX walk makes
  // them: the first nav whose epub:type holds "toc", every list item with a link (an item whose
  // heading has none leads to its first link below) with its label, its nesting and its href with
  // the fragment. True when the text has no root element.
  bool WalkNav(const std::string& text, CMetaData* book, const std::string& navHref,
               const std::string& name = std::string());
  void SetNvPointChildRange(const TiXmlElement* content, TocEntry* entry);
  // The contents list is kept by level, then by number (as these two leave it): InsertNvPointOrdered
  // puts one entry in its place (ahead of its equals), CorrectNvPointOrder orders a whole list so.
  static void InsertNvPointOrdered(CMetaData* book, const TocEntry& entry);
  static void CorrectNvPointOrder(CMetaData* book);
  // 0, or 1 when the OPF has no guide element.
  int32_t getGuideList(CMetaData* book);

  bool IsDcElement(const std::string& name) const { return m_DcElements.count(name) != 0; }

  CLogger* m_pLogger = nullptr;
  CParseService* m_pParse = nullptr;  // the job's parse service, not owned
  std::string m_strNcxHref;
  std::string m_strBadTag;
  TiXmlElement* m_pMetadata = nullptr;
  TiXmlElement* m_pManifest = nullptr;
  TiXmlElement* m_pFirstItem = nullptr;
  TiXmlElement* m_pLastItem = nullptr;
  TiXmlElement* m_pSpine = nullptr;
  TiXmlElement* m_pFirstItemref = nullptr;
  TiXmlElement* m_pGuide = nullptr;
  bool m_bPackagePrefixed = false;
  std::string m_strCoverPageHref;
  std::string m_strCoverImageHref;
  std::string m_strCoverId;
  std::string m_strDcPrefix;
  std::string m_strPackagePrefix;
  std::set<std::string> m_DcElements;
  TiXmlDocument* m_pDoc = nullptr;
  int32_t m_nNavPointCount = 0;
  bool m_bCoverItemFound = false;
  bool m_bCoverMetaPending = false;
  bool m_bRebaseHrefs = false;
  bool m_bMapNcxHrefs = false;
  std::map<std::string, std::string> m_HrefMap;
  int32_t m_nItemCount = 0;
  bool m_bNcxRead = false;
  std::string m_strUidId;     // the package's unique-identifier
  std::string m_strVersion;   // the package's version
  std::string m_strUidValue;  // text of the identifier it named, remembered by ClearMetadata
  bool m_bUidWritten = false;

 private:
  struct WalkContext {
    MetaItems* items;
    bool fullWalk;
    CZip* archive;
    std::string opfEntry;
    std::string baseFolder;
  };
  int32_t WalkChildren(TiXmlElement* parent, WalkContext& ctx, bool inManifest, bool inSpine,
                       int depth);
  // Returns false when the element is to be passed over completely.
  bool MetadataStep(TiXmlElement* e, const std::string& local, MetaItems& items);
  // 0, or 1 when the rest of the manifest is not to be looked at, or a cover page's code.
  int32_t ManifestItemStep(TiXmlElement* e, WalkContext& ctx);
  std::string StripPrefix(const std::string& name);
  void QualifyKey(std::string& key, TiXmlElement* e);
  static bool IsStampContributor(const std::string& local, const TiXmlElement* e);
  // A creator whose role (opf:role, or an EPUB 3 refining meta) is none or "aut".
  static bool IsAuthor(const TiXmlElement* e);
  // The text of the book's main title, starting the search at the first title element e.
  static std::string MainTitle(const TiXmlElement* e);
  // The text of the first meta element after e (within a bounded look-ahead) that refines e's id with
  // the property; "" when there is none.
  static std::string RefiningMeta(const TiXmlElement* e, const char* property);
  std::string GetMetaCoverId(const TiXmlElement* e);
  // True when the item's "properties" list holds the property as one of its words.
  static bool HasProperty(const TiXmlElement* item, const char* property);
  // Without a cover meta, the first manifest item with the "cover-image" property becomes the cover
  // (its href, as the cover meta's item would give it).
  void TakePropertyCover(MetaItems& items);
  static std::string GetManifestHref(const TiXmlElement* item, const std::string& coverId);
  static std::string GetNcxHref(const TiXmlElement* item);
  std::string AddDcPrefix(const std::string& name) const;
  static void SplitValues(const std::string& key, std::vector<std::string>& values);
  void WalkNcxChildren(const TiXmlElement* parent, CMetaData* book, int32_t level, int32_t parentMark,
                       TocEntry* current, std::set<int32_t>& appended, int depth);
  // One child element of a walk of WalkNcxChildren (level is the walk's); false ends that walk.
  bool WalkNcxElement(const TiXmlElement* q, CMetaData* book, int32_t& level, int32_t parentMark,
                      TocEntry* current, std::set<int32_t>& appended, int depth);
  // The walk of an NCX cut in parts: the skeleton walked as a whole document, and, in the map's
  // place, its children part by part. False (entries added may stand) when the text is not cut or
  // a part does not parse into what the cut found: the caller then parses the text whole.
  bool WalkNcxInParts(const std::string& text, CMetaData* book, const std::string& name,
                      std::set<int32_t>& appended);
  void WalkNcxMapParts(CMetaData* book, std::set<int32_t>& appended, int depth);
  struct MapParts {
    const std::string* text;
    const NcxCut* cut;
    const TiXmlElement* map;  // the skeleton's empty map, whose children the parts hold
    std::string name;
    bool failed;
  };
  MapParts* m_pMapParts = nullptr;  // while a cut NCX is walked
  // The entries of one list of a navigation document; the numbers of its first and last entry.
  void WalkNavList(const TiXmlElement* list, CMetaData* book, const std::string& navHref, int32_t level,
                   int32_t parentMark, int32_t* firstNumber, int32_t* lastNumber, int depth);
  // A table-of-contents href from a link of the document docHref (relative to the OPF): decoded,
  // mapped or resolved against the document's folder, then rebased like the file lists.
  std::string TocHref(const std::string& src, const std::string& docHref, const CMetaData* book) const;
  // navPoint elements in the element's tree, itself included (counted once per element).
  int32_t NavPointsIn(const TiXmlElement* e, int depth);
  std::map<const TiXmlElement*, int32_t> m_NavPointsIn;  // of the NCX being walked

  CIdAtt m_IdAtt;
};

// Reads a file named by a book under folder: the name is confined to the folder first and the path is
// used as it stands (no URL decoding). "" when the name escapes or the file cannot be read.
std::string ReadConfinedFile(const std::string& folder, const std::string& name);


}  // namespace vexon
