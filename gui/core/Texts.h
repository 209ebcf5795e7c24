// Built-in interface texts (English and Simplified Chinese), status texts and the small text rules
// of the book list.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace vexongui {

using TextTable = std::map<std::u16string, std::u16string>;
using LanguageTables = std::map<std::u16string, TextTable>;

extern const char16_t* const kLanguageEnglish;
extern const char16_t* const kLanguageChinese;

// The two built-in tables, each with the same 19 keys.
LanguageTables BuildLanguageTables();

// Looks a key up with insert-on-miss: a missing key yields "" and is added empty.
const std::u16string& TextOf(TextTable& table, const std::u16string& key);

// Window title "Quorin eBook Converter v1.0.1.4" and the application name alone.
extern const char16_t* const kAppName;
std::u16string WindowTitle();

// Status texts of column 2 (not translated).
extern const char16_t* const g_szStatusTexts[9];
// Result code of the engine's metadata call -> index into g_szStatusTexts; -1: not listed.
int StatusIndexForResult(int32_t code);

// Extensions accepted from a drop.
extern const std::set<std::string> g_setBookExtensions;
// Drop test: a name without '.' is accepted; otherwise its lower-cased extension must be a book one.
// The path itself is left as given (the test works on a copy).
bool IsAcceptedDropFile(const std::string& path);

// Title from the engine's metadata JSON (first member named "title" in any letter case holding a
// non-empty string); otherwise the file name of the key. Cut for the list by ShortenTitle.
std::u16string TitleForBook(const std::string& key, const std::string& metaJson);

// Pattern list of the file-open dialog: pairs of description and pattern, "|"-separated.
extern const char* const kOpenFileFilter;

// Output types: 0 EPUB, 1 MOBI, 2 TXT, 3 OPF.
extern const char* const g_szOutExtensions[4];
// Convert-menu command for an output type and back; -1 / 0 when out of range.
int CommandForOutType(int type);
int OutTypeForCommand(int command);
// Caption key of an output type ("IDS_MENU1".."IDS_MENU4"), "" when out of range.
std::u16string CaptionKeyForOutType(int type);

}  // namespace vexongui
