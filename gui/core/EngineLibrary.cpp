/*
 * Loads the engine library from a folder with dlopen and keeps the address of its metadata
 * function. Load first drops whatever was bound before, so after it returns the handle and the
 * function pointer are either both set or both null. The free functions only put failure messages
 * together from the strings passed to them.
 */
#include "EngineLibrary.h"

#include <dlfcn.h>

namespace vexongui {

bool CEngineLibrary::Load(const std::string& folder) {
  Unload();
  m_path = (folder.empty() ? std::string(".") : folder) + "/" + kEngineLibraryName;
  m_error.clear();
  // RTLD_NOW resolves undefined symbols here, so an unresolved one fails the load and not a later
  // call.
  m_handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    // dlerror names the file first ("<path>: <reason>"); the reason alone is kept.
    const char* err = dlerror();
    m_error = err ? err : "cannot be loaded";
    const std::string prefix = m_path + ": ";
    if (m_error.compare(0, prefix.size(), prefix) == 0) m_error.erase(0, prefix.size());
    return false;
  }
  void* sym = dlsym(m_handle, "getMetaInfo");
  if (!sym) {
    Unload();
    m_error = "it has no function getMetaInfo";
    return false;
  }
  m_fn = reinterpret_cast<GetMetaInfoFn>(sym);
  return true;
}

std::string EngineLoadFailureText(const std::string& libraryPath, const std::string& reason) {
  std::string text = std::string("Load ") + kEngineLibraryName + " failed!\n\nLooked for " +
                     (libraryPath.empty() ? std::string(kEngineLibraryName) : libraryPath);
  if (!reason.empty()) text += ": " + reason;
  return text;
}

std::string HomeFolderFailureText(const std::string& home) {
  if (home.empty()) return "Cannot find the home folder: HOME is not set!";
  return "Cannot find the home folder " + home + "!";
}

// Safe to repeat: a null handle is skipped, which lets Load and the destructor call it in any
// state.
void CEngineLibrary::Unload() {
  m_fn = nullptr;
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
}

}  // namespace vexongui
