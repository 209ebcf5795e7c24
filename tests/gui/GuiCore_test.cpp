// Headless tests of the front end's logic: texts, files, settings and the list model.
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "BookList.h"
#include "ConverterCore.h"
#include "EngineLibrary.h"
#include "GuiFakes.h"
#include "GuiFiles.h"
#include "GuiText.h"
#include "Ids.h"
#include "Settings.h"
#include "Texts.h"

using namespace vexongui;
using guitest::Narrow;

namespace {

// Gives each test an empty folder. The process id in the name keeps test programs running side by
// side apart; within one program the name must be unique, since a second call with the same name
// wipes the first folder. An unset or empty TMPDIR means /tmp.
std::string Scratch(const std::string& name) {
  const char* base = getenv("TMPDIR");
  std::string dir = std::string(base && *base ? base : "/tmp") + "/vexongui_test_" +
                    std::to_string(getpid()) + "_" + name;
  // Clears what an earlier run with the same process id left. Usually nothing is there and the
  // call returns false, so the result is not looked at.
  DeleteFolderTree(dir);
  EXPECT_EQ(MakeDirs(dir), 0);
  return dir;
}

// Replaces the file if it exists. The temporary stream closes at the end of the statement, so the
// bytes can be read back on the next line. The folder must exist already.
void Touch(const std::string& path, const std::string& bytes = "x") {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::string& path) { return LoadTextFile(path); }

}  // namespace

// Damaged input is replaced byte by byte, not sequence by sequence: the three bytes ED A0 80 give
// three U+FFFD, and the two bytes left of a cut E7 AE sequence give two.
TEST(GuiText, Utf8AndUtf16Conversions) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {"Title", u"Title"},
      {"\xE7\xAE\x80\xE4\xBD\x93", u"简体"},
      {"\xF0\x9F\x93\x96", u"\U0001F4D6"},  // outside the BMP: a surrogate pair
      {"a\xFF" "b", u"a\uFFFD" u"b"},        // invalid byte
      {"\xC0\xAF", u"\uFFFD\uFFFD"},         // overlong form
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"ab\xE7\xAE", u"ab\uFFFD\uFFFD"},     // cut sequence at the end
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;
  EXPECT_EQ(WideToUtf8(u"简体\U0001F4D6"), "\xE7\xAE\x80\xE4\xBD\x93\xF0\x9F\x93\x96");
  // A high surrogate without its partner becomes U+FFFD (EF BF BD) and the x after it is kept, not
  // swallowed as the missing half. The next line checks a lone low surrogate.
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(GuiText, TitlesAreCutAtSixtyUnitsButNeverInsideAPair) {
  const std::u16string sixty(60, u'a');
  EXPECT_EQ(ShortenTitle(sixty), sixty);
  // 61 units are one too many: 57 are kept and three dots added, which makes 60 again.
  EXPECT_EQ(ShortenTitle(sixty + u"b"), std::u16string(57, u'a') + u"...");
  // A pair at units 56-57 would be split by a cut after 57 units: it goes whole.
  const std::u16string paired = std::u16string(56, u'a') + u"\U0001F4D6" + std::u16string(10, u'c');
  // The text has 56 + 2 + 10 = 68 units. Keeping 57 would leave the first half of the pair at
  // index 56, so only 56 are kept and the result is 59 units long.
  EXPECT_EQ(ShortenTitle(paired), std::u16string(56, u'a') + u"...");
  // The same cut applies to a title taken from the metadata: 61 letters come back as 57 and three
  // dots.
  EXPECT_EQ(TitleForBook("/b/x.epub", "{\"title\":\"" + std::string(61, 'T') + "\"}").size(), 60u);
}

TEST(GuiFiles, MakeDirsCreatesEveryLevel) {
  const std::string dir = Scratch("makedirs");
  EXPECT_EQ(MakeDirs(""), 0);
  EXPECT_EQ(MakeDirs(dir + "/a/b/c"), 0);
  EXPECT_TRUE(IsFolder(dir + "/a/b/c"));
  EXPECT_EQ(MakeDirs(dir + "/a/b/c/"), 0);  // existing folders are no error
  EXPECT_EQ(MakeDirs(dir + "//a//d"), 0);   // doubled separators name no empty level
  EXPECT_TRUE(IsFolder(dir + "/a/d"));
  Touch(dir + "/file");
  // A plain file stands where a folder level is needed, so the call fails, and the next check
  // shows that nothing was made below it.
  EXPECT_EQ(MakeDirs(dir + "/file/x/y"), -1);
  EXPECT_FALSE(PathExists(dir + "/file/x"));
  DeleteFolderTree(dir);
}

TEST(GuiFiles, DeleteFolderTreeRemovesAllAndNeverFollowsLinks) {
  const std::string dir = Scratch("deltree");
  // Lies beside dir, not inside it, so the deletion can reach it only by following one of the
  // links made below. It therefore needs its own clean-up at the end.
  const std::string keep = Scratch("deltree_keep");
  Touch(keep + "/precious");
  ASSERT_EQ(MakeDirs(dir + "/w/sub/deeper"), 0);
  Touch(dir + "/w/f1");
  Touch(dir + "/w/sub/deeper/f2");
  ASSERT_EQ(symlink(keep.c_str(), (dir + "/w/sub/link").c_str()), 0);
  ASSERT_EQ(symlink((keep + "/precious").c_str(), (dir + "/w/flink").c_str()), 0);
  // The tree holds a link to a folder and a link to a file. Both links must go with the tree while
  // the file they lead to stays.
  EXPECT_TRUE(DeleteFolderTree(dir + "/w"));
  EXPECT_FALSE(PathExists(dir + "/w"));
  EXPECT_TRUE(PathExists(keep + "/precious"));
  // The folder itself a link: left alone, nothing behind it touched.
  ASSERT_EQ(symlink(keep.c_str(), (dir + "/toplink").c_str()), 0);
  EXPECT_FALSE(DeleteFolderTree(dir + "/toplink"));
  EXPECT_TRUE(PathExists(keep + "/precious"));
  EXPECT_FALSE(DeleteFolderTree(dir + "/missing"));
  DeleteFolderTree(dir);
  DeleteFolderTree(keep);
}

TEST(GuiFiles, SaveTextFileReplacesThroughATemporaryFile) {
  const std::string dir = Scratch("save");
  EXPECT_EQ(SaveTextFile(dir + "/s.json", "one"), 0);
  // The second save goes over an existing file and must replace it whole, not append to it.
  EXPECT_EQ(SaveTextFile(dir + "/s.json", "two"), 0);
  EXPECT_EQ(Read(dir + "/s.json"), "two");
  // Saving does not create a missing folder; it returns -1.
  EXPECT_EQ(SaveTextFile(dir + "/missing/s.json", "x"), -1);
  // The temporary name ends in the process id. None may be left beside the file once the saves
  // have succeeded.
  EXPECT_FALSE(PathExists(dir + "/s.json.tmp" + std::to_string(getpid())));
  DeleteFolderTree(dir);
}

TEST(GuiFiles, UserFoldersFollowTheXdgRules) {
  const std::string home = Scratch("home");
  const char* oldHome = getenv("HOME");
  // Copied because setenv below may make the pointer from getenv invalid. Afterwards oldHome
  // serves only to tell whether HOME was set at all.
  const std::string saved = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_CACHE_HOME");
  UserFolders f;
  ASSERT_TRUE(FindUserFolders(&f));
  EXPECT_EQ(f.config, home + "/.config");
  EXPECT_EQ(f.cache, home + "/.cache");
  EXPECT_EQ(f.documents, home + "/Documents");
  MakeDirs(home + "/.config");
  // An entry in user-dirs.dirs takes the place of the default Documents folder, with $HOME in it
  // expanded. The comment line before it must be skipped.
  Touch(home + "/.config/user-dirs.dirs", "# x\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  // The XDG rules accept absolute paths only, so this value is ignored and user-dirs.dirs is still
  // found under the home folder's .config.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  ASSERT_TRUE(FindUserFolders(&f));
  EXPECT_EQ(f.documents, home + "/Dokumente");
  EXPECT_EQ(f.config, home + "/.config");
  std::string tried;
  setenv("HOME", (home + "/nothing").c_str(), 1);
  // On failure tried receives the folder that was looked for. With HOME unset it must be emptied,
  // not left at the earlier value, because the failure text differs for an empty name.
  EXPECT_FALSE(FindUserFolders(&f, &tried));
  EXPECT_EQ(tried, home + "/nothing");
  unsetenv("HOME");
  EXPECT_FALSE(FindUserFolders(&f, &tried));
  EXPECT_EQ(tried, "");
  unsetenv("XDG_CONFIG_HOME");
  if (oldHome) setenv("HOME", saved.c_str(), 1);
  DeleteFolderTree(home);
}

namespace {
// Callback for dl_iterate_phdr, called for each loaded object. Returning 1 ends the walk at the
// first match, whose path is stored through data; returning 0 goes on to the next object.
int FindLibm(struct dl_phdr_info* info, size_t, void* data) {
  const std::string name = info->dlpi_name ? info->dlpi_name : "";
  if (name.find("/libm.so") == std::string::npos) return 0;
  *static_cast<std::string*>(data) = name;
  return 1;
}
}  // namespace

// The box shown when the program cannot start names what was looked for: the engine library by
// its full path (and why it failed), or the missing home folder.
TEST(GuiStartup, FailureTextsNameTheLibraryOrTheFolder) {
  const std::string dir = Scratch("startup");
  CEngineLibrary lib;
  // The folder is still empty, so opening the library fails. The path is kept all the same, since
  // the failure text quotes it.
  EXPECT_FALSE(lib.Load(dir));
  EXPECT_EQ(lib.GetMetaInfo(), nullptr);
  EXPECT_EQ(lib.Path(), dir + "/libVexon.so");
  EXPECT_EQ(EngineLoadFailureText(lib.Path(), lib.Error()),
            "Load libVexon.so failed!\n\nLooked for " + dir +
                "/libVexon.so: cannot open shared object file: No such file or directory");
  // A library without the function.
  std::string libm;
  // The maths library is already loaded in this process, so its path names a real library that can
  // be opened but has no getMetaInfo.
  dl_iterate_phdr(FindLibm, &libm);
  ASSERT_FALSE(libm.empty());
  // The link gives that library the file name Load looks for. Opening then succeeds and only the
  // function lookup fails, which is the second kind of error text.
  ASSERT_EQ(symlink(libm.c_str(), (dir + "/libVexon.so").c_str()), 0);
  EXPECT_FALSE(lib.Load(dir));
  EXPECT_EQ(lib.GetMetaInfo(), nullptr);
  EXPECT_EQ(EngineLoadFailureText(lib.Path(), lib.Error()),
            "Load libVexon.so failed!\n\nLooked for " + dir +
                "/libVexon.so: it has no function getMetaInfo");
  EXPECT_EQ(HomeFolderFailureText("/home/nobody"), "Cannot find the home folder /home/nobody!");
  EXPECT_EQ(HomeFolderFailureText(""), "Cannot find the home folder: HOME is not set!");
  DeleteFolderTree(dir);
}

TEST(GuiTexts, TablesHoldTheSameNineteenKeys) {
  LanguageTables t = BuildLanguageTables();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t.begin()->first, u"English");  // English comes first in the map
  const TextTable& en = t[kLanguageEnglish];
  const TextTable& zh = t[kLanguageChinese];
  ASSERT_EQ(en.size(), 19u);
  ASSERT_EQ(zh.size(), 19u);
  // With 19 keys on both sides, finding each English key in the Chinese table proves that the two
  // key sets are equal.
  for (const auto& kv : en) EXPECT_EQ(zh.count(kv.first), 1u);
  EXPECT_EQ(Narrow(zh.at(u"IDS_MENU2")), "转化成MOBI");
  EXPECT_EQ(Narrow(en.at(u"IDS_COL3")), "Successed");
  EXPECT_EQ(Narrow(zh.at(u"IDS_ABOUT2")), "Vexon详细信息:");
  // Works on a copy because looking up an unknown key adds it, taking the table from 19 to 20
  // entries; en refers straight into t.
  TextTable copy = en;
  EXPECT_EQ(TextOf(copy, u"IDS_NOPE"), u"");
  EXPECT_EQ(copy.size(), 20u);  // insert-on-miss
  EXPECT_EQ(Narrow(WindowTitle()), "Quorin eBook Converter v1.0.1.4");
}

// Codes 0x00010001 to 0x00010007 map to their last digit, and 0x00010101 falls to 7 as an unknown
// kind. 0x00010000 counts as no error, 0x01000000 gives -1, and the remaining nonzero codes here
// give 8.
TEST(GuiTexts, StatusFromResultCode) {
  struct Case {
    int32_t code;
    int index;
    const char* text;
  } cases[] = {
      {0x01000000, -1, nullptr},     {0, 0, ""},
      {0x00010001, 1, "Kindle DRM"}, {0x00010002, 2, "Adept DRM"},
      {0x00010003, 3, "Ibooks DRM"}, {0x00010004, 4, "Nook DRM"},
      {0x00010005, 5, "Kobo DRM"},   {0x00010006, 6, "Kindle DRM"},
      {0x00010007, 7, "Unknown DRM"}, {0x00010101, 7, "Unknown DRM"},
      {0x00010000, 0, ""},           {0x00020001, 8, "Damaged"},
      {0x01000004, 8, "Damaged"},    {-1, 8, "Damaged"},
      {0x02010001, 8, "Damaged"},    {0x05010002, 8, "Damaged"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusIndexForResult(c.code), c.index) << std::hex << c.code;
    // The -1 case carries a null text, so the table is not read with a negative index.
    if (c.text) {
      EXPECT_EQ(Narrow(g_szStatusTexts[c.index]), c.text);
    }
  }
}

// The extension is compared without regard to case, and a name without one is accepted. Only the
// part after the last slash counts.
TEST(GuiTexts, DropTestAndTitles) {
  EXPECT_TRUE(IsAcceptedDropFile("/Books/Novel.EPUB"));
  EXPECT_TRUE(IsAcceptedDropFile("/Books/README"));
  EXPECT_TRUE(IsAcceptedDropFile("/Books.d/README"));  // the dot of a folder does not count
  EXPECT_FALSE(IsAcceptedDropFile("/Books/notes.doc"));
  EXPECT_TRUE(IsAcceptedDropFile("/b/x.Azw3"));
  EXPECT_FALSE(IsAcceptedDropFile("/b/x.pdf"));

  // The title key is found in any letter case. A missing, empty or non-string title, or text that
  // is no JSON object, falls back to the file name with its extension.
  struct Case {
    const char* json;
    const char* title;
  } cases[] = {
      {"{\"Title\":\"X\"}", "X"},
      {"{\"creator\":\"A\",\"TITLE\":\"Big\"}", "Big"},
      {"{\"title\":\"\"}", "Novel.epub"},
      {"", "Novel.epub"},
      {"not json", "Novel.epub"},
      {"[\"title\"]", "Novel.epub"},
      {"{\"title\":7}", "Novel.epub"},
      {"{\"title\":\"bad \xFF byte\"}", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(TitleForBook("/home/u/Novel.epub", c.json)), c.title) << c.json;
  }
  EXPECT_EQ(Narrow(TitleForBook("plain", "")), "plain");
}

// Pins the bytes: CR LF line ends, tab indents, quotes and backslashes escaped, Chinese text
// written as plain UTF-8, and OutType as a bare number.
TEST(GuiSettings, FileBytesHaveTheExactLayout) {
  SettingsValues v;
  v.language = u"简体中文(Simplified Chinese)";
  v.outPath = "/home/u/Out \"q\"\\x";
  v.outType = 0;
  EXPECT_EQ(FormatSettingsText(v),
            "{\r\n\t\"Language\":\"简体中文(Simplified Chinese)\",\r\n"
            "\t\"ConvertedOutPath\":\"/home/u/Out \\\"q\\\"\\\\x\",\r\n\t\"OutType\":0\r\n}\r\n");
}

TEST(GuiSettings, ParsingChecksKeysAndTypes) {
  struct Case {
    const char* text;
    const char* language;
    const char* out;
    int type;
  } cases[] = {
      {"", "English", "/d", 1},
      {"not json", "English", "/d", 1},
      {"[1,2]", "English", "/d", 1},
      {"{\"language\":\"Deutsch\",\"CONVERTEDOUTPATH\":\"/o\",\"outtype\":3}", "Deutsch", "/o", 3},
      {"{\"Language\":5,\"ConvertedOutPath\":[1],\"OutType\":\"2\"}", "English", "/d", 1},
      {"{\"OutType\":2.5}", "English", "/d", 1},
      {"{\"OutType\":7}", "English", "/d", 7},
      {"{\"OutType\":99999999999}", "English", "/d", 1},
      {"{\"Language\":\"A\",\"language\":\"B\"}", "B", "/d", 1},  // the last in member order wins
  };
  for (const Case& c : cases) {
    // Each case starts from fresh defaults, so a value still at its default shows that the parser
    // passed the entry over. OutType 2.5, the string "2" and 99999999999, too large for an int,
    // all leave 1, while 7 is taken as it stands.
    SettingsValues v;
    v.language = u"English";
    v.outPath = "/d";
    ParseSettingsText(c.text, &v);
    EXPECT_EQ(Narrow(v.language), c.language) << c.text;
    EXPECT_EQ(v.outPath, c.out) << c.text;
    EXPECT_EQ(v.outType, c.type) << c.text;
  }
}

TEST(GuiSettings, LoadAndSaveThroughTheDialogState) {
  const std::string dir = Scratch("settings");
  guitest::FakeView view;
  guitest::FakeRunner runner;
  {
    CConverterCore core(view, runner);
    core.m_strSettingsPath = dir + "/VexonGUI/settings.json";
    MakeDirs(dir + "/VexonGUI");
    core.m_strDefaultOutPath = dir + "/Documents/Quorin_OUT";
    // No settings file exists yet, so the defaults apply: English, output type 1 and the default
    // output folder.
    core.LoadSettings();
    EXPECT_EQ(Narrow(core.m_strLanguage), "English");
    EXPECT_EQ(core.m_nOutType, 1);
    EXPECT_EQ(Narrow(core.ConvertCaption()), "Convert to MOBI");
    EXPECT_TRUE(IsFolder(dir + "/Documents/Quorin_OUT"));  // the output folder exists afterwards
    core.SaveSettings();
    EXPECT_FALSE(PathExists(core.m_strSettingsPath));  // nothing changed: nothing written
    EXPECT_EQ(Narrow(core.OnMenuPick(ID_CONVERT_EPUB)), "Convert to EPUB");
    // An id that is no convert command gives an empty caption and leaves the earlier pick in
    // place, so the type is still 0 below.
    EXPECT_EQ(Narrow(core.OnMenuPick(12345)), "");
    EXPECT_EQ(core.m_nOutType, 0);
    core.SaveSettings();
    EXPECT_EQ(Read(core.m_strSettingsPath),
              "{\r\n\t\"Language\":\"English\",\r\n\t\"ConvertedOutPath\":\"" + dir +
                  "/Documents/Quorin_OUT\",\r\n\t\"OutType\":0\r\n}\r\n");
  }
  // Chinese, a trailing separator, and an output type outside the four.
  Touch(dir + "/VexonGUI/settings.json",
        "{\"Language\":\"简体中文(Simplified Chinese)\",\"ConvertedOutPath\":\"" + dir +
            "/o/\",\"OutType\":7}");
  CConverterCore core(view, runner);
  core.m_strSettingsPath = dir + "/VexonGUI/settings.json";
  core.LoadSettings();
  // The separator at the end of the stored path is dropped on loading.
  EXPECT_EQ(core.m_strOutPath, dir + "/o");
  EXPECT_EQ(Narrow(core.Text(u"IDS_ADD")), "添加");
  // Type 7 is loaded without an error but has no caption of its own.
  EXPECT_EQ(core.ConvertCaption(), u"");  // keeps the default caption
  core.m_strLanguage = u"Deutsch";
  core.LoadSettings();
  EXPECT_EQ(Narrow(core.Text(u"IDS_ADD")), "添加");  // loaded again from the file
  Touch(dir + "/VexonGUI/settings.json", "{\"Language\":\"Deutsch\"}");
  core.LoadSettings();
  // An unknown language name is kept as it was read, while the texts fall back to English.
  EXPECT_EQ(Narrow(core.m_strLanguage), "Deutsch");
  EXPECT_EQ(Narrow(core.Text(u"IDS_ADD")), "Add");
  DeleteFolderTree(dir);
}

TEST(GuiBookList, RowsAreNumberedAndRenumberedAfterClearing) {
  CBookList list;
  guitest::FakeList view;
  for (const char* k : {"/b/1", "/b/2", "/b/3", "/b/4", "/b/5"}) {
    EXPECT_TRUE(list.AddIfAbsent(k, Utf8ToWide(k), u""));
  }
  // The path is the key: a second add is refused, and its title and status do not replace those of
  // the first. Row 2 below still shows the title /b/3.
  EXPECT_FALSE(list.AddIfAbsent("/b/3", u"again", u"Damaged"));
  // Changes to the list reach the view through Flush, so each look at the view's rows comes after
  // one.
  list.Flush(view);
  ASSERT_EQ(view.rows.size(), 5u);
  EXPECT_EQ(Narrow(view.rows[2][0]), "3");
  // Rows count from zero: 3 and 1 are /b/4 and /b/2, which leaves /b/1, /b/3 and /b/5.
  list.RemoveRows({3, 1});  // rows 2 and 4 as the user counts them
  list.Flush(view);
  ASSERT_EQ(view.rows.size(), 3u);
  const char* expect[][2] = {{"1", "/b/1"}, {"2", "/b/3"}, {"3", "/b/5"}};
  const auto entries = list.Entries();
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(Narrow(view.rows[r][0]), expect[r][0]);
    EXPECT_EQ(Narrow(view.rows[r][1]), expect[r][1]);
    // The entry's row counts from zero and the number shown in the first column from one, so both
    // must be renewed after a removal.
    EXPECT_EQ(entries.at(expect[r][1]).row, r);
  }
  list.RemoveRows({});
  // Rows outside the list are ignored, and so is an empty selection.
  list.RemoveRows({7, -1});
  BookEntry third, second;
  ASSERT_TRUE(list.Find("/b/3", &third));
  // /b/2 was removed above. A status for a book no longer listed must be refused, not written to
  // the row that took its place.
  second.path = "/b/2";
  EXPECT_TRUE(list.SetStatusText(third, u"Failed"));
  EXPECT_FALSE(list.SetStatusText(second, u"Failed"));
  list.Flush(view);
  // /b/3 moved from row 2 to row 1 when /b/2 went, and the status follows the book, not its old
  // row.
  EXPECT_EQ(Narrow(view.rows[1][2]), "Failed");
  list.RemoveAll();
  list.Flush(view);
  EXPECT_TRUE(view.rows.empty());
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_FALSE(view.badIndex);
}

namespace {

// A window core over a scratch home: settings file, default output folder and program path.
struct SheetFixture {
  explicit SheetFixture(const std::string& name) : dir(Scratch(name)), core(view, runner) {
    MakeDirs(dir + "/VexonGUI");
    core.m_strSettingsPath = dir + "/VexonGUI/settings.json";
    core.m_strDefaultOutPath = dir + "/Documents/Quorin_OUT";
    // Nothing has to exist at this path; the tests only compare it with the restart command.
    core.m_strProgramPath = dir + "/app/VexonGUI";
  }
  // Runs even when an ASSERT leaves the test early, so the scratch folder goes in that case too.
  ~SheetFixture() { DeleteFolderTree(dir); }
  std::string dir;
  guitest::FakeView view;
  guitest::FakeRunner runner;
  // Declared last because members are built in order of declaration and core is constructed from
  // view and runner.
  CConverterCore core;
};

}  // namespace

TEST(GuiSettingsSheet, OkWithoutChangesWritesNothingAndDoesNotRestart) {
  SheetFixture f("sheet_ok");
  f.core.LoadSettings();
  const SettingsSheetState sheet = f.core.OpenSettingsSheet();
  EXPECT_EQ(Narrow(sheet.language), "English");
  EXPECT_EQ(sheet.outPath, f.dir + "/Documents/Quorin_OUT");
  // The result tells whether a restart is needed. In these tests that is so only when the sheet is
  // confirmed with another language; a new output folder alone is saved without one.
  EXPECT_FALSE(f.core.EndSettingsSheet(true, sheet));
  EXPECT_FALSE(PathExists(f.core.m_strSettingsPath));
  EXPECT_NE(f.core.m_nRestartMarker, kRestartMarker);
  EXPECT_TRUE(f.core.RestartCommand(true).empty());
  // The window closing afterwards writes nothing either.
  f.core.SaveSettings();
  EXPECT_FALSE(PathExists(f.core.m_strSettingsPath));
}

TEST(GuiSettingsSheet, AnotherLanguageIsSavedAndStartsTheSameProgramWithoutArguments) {
  SheetFixture f("sheet_language");
  f.core.LoadSettings();
  SettingsSheetState sheet = f.core.OpenSettingsSheet();
  sheet.language = kLanguageChinese;
  EXPECT_TRUE(f.core.EndSettingsSheet(true, sheet));
  EXPECT_EQ(Read(f.core.m_strSettingsPath),
            "{\r\n\t\"Language\":\"简体中文(Simplified Chinese)\",\r\n\t\"ConvertedOutPath\":\"" + f.dir +
                "/Documents/Quorin_OUT\",\r\n\t\"OutType\":1\r\n}\r\n");
  // The running window keeps its texts; the new instance reads the new language.
  EXPECT_EQ(Narrow(f.core.Text(u"IDS_ADD")), "Add");
  // The command is the program path alone, with no arguments after it.
  EXPECT_EQ(f.core.RestartCommand(true), std::vector<std::string>{f.dir + "/app/VexonGUI"});
  EXPECT_TRUE(f.core.RestartCommand(false).empty());  // ended any other way: no new instance
  // Plays the part of the newly started program: it shares only the settings file and default
  // folder with the first core, so a Chinese caption proves that the choice went through the file.
  CConverterCore next(f.view, f.runner);
  next.m_strSettingsPath = f.core.m_strSettingsPath;
  next.m_strDefaultOutPath = f.core.m_strDefaultOutPath;
  next.LoadSettings();
  EXPECT_EQ(Narrow(next.ConvertCaption()), "转化成MOBI");
}

TEST(GuiSettingsSheet, DefaultPathThenCancelFromAnotherFolderChangesNothing) {
  SheetFixture f("sheet_cancel");
  const std::string own = f.dir + "/My Books";
  // A file as another program version may have written it: any rewrite would show.
  const std::string text = "{\"Language\":\"English\",\"ConvertedOutPath\":\"" + own + "\",\"OutType\":2}";
  Touch(f.core.m_strSettingsPath, text);
  f.core.LoadSettings();
  ASSERT_EQ(f.core.m_strOutPath, own);
  SettingsSheetState sheet = f.core.OpenSettingsSheet();
  EXPECT_EQ(sheet.outPath, own);
  // Changes the sheet's own copy only. The core keeps its folder until the sheet is confirmed.
  sheet.OnDefaultPath();
  EXPECT_EQ(sheet.outPath, f.dir + "/Documents/Quorin_OUT");
  EXPECT_FALSE(f.core.EndSettingsSheet(false, sheet));
  EXPECT_EQ(f.core.m_strOutPath, own);
  EXPECT_EQ(Narrow(f.core.m_strLanguage), "English");
  f.core.SaveSettings();  // as the window does when it closes
  EXPECT_EQ(Read(f.core.m_strSettingsPath), text);
  EXPECT_EQ(f.core.OpenSettingsSheet().outPath, own);
  // Confirmed, the same sheet stores the default folder.
  EXPECT_FALSE(f.core.EndSettingsSheet(true, sheet));
  EXPECT_EQ(f.core.m_strOutPath, f.dir + "/Documents/Quorin_OUT");
  EXPECT_NE(Read(f.core.m_strSettingsPath).find("Quorin_OUT\",\r\n"), std::string::npos);
}

TEST(GuiProcess, StartDetachedRunsTheProgramWithoutArguments) {
  const std::string dir = Scratch("detached");
  // The space in the name shows that the path is passed whole and not split into words.
  const std::string program = dir + "/Vexon GUI";
  // The script writes its own path and its argument count. It appends, so a second start would add
  // a second line and fail the comparison below.
  Touch(program, "#!/bin/sh\necho \"$0|$#\" >> \"$(dirname \"$0\")/started.txt\"\n");
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  ASSERT_TRUE(StartDetached({program}));
  std::string started;
  // The program runs on its own, so the test polls for its output, for at most 1000 waits of 10
  // ms, about ten seconds.
  for (int i = 0; i < 1000 && started.empty(); ++i) {
    usleep(10000);
    started = Read(dir + "/started.txt");
  }
  EXPECT_EQ(started, program + "|0\n");
  // About one second of repeated calls, which gives the script time to end before the folder it
  // runs from is deleted.
  for (int i = 0; i < 100; ++i) {
    usleep(10000);
    ReapDetached();
  }
  DeleteFolderTree(dir);
}
