// The EXTH records a MOBI writer puts into record 0, made from the part's book model; the same list
// for a new book and for a metadata rewrite.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexon {

class CMetaData;

// Every item of the book model whose key has an EXTH code, in key order, one record per value, the
// value bytes as stored ("coverimage", "thumbimage" and "languageid" are never records).
std::vector<std::pair<uint32_t, std::string>> ExthRecords(const CMetaData& meta);

// The item of an EXTH code set to a 4-byte big-endian number, replacing earlier values.
void SetExthNumber(CMetaData& meta, int32_t code, uint32_t value);

}  // namespace vexon
