// Builds index records by hand for the reader tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace indextest {

// Writes big-endian and fills with zeros up to the field when the string is too short, which lets
// a block grow from its four-letter name.
inline void Put32(std::string& s, size_t at, uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

inline std::string Be16(uint32_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

// Forward variable-width number.
inline std::string Varint(uint32_t v) {
  // Seven bits per byte, highest group first, with the top bit set on the last byte only. 300
  // gives 02 AC, and 0 still gives one byte, 80, because the loop body runs before the test.
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>(v & 0x7F));
    v >>= 7;
  } while (v);
  out.back() = static_cast<char>(out.back() | 0x80);
  return out;
}

inline std::string Varints(std::initializer_list<uint32_t> values) {
  std::string out;
  for (uint32_t v : values) out += Varint(v);
  return out;
}

// One entry: name length, name, control byte(s), values.
inline std::string Entry(const std::string& name, const std::string& control,
                         const std::string& values) {
  // The length has one byte, so a name may have at most 255 bytes.
  return std::string(1, static_cast<char>(name.size())) + name + control + values;
}

struct Tag {
  uint8_t tag, values, mask, end;
};

struct HeaderOptions {
  uint32_t controlBytes = 1;
  uint32_t entryRecords = 1;
  uint32_t cncxRecords = 0;
  uint32_t encoding = 65001;
  std::string ordt;  // ORDT entries (16-bit each); an "ORDT" block is written when not empty
};

inline std::string HeaderRecord(const std::vector<Tag>& tags, const HeaderOptions& o) {
  std::string r(192, '\0');
  r.replace(0, 4, "INDX");
  Put32(r, 4, 192);
  Put32(r, 24, o.entryRecords);
  Put32(r, 28, o.encoding);
  Put32(r, 52, o.cncxRecords);
  std::string tagx = "TAGX";
  // The length covers the 12 leading bytes and four for each tag: two tags give 20.
  Put32(tagx, 4, static_cast<uint32_t>(12 + 4 * tags.size()));
  Put32(tagx, 8, o.controlBytes);
  for (const Tag& t : tags) {
    tagx += static_cast<char>(t.tag);
    tagx += static_cast<char>(t.values);
    tagx += static_cast<char>(t.mask);
    tagx += static_cast<char>(t.end);
  }
  Put32(r, 180, static_cast<uint32_t>(r.size()));
  r += tagx;
  if (!o.ordt.empty()) {
    // Entries are two bytes wide, so the count is half the byte length.
    Put32(r, 168, static_cast<uint32_t>(o.ordt.size() / 2));
    Put32(r, 176, static_cast<uint32_t>(r.size()));
    r += "ORDT" + o.ordt;
  }
  return r;
}

inline std::string EntryRecord(const std::vector<std::string>& entries) {
  std::string r(192, '\0');
  r.replace(0, 4, "INDX");
  Put32(r, 4, 192);
  std::string idxt = "IDXT";
  for (const std::string& e : entries) {
    // The offset is taken before the entry is appended, so the first is 192, right behind the
    // header.
    idxt += Be16(static_cast<uint32_t>(r.size()));
    r += e;
  }
  // Must come before the IDXT block is joined on, as the record's size is then the block's offset.
  Put32(r, 20, static_cast<uint32_t>(r.size()));
  Put32(r, 24, static_cast<uint32_t>(entries.size()));
  return r + idxt;
}

// A CNCX string: its length as a forward number, then the bytes.
inline std::string CncxString(const std::string& text) {
  return Varint(static_cast<uint32_t>(text.size())) + text;
}

}  // namespace indextest
