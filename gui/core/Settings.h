// settings.json of the front end: language, output folder and output type.
#pragma once

#include <string>

namespace vexongui {

struct SettingsValues {
  std::u16string language;  // "Language"
  std::string outPath;      // "ConvertedOutPath", UTF-8
  int outType = 1;          // "OutType": 0 EPUB, 1 MOBI, 2 TXT, 3 OPF
};

// Applies the members of a settings file text onto *values (which hold the defaults). Keys match
// ignoring ASCII case, in the member order of the JSON reader; a member of the wrong type is ignored;
// a text that is not a JSON object changes nothing.
void ParseSettingsText(const std::string& text, SettingsValues* values);

// The file's bytes: five lines ended by CR LF, a tab before each member, strings quoted as JSON
// with every non-ASCII byte kept as it is.
std::string FormatSettingsText(const SettingsValues& values);

// Drops one trailing separator ("/" or "\") from a folder path.
void StripOneTrailingSeparator(std::string* path);

}  // namespace vexongui
