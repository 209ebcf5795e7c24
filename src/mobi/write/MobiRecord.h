// One record of a MOBI record list, as the writers and the resource writer build them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MobiRecord {
  int m_nNumber = 0;         // position in its list
  std::string m_strName;     // resource number in five digits, "FLIS", "FCIS", "EOF_RECORD", "INDX"...
  std::string m_strKind;     // media type or "FONT"; may be empty
  std::string m_strLink;     // "kindle:embed:" or "kindle:flow:" text pointing to it; may be empty
  std::string m_strContent;  // the record's bytes
  // A record whose bytes are a whole file of the work folder (a picture) leaves m_strContent empty
  // and names the file, with its size when it was read: the file is read again as the record is
  // written, so that a book's pictures are not all held at once.
  std::string m_strDiskPath;
  uint64_t m_nDiskSize = 0;
  uint64_t Size() const { return m_strDiskPath.empty() ? m_strContent.size() : m_nDiskSize; }
};

namespace vexon {

// The text records of a part, one after another in one string (mobiwrite::CutTextRecords makes them).
struct TextRecords {
  std::string bytes;
  std::vector<uint32_t> sizes;  // of each record, in order
  size_t size() const { return sizes.size(); }
  bool empty() const { return sizes.empty(); }
};

}  // namespace vexon
