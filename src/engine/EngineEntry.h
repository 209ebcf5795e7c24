// The three engine entry points: convert one book into another format, read a book's metadata as
// JSON, write metadata into a book in place. Each runs one job in the calling thread: input check,
// format objects, work folder, job log, the format operations in a fixed order with their progress
// lines, special results, and the log kept (failure) or deleted. The given work folder is created
// when missing and never deleted here; nothing in it is touched: each job works in a private folder
// it makes inside (CJobFolder) and removes at its end. The log is named after the given folder.
#pragma once

#include <cstdint>
#include <string>

#include "Core/MetaData.h"
#include "ebook/ParseService.h"

namespace vexon {

class CEbookFactory;

// pExeDLLPath: the program folder (ending with a separator, or empty). workFolder, pInParam and
// pOutParam may be null; the parameters are JSON object texts as ToJson writes them. The output is
// written under its path with the extension lower-cased.
int32_t convertOrg(const char* pExeDLLPath, const char* inputPath, const char* outputPath,
                   const char* workFolder, const char* pInParam, const char* pOutParam);

// The metadata JSON text goes to json (left as given on a failure; "{}" when the format has no book
// model; empty when the model has no items). coverImagePath may be null or empty.
int32_t getMetaInfoOrg(const char* inputPath, const char* workFolder, const char* coverImagePath,
                       std::string& json, const ParseServiceOptions& parseOptions = ParseServiceOptions());

// The new metadata is the JSON text when it is not null, else the item map when that is not null,
// else nothing. A JSON text that does not parse hands an empty model to the format. A symbolic link
// is followed to the book it names; a book with several hard links is refused (kErrFileHardLinks).
int32_t setMetaInfoOrg(const char* inputPath, const char* workFolder, const char* json,
                       const MetaItems* items);

// The same jobs with the caller's factory and the options of the job's parse service (tests hand in
// their own format classes, and watch or limit the parse helpers).
int32_t convertOrg(CEbookFactory& factory, const char* pExeDLLPath, const char* inputPath,
                   const char* outputPath, const char* workFolder, const char* pInParam,
                   const char* pOutParam, const ParseServiceOptions& parseOptions = ParseServiceOptions());
int32_t getMetaInfoOrg(CEbookFactory& factory, const char* inputPath, const char* workFolder,
                       const char* coverImagePath, std::string& json,
                       const ParseServiceOptions& parseOptions = ParseServiceOptions());
int32_t setMetaInfoOrg(CEbookFactory& factory, const char* inputPath, const char* workFolder,
                       const char* json, const MetaItems* items,
                       const ParseServiceOptions& parseOptions = ParseServiceOptions());

// Escapes stray ampersands in every XHTML file of the book below contentFolder (files that cannot
// be read are left alone; names that would leave the folder are skipped). 0, or the code of a file
// that could not be written back.
int32_t HandleNakedAmpersand(const std::string& contentFolder, const CMetaData& book);

}  // namespace vexon
