// The bytes of the records a MOBI writer makes: text records with their trailing bytes, the EXTH
// block, record 0, FLIS, FCIS and end-of-file records, and the PalmDB header.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mobi/write/MobiRecord.h"
#include "mobi/write/RecordLayout.h"

namespace mobiwrite {

inline constexpr size_t kTextRecordSize = 4096;
inline constexpr uint32_t kMobiHeaderLength = 264;
inline constexpr size_t kRecord0HeaderSize = 280;  // PalmDOC header and MOBI header

// The number of bytes missing from the UTF-8 sequence that the first n bytes of data end in.
int Utf8OverlapLength(const char* data, int n);

// Cuts a text into 4,096-byte records, each followed by the bytes that complete a UTF-8 character
// cut at its end and one trailing byte (the previous record's count times 16 plus this record's
// count). A record of zero bytes follows when the sizes do not add up to a multiple of 4.
// The records are made in the text's own room (the text is held once, not beside its records).
vexon::TextRecords CutTextRecords(std::string&& text);
// The same, each record a string of its own.
std::vector<std::string> BuildTextRecords(const std::string& text);

// An EXTH block: "EXTH", length, count, the records, padded to a multiple of 4.
std::string BuildExthBlock(const std::vector<std::pair<uint32_t, std::string>>& records);

// Fields of record 0 that depend on the part.
struct Record0Fields {
  uint32_t nTextLength = 0;
  uint32_t nTextRecords = 0;   // c, the padding record included
  uint32_t nIndexRecords = 0;  // n
  uint32_t nResources = 0;     // r
  bool bKF8 = false;
  bool bJoinedKF7 = false;       // the KF7 part of a joined file
  bool bSharedResources = false; // the KF8 part of a joined file
  RecordLayout layout;
};

// The FLIS record number u of a part (FCIS is u + 1).
uint32_t FlisRecordNumber(const Record0Fields& f);

// Record 0: the 280 header bytes, the EXTH block, the title, zero bytes up to a multiple of 1,024.
std::string BuildRecord0(const Record0Fields& f, const std::string& exth, const std::string& title);

std::string BuildFlisRecord();
std::string BuildFcisRecord(uint32_t textLength);
std::string EofRecord();
std::string BoundaryRecord();

// The PalmDB header for records of the given sizes, in file order. False when the records do not
// fit the format: more than 65,535 records, or a record starting past the 32-bit offset range.
bool BuildPalmDbHeader(const std::string& databaseName, const std::vector<uint64_t>& recordSizes,
                       std::string* header);

// The database name written into new files (at most 31 bytes are used).
const std::string& DatabaseName();
void SetDatabaseName(const std::string& name);

void PutBe32(std::string& s, size_t at, uint32_t v);
void PutBe16(std::string& s, size_t at, uint16_t v);

}  // namespace mobiwrite
