/*
 * Converts between the settings text and SettingsValues without touching the disk. Parsing
 * overwrites only the fields it finds with a fitting type, so the caller fills in defaults first.
 */
#include "Settings.h"

#include <json/json.h>


#include "GuiText.h"
#include "Core/JsonText.h"

namespace vexongui {

void ParseSettingsText(const std::string& text, SettingsValues* values) {
  if (text.empty()) return;
  Json::Value root;
  if (!vexon::ParseJsonText(text, &root) || !root.isObject()) return;
  // Names that differ only in case all match, so with both "Language" and "language" present the
  // one visited last wins.
  for (const std::string& name : root.getMemberNames()) {
    const Json::Value& v = root[name];
    if (EqualsNoCaseAscii(name, "Language")) {
      if (v.isString()) values->language = Utf8ToWide(v.asString());
    } else if (EqualsNoCaseAscii(name, "ConvertedOutPath")) {
      if (v.isString()) values->outPath = v.asString();
    } else if (EqualsNoCaseAscii(name, "OutType")) {
      if (v.isInt()) values->outType = v.asInt();
    }
  }
}

std::string FormatSettingsText(const SettingsValues& values) {
  std::string out = "{\r\n";
  out += "\t\"Language\":" + vexon::JsonQuoted(WideToUtf8(values.language)) + ",\r\n";
  out += "\t\"ConvertedOutPath\":" + vexon::JsonQuoted(values.outPath) + ",\r\n";
  out += "\t\"OutType\":" + std::to_string(values.outType) + "\r\n";
  out += "}\r\n";
  return out;
}

// Removes one character at most: "/a//" becomes "/a/", and "/" becomes empty.
void StripOneTrailingSeparator(std::string* path) {
  if (!path->empty() && (path->back() == '/' || path->back() == '\\')) path->pop_back();
}

}  // namespace vexongui
