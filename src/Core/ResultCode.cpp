#include "Core/ResultCode.h"

#include <map>

namespace vexon {

const char* const kSupportAddress = "support@zantor.example";

namespace {

const std::map<int32_t, std::string>& MessageTable() {
  static const std::map<int32_t, std::string> table = {
      {0x01000000, "Not Support!"},
      {0x00020001, "AZW4 file, unpack to pdf file!"},
      {0x00020002, "KFX DRM decrypted file!"},
      {0x00020003, "Converted, but pages that cannot be parsed were left out!"},
      {0x00010001, "Have Kindle DRM!"},
      {0x00010002, "Have Adobe ADE DRM!"},
      {0x00010003, "Have iBooks DRM!"},
      {0x00010004, "Have NOOK DRM!"},
      {0x00010005, "Have Kobo DRM!"},
      {0x00010006, "Have Kindle TPZ DRM!"},
      {0x00010007, "Have Kindle KFX DRM!"},
      {0x00010101, "Have UNKNOWN DRM!"},
      {0x01000001, "GetEbook init failed!"},
      {0x01000002, "MetaData GetItem failed!"},
      {0x01000003, "MetaData Get JSON failed!"},
      {0x01000004, "Input file is not existed or input file is empty!"},
      {0x01000101, "Command Line Param set failed!"},
      {0x02000001, "Open/Create file failed!"},
      {0x02000002, "Read File failed!"},
      {0x02000003, "Write File failed!"},
      {0x02000004, "File Seek failed!"},
      {0x02000005, "Get File Size failed!"},
      {0x02000006, "Get File DateTime failed!"},
      {0x02000007, "File has several hard links!"},
      {0x02000101, "Delete File failed!"},
      {0x02000102, "Rename File failed!"},
      {0x02000201, "Make Directory failed!"},
      {0x02000202, "Get Directory failed!"},
      {0x02000301, "Allocate Memory failed!"},
      {0x02010001, "Logger init failed!"},
      {0x02010002, "Logger write failed!"},
      {0x03000001, "UnCompress Description Content failed!"},
      {0x03000002, "UnCompress Zip Dir record error!"},
      {0x03000003, "UnCompress Zip EndDir record error!"},
      {0x03000004, "UnCompress Zip Description record error!"},
      {0x03000005, "UnCompress Zip Magic error!"},
      {0x03000006, "Zip GetFileContent failed!"},
      {0x03000007, "Zip archive too large!"},
      {0x05000001, "Charset Detect failed!"},
      {0x05000002, "Charset Convert failed!"},
      {0x05010001, "HtmlParse Init error!"},
      {0x05010002, "Html File List is empty!"},
      {0x07000001, "BAD Book :: PalmDBHeader MAGIC error!"},
      {0x07000002, "BAD Book :: Compression Type error!"},
      {0x07000003, "BAD Book :: MobiHeader MAGIC error!"},
      {0x07000004, "BAD Book :: MobiHeader CodePage error!"},
      {0x07000005, "BAD Book :: ExthHeader MAGIC error!"},
      {0x07000006, "BAD Book :: ExthHeader Length error"},
      {0x07000101, "BAD Book :: HUFFHeader Index error!"},
      {0x07000102, "BAD Book :: HUFFHeader MAGIC error!"},
      {0x07000103, "BAD Book :: CDICHeader MAGIC error!"},
      {0x07000104, "BAD Book :: Handle Extra Data error!"},
      {0x07000105, "BAD Book :: HUFFHeader ITEM error!"},
      {0x07000106, "BAD Book :: CDICHeader ITEM error!"},
      {0x07000107, "BAD Book :: azw4 have more than one pdf error!"},
      {0x07000108, "BAD Book :: Text Uncompress error!"},
      {0x07000201, "Mobi file Get NCX Record error!"},
      {0x07000202, std::string("ControlBytesCount != 1 or 2, please send the book to ") +
                       kSupportAddress + ", thanks!"},
      {0x07000301, "Mobi file too large: more than 65535 records or 4 GB!"},
      {0x07000302, "BAD Book :: the record layout leaves no place for the new metadata or cover!"},
      {0x09000001, "Load Opf File failed!"},
      {0x09000002, "Parse Opf File failed!"},
      {0x09000003, "Fix epub File failed!"},
      {0x09000004, "Fix epub language failed!"},
      {0x09000005, "Epub Opf Document Init Error!"},
      {0x09000006, "Epub Opf Document Empty!"},
      {0x09000007, "Epub Opf File Content Exist Error!"},
      {0x09000008, "Epub Opf File is not standard xml file!"},
      {0x09000009, "Epub File container.xml Empty!"},
      {0x09000200, "Set epub vertical mode failed!"},
      {0x0A000001, "Get Htmlz Opf File Failed!"},
      {0x0B000001, "Parse Pdf To Html Failed!"},
      {0x0B000002, "Pdf Cut Html Failed!"},
      {0x0B000003, "Pdf read Failed!"},
      {0x0B000004, "Create Pdf Output Failed!"},
      {0x0B000005, "Pdf Outside Program Timed Out!"},
      {0x0C000001, "FictionBook File is not standard xml file!"},
  };
  return table;
}

}  // namespace

std::string GetErrorMessage(int32_t code) {
  const auto& table = MessageTable();
  auto it = table.find(code);
  if (it == table.end()) return "ErrorCode is not existed!";
  return it->second;
}

}  // namespace vexon
