// Fuzzes the index reader: the input is read as a PalmDB file whose first record is record 0 of a
// part; every index that its MOBI header names is read with its CNCX records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/ByteCursor.h"
#include "mobi/read/IndexReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexon::ByteCursor file(data, size);
  const uint16_t count = file.u16beAt(76);
  if (!file.ok() || count == 0) return 0;
  std::vector<uint64_t> offsets;
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t offset = file.u32beAt(78 + 8u * i);
    if (!file.ok()) return 0;
    if (offset > size) offset = size;
    if (!offsets.empty() && offset < offsets.back()) offset = offsets.back();
    offsets.push_back(offset);
  }
  offsets.push_back(size);

  IndexRecordSource source;
  source.read = [&](int32_t n, std::string* out) {
    if (n < 0 || static_cast<size_t>(n) + 1 >= offsets.size()) return false;
    out->assign(reinterpret_cast<const char*>(data) + offsets[n], offsets[n + 1] - offsets[n]);
    return true;
  };
  source.nFirstRecord = 0;
  source.nLastRecord = count - 1;

  std::string record0;
  source.read(0, &record0);
  vexon::ByteCursor r0(record0);
  const bool kf8 = r0.u32beAt(16 + 20) == 8;
  std::string_view mobi = record0.size() > 16 ? std::string_view(record0).substr(16) : std::string_view();

  CNcxIndexMobi ncx;
  CChunkIndex chunk;
  CSkelIndex skel;
  CGuideIndex guide;
  PartIndexResults results;
  ReadPartIndexes(source, mobi, kf8, {&ncx, &chunk, &skel, &guide}, &results);
  return 0;
}
