/*
 * Writes strings as JSON literals by hand and reads JSON text through JsonCpp. A failed parse
 * leaves a null root, for which JsonStringMember returns its fallback.
 */
#include "Core/JsonText.h"

#include <json/json.h>

#include <exception>
#include <memory>

namespace vexon {

void AppendJsonQuoted(std::string& out, std::string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + value.size() + 2);
  out += '"';
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        // Where plain char is signed, UTF-8 bytes from 0x80 up would be negative, compare below
        // 0x20 and be escaped.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0x0F];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

std::string JsonQuoted(std::string_view value) {
  std::string out;
  AppendJsonQuoted(out, value);
  return out;
}

bool ParseJsonText(std::string_view text, Json::Value* root) {
  *root = Json::Value();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // JsonCpp throws when the nesting goes deeper than this; the catch below turns that into false.
  builder["stackLimit"] = 200;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    Json::Value parsed;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
    *root = std::move(parsed);
    return true;
  } catch (const std::exception&) {
    *root = Json::Value();
    return false;
  }
}

std::string JsonStringMember(const Json::Value& root, const char* name, const std::string& fallback) {
  if (!root.isObject()) return fallback;
  // Takes the name as a begin and end pointer and gives null for an absent member.
  const Json::Value* member = root.find(name, name + std::char_traits<char>::length(name));
  if (!member || !member->isString()) return fallback;
  return member->asString();
}

}  // namespace vexon
