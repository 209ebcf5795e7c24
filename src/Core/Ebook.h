// The interface of every format class, and the parameter records the entry points lend to its
// operations. Every path is a UTF-8 byte string; every operation returns a result code.
#pragma once

#include <cstdint>
#include <string>

namespace vexon {

class CLogger;
class CMetaData;
class CParseService;

// Format ids, set by the factory from the lower-cased extension.
enum EbookFormat : int32_t {
  kFormatAzw4 = 1,
  kFormatEpub = 2,  // also a path without extension ("kobo")
  kFormatPdf = 3,
  kFormatHtml = 4,  // html, htm, xhtml, shtml
  kFormatTxt = 5,
  kFormatHtmlz = 6,
  kFormatOpf = 7,
  kFormatJson = 8,
  kFormatTpz = 9,  // tpz, azw1, topaz
  kFormatFb2 = 10,
  kFormatPrc = 11,
  kFormatAzw3 = 12,
  kFormatMobi = 13,  // mobi, azw, pobi, kfx
};

// Lent to Convert_Input.
struct ConvertInputParams {
  std::string m_strTempDir;  // the work folder, ending with a separator
  std::string m_strExeDir;   // the program folder
  int32_t m_nOutFormat = 0;  // format id of the output converter
  std::string m_strInParam;  // in-parameter JSON text, empty when none
};

// Lent to Convert_Output.
struct ConvertOutputParams {
  std::string m_strInputPath;
  CMetaData* m_pBookMeta = nullptr;  // the input converter's book model, not owned
  std::string m_strTempDir;          // the work folder, ending with a separator
  std::string m_strExeDir;
  std::string m_strOutParam;  // out-parameter JSON text, empty when none
};

// Lent to GetMetaData.
struct GetMetaParams {
  std::string m_strTempDir;
  const char* m_pszCoverImage = nullptr;  // where to write the cover image; null for none
};

// Lent to SetMetaData.
struct SetMetaParams {
  std::string m_strTempDir;
  CMetaData* m_pNewMeta = nullptr;  // the metadata to write, owned by the caller
  std::string m_strReserved1;       // always empty
  std::string m_strReserved2;       // always empty
};

class CEbook {
 public:
  CEbook() = default;
  virtual ~CEbook();
  CEbook(const CEbook&) = delete;
  CEbook& operator=(const CEbook&) = delete;

  // Reads the book's metadata into the object's book model.
  virtual int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params);
  // Writes params.m_pNewMeta into the book at the path, in place.
  virtual int32_t SetMetaData(const std::string& bookPath, const SetMetaParams& params);
  // Reads the book into the work folder and fills the object's book model.
  virtual int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params);
  // Writes the output book from params.m_pBookMeta and the work folder.
  virtual int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params);
  // The object's book model, owned by the object; null when it has none.
  virtual CMetaData* GetBookMeta();

  void SetFormatName(const std::string& name) { m_strFormat = name; }
  std::string GetFormatName() const { return m_strFormat; }

  std::string m_strFormat;       // the lower-cased extension, or "kobo"
  CLogger* m_pLogger = nullptr;       // the job's logger, not owned
  CParseService* m_pParse = nullptr;  // the job's parse service, not owned
  int32_t m_nFormat = 0;
};

}  // namespace vexon
