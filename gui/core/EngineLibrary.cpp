#include "EngineLibrary.h"

#include <dlfcn.h>

namespace vexongui {

bool CEngineLibrary::Load(const std::string& folder) {
  Unload();
  const std::string path = (folder.empty() ? std::string(".") : folder) + "/libVexon.so";
  m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) return false;
  void* sym = dlsym(m_handle, "getMetaInfo");
  if (!sym) {
    Unload();
    return false;
  }
  m_fn = reinterpret_cast<GetMetaInfoFn>(sym);
  return true;
}

void CEngineLibrary::Unload() {
  m_fn = nullptr;
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
}

}  // namespace vexongui
