// CEpub::GetOpfXml: the archive opened for reading and the package document found through
// META-INF/container.xml.
#include <tinyxml.h>

#include "Core/Logger.h"
#include "Core/ResultCode.h"
#include "Core/TextUtil.h"
#include "ebook/HtmlParse/HtmlEntities.h"
#include "ebook/Xml/XmlNoCase.h"
#include "epub/Epub.h"

namespace vexon {

// Each stage runs only when the one before succeeded, and the first failure decides the code
// returned. opfText is filled by the final swap alone, so on any error it keeps what the caller
// passed in. opfPath and m_strOpfEntry are set earlier, as soon as the container names a package
// document, so they can be filled even when reading that document fails.
int32_t CEpub::GetOpfXml(const std::string& path, std::string& opfText, std::string& opfPath) {
  VEXON_LOG_INFO(m_pLogger, "GetOpfXml INIT IN...");
  int32_t result = kResultOk;
  if (OpenArchive(path) != kResultOk) {
    // The repair works on a copy in the working folder: reading never rewrites the user's book.
    result = FixEpubFile(path, false);
  }
  if (result == kResultOk) {
    VEXON_LOG_INFO(m_pLogger, "GetOpfXml INIT OUT...");
    std::string container;
    if (GetFileBuffer("META-INF/container.xml", container) != kResultOk || container.empty()) {
      result = kErrContainerXmlEmpty;
    } else {
      container = Utf16ToUtf8(container);
      TiXmlDocument doc;
      (void)ParseXmlNoCase(&doc, container, "META-INF/container.xml", m_pLogger, m_pParse);
      VEXON_LOG_INFO(m_pLogger, "GetOpfXml DATA...");
      const TiXmlElement* root = doc.RootElement();
      const TiXmlElement* rootfiles = root ? XmlFirstChildElement(root, "rootfiles") : nullptr;
      const TiXmlElement* rootfile = rootfiles ? XmlFirstChildElement(rootfiles, "rootfile") : nullptr;
      // Only the first rootfile of the first rootfiles element is looked at, so a container
      // listing several package documents opens the first.
      const char* fullPath = rootfile ? XmlAttribute(rootfile, "full-path") : nullptr;
      if (!fullPath) {
        result = kDrmUnknown;
      } else {
        opfPath = fullPath;
        m_strOpfEntry = fullPath;
        VEXON_LOG_INFO(m_pLogger, "GetFileBuffer IN...");
        std::string text;
        if (GetFileBuffer(m_strOpfEntry, text) != kResultOk) {
          result = kErrOpfDocumentEmpty;
        } else {
          // A text shorter than three bytes compares unequal here, so nothing is erased from it.
          if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
          text = Utf16ToUtf8(text);
          NormalizeEntities(text, false);
          opfText.swap(text);
          VEXON_LOG_INFO(m_pLogger, "GetFileBuffer OUT...");
        }
      }
    }
  }
  VEXON_LOG_INFO(m_pLogger, "GetOpfXml END...");
  return result;
}

}  // namespace vexon
