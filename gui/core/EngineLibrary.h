// Binding of the engine library libVexon.so and its metadata function.
#pragma once

#include <cstdint>
#include <string>

namespace vexongui {

// int32_t getMetaInfo(book path, temp folder, cover output path or null, 65,536-byte output buffer)
using GetMetaInfoFn = int32_t (*)(const char*, const char*, const char*, char*);
constexpr size_t kMetaBufferSize = 65536;
constexpr const char* kEngineLibraryName = "libVexon.so";

// Texts of the box shown when the program cannot start: the engine library that was looked for
// (its full path) and why it failed, or the user's folder that is missing.
std::string EngineLoadFailureText(const std::string& libraryPath, const std::string& reason);
std::string HomeFolderFailureText(const std::string& home);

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
  // The file the last Load looked for, and why it failed ("" after a success).
  const std::string& Path() const { return m_path; }
  const std::string& Error() const { return m_error; }

 private:
  std::string m_path;
  std::string m_error;
  void* m_handle = nullptr;
  GetMetaInfoFn m_fn = nullptr;
};

}  // namespace vexongui
