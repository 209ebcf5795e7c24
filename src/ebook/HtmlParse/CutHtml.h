// Cuts the large XHTML files of a book into part files of about a size limit, so that reading
// systems that handle big files badly get smaller ones. A file is cut between elements of its body,
// descending into an element that is too large by itself; each part repeats the document's head and
// the start tags of the elements it lies in. Part files are named from the file: "ch1.html" gives
// "ch1-split-0.html", "ch1-split-1.html", ... next to it. Links into a cut file (from any text file),
// table-of-contents and guide entries are redirected to the part that holds their target, and the
// book's text-file list lists the parts in place of the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vexon {

class CLogger;
class CParseService;
class CMetaData;

class CCutHtml {
 public:
  CCutHtml() = default;
  virtual ~CCutHtml() = default;

  // The part size limit in bytes: value when 51200 <= value <= 819200, else 256000.
  void SetCutSize(int32_t value);
  // Cuts every listed text file whose body is at least the limit. 0, kErrHtmlParseInit when a file fails to
  // parse, or the code of a part or rewritten file that cannot be written (the book's lists are then
  // left as they were).
  int32_t CutHtmlFiles(const std::string& workDir, CMetaData* book);

  // What is known of one file after it was looked at.
  struct CutFileRecord {
    std::string m_strSplitBase;           // list name before its last '.'
    std::string m_strSplitExt;            // the '.' and the rest ("" without one)
    std::map<std::string, int> m_IdParts;  // id -> number of the part that holds it
    int m_nParts = 0;                      // 0 when the file was not cut
    // Name of part n as listed ("Text/ch1-split-2.html").
    std::string PartName(int n) const;
    int FindPartIndex(const std::string& id) const;
  };
  using CutTable = std::map<std::string, CutFileRecord>;

  CLogger* m_pLogger = nullptr;
  CParseService* m_pParse = nullptr;  // the job's parse service, not owned
  bool m_bCut = false;
  int32_t m_nCutSize = 0;
};

}  // namespace vexon
