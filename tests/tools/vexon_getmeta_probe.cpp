// Loads libVexon.so as the front end does, binds getMetaInfo and calls it once.
// Usage: vexon_getmeta_probe <library> <book> <tempDir>
// Prints "result <code>" and "json <text>"; exits 0 when the call returned with a NUL-terminated
// buffer, 2 when the library or the function is missing, 3 when the buffer was overrun or not ended.
// With VEXON_PROBE_CHILDREN set in the environment it also prints "children <n>": how many child
// processes of this one ended during the call.
#include <dlfcn.h>
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
volatile sig_atomic_t g_childrenEnded = 0;
void CountChild(int) { g_childrenEnded = g_childrenEnded + 1; }
}  // namespace

using GetMetaInfoFn = int32_t (*)(const char*, const char*, const char*, char*);

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::printf("dlopen failed: %s\n", dlerror());
    return 2;
  }
  auto fn = reinterpret_cast<GetMetaInfoFn>(dlsym(lib, "getMetaInfo"));
  if (!fn) return 2;
  constexpr size_t kSize = 65536, kGuard = 64;
  std::vector<char> buffer(kSize + kGuard, '\x7f');  // not zeroed: the NUL must come from the call
  struct sigaction count = {};
  count.sa_handler = CountChild;
  count.sa_flags = SA_RESTART;
  const bool countChildren = std::getenv("VEXON_PROBE_CHILDREN") != nullptr;
  if (countChildren) sigaction(SIGCHLD, &count, nullptr);
  const int32_t result = fn(argv[2], argv[3], nullptr, buffer.data());
  const void* nul = std::memchr(buffer.data(), 0, kSize);
  bool guardIntact = true;
  for (size_t i = kSize; i < kSize + kGuard; ++i) guardIntact = guardIntact && buffer[i] == '\x7f';
  std::printf("result %d\n", result);
  if (nul) std::printf("json %s\n", buffer.data());
  if (countChildren) std::printf("children %d\n", static_cast<int>(g_childrenEnded));
  dlclose(lib);
  return nul && guardIntact ? 0 : 3;
}
