// MOBI-family containers: MOBI, PRC, AZW, AZW3 and AZW4. The container holds one part (KF7 or KF8)
// or a KF7 part and a KF8 part joined by a "BOUNDARY" record. Reading takes the KF8 part of a joined
// file; writing makes a KF8 file (azw3), a KF7 file (prc) or a joined file (mobi, azw, pobi, kfx)
// through the markup converters CEbookAzw3 and CEbookPrc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Ebook.h"
#include "Core/File.h"
#include "Core/MetaData.h"
#include "mobi/common/MOBIHeader.h"

namespace vexon {

class CEbookMobiBase;

class CEbookMobiFrame : public CEbook {
 public:
  CEbookMobiFrame();
  ~CEbookMobiFrame() override;

  int32_t GetMetaData(const std::string& bookPath, const GetMetaParams& params) override;
  // Rewrites the book's metadata (and cover) in place; see CMobiMetaWriter.
  int32_t SetMetaData(const std::string& bookPath, const SetMetaParams& params) override;
  int32_t Convert_Input(const std::string& bookPath, const ConvertInputParams& params) override;
  // Writes a KF8 (azw3), KF7 (prc) or joined KF7+KF8 (mobi, azw, pobi, kfx) file from the book model;
  // for a joined file the KF8 part is built first and the KF7 part carries the resources of both.
  int32_t Convert_Output(const std::string& outPath, const ConvertOutputParams& params) override;
  // Builds the records of one part through its markup converter.
  int32_t MakeRecord(CEbookMobiBase* pConverter, const ConvertOutputParams& params);
  // The KF8 part's book model when there is one, else the KF7 part's, with its values in UTF-8.
  CMetaData* GetBookMeta() override;

  // Opens the container and loads the record 0 of each part: 0, kNoticeAzw4Pdf or a refusal.
  int32_t OpenContainer(const std::string& path);
  // A KF8 part exists (joined file).
  bool HasKf8Part() const { return m_MobiHeader.m_nBoundary > 0; }

  CFile m_File;
  std::string m_strPdbHeader;
  int m_nRecords = 0;
  std::vector<uint32_t> m_pRecords;  // record offsets, checked and in host order
  CMobiHeader m_MobiHeader;
  CMobiHeader m_MobiHeaderKF8;
  CFile m_OutFile;

 private:
  void CloseFiles();
  void ForgetRecordTable();
};

}  // namespace vexon
