// Builds small MOBI books in memory for the reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mobitest {

inline void Put32(std::string& s, size_t at, uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
inline void Put16(std::string& s, size_t at, uint16_t v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
inline std::string Be32(uint32_t v) {
  std::string s;
  Put32(s, 0, v);
  return s;
}

// Record 0 with a MOBI header of 232 bytes and an optional EXTH block.
struct Record0 {
  uint16_t compression = 1;
  uint16_t textRecords = 1;
  uint16_t encryption = 0;
  uint32_t codePage = 65001;
  uint32_t version = 6;
  uint32_t firstImage = 0xFFFFFFFF;
  uint32_t headerLength = 232;
  uint16_t extraFlags = 0;
  uint32_t drmOffset = 0xFFFFFFFF;
  uint32_t drmSize = 0;
  std::vector<std::pair<uint32_t, std::string>> exth;
  bool withExth = true;
  std::string fullName = "Built Book";
  uint32_t textLength = 0;
  uint32_t huffRecord = 0xFFFFFFFF;
  uint32_t huffCount = 0;

  std::string Build() const {
    std::string r(16 + 232, '\0');
    Put16(r, 0, compression);
    Put32(r, 4, textLength);
    Put16(r, 8, textRecords);
    Put16(r, 10, 4096);
    Put16(r, 12, encryption);
    r.replace(16, 4, "MOBI");
    Put32(r, 20, headerLength);
    Put32(r, 24, 2);
    Put32(r, 28, codePage);
    Put32(r, 36, version);
    for (size_t i = 40; i < 80; ++i) r[16 + i] = '\xFF';
    Put32(r, 16 + 76, 9);
    Put32(r, 16 + 88, 6);
    Put32(r, 16 + 92, firstImage);
    Put32(r, 16 + 96, huffRecord);
    Put32(r, 16 + 100, huffCount);
    Put32(r, 16 + 112, withExth ? 0x50 : 0x10);
    Put32(r, 16 + 152, drmOffset);
    Put32(r, 16 + 160, drmSize);
    Put16(r, 16 + 226, extraFlags);
    Put32(r, 16 + 228, 0xFFFFFFFF);
    if (withExth) {
      std::string body;
      for (const auto& item : exth) body += Be32(item.first) + Be32(8 + item.second.size()) + item.second;
      while ((12 + body.size()) % 4) body.push_back('\0');
      r += "EXTH" + Be32(12 + body.size()) + Be32(exth.size()) + body;
    }
    Put32(r, 16 + 68, r.size());
    Put32(r, 16 + 72, fullName.size());
    r += fullName;
    r.append(16, '\0');
    return r;
  }
};

// A HUFF record whose 256 codes are all 8 bits long and terminal: byte b names dictionary entry 255 - b.
inline std::string HuffRecord() {
  std::string r = "HUFF" + Be32(24) + Be32(24) + Be32(24 + 1024) + Be32(24 + 1024 + 256) + Be32(0);
  for (int i = 0; i < 256; ++i) r += Be32((255u << 8) | 0x80 | 8);
  r.append(256, '\0');
  return r;
}

// A CDIC record of 8 code bits holding the given entries (each with its final flag).
inline std::string CdicRecord(const std::vector<std::pair<std::string, bool>>& entries, uint32_t total) {
  std::string offsets, data;
  for (const auto& e : entries) {
    std::string off;
    Put16(off, 0, static_cast<uint16_t>(2 * entries.size() + data.size()));
    offsets += off;
    std::string word;
    Put16(word, 0, static_cast<uint16_t>(e.first.size() | (e.second ? 0x8000 : 0)));
    data += word + e.first;
  }
  return "CDIC" + Be32(16) + Be32(total) + Be32(8) + offsets + data;
}

// A PalmDB file holding the given records.
inline std::string BuildPalmDb(const std::vector<std::string>& records, const std::string& name = "Built_Book") {
  std::string head(78, '\0');
  head.replace(0, name.size(), name);
  head.replace(60, 8, "BOOKMOBI");
  Put16(head, 76, static_cast<uint16_t>(records.size()));
  uint32_t offset = static_cast<uint32_t>(78 + 8 * records.size() + 2);
  for (size_t i = 0; i < records.size(); ++i) {
    std::string entry;
    Put32(entry, 0, offset);
    Put32(entry, 4, static_cast<uint32_t>(2 * i));
    head += entry;
    offset += static_cast<uint32_t>(records[i].size());
  }
  head.append(2, '\0');
  for (const auto& r : records) head += r;
  return head;
}

// ---- reading a container back, written here from the published layout and apart from the reader
// under test, so that the two cannot share a misreading ----

inline uint32_t Get32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) return 0xFFFFFFFF;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The pictures a container names as its cover (EXTH 201) and thumbnail (EXTH 202): record numbers of
// the whole file (the first picture record of the first part plus the offset), -1 when absent.
struct CoverRecords {
  bool ok = false;  // a PalmDB with a MOBI record 0
  int firstImage = -1;
  int cover = -1;
  int thumb = -1;
  std::vector<std::string> records;
};

inline CoverRecords ReadCoverRecords(const std::string& file) {
  CoverRecords out;
  if (file.size() < 78) return out;
  const size_t count = (static_cast<unsigned char>(file[76]) << 8) | static_cast<unsigned char>(file[77]);
  if (file.size() < 78 + 8 * count || count == 0) return out;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t from = Get32(file, 78 + 8 * i);
    const uint32_t to = i + 1 < count ? Get32(file, 78 + 8 * (i + 1)) : static_cast<uint32_t>(file.size());
    if (from > to || to > file.size()) return out;
    out.records.push_back(file.substr(from, to - from));
  }
  const std::string& r0 = out.records[0];
  if (r0.size() < 0x84 || r0.compare(16, 4, "MOBI") != 0) return out;
  out.ok = true;
  out.firstImage = static_cast<int>(Get32(r0, 0x6C));
  const uint32_t headerLength = Get32(r0, 20);
  if (!(Get32(r0, 0x80) & 0x40)) return out;
  const size_t exth = 16 + headerLength;
  if (exth + 12 > r0.size() || r0.compare(exth, 4, "EXTH") != 0) return out;
  const uint32_t items = Get32(r0, exth + 8);
  size_t at = exth + 12;
  for (uint32_t i = 0; i < items && at + 8 <= r0.size(); ++i) {
    const uint32_t type = Get32(r0, at), length = Get32(r0, at + 4);
    if (length < 8 || at + length > r0.size()) break;
    if ((type == 201 || type == 202) && length == 12) {
      const int record = out.firstImage + static_cast<int>(Get32(r0, at + 8));
      (type == 201 ? out.cover : out.thumb) = record;
    }
    at += length;
  }
  return out;
}

}  // namespace mobitest
