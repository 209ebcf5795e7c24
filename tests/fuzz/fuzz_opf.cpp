// Loads arbitrary text as a package document (walk, cover, NCX href, guide), edits and prints it,
// and walks the same text as an NCX table of contents, a navigation document and an encryption list.
#include <cstdint>
#include <string>

#include "FuzzParseHere.h"
#include "epub/EpubObfuscation.h"
#include "epub/ParseOpf.h"

using namespace vexon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  {
    CParseOpf opf;
    opf.m_pParse = &fuzzsupport::ParseHere();
    MetaItems items;
    if (opf.LoadOpf(text, items, (size & 1) != 0, nullptr, "", "") == 0) {
      CMetaData book;
      opf.getGuideList(&book);
      opf.ClearMetadata();
      opf.WriteItems(items);
      opf.m_strCoverImageHref = "c.jpg";
      opf.m_strCoverPageHref = "c.html";
      opf.AddCoverElements();
      opf.SetNamespaceAttributes();
      std::string out;
      opf.PrintOpf(out);
    }
  }
  {
    CParseOpf ncx;
    ncx.m_pParse = &fuzzsupport::ParseHere();
    CMetaData book;
    ncx.SetRebaseHrefs((size & 2) != 0);
    ncx.WalkNcx(text, &book);
    CParseOpf::CorrectNvPointOrder(&book);
  }
  {
    // The same text as a navigation document and as META-INF/encryption.xml.
    CParseOpf nav;
    nav.m_pParse = &fuzzsupport::ParseHere();
    CMetaData book;
    nav.WalkNav(text, &book, (size & 4) != 0 ? "Nav/toc.xhtml" : "toc.xhtml");
    CParseOpf::CorrectNvPointOrder(&book);
    (void)ReadEncryptionXml(text, nullptr, &fuzzsupport::ParseHere());
  }
  return 0;
}
