/*
 * Holds the interface texts and the fixed tables of the book list, with the functions that map
 * codes, commands and file names onto them. Output types 0 to 3 are the common index: extensions,
 * menu commands and caption keys all follow that order. Titles come from the metadata JSON if it
 * has a usable one, else from the file name. Apart from TextOf, which may add to the table it is
 * given, the functions change nothing outside themselves.
 */
#include "Texts.h"

#include <json/json.h>


#include "Core/JsonText.h"
#include "Core/ResultCode.h"
#include "GuiText.h"
#include "Ids.h"

namespace vexongui {

const char16_t* const kLanguageEnglish = u"English";
const char16_t* const kLanguageChinese = u"简体中文(Simplified Chinese)";
const char16_t* const kAppName = u"Quorin eBook Converter";

LanguageTables BuildLanguageTables() {
  struct Row {
    const char16_t* key;
    const char16_t* en;
    const char16_t* zh;
  };
  // One row feeds both languages, so the two tables cannot differ in their keys.
  static const Row kRows[] = {
      {u"IDS_ADD", u"Add", u"添加"},
      {u"IDS_TIPS1", u"Add eBook Files", u"添加电子书"},
      {u"IDS_TIPS2", u"Settings", u"设置"},
      {u"IDS_COL1", u"Title", u"标题"},
      {u"IDS_COL2", u"Status", u"状态"},
      {u"IDS_COL3", u"Successed", u"转换成功"},
      {u"IDS_COL4", u"Failed", u"转换失败"},
      {u"IDS_MENU1", u"Convert to EPUB", u"转化成EPUB"},
      {u"IDS_MENU2", u"Convert to MOBI", u"转化成MOBI"},
      {u"IDS_MENU3", u"Convert to TXT", u"转化成TXT"},
      {u"IDS_MENU4", u"Convert to OPF", u"转化成OPF"},
      {u"IDS_SHEET1", u"&OK", u"确定"},
      {u"IDS_SHEET2", u"&Cancel", u"取消"},
      {u"IDS_SETTINGS1", u"Settings", u"设置"},
      {u"IDS_SETTINGS2", u"Language", u"语言"},
      {u"IDS_SETTINGS3", u"Converted Output Path", u"转换输出目录"},
      {u"IDS_SETTINGS4", u"&Default Path", u"使用默认路径"},
      {u"IDS_ABOUT1", u"About", u"关于"},
      {u"IDS_ABOUT2", u"About Vexon:", u"Vexon详细信息:"},
  };
  TextTable en, zh;
  for (const Row& r : kRows) {
    en[r.key] = r.en;
    zh[r.key] = r.zh;
  }
  LanguageTables tables;
  // The displayed language name is itself the lookup key, so changing such a constant changes
  // which stored names are found.
  tables[kLanguageEnglish] = en;
  tables[kLanguageChinese] = zh;
  return tables;
}

// The reference stays valid when other keys are added later, because std::map does not move its
// entries.
const std::u16string& TextOf(TextTable& table, const std::u16string& key) { return table[key]; }

std::u16string WindowTitle() { return std::u16string(kAppName) + u" " + u"v1.0.1.4"; }

const char16_t* const g_szStatusTexts[9] = {
    u"",         u"Kindle DRM",  u"Adept DRM",   u"Ibooks DRM", u"Nook DRM",
    u"Kobo DRM", u"Kindle DRM",  u"Unknown DRM", u"Damaged",
};

int StatusIndexForResult(int32_t code) {
  // Tested before the ranges below, so this code gets -1 and not a status text.
  if (code == vexon::kErrNotSupport) return -1;
  if (code == 0) return 0;
  // DRM codes are the 0x0001xxxx area only: failure codes such as kErrLoggerInit (the engine's log
  // could not be opened) also carry bit 16 and must not read as DRM, which would keep them from
  // ever being converted.
  if ((static_cast<uint32_t>(code) & 0xFFFF0000u) == 0x00010000u) {
    const int low = code & 0xFFFF;
    return low > 6 ? 7 : low;
  }
  return 8;
}

const std::set<std::string> g_setBookExtensions = {
    "epub", "mobi", "prc", "pobi", "azw", "azw1", "azw3",
    "azw4", "tpz", "topaz", "txt", "html", "opf", "htmlz",
};

bool IsAcceptedDropFile(const std::string& path) {
  // The folder part is cut off first, so the dot in "/a.b/book" is not taken for an extension and
  // the file is accepted.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return true;
  // "Book.EPUB" is looked up as "epub"; "book." yields an empty extension, which is not in the
  // set, so it is refused.
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return g_setBookExtensions.count(ext) != 0;
}

std::u16string TitleForBook(const std::string& key, const std::string& metaJson) {
  std::string title;
  if (!metaJson.empty()) {
    Json::Value root;
    if (vexon::ParseJsonText(metaJson, &root) && root.isObject()) {
      for (const std::string& name : root.getMemberNames()) {
        if (!EqualsNoCaseAscii(name, "title")) continue;
        const Json::Value& v = root[name];
        if (v.isString()) title = v.asString();
        break;  // the first such member decides, whatever it holds
      }
    }
  }
  // Reached with an empty title when the JSON is empty, unparsable, has no title member, or holds
  // an empty or non-string one.
  if (title.empty()) {
    const size_t slash = key.rfind('/');
    title = slash == std::string::npos ? key : key.substr(slash + 1);
  }
  return ShortenTitle(Utf8ToWide(title));
}

// The first entry lists the same extensions as g_setBookExtensions; a new format has to be added
// to both, or drop and dialog disagree.
const char* const kOpenFileFilter =
    "All(*.epub;*.mobi;*.prc;*.pobi;*.azw;*.azw1;*.azw3;*.azw4;*.tpz;*.topaz;*.txt;*.html;*.opf;*."
    "htmlz)|*.epub;*.mobi;*.prc;*.pobi;*.azw;*.azw1;*.azw3;*.azw4;*.tpz;*.topaz;*.txt;*.html;*.opf;*."
    "htmlz;|Epub(*.epub)|*.epub|Mobi(*.mobi)|*.mobi|Prc(*.prc)|*.prc|Pobi(*.pobi)|*.pobi|Azw(*.azw)|*."
    "azw|Azw1(*.azw1)|*.azw1|Azw3(*.azw3)|*.azw3|Azw4(*.azw4)|*.azw4|Tpz(*.tpz)|*.tpz|Topaz(*.topaz)|*."
    "topaz|Txt(*.txt)|*.txt|Html(*.html)|*.html|Opf(*.opf)|*.opf|Htmlz(*.htmlz)|*.htmlz|All files(*.*)|*"
    ".*";

const char* const g_szOutExtensions[4] = {".epub", ".mobi", ".txt", ".opf"};

// A table is needed because the command numbers are not consecutive: OPF is 32778, while TXT is
// 32773.
int CommandForOutType(int type) {
  static const int kCommands[4] = {ID_CONVERT_EPUB, ID_CONVERT_MOBI, ID_CONVERT_TXT, ID_CONVERT_OPF};
  return type >= 0 && type < 4 ? kCommands[type] : -1;
}

// Searches through CommandForOutType, so the mapping is kept in one place and both directions
// agree.
int OutTypeForCommand(int command) {
  for (int t = 0; t < 4; ++t) {
    if (CommandForOutType(t) == command) return t;
  }
  return -1;
}

// Keys count from 1 and types from 0, so type 0 gives "IDS_MENU1" and type 3 gives "IDS_MENU4".
std::u16string CaptionKeyForOutType(int type) {
  if (type < 0 || type > 3) return std::u16string();
  return u"IDS_MENU" + WideNumber(type + 1);
}

}  // namespace vexongui
