/*
 * Checks how the factory chooses a converter object from a path's extension, how it treats the
 * case of that extension, and what a converter answers for operations it lacks. The factory keeps
 * ownership of the objects it hands out, so the tests use plain pointers and never delete them.
 */
#include "engine/EbookFactory.h"

#include <gtest/gtest.h>

#include "Core/MetaData.h"
#include "Core/ResultCode.h"

namespace vexon {
namespace {

TEST(EbookFactory, PicksTheFormatByExtension) {
  struct Case {
    // Only a dot in the last path component counts: "/x.y/book" has no extension and falls back to
    // the epub format under the name "kobo". Written out as "a.kobo", the same name finds no
    // converter, and neither does a bare trailing dot.
    const char* path;
    int32_t id;
    const char* name;  // nullptr: no converter
  } cases[] = {
      {"a.mobi", kFormatMobi, "mobi"},   {"a.azw", kFormatMobi, "azw"},
      {"a.pobi", kFormatMobi, "pobi"},   {"a.kfx", kFormatMobi, "kfx"},
      {"a.azw3", kFormatAzw3, "azw3"},   {"a.prc", kFormatPrc, "prc"},
      {"a.azw4", kFormatAzw4, "azw4"},   {"a.epub", kFormatEpub, "epub"},
      {"a.pdf", kFormatPdf, "pdf"},      {"a.html", kFormatHtml, "html"},
      {"a.htm", kFormatHtml, "htm"},     {"a.xhtml", kFormatHtml, "xhtml"},
      {"a.shtml", kFormatHtml, "shtml"}, {"a.txt", kFormatTxt, "txt"},
      {"a.htmlz", kFormatHtmlz, "htmlz"}, {"a.opf", kFormatOpf, "opf"},
      {"a.json", kFormatJson, "json"},   {"a.tpz", kFormatTpz, "tpz"},
      {"a.azw1", kFormatTpz, "azw1"},    {"a.topaz", kFormatTpz, "topaz"},
      {"a.fb2", kFormatFb2, "fb2"},      {"Book.EPUB", kFormatEpub, "epub"},
      {"dir/book", kFormatEpub, "kobo"}, {"C:\\x.y\\book", kFormatEpub, "kobo"},
      {"/x.y/book", kFormatEpub, "kobo"}, {"a.kobo", 0, nullptr},
      {"a.", 0, nullptr},                {"a.doc", 0, nullptr},
  };
  CEbookFactory factory;
  for (const Case& c : cases) {
    CEbook* e = factory.GetEbook(c.path);
    if (!c.name) {
      EXPECT_EQ(e, nullptr) << c.path;
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->m_nFormat, c.id) << c.path;
    EXPECT_EQ(e->GetFormatName(), c.name) << c.path;
    EXPECT_EQ(e->m_pLogger, nullptr);
  }
}

TEST(EbookFactory, ExtensionIsLowerCasedOnlyWhereAsked) {
  CEbookFactory factory;
  std::string input = "dir.X/Book.EPUB";
  ASSERT_NE(factory.GetEbook(input), nullptr);
  EXPECT_EQ(input, "dir.X/Book.EPUB");
  // GetEbookLowerExt rewrites the caller's string, but just its extension: the capitals in
  // "Dir.X/Out" stay. GetEbook above leaves its argument alone.
  std::string output = "Dir.X/Out.MOBI";
  ASSERT_NE(factory.GetEbookLowerExt(output), nullptr);
  EXPECT_EQ(output, "Dir.X/Out.mobi");
  std::string none = "Dir.X/Out";
  ASSERT_NE(factory.GetEbookLowerExt(none), nullptr);
  EXPECT_EQ(none, "Dir.X/Out");
}

TEST(EbookFactory, BaseOperationsAnswerNotSupport) {
  CEbookFactory factory;
  CEbook* json = factory.GetEbook("x.json");  // output only, forever
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(json->GetMetaData("x.json", GetMetaParams()), kErrNotSupport);
  EXPECT_EQ(json->SetMetaData("x.json", SetMetaParams()), kErrNotSupport);
  EXPECT_EQ(json->Convert_Input("x.json", ConvertInputParams()), kErrNotSupport);
  EXPECT_NE(json->GetBookMeta(), nullptr);
  // The tpz converter has no metadata model, so callers must be ready for null here, unlike json
  // above.
  EXPECT_EQ(factory.GetEbook("x.tpz")->GetBookMeta(), nullptr);
  // The same extension twice: two objects, both owned and released.
  EXPECT_NE(factory.GetEbook("a.epub"), factory.GetEbook("b.epub"));
  factory.ReleaseAll();
}

}  // namespace
}  // namespace vexon
