// Result codes of the engine and their messages.
// 0 is success. A code whose top 8 bits are 0 is not a failure (0x0001xxxx: DRM found in the input,
// 0x0002xxxx: a notice); every other code, negative ones included, is a failure. The high byte names
// the area: 0x01 general, 0x02 files and logging, 0x03 ZIP, 0x05 charset and HTML, 0x07 MOBI,
// 0x09 EPUB and OPF, 0x0A HTMLZ, 0x0B PDF, 0x0C FictionBook, 0x14 internal signals between a format class and the driver.
#pragma once

#include <cstdint>
#include <string>

namespace vexon {

// clang-format off
constexpr int32_t kResultOk                   = 0;

// general
constexpr int32_t kErrNotSupport              = 0x01000000;
constexpr int32_t kErrGetEbookInit            = 0x01000001;
constexpr int32_t kErrMetaGetItem             = 0x01000002;
constexpr int32_t kErrMetaGetJson             = 0x01000003;
constexpr int32_t kErrInputMissingOrEmpty     = 0x01000004;
constexpr int32_t kErrCommandLineParam        = 0x01000101;

// notices and DRM (not failures)
constexpr int32_t kNoticeAzw4Pdf              = 0x00020001;
constexpr int32_t kNoticeKfxDecrypted         = 0x00020002;
constexpr int32_t kNoticePagesLeftOut         = 0x00020003;  // the book was converted without pages that cannot be parsed
constexpr int32_t kDrmKindle                  = 0x00010001;
constexpr int32_t kDrmAdobe                   = 0x00010002;
constexpr int32_t kDrmIBooks                  = 0x00010003;
constexpr int32_t kDrmNook                    = 0x00010004;
constexpr int32_t kDrmKobo                    = 0x00010005;
constexpr int32_t kDrmKindleTpz               = 0x00010006;
constexpr int32_t kDrmKindleKfx               = 0x00010007;
constexpr int32_t kDrmUnknown                 = 0x00010101;

// files and logging
constexpr int32_t kErrFileOpen                = 0x02000001;
constexpr int32_t kErrFileRead                = 0x02000002;
constexpr int32_t kErrFileWrite               = 0x02000003;
constexpr int32_t kErrFileSeek                = 0x02000004;
constexpr int32_t kErrFileSize                = 0x02000005;
constexpr int32_t kErrFileDateTime            = 0x02000006;
constexpr int32_t kErrFileHardLinks           = 0x02000007;  // a book to rewrite has more than one name
constexpr int32_t kErrFileDelete              = 0x02000101;
constexpr int32_t kErrFileRename              = 0x02000102;
constexpr int32_t kErrMakeDirectory           = 0x02000201;
constexpr int32_t kErrGetDirectory            = 0x02000202;
constexpr int32_t kErrAllocate                = 0x02000301;
constexpr int32_t kErrLoggerInit              = 0x02010001;
constexpr int32_t kErrLoggerWrite             = 0x02010002;

// ZIP
constexpr int32_t kErrZipContent              = 0x03000001;
constexpr int32_t kErrZipDirRecord            = 0x03000002;
constexpr int32_t kErrZipEndDirRecord         = 0x03000003;
constexpr int32_t kErrZipDescriptionRecord    = 0x03000004;
constexpr int32_t kErrZipMagic                = 0x03000005;
constexpr int32_t kErrZipGetFileContent       = 0x03000006;
constexpr int32_t kErrZipTooLarge             = 0x03000007;  // an archive to write passes the ZIP limits

// charset and HTML
constexpr int32_t kErrCharsetDetect           = 0x05000001;
constexpr int32_t kErrCharsetConvert          = 0x05000002;
constexpr int32_t kErrHtmlParseInit           = 0x05010001;
constexpr int32_t kErrHtmlListEmpty           = 0x05010002;

// MOBI
constexpr int32_t kErrPalmDbMagic             = 0x07000001;
constexpr int32_t kErrCompressionType         = 0x07000002;
constexpr int32_t kErrMobiHeaderMagic         = 0x07000003;
constexpr int32_t kErrMobiCodePage            = 0x07000004;
constexpr int32_t kErrExthMagic               = 0x07000005;
constexpr int32_t kErrExthLength              = 0x07000006;
constexpr int32_t kErrHuffIndex               = 0x07000101;
constexpr int32_t kErrHuffMagic               = 0x07000102;
constexpr int32_t kErrCdicMagic               = 0x07000103;
constexpr int32_t kErrExtraData               = 0x07000104;
constexpr int32_t kErrHuffItem                = 0x07000105;
constexpr int32_t kErrCdicItem                = 0x07000106;
constexpr int32_t kErrAzw4MultiplePdf         = 0x07000107;
constexpr int32_t kErrTextUncompress          = 0x07000108;
constexpr int32_t kErrMobiNcxRecord           = 0x07000201;
constexpr int32_t kErrControlBytesCount       = 0x07000202;
constexpr int32_t kErrMobiTooLarge            = 0x07000301;  // output beyond 65,535 records or 4 GiB
constexpr int32_t kErrMobiRecordLayout        = 0x07000302;  // no sound place for new metadata or a cover

// EPUB and OPF
constexpr int32_t kErrLoadOpf                 = 0x09000001;
constexpr int32_t kErrParseOpf                = 0x09000002;
constexpr int32_t kErrFixEpub                 = 0x09000003;
constexpr int32_t kErrFixEpubLanguage         = 0x09000004;
constexpr int32_t kErrOpfDocumentInit         = 0x09000005;
constexpr int32_t kErrOpfDocumentEmpty        = 0x09000006;
constexpr int32_t kErrOpfFileContentExist     = 0x09000007;
constexpr int32_t kErrOpfNotXml               = 0x09000008;
constexpr int32_t kErrContainerXmlEmpty       = 0x09000009;
constexpr int32_t kErrEpubWriterEmptyOpf      = 0x09000100;  // no message of its own
constexpr int32_t kErrEpubVerticalMode        = 0x09000200;

// HTMLZ and PDF
constexpr int32_t kErrHtmlzOpf                = 0x0A000001;
constexpr int32_t kErrPdfToHtml               = 0x0B000001;
constexpr int32_t kErrPdfCutHtml              = 0x0B000002;
constexpr int32_t kErrPdfRead                 = 0x0B000003;
constexpr int32_t kErrPdfOutput               = 0x0B000004;  // no PDF (or not a PDF) was written
constexpr int32_t kErrPdfToolTimeout          = 0x0B000005;  // an outside program was stopped

// FictionBook
constexpr int32_t kErrFb2NotXml               = 0x0C000001;

// internal signals between a format class and the driver (no message of their own)
constexpr int32_t kSignalNoContentRecord      = 0x14000001;
constexpr int32_t kSignalSameContainer        = 0x14000002;
// clang-format on

// The support address named in the message of 0x07000202.
extern const char* const kSupportAddress;

// The English message of a code; "ErrorCode is not existed!" for a code without a row.
std::string GetErrorMessage(int32_t code);

// True when the code is success, a notice or a DRM finding (top 8 bits zero).
inline bool IsNonFailure(int32_t code) { return (static_cast<uint32_t>(code) & 0xFF000000u) == 0; }

}  // namespace vexon
