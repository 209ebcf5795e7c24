// Loads arbitrary text as a package document (walk, cover, NCX href, guide), edits and prints it,
// and walks the same text as an NCX table of contents (whole and with its navigation map read in
// parts, which must give the same entries), a navigation document and an encryption list.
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
    // The same walk with the navigation map read in parts gives the same entries.
    CParseOpf cut;
    cut.m_pParse = &fuzzsupport::ParseHere();
    cut.SetRebaseHrefs((size & 2) != 0);
    cut.m_nNcxCutBytes = 0;
    cut.m_nNcxPartBytes = (size & 8) != 0 ? 1 : 64;
    CMetaData parts;
    cut.WalkNcx(text, &parts);
    if (parts.m_NvPointList.size() != book.m_NvPointList.size()) __builtin_trap();
    for (size_t i = 0; i < book.m_NvPointList.size(); ++i) {
      const TocEntry& a = book.m_NvPointList[i];
      const TocEntry& b = parts.m_NvPointList[i];
      if (a.m_strPlayOrder != b.m_strPlayOrder || a.m_nNumber != b.m_nNumber || a.m_strLabel != b.m_strLabel ||
          a.m_strHref != b.m_strHref || a.m_nLevel != b.m_nLevel || a.m_nFirstChild != b.m_nFirstChild ||
          a.m_nLastChild != b.m_nLastChild || a.m_nParent != b.m_nParent)
        __builtin_trap();
    }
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
