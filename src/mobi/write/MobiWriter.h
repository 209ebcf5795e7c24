// Writing a MOBI part: text records, record 0 with the EXTH block, the FLIS, FCIS and end-of-file
// records, and the whole file (one part, or a KF7 part, a BOUNDARY record and a KF8 part joined).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/File.h"
#include "mobi/write/MobiRecord.h"
#include "mobi/write/RecordLayout.h"

namespace vexon {

class CMobiHeader;

// Cuts the text into the part's text records (uncompressed, with a multibyte trailing byte each),
// in the text's own room.
void MakeTextRecord(CMobiHeader& part, std::string&& text);

// EXTH 201 (cover), 202 (thumbnail, the resource after the cover) and 203 (no fake cover).
void SetCoverExth(CMobiHeader& part, int cover);

// Text records (made of the text taken over), then record 0 into part.m_strText, then FLIS and FCIS.
// cover is the cover's resource number or -1.
void MakeRecord0(CMobiHeader& part, std::string&& text, int cover, const RecordLayout& layout);

void AddIndexRecord(CMobiHeader& part, const std::string& name, const std::string& content);
void AddFlisFcis(CMobiHeader& part, uint32_t textLength);
void AddEofRecord(CMobiHeader& part);

// The records of a finished part (record 0, text, index and tail records, in file order) moved out
// of memory into an unnamed scratch file, for MakeFile to copy into the output.
class CStoredPart {
 public:
  // Moves the records into a new unnamed file in folder; false, with the part left as it was, when
  // the file cannot be made or written (the records then stay in memory).
  bool Store(CMobiHeader& part, const std::string& folder);
  bool IsStored() const { return m_File.IsOpen(); }
  const std::vector<uint64_t>& Sizes() const { return m_Sizes; }
  // Copies the stored records to the end of out.
  int32_t CopyTo(CFile& out);

 private:
  CFile m_File;
  std::vector<uint64_t> m_Sizes;
  int64_t m_nBytes = 0;
};

// Writes the file: the first part with its resource records, then, for a joined file, a BOUNDARY
// record and the second (KF8) part. 0, a file-layer code, or kErrMobiTooLarge when the records do
// not fit the format. A file that could not be written whole is removed. When stored holds the
// second part's records, they are taken from there (the end-of-file record still goes to second).
int32_t MakeFile(const std::string& outputPath, CMobiHeader& first,
                 const std::vector<MobiRecord>& resources, CMobiHeader* second,
                 CStoredPart* stored = nullptr);

}  // namespace vexon
