// The engine library of the desktop front end: reads a book's title and DRM state.
#include <cstdint>
#include <cstring>
#include <string>

#include "Core/EngineEntry.h"
#include "Core/JsonText.h"
#include "Core/MetaData.h"

namespace {

constexpr size_t kOutBufferSize = 65536;  // the caller's buffer, NUL included

// What goes into the buffer: the whole JSON when it fits, else an object with the title alone,
// else the empty text.
std::string FittingJson(const std::string& json) {
  if (json.size() < kOutBufferSize) return json;
  vexon::MetaItems items;
  vexon::CMetaData::ParseJsonItems(json, items);
  auto title = items.find("title");
  if (title == items.end()) return std::string();
  vexon::CMetaData only;
  only.m_Items["title"] = title->second;
  std::string text = only.ToJson();
  return text.size() < kOutBufferSize && text != "{}" ? text : std::string();
}

}  // namespace

// book: the book path (UTF-8); tempDir: the work folder of this call (the job log goes into
// "zantor_log" beside it, so calls running at the same time need different folders); coverOut:
// where to write the cover image, or null; out: a caller-owned buffer of 65,536 bytes that receives
// the metadata JSON, always NUL-terminated. Returns the result code.
extern "C" __attribute__((visibility("default"))) int32_t getMetaInfo(const char* book,
                                                                      const char* tempDir,
                                                                      const char* coverOut,
                                                                      char* out) {
  std::string json;
  const int32_t result = vexon::getMetaInfoOrg(book, tempDir, coverOut, json);
  if (out) {
    const std::string text = FittingJson(json);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
  }
  return result;
}
