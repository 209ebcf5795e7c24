// The CNCX records of an index: the texts (labels, selectors, titles) that entries refer to by a
// CNCX offset.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Labels of the table of contents are passed over when their length is not usable; selectors and
// titles move on to the next record instead.
enum class CncxKind { kLabel, kText };

class CCncxResolver {
 public:
  explicit CCncxResolver(std::vector<std::string> records) : m_Records(std::move(records)) {}

  // The string at a CNCX offset. Offsets name the record in their high 16 bits and the position in
  // their low 16 bits; an offset that names no record, or a position past its end, is read as
  // running on across the records from a running base. Elements are to be resolved in entry order.
  bool Resolve(int32_t offset, CncxKind kind, std::string* out);

  size_t RecordCount() const { return m_Records.size(); }

 private:
  enum class Read { kFound, kBadLength, kNotFound };
  static Read ReadStringAt(const std::string& record, uint64_t position, CncxKind kind,
                           std::string* out);

  std::vector<std::string> m_Records;
  size_t m_nCurrent = 0;  // record of the running base
  int64_t m_nBase = 0;
};
