// The engine library of the desktop front end: reads a book's title and DRM state.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "Core/MetaData.h"
#include "Core/PathUtil.h"
#include "engine/EngineEntry.h"
#include "platform/Platform.h"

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

// A work folder of its own below the caller's temp folder: the front end calls from several
// threads at once with the same temp folder, and two jobs must never share a work folder (nor the
// log file named after it).
std::string OwnWorkFolder(const char* tempDir) {
  static std::atomic<unsigned> counter{0};
  return vexon::AddTrailingSlash(tempDir) + "meta_" + std::to_string(::getpid()) + "_" +
         std::to_string(counter.fetch_add(1)) + "/";
}

}  // namespace

// book: the book path (UTF-8); tempDir: the temp folder, below which each call works in a folder
// of its own that is removed again (a failed job's log stays in "zantor_log" in the temp folder);
// coverOut: where to write the cover image, or null; out: a caller-owned buffer of 65,536 bytes
// that receives the metadata JSON, always NUL-terminated. Returns the result code.
extern "C" __attribute__((visibility("default"))) int32_t getMetaInfo(const char* book,
                                                                      const char* tempDir,
                                                                      const char* coverOut,
                                                                      char* out) {
  // Called from several threads of the front end at once: each call is a job on its caller's thread,
  // whose parser helpers are started from that thread and ended before the call returns.
  std::string json;
  int32_t result;
  if (tempDir && *tempDir) {
    const std::string work = OwnWorkFolder(tempDir);
    vexon::platform::RemoveTree(work);  // left over by an earlier process of the same id
    result = vexon::getMetaInfoOrg(book, work.c_str(), coverOut, json);
    vexon::platform::RemoveTree(work);
  } else {
    result = vexon::getMetaInfoOrg(book, tempDir, coverOut, json);
  }
  if (out) {
    const std::string text = FittingJson(json);
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
  }
  return result;
}
