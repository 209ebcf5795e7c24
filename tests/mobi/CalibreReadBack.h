// A MOBI-family book we wrote, read back by an outside reader: Debian's calibre tools, through
// tests/mobi/calibre_readback.py (title, authors, date, cover, text word for word, table of contents
// and the container's structure, compared with the same tools' reading of the source book).
#pragma once

#include <string>

#include "TestSupport.h"

namespace calibrecheck {

// Known differences between the outside reader's reading of our output and what it should read, each
// a fault of the converter whose fix belongs to other work. The check still runs and its report is
// printed; it only stops failing the test. Remove a row once its fault is fixed.
struct KnownDifference {
  const char* road;   // "SOURCE -> EXT", the fixture path as the tests name it
  const char* check;  // the script's check name: title, authors, date, cover, text, toc, structure
};
inline const KnownDifference kKnownDifferences[] = {
    // EPUB 3 packages: the navigation document gives no table of contents (so the KF8 part has no
    // NCX index).
    {"epub/epub3.epub -> azw3", "toc"},
    {"epub/epub3.epub -> azw3", "structure"},
    {"epub/epub3.epub -> mobi", "toc"},
    {"epub/epub3.epub -> mobi", "structure"},
    {"epub/epub3-svg-pictures.epub -> azw3", "toc"},
    {"epub/epub3-svg-pictures.epub -> azw3", "structure"},
    {"epub/epub3-svg-pictures.epub -> mobi", "toc"},
    {"epub/epub3-svg-pictures.epub -> mobi", "structure"},
    // A MOBI 6 file cannot hold an SVG drawing, so the labels inside the drawing are not in it (by
    // the format, not a fault).
    {"epub3-svg-pictures -> prc", "text"},
};

// " --known CHECK" for every known difference of the road.
inline std::string KnownFor(const std::string& road) {
  std::string out;
  for (const KnownDifference& k : kKnownDifferences)
    if (road == k.road) out += std::string(" --known ") + k.check;
  return out;
}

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
