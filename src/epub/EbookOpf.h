// An OPF folder: the package file with its text and resource files in the folders around it, every
// href relative to the package file's folder. Read into the work folder, written as such a folder
// (package file, "toc.ncx" and on request "META-INF/container.xml"), and its metadata read and
// rewritten in place.
//
// Every href, cover value and id taken from the package is confined to the package's folder when
// read and to the output folder when written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/MetaData.h"

namespace vexon {

class CEpub;
class COutputFolder;
class CParseOpf;

class CEbookOpf : public CEbook {
 public:
  CEbookOpf();
  ~CEbookOpf() override;

  int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params) override;
  int32_t SetMetaData(const std::string& bookPath, const SetMetaParams& params) override;
  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params) override;
  CMetaData* GetBookMeta() override;

  // The folder of the package path (with '/'; "" when the path has none); the file name goes to
  // m_strOpfFileName and the book model's m_strOpfPath.
  std::string SplitOpfPath(const std::string& path);
  // The package text loaded into the model (see CEbookEpub::LoadOpfText); a cover page is read from
  // below folder.
  int32_t ParseOpfFile(CParseOpf& opf, std::string text, MetaItems& items, bool fullWalk,
                       const std::string& folder);
  // The spine's text files brought into the work folder with the files they use, the manifest's
  // other resources and the cover copied there; a spine of images only gets one page per image.
  int32_t GetHtmlFileList(CParseOpf& opf, const std::string& folder, const ConvertInputParams& params);
  // One text file (href, relative to folder) read through the HTML reader into the work folder.
  int32_t ReGetSourceFromHtml(const std::string& folder, const ConvertInputParams& params,
                              const std::string& href);
  // One page per spine image, written into the work folder.
  int32_t MakeImagePages(const std::string& workFolder);
  // The book's text files in the work folder rewritten as the cleaned XHTML of EPUB output.
  int32_t CleanTextFiles(const ConvertOutputParams& params);
  // The output's files wait in out (a COutputFolder over the output folder) until it is committed.
  // Copies the book's text files and resources from the work folder to the folder of destPath, each
  // under its relative path.
  int32_t MoveFileToOutputPath(const std::string& workFolder, const std::string& destPath, CMetaData* book,
                               COutputFolder& out);
  // The package document (at path when useGivenName, else "content.opf" beside it) and "toc.ncx".
  int32_t WriteOpfAndNcx(const std::string& path, const ConvertOutputParams& params, bool useGivenName,
                         COutputFolder& out);
  // "META-INF/container.xml" below folder, naming the package file.
  int32_t WriteContainerXml(const std::string& opfName, const std::string& folder, COutputFolder& out);
  void MergeNewMetadata(MetaItems items);

 protected:
  CMetaData m_MetaData;
  std::string m_strOpfFileName;
  std::vector<std::string> m_SpineImages;
  std::vector<std::string> m_SeenIdrefs;
  std::vector<std::string> m_InputHtmlList;
  bool m_bTocFromNcx = false;
  int32_t m_nTocCount = 0;

 private:
  // Copies a file named by the book from below folder to the same relative path in the work folder,
  // unless it is there already; names that leave either folder are passed over. 0 or a write's code.
  int32_t CopyIntoWorkFolder(const std::string& folder, const std::string& name, const std::string& workFolder);
  // Table-of-contents and guide hrefs naming a stored text file by another spelling take its path.
  void FollowStoredPaths();
  // The cover value of the package when it names a file below folder: its path, else "".
  std::string ResolvedCoverPath(const CParseOpf& opf, const std::string& folder) const;
};

}  // namespace vexon
