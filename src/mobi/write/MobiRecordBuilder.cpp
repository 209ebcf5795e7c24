/*
 * Builds a MOBI file's records and PalmDB header in memory and leaves writing them to the caller.
 * Text is cut first, because the number of text records, padding record included, shifts the
 * record numbers that record 0 holds. FlisRecordNumber and BuildRecord0 work from the same fields,
 * so those numbers are right only if the caller lays a part out as record 0, text, indexes,
 * resources, FLIS, FCIS. BuildPalmDbHeader comes last, since it needs the final size of each
 * record. Only the database name is changeable state kept between calls.
 */
#include "mobi/write/MobiRecordBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mobiwrite {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr size_t kPalmDbEntry = 8;
constexpr size_t kPalmDbFixed = 78;
constexpr size_t kMaxRecords = 0xFFFF;

std::string& DatabaseNameStorage() {
  static std::string name = "Vexon";
  return name;
}

// A record-number field: the value, or FFFFFFFF for a layout entry of -1.
uint32_t IndexField(int layoutValue, uint32_t c) {
  // Layout entries count from the part's first index record, and record 0 and the c text records
  // lie ahead of it: with c = 10, entry 2 becomes record 13.
  return layoutValue < 0 ? kNone : static_cast<uint32_t>(layoutValue) + c + 1;
}

}  // namespace

// Grows the string with zeros when the field ends past it, so the builders can append by writing
// at the current end.
void PutBe32(std::string& s, size_t at, uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

void PutBe16(std::string& s, size_t at, uint16_t v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v & 0xFF);
}

// Walks back to the last lead byte and subtracts the bytes seen from the length it announces: a
// slice ending in E2 82 gives 3 - 2 = 1, a complete E2 82 AC gives 0. An ASCII byte ends the walk.
// Too many continuation bytes after a lead byte make the result negative, which CutTextRecords
// turns into 0.
int Utf8OverlapLength(const char* data, int n) {
  int counted = 0;
  for (int i = n - 1; i > 0; --i) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    if (b < 0x80) break;
    ++counted;
    int length = 0;
    if (b >= 0xFC && b <= 0xFD) {
      length = 6;
    } else if (b >= 0xF8) {
      length = 5;
    } else if (b >= 0xF0) {
      length = 4;
    } else if (b >= 0xE0) {
      length = 3;
    } else if (b >= 0xC0) {
      length = 2;
    }
    if (length) return length - counted;
  }
  return counted;
}

vexon::TextRecords CutTextRecords(std::string&& text) {
  // Where each record's slice starts in the text and how many bytes complete its last character.
  std::vector<uint8_t> counts;
  counts.reserve(text.size() / kTextRecordSize + 1);
  uint64_t total = 0;
  for (size_t pos = 0; pos < text.size(); pos += kTextRecordSize) {
    const size_t slice = std::min(kTextRecordSize, text.size() - pos);
    int count = Utf8OverlapLength(text.data() + pos, static_cast<int>(slice));
    // Limited to what the text still holds behind the slice, so the last record borrows nothing.
    count = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(count, 0)), text.size() - pos - slice));
    // The trailing byte has two bits for the count; a longer (broken) sequence is not completed.
    if (count > 3) count = 0;
    counts.push_back(static_cast<uint8_t>(count));
    total += slice + static_cast<size_t>(count) + 1;
  }
  // 5,000 ASCII bytes give records of 4,097 and 905 bytes, 5,002 in total, so a third record of
  // two zero bytes follows.
  const size_t padding = total % 4 ? 4 - total % 4 : 0;
  vexon::TextRecords records;
  records.sizes.reserve(counts.size() + 1);
  // Taken before the resize, because the slices are measured against the old length.
  const size_t textSize = text.size();
  // The records are laid out from the last to the first in the text's own room: each lies at or
  // behind where its slice was, and ahead of the bytes the records before it still have to read.
  text.resize(static_cast<size_t>(total) + padding, '\0');
  size_t to = static_cast<size_t>(total);
  for (size_t k = counts.size(); k-- > 0;) {
    const size_t pos = k * kTextRecordSize;
    const size_t length = std::min(kTextRecordSize, textSize - pos) + counts[k];
    // Record k starts at k * 4,096 + k plus the counts before it, which is past the bytes record k
    // - 1 borrows from the next slice. Source and target can overlap, hence memmove.
    to -= length + 1;
    std::memmove(&text[to], text.data() + pos, length);
    const int previous = k > 0 ? counts[k - 1] : 0;
    text[to + length] = static_cast<char>((previous * 16 + counts[k]) & 0xFF);
  }
  for (size_t k = 0; k < counts.size(); ++k)
    records.sizes.push_back(static_cast<uint32_t>(std::min(kTextRecordSize, textSize - k * kTextRecordSize) + counts[k] + 1));
  if (padding) records.sizes.push_back(static_cast<uint32_t>(padding));
  records.bytes = std::move(text);
  return records;
}

std::vector<std::string> BuildTextRecords(const std::string& text) {
  const vexon::TextRecords cut = CutTextRecords(std::string(text));
  std::vector<std::string> records;
  size_t at = 0;
  for (const uint32_t size : cut.sizes) {
    records.push_back(cut.bytes.substr(at, size));
    at += size;
  }
  return records;
}

std::string BuildExthBlock(const std::vector<std::pair<uint32_t, std::string>>& records) {
  std::string block = "EXTH";
  block.resize(12, '\0');
  for (const auto& [id, data] : records) {
    const size_t at = block.size();
    PutBe32(block, at, id);
    PutBe32(block, at + 4, static_cast<uint32_t>(data.size() + 8));
    block += data;
  }
  // Adds at least two zero bytes: a block of 41 grows by 3 to 44, one of 43 by 5 to 48. The length
  // written below includes them.
  static const size_t kPadding[4] = {4, 3, 2, 5};
  block.append(kPadding[block.size() % 4], '\0');
  PutBe32(block, 4, static_cast<uint32_t>(block.size()));
  PutBe32(block, 8, static_cast<uint32_t>(records.size()));
  return block;
}

// With 10 text, 3 index and 5 resource records FLIS is record 19, or 14 when the resources are
// shared and so not stored in this part. A part with flows has one more record directly before
// FLIS.
uint32_t FlisRecordNumber(const Record0Fields& f) {
  uint32_t u = f.nIndexRecords + f.nTextRecords + 1;
  if (!f.bSharedResources) u += f.nResources;
  if (f.layout.nFlowCount > 0) u += 1;
  return u;
}

std::string BuildRecord0(const Record0Fields& f, const std::string& exth, const std::string& title) {
  const uint32_t c = f.nTextRecords;
  const uint32_t n = f.nIndexRecords;
  const uint32_t u = FlisRecordNumber(f);
  const uint32_t version = f.bKF8 ? 8 : 7;
  std::string r(kRecord0HeaderSize, '\0');
  PutBe16(r, 0, 1);
  PutBe32(r, 4, f.nTextLength);
  PutBe16(r, 8, static_cast<uint16_t>(c));
  PutBe16(r, 10, static_cast<uint16_t>(kTextRecordSize));
  r.replace(16, 4, "MOBI");
  PutBe32(r, 20, kMobiHeaderLength);
  PutBe32(r, 24, 2);
  PutBe32(r, 28, 65001);
  PutBe32(r, 32, 0);
  PutBe32(r, 36, version);
  std::fill(r.begin() + 40, r.begin() + 80, '\xFF');
  PutBe32(r, 80, n > 0 ? c + 1 : kNone);
  PutBe32(r, 104, version);
  PutBe32(r, 108, n + c + 1);
  PutBe32(r, 128, 0x50 | (f.layout.nFonts == 1 ? 0x1000 : 0) | (f.bJoinedKF7 ? 0x800 : 0));
  PutBe32(r, 164, kNone);
  PutBe32(r, 168, kNone);
  if (!f.bKF8) {
    PutBe16(r, 192, 1);
    PutBe16(r, 194, static_cast<uint16_t>(u - 1));
    PutBe32(r, 196, 1);
  } else if (f.layout.nFlowCount > 0) {
    PutBe32(r, 192, u - 1);
    PutBe32(r, 196, static_cast<uint32_t>(f.layout.nFlowCount));
  }
  PutBe32(r, 200, u + 1);
  PutBe32(r, 204, 1);
  PutBe32(r, 208, u);
  PutBe32(r, 212, 1);
  PutBe32(r, 224, kNone);
  std::fill(r.begin() + 232, r.begin() + 240, '\xFF');
  PutBe16(r, 242, 1);
  PutBe32(r, 244, IndexField(f.layout.nNcxIndex, c));
  PutBe32(r, 248, n > 0 ? c + 1 : kNone);
  PutBe32(r, 252, IndexField(f.layout.nSkelIndex, c));
  PutBe32(r, 256, kNone);
  PutBe32(r, 260, IndexField(f.layout.nGuideIndex, c));
  PutBe32(r, 264, kNone);
  PutBe32(r, 272, kNone);

  r += exth;
  // Must stand between the two appends, because the size here is the title's offset: 280 + 44 =
  // 324 for an EXTH block of 44 bytes.
  PutBe32(r, 84, static_cast<uint32_t>(r.size()));
  if (!title.empty()) {
    r += title;
    PutBe32(r, 88, static_cast<uint32_t>(title.size()));
  }
  if (r.size() % 1024) r.append(1024 - r.size() % 1024, '\0');
  return r;
}

std::string BuildFlisRecord() {
  std::string r = "FLIS";
  PutBe32(r, 4, 8);
  PutBe16(r, 8, 65);
  PutBe16(r, 10, 0);
  PutBe32(r, 12, 0);
  PutBe32(r, 16, kNone);
  PutBe16(r, 20, 1);
  PutBe16(r, 22, 3);
  PutBe32(r, 24, 3);
  PutBe32(r, 28, 1);
  PutBe32(r, 32, kNone);
  return r;
}

std::string BuildFcisRecord(uint32_t textLength) {
  std::string r = "FCIS";
  PutBe32(r, 4, 20);
  PutBe32(r, 8, 16);
  PutBe32(r, 12, 1);
  PutBe32(r, 16, 0);
  PutBe32(r, 20, textLength);
  PutBe32(r, 24, 0);
  PutBe32(r, 28, 32);
  PutBe32(r, 32, 8);
  PutBe16(r, 36, 1);
  PutBe16(r, 38, 1);
  PutBe32(r, 40, 0);
  return r;
}

std::string EofRecord() { return std::string("\xE9\x8E\x0D\x0A", 4); }

std::string BoundaryRecord() { return "BOUNDARY"; }

bool BuildPalmDbHeader(const std::string& databaseName, const std::vector<uint64_t>& recordSizes,
                       std::string* header) {
  // Cleared first, so a failed call leaves an empty header.
  header->clear();
  const size_t count = recordSizes.size();
  if (count == 0 || count > kMaxRecords) return false;
  std::string h(kPalmDbFixed + kPalmDbEntry * count + 2, '\0');
  // At most 31 bytes are replaced by as many, which keeps a zero after the name and the later
  // fields in place.
  h.replace(0, std::min<size_t>(databaseName.size(), 31), databaseName, 0, 31);
  h.replace(60, 8, "BOOKMOBI");
  PutBe16(h, 76, static_cast<uint16_t>(count));
  // Record data starts right behind the header: for three records at 78 + 24 + 2 = 104, and a
  // first record of 1,024 bytes puts the second at 1,128.
  uint64_t offset = h.size();
  for (size_t i = 0; i < count; ++i) {
    if (offset > std::numeric_limits<uint32_t>::max()) return false;
    const size_t at = kPalmDbFixed + kPalmDbEntry * i;
    PutBe32(h, at, static_cast<uint32_t>(offset));
    PutBe32(h, at + 4, static_cast<uint32_t>(2 * i));  // attribute 0, unique id 2 i
    offset += recordSizes[i];
  }
  // The end of the last record must fit as well, not only its start.
  if (offset > std::numeric_limits<uint32_t>::max()) return false;
  *header = std::move(h);
  return true;
}

const std::string& DatabaseName() { return DatabaseNameStorage(); }

void SetDatabaseName(const std::string& name) { DatabaseNameStorage() = name.substr(0, 31); }

}  // namespace mobiwrite
