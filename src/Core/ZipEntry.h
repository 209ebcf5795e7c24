// One entry of a ZIP archive held in memory.
#pragma once

#include <cstdint>
#include <string>

namespace vexon {

struct ZipEntry {
  // 0 stored, 8 deflated (as read). On writing, 0 means store and anything else deflate.
  uint16_t m_nMethod = 0;
  // '/' separated; a name ending with '/' is a folder.
  std::string m_strName;
  uint16_t m_nDate = 0;  // MS-DOS date word
  uint16_t m_nTime = 0;  // MS-DOS time word
  // The uncompressed content: empty until loaded (reading) or set (writing).
  std::string m_strData;
  // Writing: a file whose content the entry takes when it is written, if m_strData is empty (so that
  // an archive of many files never holds them all at once).
  std::string m_strDiskPath;
  uint32_t m_nDataOffset = 0;  // of the stored or compressed bytes in the archive file
  uint32_t m_nCompSize = 0;
  uint32_t m_nSize = 0;  // uncompressed size; 0 when unknown
  uint32_t m_nHeaderOffset = 0;  // of the local header
};

}  // namespace vexon
