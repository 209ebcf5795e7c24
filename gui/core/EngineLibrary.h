// Binding of the engine library libVexon.so and its metadata function.
#pragma once

#include <cstdint>
#include <string>

namespace vexongui {

// int32_t getMetaInfo(book path, temp folder, cover output path or null, 65,536-byte output buffer)
using GetMetaInfoFn = int32_t (*)(const char*, const char*, const char*, char*);
constexpr size_t kMetaBufferSize = 65536;

class CEngineLibrary {
 public:
  CEngineLibrary() = default;
  CEngineLibrary(const CEngineLibrary&) = delete;
  CEngineLibrary& operator=(const CEngineLibrary&) = delete;
  ~CEngineLibrary() { Unload(); }
  // Loads <folder>/libVexon.so and binds getMetaInfo; false (nothing kept loaded) when either fails.
  bool Load(const std::string& folder);
  void Unload();
  GetMetaInfoFn GetMetaInfo() const { return m_fn; }

 private:
  void* m_handle = nullptr;
  GetMetaInfoFn m_fn = nullptr;
};

}  // namespace vexongui
