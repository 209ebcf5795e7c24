// One HTML document of a book collected into the work folder (see CHtmlBookCollector).
#pragma once

#include <string>
#include <vector>

namespace vexon {

struct HtmlFileEntry {
  std::vector<std::string> m_Resources;    // images, objects, media, scripts, SVG images, icons (URL-decoded)
  std::vector<std::string> m_Stylesheets;  // references of style-sheet link elements
  std::vector<std::string> m_LinkedHtml;   // other HTML documents (a and link elements), without "#" fragment
  std::string m_strRelFolder;  // folder under the work folder, no leading or trailing '/'
  std::string m_strName;       // file name of the document
  std::string m_strSourcePath; // source file as given to GetHtmlList
  int m_bProcessed = 0;        // 1 once the entry's paths are resolved
};

}  // namespace vexon
