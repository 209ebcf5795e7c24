/*
 * Turns book metadata into EXTH code and value pairs and stores numeric items in the same
 * metadata.
 */
#include "mobi/write/MobiExth.h"

#include "Core/MetaData.h"
#include "mobi/write/MobiRecordBuilder.h"

namespace vexon {

std::vector<std::pair<uint32_t, std::string>> ExthRecords(const CMetaData& meta) {
  std::vector<std::pair<uint32_t, std::string>> records;
  for (const auto& [key, values] : meta.m_Items) {
    if (CMetaData::IsNonExthKey(key)) continue;
    const int32_t code = meta.GetCodeByKey(key);
    // Tested before the cast, which would turn a negative code into a very large record type.
    if (code < 0) continue;
    for (const std::string& value : values) records.emplace_back(static_cast<uint32_t>(code), value);
  }
  return records;
}

void SetExthNumber(CMetaData& meta, int32_t code, uint32_t value) {
  std::string bytes;
  // The string starts empty, so this relies on the helper to extend it to four bytes.
  mobiwrite::PutBe32(bytes, 0, value);
  meta.SetItemByCodeRaw(code, bytes.data(), 4);
}

}  // namespace vexon
