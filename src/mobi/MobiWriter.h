// Writing a MOBI part: text records, record 0 with the EXTH block, the FLIS, FCIS and end-of-file
// records, and the whole file (one part, or a KF7 part, a BOUNDARY record and a KF8 part joined).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mobi/MobiRecord.h"
#include "mobi/RecordLayout.h"

namespace vexon {

class CMobiHeader;

// Cuts the text into the part's text records (uncompressed, with a multibyte trailing byte each).
void MakeTextRecord(CMobiHeader& part, const std::string& text);

// EXTH 201 (cover), 202 (thumbnail, the resource after the cover) and 203 (no fake cover).
void SetCoverExth(CMobiHeader& part, int cover);

// Text records, then record 0 into part.m_strText, then FLIS and FCIS. cover is the cover's
// resource number or -1.
void MakeRecord0(CMobiHeader& part, const std::string& text, int cover, const RecordLayout& layout);

void AddIndexRecord(CMobiHeader& part, const std::string& name, const std::string& content);
void AddFlisFcis(CMobiHeader& part, uint32_t textLength);
void AddEofRecord(CMobiHeader& part);

// Writes the file: the first part with its resource records, then, for a joined file, a BOUNDARY
// record and the second (KF8) part. 0, a file-layer code, or 0x07000301 when the records do not fit
// the format. A file that could not be written whole is removed.
int32_t MakeFile(const std::string& outputPath, CMobiHeader& first,
                 const std::vector<MobiRecord>& resources, CMobiHeader* second);

}  // namespace vexon
