/*
 * Starts a joinable thread with the requested stack size, has Trampoline call the function there,
 * and joins it before returning.
 */
#include "platform/LargeStack.h"

#include <pthread.h>

namespace vexon {
namespace platform {

namespace {

void* Trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

bool RunOnLargeStack(size_t stackBytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0;
  pthread_t thread;
  // Passing fn's address is enough, because the join below keeps the caller's object alive until
  // the thread ends.
  if (ok) ok = pthread_create(&thread, &attr, Trampoline, const_cast<std::function<void()>*>(&fn)) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace platform
}  // namespace vexon
