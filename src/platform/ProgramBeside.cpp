#include "platform/ProgramBeside.h"

#include <dlfcn.h>
#include <link.h>

#include "platform/Platform.h"

namespace vexon {
namespace platform {

std::string ProgramBeside(const std::string& name) {
  // The loader names every shared object it loaded by its path; the program itself has an empty name.
  Dl_info info;
  struct link_map* map = nullptr;
  std::string holder;
  if (::dladdr1(reinterpret_cast<void*>(&ProgramBeside), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) !=
          0 &&
      map && map->l_name && map->l_name[0] != '\0') {
    holder = ResolvePath(map->l_name);
  } else {
    holder = ExecutablePath();
  }
  const size_t slash = holder.rfind('/');
  if (holder.empty() || slash == std::string::npos) return std::string();
  return holder.substr(0, slash + 1) + name;
}

}  // namespace platform
}  // namespace vexon
