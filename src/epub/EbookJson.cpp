/*
 * Exports a book as an unpacked package folder plus one JSON text that names its metadata and text
 * files. Convert_Output cleans the pages in the work folder, queues their copies, the package
 * document and the NCX in one COutputFolder, then queues the listing there too and commits last,
 * so an early return on an error leaves the queue uncommitted. Reading and the metadata calls go
 * straight to CEbook, past the versions CEbookOpf has.
 */
#include "epub/EbookJson.h"

#include "Core/FileUtil.h"
#include "Core/JsonText.h"
#include "Core/Logger.h"
#include "Core/OutputFile.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "epub/Epub.h"

namespace vexon {

CEbookJson::CEbookJson() = default;
CEbookJson::~CEbookJson() = default;

int32_t CEbookJson::GetMetaData(const std::string& bookPath, const GetMetaParams& params) {
  return CEbook::GetMetaData(bookPath, params);
}

int32_t CEbookJson::SetMetaData(const std::string& bookPath, const SetMetaParams& params) {
  return CEbook::SetMetaData(bookPath, params);
}

int32_t CEbookJson::Convert_Input(const std::string& bookPath, const ConvertInputParams& params) {
  return CEbook::Convert_Input(bookPath, params);
}

int32_t CEbookJson::Convert_Output(const std::string& outPath, const ConvertOutputParams& params) {
  PrintLine("Converting Output To Json");
  VEXON_LOG_INFO(m_pLogger, "CEbookJson::Convert_Output");
  CMetaData* book = params.m_pBookMeta;
  if (!book) return kErrGetEbookInit;
  if (book->m_HtmlList.empty()) return kErrHtmlListEmpty;
  int32_t rc = CleanTextFiles(params);
  if (rc != kResultOk) return rc;
  // The package folder and the listing wait beside their final names until all are written.
  COutputFolder out(GetDirectoryPart(ToForwardSlashes(outPath)));
  rc = MoveFileToOutputPath(params.m_strTempDir, outPath, book, out);
  if (rc != kResultOk) return rc;
  rc = WriteOpfAndNcx(outPath, params, false, out);
  if (rc != kResultOk) return rc;
  PrintLine("Processed 95%");
  PrintLine("Creating Json Output");

  const std::string prefix = GetDirectoryPart(outPath);
  std::string text = "{\"MetaData\":";
  // ToJson already gives JSON text, and quoting it makes the value a string: a consumer has to
  // parse it a second time.
  AppendJsonQuoted(text, book->ToJson());
  text += ",\"HtmlList\":[";
  // The text files as the package lists them and as they were copied.
  CEpub names;
  names.SetLogger(m_pLogger);
  bool first = true;
  // Repeats the selection the copy made, so duplicates and missing files stay out of the listing
  // too; the copy has already reported them, hence false.
  for (const CEpubBase::PackageFile& file : names.CollectPackageFiles(*book, params.m_strTempDir, false)) {
    if (!file.isText) continue;
    if (!first) text += ',';
    first = false;
    std::string path = prefix + file.entryPath;
    ReplaceAll(path, "\\", "/");
    AppendJsonQuoted(text, path);
  }
  text += "]}";
  rc = out.Write(outPath, text);
  return rc != kResultOk ? rc : out.Commit();
}

}  // namespace vexon
