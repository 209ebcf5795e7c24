// Result codes of the engine and their messages, all listed once in the table below.
// 0 is success. A code whose top 8 bits are 0 is not a failure (0x0001xxxx: DRM found in the input,
// 0x0002xxxx: a notice); every other code, negative ones included, is a failure. The high byte names
// the area: 0x01 general, 0x02 files and logging, 0x03 ZIP, 0x05 charset and HTML, 0x07 MOBI,
// 0x09 EPUB and OPF, 0x0A HTMLZ, 0x0B PDF, 0x0C FictionBook, 0x14 internal signals between a format class and the driver.
#pragma once

#include <cstdint>
#include <string>

namespace vexon {

// The one table of result codes: one row per code, in areas by high byte.
//   CODE(name, value, message)   a code and its English message;
//   NO_MESSAGE(name, value)      a code without a message of its own, for which GetErrorMessage
//                                answers "ErrorCode is not existed!".
// The named constants below and the message table in ResultCode.cpp are both made from it. A message
// may be any expression that yields text (the one of kErrControlBytesCount names kSupportAddress);
// only ResultCode.cpp evaluates the messages. No two rows share a value.
#define VEXON_RESULT_CODES(CODE, NO_MESSAGE)                                              \
  NO_MESSAGE(kResultOk, 0)                                                                \
                                                                                          \
  /* general */                                                                           \
  CODE(kErrNotSupport,           0x01000000, "Not Support!")                              \
  CODE(kErrGetEbookInit,         0x01000001, "GetEbook init failed!")                     \
  CODE(kErrMetaGetItem,          0x01000002, "MetaData GetItem failed!")                  \
  CODE(kErrMetaGetJson,          0x01000003, "MetaData Get JSON failed!")                 \
  CODE(kErrInputMissingOrEmpty,  0x01000004,                                              \
       "Input file is not existed or input file is empty!")                               \
  /* A new cover that is no picture a book can hold. */                                   \
  CODE(kErrCoverNotPicture,      0x01000005, "Cover image is not a picture!")             \
  CODE(kErrCommandLineParam,     0x01000101, "Command Line Param set failed!")            \
                                                                                          \
  /* notices and DRM (not failures) */                                                    \
  CODE(kNoticeAzw4Pdf,           0x00020001, "AZW4 file, unpack to pdf file!")            \
  CODE(kNoticeKfxDecrypted,      0x00020002, "KFX DRM decrypted file!")                   \
  /* The book was converted without pages that cannot be parsed. */                       \
  CODE(kNoticePagesLeftOut,      0x00020003,                                              \
       "Converted, but pages that cannot be parsed were left out!")                       \
  CODE(kDrmKindle,               0x00010001, "Have Kindle DRM!")                          \
  CODE(kDrmAdobe,                0x00010002, "Have Adobe ADE DRM!")                       \
  CODE(kDrmIBooks,               0x00010003, "Have iBooks DRM!")                          \
  CODE(kDrmNook,                 0x00010004, "Have NOOK DRM!")                            \
  CODE(kDrmKobo,                 0x00010005, "Have Kobo DRM!")                            \
  CODE(kDrmKindleTpz,            0x00010006, "Have Kindle TPZ DRM!")                      \
  CODE(kDrmKindleKfx,            0x00010007, "Have Kindle KFX DRM!")                      \
  CODE(kDrmUnknown,              0x00010101, "Have UNKNOWN DRM!")                         \
                                                                                          \
  /* files and logging */                                                                 \
  CODE(kErrFileOpen,             0x02000001, "Open/Create file failed!")                  \
  CODE(kErrFileRead,             0x02000002, "Read File failed!")                         \
  CODE(kErrFileWrite,            0x02000003, "Write File failed!")                        \
  CODE(kErrFileSeek,             0x02000004, "File Seek failed!")                         \
  CODE(kErrFileSize,             0x02000005, "Get File Size failed!")                     \
  CODE(kErrFileDateTime,         0x02000006, "Get File DateTime failed!")                 \
  /* A book to rewrite has more than one name. */                                         \
  CODE(kErrFileHardLinks,        0x02000007, "File has several hard links!")              \
  CODE(kErrFileDelete,           0x02000101, "Delete File failed!")                       \
  CODE(kErrFileRename,           0x02000102, "Rename File failed!")                       \
  CODE(kErrMakeDirectory,        0x02000201, "Make Directory failed!")                    \
  CODE(kErrGetDirectory,         0x02000202, "Get Directory failed!")                     \
  CODE(kErrAllocate,             0x02000301, "Allocate Memory failed!")                   \
  CODE(kErrLoggerInit,           0x02010001, "Logger init failed!")                       \
  CODE(kErrLoggerWrite,          0x02010002, "Logger write failed!")                      \
                                                                                          \
  /* ZIP */                                                                               \
  CODE(kErrZipContent,           0x03000001, "UnCompress Description Content failed!")    \
  CODE(kErrZipDirRecord,         0x03000002, "UnCompress Zip Dir record error!")          \
  CODE(kErrZipEndDirRecord,      0x03000003, "UnCompress Zip EndDir record error!")       \
  CODE(kErrZipDescriptionRecord, 0x03000004, "UnCompress Zip Description record error!")  \
  CODE(kErrZipMagic,             0x03000005, "UnCompress Zip Magic error!")               \
  CODE(kErrZipGetFileContent,    0x03000006, "Zip GetFileContent failed!")                \
  /* An archive to write passes the ZIP limits. */                                        \
  CODE(kErrZipTooLarge,          0x03000007, "Zip archive too large!")                    \
                                                                                          \
  /* charset and HTML */                                                                  \
  CODE(kErrCharsetDetect,        0x05000001, "Charset Detect failed!")                    \
  CODE(kErrCharsetConvert,       0x05000002, "Charset Convert failed!")                   \
  CODE(kErrHtmlParseInit,        0x05010001, "HtmlParse Init error!")                     \
  CODE(kErrHtmlListEmpty,        0x05010002, "Html File List is empty!")                  \
                                                                                          \
  /* MOBI */                                                                              \
  CODE(kErrPalmDbMagic,          0x07000001, "BAD Book :: PalmDBHeader MAGIC error!")     \
  CODE(kErrCompressionType,      0x07000002, "BAD Book :: Compression Type error!")       \
  CODE(kErrMobiHeaderMagic,      0x07000003, "BAD Book :: MobiHeader MAGIC error!")       \
  CODE(kErrMobiCodePage,         0x07000004, "BAD Book :: MobiHeader CodePage error!")    \
  CODE(kErrExthMagic,            0x07000005, "BAD Book :: ExthHeader MAGIC error!")       \
  CODE(kErrExthLength,           0x07000006, "BAD Book :: ExthHeader Length error")       \
  CODE(kErrHuffIndex,            0x07000101, "BAD Book :: HUFFHeader Index error!")       \
  CODE(kErrHuffMagic,            0x07000102, "BAD Book :: HUFFHeader MAGIC error!")       \
  CODE(kErrCdicMagic,            0x07000103, "BAD Book :: CDICHeader MAGIC error!")       \
  CODE(kErrExtraData,            0x07000104, "BAD Book :: Handle Extra Data error!")      \
  CODE(kErrHuffItem,             0x07000105, "BAD Book :: HUFFHeader ITEM error!")        \
  CODE(kErrCdicItem,             0x07000106, "BAD Book :: CDICHeader ITEM error!")        \
  CODE(kErrAzw4MultiplePdf,      0x07000107,                                              \
       "BAD Book :: azw4 have more than one pdf error!")                                  \
  CODE(kErrTextUncompress,       0x07000108, "BAD Book :: Text Uncompress error!")        \
  CODE(kErrMobiNcxRecord,        0x07000201, "Mobi file Get NCX Record error!")           \
  CODE(kErrControlBytesCount,    0x07000202,                                              \
       std::string("ControlBytesCount != 1 or 2, please send the book to ") +             \
           kSupportAddress + ", thanks!")                                                 \
  /* Output beyond 65,535 records or 4 GiB. */                                            \
  CODE(kErrMobiTooLarge,         0x07000301,                                              \
       "Mobi file too large: more than 65535 records or 4 GB!")                           \
  /* No sound place for new metadata or a cover. */                                       \
  CODE(kErrMobiRecordLayout,     0x07000302,                                              \
       "BAD Book :: the record layout leaves no place for the new metadata or cover!")    \
                                                                                          \
  /* EPUB and OPF */                                                                      \
  CODE(kErrLoadOpf,              0x09000001, "Load Opf File failed!")                     \
  CODE(kErrParseOpf,             0x09000002, "Parse Opf File failed!")                    \
  CODE(kErrFixEpub,              0x09000003, "Fix epub File failed!")                     \
  CODE(kErrFixEpubLanguage,      0x09000004, "Fix epub language failed!")                 \
  CODE(kErrOpfDocumentInit,      0x09000005, "Epub Opf Document Init Error!")             \
  CODE(kErrOpfDocumentEmpty,     0x09000006, "Epub Opf Document Empty!")                  \
  CODE(kErrOpfFileContentExist,  0x09000007, "Epub Opf File Content Exist Error!")        \
  CODE(kErrOpfNotXml,            0x09000008, "Epub Opf File is not standard xml file!")   \
  CODE(kErrContainerXmlEmpty,    0x09000009, "Epub File container.xml Empty!")            \
  NO_MESSAGE(kErrEpubWriterEmptyOpf,   0x09000100)                                        \
  CODE(kErrEpubVerticalMode,     0x09000200, "Set epub vertical mode failed!")            \
                                                                                          \
  /* HTMLZ and PDF */                                                                     \
  CODE(kErrHtmlzOpf,             0x0A000001, "Get Htmlz Opf File Failed!")                \
  CODE(kErrPdfToHtml,            0x0B000001, "Parse Pdf To Html Failed!")                 \
  CODE(kErrPdfCutHtml,           0x0B000002, "Pdf Cut Html Failed!")                      \
  CODE(kErrPdfRead,              0x0B000003, "Pdf read Failed!")                          \
  /* No PDF (or not a PDF) was written. */                                                \
  CODE(kErrPdfOutput,            0x0B000004, "Create Pdf Output Failed!")                 \
  /* An outside program was stopped. */                                                   \
  CODE(kErrPdfToolTimeout,       0x0B000005, "Pdf Outside Program Timed Out!")            \
                                                                                          \
  /* FictionBook */                                                                       \
  CODE(kErrFb2NotXml,            0x0C000001,                                              \
       "FictionBook File is not standard xml file!")                                      \
                                                                                          \
  /* internal signals between a format class and the driver (no message of their own) */  \
  NO_MESSAGE(kSignalNoContentRecord,   0x14000001)                                        \
  NO_MESSAGE(kSignalSameContainer,     0x14000002)

// One named constant per row of the table: kResultOk, kErrNotSupport, ...
#define VEXON_RESULT_CONSTANT(name, value, message) constexpr int32_t name = value;
#define VEXON_RESULT_CONSTANT_ONLY(name, value) constexpr int32_t name = value;
VEXON_RESULT_CODES(VEXON_RESULT_CONSTANT, VEXON_RESULT_CONSTANT_ONLY)
#undef VEXON_RESULT_CONSTANT
#undef VEXON_RESULT_CONSTANT_ONLY

// The support address named in the message of kErrControlBytesCount.
extern const char* const kSupportAddress;

// The English message of a code; "ErrorCode is not existed!" for a code without a message of
// its own (a row without one, or no row at all).
std::string GetErrorMessage(int32_t code);

// True when the code is success, a notice or a DRM finding (top 8 bits zero).
inline bool IsNonFailure(int32_t code) { return (static_cast<uint32_t>(code) & 0xFF000000u) == 0; }

}  // namespace vexon
