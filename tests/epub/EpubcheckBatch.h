// epubcheck over many books in one Java machine (tests/epub/EpubcheckMany.java, compiled by the test
// build): the machine's start-up and the checker's schemas, several seconds of processor time, are paid
// once per call instead of once per book. Gather a test's books and check them in one call.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace epubcheck {

// The checker's arguments for one book: the book first, then options (for example
// {"content.opf", "--mode", "opf", "-v", "2.0"}).
using Run = std::vector<std::string>;

// epubcheck's console report for each run, in order, as the console checker prints it (errors and
// summary in one stream). When the checker cannot run, every report holds the reason instead, and no
// "EPUBCheck completed" or "Messages:" line.
inline std::vector<std::string> Reports(const std::vector<Run>& runs) {
  std::vector<std::string> reports(runs.size());
  if (runs.empty()) return reports;
  const std::string jar = "/usr/share/java/epubcheck.jar";
  const std::string classes = VEXON_EPUBCHECK_CLASSES;
  if (testsupport::RunShell("command -v java >/dev/null && test -f " + jar + " && test -f '" + classes +
                            "/EpubcheckMany.class'") != 0) {
    for (std::string& r : reports)
      r = "epubcheck is missing (scripts/install-deps.sh installs it; the test build compiles its runner)\n";
    return reports;
  }
  static std::atomic<int> calls{0};
  const std::string dir = testsupport::ScratchDir("epubcheck-many-" + std::to_string(calls++));
  std::string list;
  for (const Run& run : runs) {
    for (size_t i = 0; i < run.size(); ++i) list += (i ? "\t" : "") + run[i];
    list += "\n";
  }
  testsupport::WriteFileBytes(dir + "runs.txt", list);
  std::string out;
  // The first compiler only: a run of some dozen books is over before the second pays off.
  testsupport::RunShell("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp '" + jar + ":" + classes +
                            "' EpubcheckMany '" + dir + "runs.txt' 2>&1",
                        &out);
  for (size_t n = 0; n < runs.size(); ++n) {
    const std::string begin = "@@@ epubcheck run " + std::to_string(n) + "\n";
    const std::string end = "@@@ epubcheck end " + std::to_string(n) + " exit ";
    const size_t b = out.find(begin);
    const size_t e = b == std::string::npos ? std::string::npos : out.find(end, b);
    reports[n] = e == std::string::npos ? "epubcheck stopped before " + runs[n][0] + ":\n" + out
                                        : out.substr(b + begin.size(), e - b - begin.size());
  }
  return reports;
}

// One book per run, without options.
inline std::vector<std::string> BookReports(const std::vector<std::string>& books) {
  std::vector<Run> runs;
  for (const std::string& b : books) runs.push_back({b});
  return Reports(runs);
}

// One run alone (a test with a single book: the start-up is paid for it all the same).
inline std::string Report(const Run& run) { return Reports(std::vector<Run>{run})[0]; }

// A report's ERROR and FATAL lines, each ending in a line end, without those `accepted` passes; when
// the checker did not complete, that and the whole report.
inline std::string Errors(const std::string& report,
                          const std::function<bool(const std::string&)>& accepted = nullptr) {
  if (report.find("EPUBCheck completed") == std::string::npos) return "epubcheck did not complete:\n" + report;
  std::string errors;
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    start = end + 1;
    if ((line.rfind("ERROR(", 0) == 0 || line.rfind("FATAL(", 0) == 0) && !(accepted && accepted(line)))
      errors += line + "\n";
  }
  return errors;
}

}  // namespace epubcheck
