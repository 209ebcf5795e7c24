#include "Settings.h"

#include <json/json.h>

#include <climits>
#include <memory>

#include "GuiText.h"
#include "JsonText.h"

namespace vexongui {

void ParseSettingsText(const std::string& text, SettingsValues* values) {
  if (text.empty()) return;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) {
    return;
  }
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
  out += "\t\"Language\":" + QuoteJsonText(WideToUtf8(values.language)) + ",\r\n";
  out += "\t\"ConvertedOutPath\":" + QuoteJsonText(values.outPath) + ",\r\n";
  out += "\t\"OutType\":" + std::to_string(values.outType) + "\r\n";
  out += "}\r\n";
  return out;
}

void StripOneTrailingSeparator(std::string* path) {
  if (!path->empty() && (path->back() == '/' || path->back() == '\\')) path->pop_back();
}

}  // namespace vexongui
