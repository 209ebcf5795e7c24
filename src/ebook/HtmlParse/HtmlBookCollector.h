// Collects an HTML book into the work folder: the start document, every HTML document it links to
// (directly or through other documents), and their style sheets and resources.
//
// The folder of the start document is the book's folder. Every document and file is written under
// the work folder at its path relative to that folder, so links between the documents and to their
// files keep working. A reference that leads outside the book's folder (climbing with "../", or an
// absolute path) is neither read nor written and is dropped from the entry's lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ebook/HtmlParse/HtmlFileEntry.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/HtmlParse/HtmlToc.h"

namespace vexon {

class CLogger;
class CParseService;
class CMetaData;
class HtmlDoc;
class HtmlNode;

class CHtmlBookCollector {
 public:
  // Texts longer than this are written in pieces, each further piece in a p element of its own;
  // headings at least this large get no id.
  static constexpr size_t kPieceSize = 51200;

  // Reads the book that starts at htmlPath into workDir (ending with a separator): every document is
  // converted to UTF-8, its headings get ids, it is written as XHTML, its files are copied beside it
  // and table-of-contents entries for its headings go to book.m_NvPointList. Entries accumulate in
  // m_FileList (the start document first). Failures of the start document are returned; a linked
  // document that is missing, unreadable or cannot be parsed is skipped (and logged); a document or
  // file that cannot be written ends the walk with the write's code. References that lead outside the
  // book's folder are logged with their name.
  int32_t GetHtmlList(CMetaData& book, const std::string& htmlPath, const std::string& workDir);
  // GetHtmlList with the book's folder given (ending with a separator, or empty for the current
  // folder): the start document is relPath below it, and every document and file keeps its path
  // relative to bookFolder. A start path that leaves the folder collects nothing.
  int32_t GetHtmlListIn(CMetaData& book, const std::string& bookFolder, const std::string& relPath,
                        const std::string& workDir);

  int GetTocCount() const { return m_Toc.GetTocCount(); }
  void SetTocCount(int count) { m_Toc.SetTocCount(count); }
  void SetLogger(CLogger* logger) {
    m_pLogger = logger;
    m_Parse.m_pLogger = logger;
  }
  void SetParseService(CParseService* service) { m_Parse.m_pParse = service; }
  // Empties the file list (the running table-of-contents state stays).
  void ClearFileList() { m_FileList.clear(); }

  std::vector<HtmlFileEntry> m_FileList;

 private:
  // *skipped is true when the document could not be read or parsed (nothing written).
  int32_t CollectDocument(CMetaData& book, const std::string& relPath, const std::string& workDir,
                          std::vector<std::string>* linked, bool* skipped);
  void SerializeForWorkFolder(HtmlDoc* doc, HtmlNode* node, std::string& out);
  // Hands the tree of a page written node for node from it (page) on to the writers' parse of the
  // page, when the page reads back as that tree. Changes the tree.
  void HandOnPage(const std::string& name, const std::string& page, HtmlDoc* doc);
  void CollectLinks(const HtmlNode* node, HtmlFileEntry& entry);
  bool IsListed(const std::string& relPath) const;
  int32_t WriteToTempDirectory(const HtmlFileEntry& entry, const std::string& text,
                               const std::string& workDir);

  CHtmlParse m_Parse;
  CHtmlToc m_Toc;
  CLogger* m_pLogger = nullptr;
  std::string m_strBookFolder;  // folder of the start document, ending with '/' (or empty)
  int m_nDepth = 0;
  int m_nHeadingCount = 0;
  bool m_bPageAsTree = false;  // the page being written is its tree as it stands, node for node
  uint16_t m_nDosDate = 0;
  uint16_t m_nDosTime = 0;
};

// Adds a reference to a list unless the same text is there already.
void AddLinkedHtml(const std::string& ref, std::vector<std::string>& list);
// Adds a resource reference, trimmed of blanks, unless the list holds it already ignoring ASCII case.
void AddResource(const std::string& ref, std::vector<std::string>& list);

// The last local image reference of a parsed document (URL-decoded); out is left alone when none.
int32_t FindImageSource(const HtmlNode* root, std::string& out);

}  // namespace vexon
