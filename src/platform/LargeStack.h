// Runs a function on a thread of its own with a large stack, for libraries that recurse per nesting
// level of their input. The stack is reserved address space; only the pages touched are used.
#pragma once

#include <cstddef>
#include <functional>

namespace vexon {
namespace platform {

// Runs fn on a new thread with a stack of stackBytes and waits for it. Returns false (fn not run)
// when the thread cannot be started.
bool RunOnLargeStack(size_t stackBytes, const std::function<void()>& fn);

}  // namespace platform
}  // namespace vexon
