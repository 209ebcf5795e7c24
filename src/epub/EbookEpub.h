// EPUB books (and paths without extension).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEpub;
class CParseOpf;
class CZip;

class CEbookEpub : public CEbook {
 public:
  CEbookEpub();
  ~CEbookEpub() override;

  CMetaData* GetBookMeta() override;

  // ---- Reading (EbookEpubRead.cpp) and metadata (EbookEpubMeta.cpp) ----
  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params) override;
  int32_t SetMetaData(const std::string& bookPath, const SetMetaParams& params) override;

  // Loads the OPF text into the model, turning "<" of an element that breaks the parse into "&lt;"
  // until it loads. kErrOpfNotXml when the text does not begin like an OPF.
  int32_t ParseOpfFile(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk, CEpub* archive);
  // ParseOpfFile's loading and repair for any OPF: a cover page named by the manifest is read from the
  // archive (the OPF being opfEntry inside it) or, when baseFolder is set, from below that folder.
  static int32_t LoadOpfText(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk, CZip* archive,
                             const std::string& opfEntry, const std::string& baseFolder);
  // One spine item in reading order: a text file, or a picture or SVG document that a page shows.
  struct SpineItem {
    enum Kind { kText, kPicture, kSvg } kind;
    std::string path;  // decoded, relative to the OPF folder
  };
  // The spine's text files (book.m_HtmlList), the resources (book.m_SourceList: manifest items outside
  // the spine, the spine's pictures, which their pages show, and the spine's other items when the
  // manifest has none) and the spine's images, hrefs decoded and relative to the OPF. `order`, when
  // given, receives the spine's text files, pictures and SVG documents in reading order. The manifest
  // and spine must exist. True when an href climbs with "../".
  static bool ListSpineFiles(const CParseOpf& opf, CMetaData& book, std::vector<std::string>& seenIdrefs,
                             std::vector<std::string>& spineImages, bool metadataOnly,
                             std::vector<SpineItem>* order = nullptr);
  // True when the idref was met before (ignoring ASCII case); else it is remembered.
  static bool SeenBefore(std::vector<std::string>& seen, const std::string& idref);
  // The new items over the book's: "author" becomes "creator", and every date becomes one "date" list.
  static void MergeNewItems(CMetaData& book, MetaItems items);
  // Pages showing one image each, named after the image's file name, written into folder.
  static int32_t WriteImagePages(const std::vector<std::string>& images, const std::string& folder,
                                 std::vector<std::string>* pages);
  // "date_publication" becomes the best of the date items and the only date key (made with no value
  // when the book has no date and alwaysKey is set).
  static void KeepPublicationDate(CMetaData& book, bool alwaysKey);
  // The bytes of the new cover the items name (none: empty); kErrFileRead when it cannot be read or is empty.
  static int32_t ReadNewCover(const MetaItems& newItems, std::string* image);
  // The extension (with its dot) of a cover file: the path's own, else the image's kind, else ".jpg".
  static std::string NewCoverExtension(const std::string& path, const std::string& image);
  // True when the text holds an XML declaration or a (prefixed) package start tag.
  static bool IsOpfText(const std::string& text);
  // Forgets the reading state of an earlier book and gives the OPF parser and the archive this
  // object's logger and parse service, the archive workFolder as its work folder.
  void StartReading(CParseOpf& opf, CEpub& archive, const std::string& workFolder);
  // The folder of m_strOpfFile into the book model.
  void SetOpfFolderFromPath();
  // Text-file list, resource list and spine image lists from the manifest and the spine. Unless
  // metadataOnly, every picture and SVG document of the spine becomes a page in its place (an SVG
  // document is read from the archive). kErrHtmlListEmpty when the spine holds none of these nor text.
  int32_t ReadManifestAndSpine(CParseOpf& opf, const std::string& workFolder, bool metadataOnly,
                               CZip* archive = nullptr);
  void RebaseFileLists(bool dotDot);
  // A list path as RebaseFileLists rewrites it.
  std::string RebasedPath(std::string path) const;
  // Contents hrefs whose file is a picture or SVG document of the spine name its page instead.
  void PointHrefsAtPages();
  // The text-file list in spine order, with a page for each picture (in the OPF folder) and for each
  // SVG document (beside it, holding the drawing).
  int32_t MakeSpinePages(const std::string& workFolder, CZip* archive);
  // An XHTML page holding the root element of an SVG document; "" when the document has none.
  static std::string MakeSvgPageText(const std::string& svgDocument, const std::string& href);
  // The DRM check over the spine's text files, SVG documents and pictures as the archive holds them.
  int32_t CheckSpineDRM(CZip& archive);
  // True when the idref (ignoring ASCII case) was met before in this pass.
  bool IsDuplicateIdref(const std::string& idref);
  // The package read for the metadata commands (after StartReading): the OPF found and parsed into the
  // model (its dates made one publication date when keepPublicationDate), the manifest and spine
  // listed, and the DRM check. 0 or the first failing step's code.
  int32_t ReadPackage(const std::string& bookPath, const std::string& workFolder, CParseOpf& opf, CEpub& archive,
                      bool keepPublicationDate);
  // Writes the book's cover image to coverPath; always 0.
  int32_t GetCoverImage(const char* coverPath, CEpub& archive);
  void MergeNewMetadata(MetaItems items);
  int32_t WriteMetadataToArchive(const std::string& bookPath, const SetMetaParams& params, CEpub& archive,
                                 CParseOpf& opf);

  // Writes the EPUB archive of the book model and the files in the work folder to outPath: stored
  // "mimetype" first, then container.xml, the package document, the NCX, the text files and the
  // resources. vertical makes the spine read right to left.
  int32_t Compress(const std::string& outPath, const std::string& workFolder, CMetaData* meta,
                   bool vertical);

  // EPUB output (EbookEpubWrite.cpp): the producer items, the options of params.m_strOutParam
  // (language, vertical writing, cutting of large text files), every text file re-tidied, then the
  // archive.
  int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params) override;
  // The items every package document needs: "language" ("und" when the book names none) and "title"
  // (the file name of namePath without extension when the book has none).
  static void AddRequiredItems(CMetaData* book, const std::string& namePath);
  // Every value of "outparam_epubsetlanguage" becomes a "language" value, and the text files lose the
  // xml:lang attribute of their html element. 0, or kErrFixEpubLanguage.
  int32_t FixEpubLanguage(const std::string& optionJson, CMetaData* book, const std::string& workFolder);
  int32_t DropFileXmlLang(CMetaData* book, const std::string& listPath, const std::string& workFolder);
  // With "outparam_bookverticalmode": "VerticalMode.css" in the content folder, listed as a resource
  // and linked from every text file; *vertical becomes true.
  int32_t SetVerticalMode(const std::string& optionJson, CMetaData* book, const std::string& workFolder,
                          bool* vertical);
  int32_t WriteVerticalCss(const std::string& contentFolder, std::string* fileName);
  static std::string MakeRelativeHref(const std::string& listPath, const std::string& opfFolder,
                                      const std::string& fileName);
  int32_t AddCssLinkToFile(CMetaData* book, const std::string& listPath, const std::string& workFolder,
                           const std::string& cssHref);
  // Every text file parsed and written back through the cleaned serialiser.
  int32_t SetOutXhtmlForIbooks(CMetaData* book, const std::string& workFolder);

  // The vertical writing style sheet, exactly as written.
  static const char* const kVerticalModeCss;
  // Set by FixEpubLanguage: the re-tidy step drops xml:lang again (HTML Tidy restores it from lang).
  bool m_bDropXmlLang = false;

 protected:
  CMetaData m_MetaData;

  // Reading state.
  std::string m_strOpfFile;                    // OPF path inside the archive
  bool m_bRebased = false;                     // lists rebased onto the archive root
  bool m_bOpfInFolder = false;                 // the OPF lies in a folder of the archive
  bool m_bPathsOpfRelative = true;             // list paths are relative to the OPF folder
  std::vector<std::string> m_SpineImageEntries;  // archive names of the spine's images
  std::vector<std::string> m_SpineImages;        // their hrefs, relative to the OPF folder
  std::vector<std::string> m_SeenIdrefs;         // spine idrefs met in this pass
  std::vector<SpineItem> m_SpineOrder;           // the spine's items in reading order
  std::vector<std::string> m_SpineMarkup;        // its text files and SVG documents, for the DRM check
  std::vector<std::pair<std::string, std::string>> m_SpinePages;  // (picture or SVG document, its page)

 private:
  // Drops list paths that would leave the work folder (as given or decoded once more).
  void ConfineFileLists();
};

}  // namespace vexon
