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
