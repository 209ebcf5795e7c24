// A MOBI-family book we wrote, read back by an outside reader: Debian's calibre tools, through
// tests/mobi/calibre_readback.py (title, authors, date, cover, text word for word, table of contents
// and the container's structure, compared with the same tools' reading of the source book).
#pragma once

#include <string>

#include "TestSupport.h"

namespace calibrecheck {

// Known differences between calibre's reading of our output and of the source, each a fault whose
// fix belongs elsewhere. A name here keeps its check running and printed; it only stops failing.
// Remove a name once the fault is fixed.
struct Known {
  // The writers keep the source's date only on some roads (EXTH 106): fixed on its own branch.
  static constexpr const char* kDate = "date";
};

// Empty when calibre reads `output` as it reads `source`; otherwise the script's report. `extra`
// holds further arguments for the script (expected values, --known NAME).
inline std::string ReadBack(const std::string& source, const std::string& output, const std::string& extra = "") {
  const std::string scratch = output + ".calibre/";
  const std::string views = std::string(VEXON_BIN_DIR) + "/../calibre-views/";
  std::string report;
  const int status = testsupport::RunShell("python3 '" VEXON_SOURCE_DIR "/tests/mobi/calibre_readback.py' '" + source +
                                               "' '" + output + "' '" + scratch + "' --views '" + views + "' " + extra +
                                               " 2>&1",
                                           &report);
  return status == 0 ? std::string() : report;
}

}  // namespace calibrecheck
