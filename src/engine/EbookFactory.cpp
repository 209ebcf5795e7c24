/*
 * Chooses a reader class from a path's extension, creates the reader and keeps it. The extension
 * is looked up in kFormats for a format id, and MakeEbook turns that id into an object. Callers
 * get a plain pointer that the factory owns, valid until ReleaseAll or the factory's destruction.
 */
#include "engine/EbookFactory.h"

#include "Core/PathUtil.h"

#include "epub/EbookEpub.h"
#include "epub/EbookHtmlz.h"
#include "epub/EbookJson.h"
#include "epub/EbookOpf.h"
#include "fb2/EbookFb2.h"
#include "html/EbookHtml.h"
#include "mobi/common/EbookMobiFrame.h"
#include "mobi/read/EbookTpz.h"
#include "pdf/EbookPdf.h"
#include "txt/EbookTxt.h"

namespace vexon {

namespace {

// Extensions must be entered in lower case and without the dot, since FormatIdOf compares them
// exactly.
struct FormatRow {
  const char* extension;
  int32_t id;
};

// Looked up in this order.
constexpr FormatRow kFormats[] = {
    {"mobi", kFormatMobi},  {"azw", kFormatMobi},   {"pobi", kFormatMobi}, {"kfx", kFormatMobi},
    {"azw3", kFormatAzw3},  {"prc", kFormatPrc},    {"azw4", kFormatAzw4}, {"epub", kFormatEpub},
    {"pdf", kFormatPdf},    {"html", kFormatHtml},  {"htm", kFormatHtml},  {"xhtml", kFormatHtml},
    {"shtml", kFormatHtml}, {"txt", kFormatTxt},    {"htmlz", kFormatHtmlz}, {"opf", kFormatOpf},
    {"json", kFormatJson},  {"tpz", kFormatTpz},    {"azw1", kFormatTpz},  {"topaz", kFormatTpz},
    {"fb2", kFormatFb2},
};

}  // namespace

CEbookFactory::~CEbookFactory() { ReleaseAll(); }

int32_t CEbookFactory::FormatIdOf(const std::string& extension) {
  for (const FormatRow& row : kFormats)
    if (extension == row.extension) return row.id;
  // Zero stands for an unknown extension and makes GetEbookLowerExt return null.
  return 0;
}

CEbook* CEbookFactory::GetEbook(const std::string& path) {
  // Works on a copy because GetEbookLowerExt may rewrite the path it is given.
  std::string copy = path;
  return GetEbookLowerExt(copy);
}

CEbook* CEbookFactory::GetEbookLowerExt(std::string& path) {
  // A writable, NUL-terminated copy, since the extension lookup takes a mutable buffer; path is
  // then refreshed from it.
  std::vector<char> text(path.c_str(), path.c_str() + path.size() + 1);
  const char* lowered = GetFileExtension(text.data());
  // A path without an extension is opened as EPUB under the format name "kobo".
  std::string extension = "kobo";
  int32_t id = kFormatEpub;
  if (lowered) {
    path.assign(text.data(), path.size());
    extension = lowered;
    id = FormatIdOf(extension);
  }
  if (id == 0) return nullptr;
  CEbook* ebook = MakeEbook(id, extension);
  if (!ebook) return nullptr;
  ebook->SetFormatName(extension);
  // Several ids share one class, so the id is stored in the object to keep the formats apart.
  ebook->m_nFormat = id;
  m_Ebooks.emplace_back(extension, std::unique_ptr<CEbook>(ebook));
  return ebook;
}

void CEbookFactory::ReleaseAll() { m_Ebooks.clear(); }

// The caller must take ownership of the returned object; an id without a case gives null.
CEbook* CEbookFactory::MakeEbook(int32_t formatId, const std::string&) {
  switch (formatId) {
    case kFormatAzw4:
    case kFormatPrc:
    case kFormatAzw3:
    case kFormatMobi: return new CEbookMobiFrame();
    case kFormatEpub: return new CEbookEpub();
    case kFormatPdf: return new CEbookPdf();
    case kFormatHtml: return new CEbookHtml();
    case kFormatTxt: return new CEbookTxt();
    case kFormatHtmlz: return new CEbookHtmlz();
    case kFormatOpf: return new CEbookOpf();
    case kFormatJson: return new CEbookJson();
    case kFormatTpz: return new CEbookTpz();
    case kFormatFb2: return new CEbookFb2();
    default: return nullptr;
  }
}

}  // namespace vexon
