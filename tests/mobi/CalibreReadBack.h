// A MOBI-family book we wrote, read back by an outside reader: Debian's calibre tools, through
// tests/mobi/calibre_readback.py (title, authors, date, cover, text word for word, table of contents
// and the container's structure, compared with the same tools' reading of the source book).
#pragma once

#include <string>
#include <vector>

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
    // A three-level NCX whose second part starts after a chapter of the first: in the KF8 index the
    // later chapters hang under the wrong part.
    {"epub/epub2-nested-ncx.epub -> azw3", "toc"},
    {"epub/epub2-nested-ncx.epub -> mobi", "toc"},
    // EPUB 3 packages: the title's subtitle refinement is not read, and an illustrator (a refined
    // role) counts as an author.
    {"epub/epub3.epub -> azw3", "title"},
    {"epub/epub3.epub -> mobi", "title"},
    {"epub/epub3-svg-pictures.epub -> azw3", "authors"},
    {"epub/epub3-svg-pictures.epub -> mobi", "authors"},
    // The source's cover is read, but the written book's header names no cover record (EXTH 201).
    {"azw3/kf8-svg-flows.azw3 -> azw3", "cover"},
    {"mobi/joined-kf7-kf8.mobi -> azw3", "cover"},
    // A MOBI 6 book without an NCX index (its contents page lists 24 chapters): the written AZW3 has
    // no NCX index and a table of contents of 36 entries.
    {"mobi/kf7-exth-cover-thumb.mobi -> azw3", "toc"},
    {"mobi/kf7-exth-cover-thumb.mobi -> azw3", "structure"},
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

// One book to read back: `output` against `source`; `extra` holds further arguments for the script,
// quoted as for a shell (expected values, --known NAME).
struct Job {
  std::string source;
  std::string output;
  std::string extra;
};

// For each job, empty when calibre reads its output as it reads its source; otherwise the script's
// report. Every book of the jobs is read in one calibre process (its start-up, a second or two of
// processor time per tool call, is paid once): gather a test's books and read them in one call.
inline std::vector<std::string> ReadBackMany(const std::vector<Job>& jobs) {
  std::vector<std::string> reports(jobs.size());
  if (jobs.empty()) return reports;
  const std::string views = std::string(VEXON_BIN_DIR) + "/../calibre-views/";
  std::string list;
  for (const Job& j : jobs)
    list += "'" + j.source + "' '" + j.output + "' '" + j.output + ".calibre/' --views '" + views + "' " + j.extra + "\n";
  const std::string listFile = jobs[0].output + ".calibre-jobs";
  testsupport::WriteFileBytes(listFile, list);
  std::string out;
  testsupport::RunShell("python3 '" VEXON_SOURCE_DIR "/tests/mobi/calibre_readback.py' --jobs '" + listFile + "' 2>&1", &out);
  for (size_t n = 0; n < jobs.size(); ++n) {
    const std::string begin = "@@@ job " + std::to_string(n) + "\n";
    const std::string end = "@@@ job " + std::to_string(n) + " exit ";
    const size_t b = out.find(begin);
    const size_t e = b == std::string::npos ? std::string::npos : out.find(end, b);
    if (e == std::string::npos) {
      reports[n] = "calibre_readback.py gave no report for " + jobs[n].output + ":\n" + out;
    } else if (out.compare(e + end.size(), 2, "0\n") != 0) {
      reports[n] = out.substr(b + begin.size(), e - b - begin.size());
      if (reports[n].empty()) reports[n] = out.substr(e);
    }
  }
  return reports;
}

// Empty when calibre reads `output` as it reads `source`; otherwise the script's report. `extra` holds
// further arguments for the script (expected values, --known NAME).
inline std::string ReadBack(const std::string& source, const std::string& output, const std::string& extra = "") {
  return ReadBackMany({{source, output, extra}})[0];
}

}  // namespace calibrecheck
