// The metadata JSON reader (the metadata file of "s", parameter texts) and the stray ampersand
// escape over book text. Checks that what ToJson writes always reads back to the same items.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/MetaData.h"
#include "ebook/HtmlParse/HtmlEntities.h"
#include "engine/EngineEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  vexon::CMetaData meta;
  if (meta.InitFromJson(text) == 0) {
    meta.KeepFirstValues();
    meta.MergeDateTime();
    const std::string json = meta.ToJson();
    if (json.size() > vexon::kMaxMetaJsonLength) std::abort();
    if (!json.empty()) {
      vexon::MetaItems back;
      if (vexon::CMetaData::ParseJsonItems(json, back) != 0) std::abort();
      for (const auto& [key, values] : back) {
        std::string joined;
        if (meta.GetItem(key, joined) != 0 || values.size() != 1 || values[0] != joined) std::abort();
      }
    }
  }

  std::string html = text;
  const bool changed = vexon::EscapeNakedAmpersands(html);
  if (changed == (html == text)) std::abort();
  std::string again = html;
  if (vexon::EscapeNakedAmpersands(again)) std::abort();  // escaping twice changes nothing more
  return 0;
}
