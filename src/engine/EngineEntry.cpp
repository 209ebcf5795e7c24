#include "engine/EngineEntry.h"

#include <new>
#include <stdexcept>

#include "Core/Ebook.h"
#include "Core/FileUtil.h"
#include "Core/JobFolder.h"
#include "Core/Logger.h"
#include "Core/PathUtil.h"
#include "Core/ResultCode.h"
#include "Core/SafePath.h"
#include "Core/TextUtil.h"
#include "Core/ToolRunner.h"
#include "ebook/HtmlParse/HtmlEntities.h"
#include "ebook/HtmlParse/HtmlParse.h"
#include "ebook/ParseService.h"
#include "engine/EbookFactory.h"
#include "platform/Platform.h"

namespace vexon {

namespace {

bool IsMissingOrEmpty(const char* path) { return !path || IsFileMissingOrEmpty(path); }

// The start of a metadata job: input check, converter, the job's private folder, log (named after
// the given folder). 0 or the job's result.
int32_t OpenMetaJob(CEbookFactory& factory, const char* inputPath, const char* workFolder,
                    CLogger& logger, CParseService& parse, CJobFolder& job, CEbook** ebook) {
  if (IsMissingOrEmpty(inputPath)) return kErrInputMissingOrEmpty;
  *ebook = factory.GetEbook(inputPath);
  if (!*ebook || !workFolder) return kErrGetEbookInit;
  if (job.Create(workFolder) != kResultOk) return kErrMakeDirectory;
  if (logger.Init(job.Given(), inputPath, CLogger::kLevelInfo) != kResultOk) return kErrLoggerInit;
  (*ebook)->m_pLogger = &logger;
  (*ebook)->m_pParse = &parse;
  return kResultOk;
}

// The end of every job: the log closed, deleted unless the job failed or left pages out, the
// converters released while the logger they hold still exists, and the job's private folder removed.
// (The job's parse service, and its helpers, end with the job's scope.)
int32_t CloseJob(CEbookFactory& factory, CLogger& logger, CJobFolder& job, int32_t result) {
  logger.WriteUseTime();
  if (IsNonFailure(result) && result != kNoticePagesLeftOut) logger.CloseAndDelete();
  factory.ReleaseAll();
  job.Remove();
  return result;
}

// The book that `s` rewrites: a symbolic link is followed to the book it names (the link stays). A
// book with more than one name (hard links) is refused: it would be rewritten under one of them only.
int32_t ResolveBookToRewrite(const std::string& input, std::string* book) {
  *book = platform::ResolvePath(ToForwardSlashes(input));
  platform::FileInfo info;
  if (book->empty() || !platform::GetFileInfo(*book, false, &info)) return kErrFileOpen;
  if (info.links > 1) return kErrFileHardLinks;
  return kResultOk;
}

// Runs a job; memory that cannot be had (a hostile book's sizes, a limit on the address space) ends
// it with "Allocate Memory failed!" instead of ending the process. The job's log, closed as the job
// unwinds, is kept; its helpers end with its parse service.
template <typename Job>
int32_t AnswerAllocationFailure(Job job) {
  try {
    return job();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return kErrAllocate;
}

// After a writer failed on a page that cannot be parsed: every such page of the book is left out (and
// noted). True when one was, so that the book can be written without them.
bool LeaveOutUnparsablePages(const std::string& contentFolder, CMetaData& book, CLogger* logger,
                             CParseService* service) {
  std::vector<std::string> kept;
  bool leftOut = false;
  for (const std::string& name : book.m_HtmlList) {
    std::string path;
    CHtmlParse parse;
    parse.m_pLogger = logger;
    parse.m_pParse = service;
    parse.m_strFileName = name;
    if (ConfinedJoin(contentFolder, name, &path) && parse.Init(ReadWholeFile(path), false, true) != kResultOk) {
      VEXON_LOG_WARN(logger, "%s does not parse, left out", name.c_str());
      service->NoteLeftOut(name);
      leftOut = true;
      continue;
    }
    kept.push_back(name);
  }
  book.m_HtmlList.swap(kept);
  return leftOut;
}

}  // namespace

int32_t HandleNakedAmpersand(const std::string& contentFolder, const CMetaData& book) {
  for (const std::string& name : book.m_HtmlList) {
    std::string path;
    if (!ConfinedJoin(contentFolder, name, &path)) continue;
    std::string text = ReadWholeFile(path);
    if (!EscapeNakedAmpersands(text)) continue;
    const int32_t rc = WriteStringToFile(path, text);
    if (rc != kResultOk) return rc;
  }
  return kResultOk;
}

int32_t convertOrg(const char* pExeDLLPath, const char* inputPath, const char* outputPath,
                   const char* workFolder, const char* pInParam, const char* pOutParam) {
  CEbookFactory factory;
  return AnswerAllocationFailure(
      [&] { return convertOrg(factory, pExeDLLPath, inputPath, outputPath, workFolder, pInParam, pOutParam); });
}

int32_t getMetaInfoOrg(const char* inputPath, const char* workFolder, const char* coverImagePath,
                       std::string& json, const ParseServiceOptions& parseOptions) {
  CEbookFactory factory;
  return AnswerAllocationFailure(
      [&] { return getMetaInfoOrg(factory, inputPath, workFolder, coverImagePath, json, parseOptions); });
}

int32_t setMetaInfoOrg(const char* inputPath, const char* workFolder, const char* json,
                       const MetaItems* items) {
  CEbookFactory factory;
  return AnswerAllocationFailure([&] { return setMetaInfoOrg(factory, inputPath, workFolder, json, items); });
}

int32_t convertOrg(CEbookFactory& factory, const char* pExeDLLPath, const char* inputPath,
                   const char* outputPath, const char* workFolder, const char* pInParam,
                   const char* pOutParam, const ParseServiceOptions& parseOptions) {
  if (IsMissingOrEmpty(inputPath)) return kErrInputMissingOrEmpty;
  // The job's parse helpers start before the book is read, so that they load while it is.
  CParseService parse(parseOptions);
  parse.Start();

  CLogger logger;
  const std::string input = inputPath;
  std::string output = outputPath ? outputPath : "";
  const std::string exeDir = pExeDLLPath ? pExeDLLPath : "";
  // The input path stays as given (its extension is looked up on a copy); the output is written
  // under its lower-cased extension.
  CEbook* in = factory.GetEbook(input);
  CEbook* out = factory.GetEbookLowerExt(output);

  int32_t result = kResultOk;
  CJobFolder job;
  std::string work;
  std::string folderForPdf;  // the work folder, then the content folder once the book is read
  do {  // each failed step leaves for the tail
    if (!workFolder) {
      result = kErrGetEbookInit;
      break;
    }
    result = job.Create(workFolder);
    if (result != kResultOk) break;
    work = job.Path();
    folderForPdf = work;
    result = logger.Init(job.Given(), input, CLogger::kLevelInfo);
    if (result != kResultOk) break;
    PrintLine("Start Convert");
    if (!in || !out) {
      VEXON_LOG_ERROR(&logger, "%s", "Get Ebook failed!");
      result = kErrGetEbookInit;
      break;
    }
    const int32_t inId = in->m_nFormat, outId = out->m_nFormat;
    if ((inId == kFormatOpf && outId == kFormatOpf) ||
        (outId == kFormatPrc && (inId == kFormatAzw4 || inId == kFormatPrc ||
                                 inId == kFormatAzw3 || inId == kFormatMobi))) {
      VEXON_LOG_ERROR(&logger, "%s", "convert don't be supported!");
      result = kErrNotSupport;
      break;
    }
    in->m_pLogger = &logger;
    out->m_pLogger = &logger;
    in->m_pParse = &parse;
    out->m_pParse = &parse;
    VEXON_LOG_INFO(&logger, "InputFormat  : %s", in->GetFormatName().c_str());
    VEXON_LOG_INFO(&logger, "OutputFormat : %s", out->GetFormatName().c_str());
    VEXON_LOG_INFO(&logger, "pExeDLLPath=%s", exeDir.c_str());

    ConvertInputParams inParams;
    inParams.m_strTempDir = work;
    inParams.m_strExeDir = exeDir;
    inParams.m_nOutFormat = outId;
    if (pInParam && *pInParam) {
      inParams.m_strInParam = pInParam;
      VEXON_LOG_INFO(&logger, "InParam:%s", pInParam);
    } else {
      VEXON_LOG_INFO(&logger, "%s", "pInParam == NULL");
    }
    VEXON_LOG_INFO(&logger, "%s", "inputEbook Convert_Input IN");
    VEXON_LOG_INFO(&logger, "%s", work.c_str());
    PrintLine("Processed 10%");
    result = in->Convert_Input(input, inParams);
    PrintLine("Processed 40%");
    VEXON_LOG_INFO(&logger, "%s", "inputEbook Convert_Input OUT");
    if (result != kResultOk) break;

    CMetaData* book = in->GetBookMeta();
    if (!book || book->m_HtmlList.empty()) {
      result = kErrHtmlListEmpty;
      break;
    }
    book->m_pLogger = &logger;
    const std::string content = book->GetContentDirectory(work);
    folderForPdf = content;

    PrintLine("Handle Nake Ampersand");
    VEXON_LOG_INFO(&logger, "%s", "HandleNakedAmpersand IN");
    result = HandleNakedAmpersand(content, *book);
    VEXON_LOG_INFO(&logger, "%s", "HandleNakedAmpersand OUT");
    if (result != kResultOk) break;

    PrintLine("Processed 60%");
    // What the reader freed (its parse trees, the book's bytes) goes back before the writer starts.
    platform::ReturnFreeMemory();
    VEXON_LOG_INFO(&logger, "%s", "inputEbook Convert_Output IN");
    book->PrepareForOutput();
    ConvertOutputParams outParams;
    outParams.m_strInputPath = input;
    outParams.m_pBookMeta = book;
    outParams.m_strTempDir = work;
    outParams.m_strExeDir = exeDir;
    if (pOutParam && *pOutParam) {
      outParams.m_strOutParam = pOutParam;
      VEXON_LOG_INFO(&logger, "OutParam:%s", pOutParam);
    } else {
      VEXON_LOG_INFO(&logger, "%s", "pOutParam == NULL");
    }
    result = out->Convert_Output(output, outParams);
    // A page that cannot be parsed fails a writer: the book is written again without such pages.
    if (result == kErrHtmlParseInit && LeaveOutUnparsablePages(content, *book, &logger, &parse))
      result = book->m_HtmlList.empty() ? kErrHtmlListEmpty : out->Convert_Output(output, outParams);
    VEXON_LOG_INFO(&logger, "%s", "inputEbook Convert_Output OUT");
  } while (false);

  if (result != kResultOk) {
    VEXON_LOG_WARN(&logger, "%s", GetErrorMessage(result).c_str());
    if (result == kNoticeAzw4Pdf) {
      // The reader left the book's PDF in the folder; it becomes the output.
      const int32_t moved = MoveFileReplace(PathJoin(folderForPdf, "content.pdf"), output);
      if (moved != kResultOk)
        result = moved;
      else if (out && out->m_nFormat == kFormatPdf)
        result = kResultOk;
    } else if (result == kSignalSameContainer) {
      // Nothing to convert: the output is the input, byte for byte.
      result = CopyFileData(input, output);
    }
  }

  // Each page left out is named; a book written without them ends with a notice, not success.
  for (const std::string& name : parse.TakeLeftOut()) {
    PrintLine("Page left out (cannot be parsed): " + name);
    VEXON_LOG_WARN(&logger, "page left out: %s", name.c_str());
    if (result == kResultOk) result = kNoticePagesLeftOut;
  }
  PrintLine("Processed 100%");
  VEXON_LOG_INFO(&logger, "%s", "convert END");
  return CloseJob(factory, logger, job, result);
}

int32_t getMetaInfoOrg(CEbookFactory& factory, const char* inputPath, const char* workFolder,
                       const char* coverImagePath, std::string& json, const ParseServiceOptions& parseOptions) {
  CParseService parse(parseOptions);
  CLogger logger;
  const std::string input = inputPath ? inputPath : "";
  CJobFolder job;
  CEbook* ebook = nullptr;
  const int32_t opened = OpenMetaJob(factory, inputPath, workFolder, logger, parse, job, &ebook);
  if (opened != kResultOk) return opened;
  GetMetaParams params;
  params.m_strTempDir = job.Path();
  params.m_pszCoverImage = coverImagePath && *coverImagePath ? coverImagePath : nullptr;
  int32_t result = ebook->GetMetaData(input, params);
  if (IsNonFailure(result)) {
    if (CMetaData* book = ebook->GetBookMeta()) {
      book->m_pLogger = &logger;
      json = book->ToJson();
    } else {
      json = "{}";
    }
  }
  if (result != kResultOk) VEXON_LOG_WARN(&logger, "%s", GetErrorMessage(result).c_str());
  VEXON_LOG_INFO(&logger, "%s", "getMeta END");
  return CloseJob(factory, logger, job, result);
}

int32_t setMetaInfoOrg(CEbookFactory& factory, const char* inputPath, const char* workFolder,
                       const char* json, const MetaItems* items, const ParseServiceOptions& parseOptions) {
  CParseService parse(parseOptions);
  CLogger logger;
  const std::string input = inputPath ? inputPath : "";
  CJobFolder job;
  CEbook* ebook = nullptr;
  const int32_t opened = OpenMetaJob(factory, inputPath, workFolder, logger, parse, job, &ebook);
  if (opened != kResultOk) return opened;
  CMetaData newMeta;
  newMeta.m_pLogger = &logger;
  VEXON_LOG_INFO(&logger, "%s", "InitMeta IN");
  if (json)
    newMeta.InitFromJson(json);  // a text that is not JSON leaves the model empty
  else if (items)
    newMeta.InitFromMap(*items);
  VEXON_LOG_INFO(&logger, "%s", "InitMeta OUT");
  // A new cover must be a picture (JPEG, PNG, GIF or BMP by its bytes) before the book is touched. A
  // cover that cannot be read, or is empty, is left to the format's own check, which names that fault.
  auto cover = newMeta.m_Items.find("coverimage");
  if (cover != newMeta.m_Items.end() && !cover->second.empty() && !cover->second.front().empty()) {
    const std::string image = ReadWholeFile(cover->second.front());
    if (!image.empty() && GetImageType(image.data(), image.size()).empty()) {
      VEXON_LOG_ERROR(&logger, "the cover \"%s\" is not a picture", cover->second.front().c_str());
      return CloseJob(factory, logger, job, kErrCoverNotPicture);
    }
  }

  SetMetaParams params;
  params.m_strTempDir = job.Path();
  params.m_pNewMeta = &newMeta;
  VEXON_LOG_INFO(&logger, "%s", "SetMetaData IN");
  std::string book;
  int32_t result = ResolveBookToRewrite(input, &book);
  if (result == kResultOk) result = ebook->SetMetaData(book, params);
  VEXON_LOG_INFO(&logger, "%s", "SetMetaData OUT");
  if (result != kResultOk) VEXON_LOG_WARN(&logger, "%s", GetErrorMessage(result).c_str());
  VEXON_LOG_INFO(&logger, "%s", "setMeta END");
  return CloseJob(factory, logger, job, result);
}

}  // namespace vexon
