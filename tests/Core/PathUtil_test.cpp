/*
 * Runs the path helpers on literal inputs and compares exact results; no file system is touched.
 * Both '/' and '\' count as separators throughout. Extension lookup is the one helper here that
 * rewrites its argument, so those checks look at the returned value and then at the changed
 * string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/PathUtil.h"

using namespace vexon;

TEST(PathUtil, Join) {
  // Exactly one separator ends up between the parts. When both sides bring one, the folder's is
  // kept, as "a\" with "\b" gives "a\b"; an empty side adds none.
  struct Case {
    const char *folder, *name, *out;
  } cases[] = {
      {"a/", "/b", "a/b"}, {"a", "b", "a/b"},       {"", "b", "b"},     {"a", "", "a"},
      {"", "", ""},        {"a\\", "b", "a\\b"},    {"a", "/b", "a/b"}, {"a\\", "\\b", "a\\b"},
      {"/", "x", "/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathJoin(c.folder, c.name), c.out) << c.folder << "+" << c.name;
}

TEST(PathUtil, FolderPartsAndSeparators) {
  EXPECT_EQ(AddTrailingSlash(""), "/");
  EXPECT_EQ(AddTrailingSlash("a"), "a/");
  EXPECT_EQ(AddTrailingSlash("a\\"), "a\\");
  EXPECT_EQ(GetDirectoryPart("a/b\\c.txt"), "a/b\\");
  EXPECT_EQ(GetDirectoryPart("c.txt"), "");
  EXPECT_EQ(FindLastSeparator("a/b\\c"), 3);
  EXPECT_EQ(FindLastSeparator("abc"), -1);
  EXPECT_EQ(ToForwardSlashes("a\\b/c\\"), "a/b/c/");
  EXPECT_EQ(StripLeadingDotSlash("./a/b"), "a/b");
  EXPECT_EQ(StripLeadingDotSlash("/a"), "a");
  EXPECT_EQ(StripLeadingDotSlash(".//a"), "/a");
  EXPECT_EQ(StripLeadingDotSlash("a"), "a");
}

TEST(PathUtil, Extension) {
  // Writable arrays are needed, because the extension is lower-cased inside the caller's buffer.
  // The dot here belongs to a folder, so there is no extension and the result is null, unlike the
  // empty text after "name.".
  char a[] = "C:\\x.y\\book";
  EXPECT_EQ(GetFileExtension(a), nullptr);
  char b[] = "book.EPUB";
  ASSERT_NE(GetFileExtension(b), nullptr);
  EXPECT_STREQ(GetFileExtension(b), "epub");
  EXPECT_STREQ(b, "book.epub");
  char c[] = "dir/name.";
  EXPECT_STREQ(GetFileExtension(c), "");
  char d[] = "dir.v2/arch.TAR.GZ";
  EXPECT_STREQ(GetFileExtension(d), "gz");
  EXPECT_STREQ(d, "dir.v2/arch.TAR.gz");

  std::string s = "/books/Story.AZW3";
  EXPECT_EQ(GetFileExtension(s), "azw3");
  EXPECT_EQ(s, "/books/Story.azw3");
  std::string none = "/a.b/c";
  EXPECT_EQ(GetFileExtension(none), "");
}

TEST(PathUtil, SplitAndNormalize) {
  std::vector<std::string> parts;
  EXPECT_STREQ(SplitPath("a//b\\c.html", &parts), "c.html");
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "", "b"}));
  parts.clear();
  EXPECT_STREQ(SplitPath("dir/", &parts), "");
  EXPECT_EQ(parts, (std::vector<std::string>{"dir"}));

  // Each ".." drops the last folder, counting those in start: from OEBPS/Text, "../img/b.png"
  // becomes "OEBPS/img/b.png". Surplus ".." steps are ignored, surrounding quotes are removed and
  // a "." part stays.
  struct Case {
    const char* in;
    std::vector<std::string> start;
    const char* out;
  } cases[] = {
      {"\"OEBPS/Text/../Images/a.jpg\"", {}, "OEBPS/Images/a.jpg"},
      {"../a.jpg", {}, "a.jpg"},
      {"'x/./y.css'", {}, "x/./y.css"},
      {"\"\"", {}, ""},
      {"../img/b.png", {"OEBPS", "Text"}, "OEBPS/img/b.png"},
      {"a\\b\\..\\c", {}, "a/c"},
      {"../../../x", {"a"}, "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizePath(c.in, c.start), c.out) << c.in;
  EXPECT_EQ(NormalizePath(std::string("p/../q")), "q");
}

TEST(PathUtil, EscapeAndDecode) {
  EXPECT_EQ(EscapeReservedPathChars("C:\\out\\a?b.html"), "C:\\out\\a%3Fb.html");
  // Colons at the first two positions stay, which spares a drive prefix; the one at index 3
  // becomes %3A.
  EXPECT_EQ(EscapeReservedPathChars("::a:*\"<>|"), "::a%3A%2A%22%3C%3E%7C");

  struct Case {
    const char *in, *out;
  } cases[] = {
      {"chapter%201+2.html", "chapter 1 2.html"},
      {"%41%6a", "Aj"},
      {"50%", "50%"},
      {"a%2", "a%2"},
      {"%zz", "%zz"},  // not hexadecimal: kept as it stands
      {"%", "%"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}
